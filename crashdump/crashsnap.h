#pragma once
// The crash-dump writer "crashsnap.dll" (libcrashsnap.so): one export that
// the crash handlers of the lobby and of the relay call once, inside the
// handler of a crash signal. It writes, in the folder "Dump" beside the
// crashed program, "<program>_<YYYY_MM_DD_HH_MM_SS>.dmp" (a core file for a
// debugger) and ".txt" (a short report); README.md in this folder describes
// both. Header-only for its users: the names and the signature, nothing to
// link.

// The library as the programs name it, and its export.
constexpr const char CRASHSNAP_LIBRARY[] = "crashsnap.dll";
constexpr const char CRASHSNAP_EXPORT[] = "CreateCrashsnapFile";

extern "C" {

// signal: the crash signal; signalInfo: its siginfo_t*; context: the
// ucontext_t* of the crashed thread, all as the kernel handed them to an
// SA_SIGINFO handler. Async-signal-safe. Always returns 0; files that
// cannot be written are left out.
__attribute__((visibility("default"))) int CreateCrashsnapFile(int signal, void* signalInfo, void* context);

}
