#pragma once
// Runs programs that carry the crash-dump writer from a program folder of
// the test's own, and reads the files their crashes leave in "Dump".
#include <elf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace crashtest {

// What the crash program wrote before it crashed.
struct CrasherFacts {
    long threadId = 0;
    uint64_t functionOffset = 0;  // of the crashing function in the program
    std::string marker;           // text on the crashed thread's stack
};

// The ".txt" and ".dmp" of one crash.
struct DumpFiles {
    std::string base;  // path without the extension
    std::string report;
    std::string dump;
};

// An ELF core file, taken apart.
struct CoreFile {
    struct Note {
        std::string owner;
        uint32_t type = 0;
        std::string desc;
    };
    bool valid = false;
    std::string bytes;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> segments;
    std::vector<Note> notes;

    static CoreFile parse(std::string bytes);
    const Note* note(const std::string& owner, uint32_t type) const;
    // The loaded segment holding address, or null.
    const Elf64_Phdr* segmentAt(uint64_t address) const;
    // Bytes of the file behind a segment's contents.
    std::string contents(const Elf64_Phdr& segment) const;
};

class CrashTest : public kivotest::SandboxTest {
protected:
    // The program folder "prog/" in the sandbox.
    std::string prog() const { return sandbox.path("prog") + "/"; }
    // Copies a built program (and, when wanted, the writer) into prog().
    std::string installProgram(const std::string& builtPath, bool withWriter = true);
    std::string installCrasher(bool withWriter = true);

    // Runs the crash program; its exit code (128 + signal for a signal).
    std::optional<int> runCrasher(const std::string& how);
    CrasherFacts facts() const;

    // Names in prog()/Dump, sorted.
    std::vector<std::string> dumpFolder() const;
    // The one crash in prog()/Dump; fails the test when there is not
    // exactly one whole pair.
    DumpFiles onlyDump() const;
};

// The line of the report that begins with prefix (without the prefix).
std::string reportLine(const std::string& report, const std::string& prefix);
// The stack lines of a report.
std::vector<std::string> reportFrames(const std::string& report);

}  // namespace crashtest
