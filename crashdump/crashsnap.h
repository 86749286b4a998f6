#pragma once
// The crash-dump writer "crashsnap.dll" (libcrashsnap.so): one export that
// the crash handlers of the lobby and of the relay call once, inside the
// handler of a crash signal. The programs load it at start-up (never in the
// handler) and keep it loaded. It writes, in the folder "Dump" beside the
// crashed program (created when missing):
//   <program file name>_<YYYY_MM_DD_HH_MM_SS>.txt  the report (report.h)
//   <program file name>_<YYYY_MM_DD_HH_MM_SS>.dmp  an ELF core file for a
//                                                  debugger (coredump.h)
// local time of the crash. Each file is written under the name + ".part"
// and renamed when whole; a file that cannot be written is left out.
// Header-only for its users: the names and the signature, nothing to link.

// The library as the programs name it, and its export.
constexpr const char CRASHSNAP_LIBRARY[] = "crashsnap.dll";
constexpr const char CRASHSNAP_EXPORT[] = "CreateCrashsnapFile";

extern "C" {

// signal: the crash signal; signalInfo: its siginfo_t*; context: the
// ucontext_t* of the crashed thread, all as the kernel handed them to an
// SA_SIGINFO handler (null info or context: no fault facts or registers).
// Async-signal-safe. Always returns 0. A call while another is writing
// returns at once.
__attribute__((visibility("default"))) int CreateCrashsnapFile(int signal, void* signalInfo, void* context);
}
