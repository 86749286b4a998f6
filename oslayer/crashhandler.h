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
#include <vector>

namespace kos {

// The crash-dump writer: the signal number, its siginfo_t* and the
// ucontext_t* of the crashed thread. Its result is not used.
using CrashDumpWriter = int (*)(int signal, void* signalInfo, void* context);

// An argument of the helper that this text equals becomes the crashed
// process's id (decimal) when the helper is started.
constexpr const char kCrashedPidArgument[] = "{crashed-pid}";

struct CrashHandlerSetup {
    CrashDumpWriter writer = nullptr;  // none: no dump
    std::string helperProgram;         // full path; empty: no helper
    std::vector<std::string> helperArgs;
    std::string helperWorkDir;         // empty: the crashed process's folder
};

// Installs the handler for the crash signals (again: the newer setup wins).
// The alternate stack serves the calling thread; crashes on other threads
// are handled on their own stacks. False when a handler cannot be set.
bool installCrashHandler(const CrashHandlerSetup& setup);

// The signals treated as crashes.
const std::vector<int>& crashSignals();

}  // namespace kos
