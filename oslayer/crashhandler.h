#pragma once
// Crash handling for the system's programs. A crash arrives as a signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). The handler runs on an
// alternate stack and does only async-signal-safe work:
//   1. the crash-dump writer (loaded at start-up, never in the handler) is
//      called once with the signal, its siginfo_t and its ucontext_t;
//   2. a helper program is started in a session of its own, to do what
//      must follow a crash with a working process (reports, questions,
//      a restart);
//   3. the signal is raised again with its default action, so the process
//      ends as the crash would have ended it.
// Everything the handler needs is prepared when it is installed.
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/process.h"

namespace kos {

// The crash-dump writer: the signal number, its siginfo_t* and the
// ucontext_t* of the crashed thread. Its result is not used.
using CrashDumpWriter = int (*)(int signal, void* signalInfo, void* context);

// An argument of the helper that this text equals becomes the crashed
// process's id (decimal) when the helper is started.
constexpr const char kCrashedPidArgument[] = "{crashed-pid}";

// Loads the crash-dump writer, the export `exportName` of the library
// `library` (as Library::load finds it), for the life of the process: at
// start-up, since loading in the handler is not safe. Null when the library
// or its export is missing: crashes then leave no dump.
CrashDumpWriter loadCrashDumpWriter(std::string_view library, const char* exportName);

struct CrashHandlerSetup {
    CrashDumpWriter writer = nullptr;  // none: no dump
    std::string helperProgram;         // full path; empty: no helper
    std::vector<std::string> helperArgs;
    std::string helperWorkDir;  // empty: the crashed process's folder
    // The helper makes sure it follows a crash of the process that started
    // it (takeCrashedParent): the crashed process waits for that, a few
    // seconds at most, before it ends.
    bool helperConfirms = false;
};

// Installs the handler for the crash signals (again: the newer setup wins).
// The calling thread gets an alternate stack; other threads get theirs from
// useAltSignalStack (thread.h), or are handled on their own stacks. False when a handler cannot be set.
bool installCrashHandler(const CrashHandlerSetup& setup);

// The signals treated as crashes.
const std::vector<int>& crashSignals();

// In a helper started by the crash handler of a setup with helperConfirms:
// the crashed process, to wait for its end, when it is the process that
// started this one and runs this same program (a program of the same path).
// Invalid otherwise: in a process started any other way (by a program that
// names a living process, or another program's), there was no such crash.
// The crashed process goes on to its end either way.
Process takeCrashedParent(int pid);

}  // namespace kos
