#pragma once
// The ".dmp" file: an ELF core file of the crashed process, which a
// debugger opens beside the program ("gdb <program> <file>.dmp").
//
//   ELF header (ET_CORE, EM_X86_64)
//   program headers: one PT_NOTE, then one PT_LOAD per line of
//     /proc/self/maps, in address order (p_vaddr, p_memsz and p_flags as
//     mapped; p_filesz 0 where the contents were left out)
//   notes, owner "CORE" (as a kernel core file has them):
//     NT_PRSTATUS   the crashed thread: signal, ids, registers from the
//                   signal context, fs base
//     NT_PRPSINFO   program name and the start of its command line
//     NT_SIGINFO    the siginfo_t of the crash (when there is one)
//     NT_AUXV       /proc/self/auxv (lets a debugger find the libraries)
//     NT_FPREGSET   x87/SSE state of the crashed thread (when known)
//     NT_FILE       the file-backed mappings and their files
//     NT_PRSTATUS   each other thread blocked in the kernel, with only its
//                   rip and rsp (what /proc shows of it), and an
//                   NT_FPREGSET of a fresh thread; a debugger unwinds
//                   these threads from there
//   notes, owner "KIVO":
//     1  the threads of the process, "<id> <state> <name>\n" each
//     2  /proc/self/maps as it was read
//   the contents of the PT_LOAD segments, each at a page-aligned offset
//
// Contents kept: the stack of the crashed thread; writable mappings of
// files and the read-only ones just below them (modules' data, relocated
// data); the first page of each file mapped from offset 0
// (ELF headers and build ids); then the other threads' stacks, then
// anonymous memory in address order, while these stay within
// kMemoryBudget. Code and read-only data are left out: the debugger reads
// them from the files. Pages that cannot be read are zeros; pages of zeros
// are holes in the file (it is sparse), so untouched stack and heap cost no
// disk.
#include "crashdump/crashfacts.h"

namespace crashsnap {

// Writes the dump to fd, from its current position (the start of an empty
// file). False when a write to the file failed.
bool writeCoreDump(int fd, const CrashFacts& facts);

// Bytes of memory contents beyond the stack, the modules' data and their
// first pages.
constexpr uint64_t kMemoryBudget = 256ull << 20;

// Note owner and types of our own, beside the standard "CORE" notes.
constexpr const char kKivoNoteName[] = "KIVO";
constexpr unsigned kKivoNoteThreads = 1;
constexpr unsigned kKivoNoteMaps = 2;

}  // namespace crashsnap
