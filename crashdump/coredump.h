#pragma once
// The ".dmp" file: an ELF core file of the crashed process that a debugger
// opens with the program ("gdb <program> <file>.dmp"). README.md in this
// folder lists its notes and segments.
#include "crashdump/crashfacts.h"

namespace crashsnap {

// Writes the dump to fd, from its current position (the start of an empty
// file). False when a write to the file failed.
bool writeCoreDump(int fd, const CrashFacts& facts);

// Note names and types of our own, beside the standard "CORE" notes.
constexpr const char kKivoNoteName[] = "KIVO";
constexpr unsigned kKivoNoteThreads = 1;  // "<id> <state> <name>\n" per thread
constexpr unsigned kKivoNoteMaps = 2;     // /proc/self/maps as it was read

}  // namespace crashsnap
