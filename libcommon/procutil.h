#pragma once
// Processes and system facts: finding, watching and ending processes by
// their program name, kill-on-close jobs, the system's name and version,
// administrator rights, the browser engine's version, the network adapter's
// address and the version records of modules and files.
//
// Process names are program file names compared without regard to A-Z case;
// a wanted "X.exe" also matches a program "X" (ours carry no ".exe").
#include <cstdint>
#include <string>
#include <vector>

#include "oslayer/job.h"
#include "oslayer/process.h"

// A top-level window of another process; 0 = none. A window on the window
// bus is its bus id with kBusWindowFlag set; any other is an X11 window id
// (which never reaches that bit).
using ProcessWindow = unsigned long;
static_assert(sizeof(ProcessWindow) == 8, "a bus window id takes 64 bits");
constexpr ProcessWindow kBusWindowFlag = 1ul << 63;

// ---- Processes ------------------------------------------------------------------

// Ends the first (oldest) process of that name that we may end.
bool KillProcessByName(const wchar_t* name);
// Ends every process of that name that we may end; always true.
bool KillAllProcessesByName(const wchar_t* name);
bool IsProcessRunning(const wchar_t* name);

// How ending a game's program went.
enum class ProgramEnd {
    NotRunning,  // none of the folders' programs of that name runs
    Ended,       // every one that ran has been ended
    NotEnded,    // one of them could not be ended
};
// Ends a game's program by name within its folder: every process of this
// user answering to the name (as the by-name functions above) whose
// program lies in one of the folders or below one. A namesake anywhere
// else on the computer is somebody else's program and is left alone; no
// folder (empty ones do not count) ends nothing.
ProgramEnd EndProgramIn(const std::wstring& name, const std::vector<std::wstring>& folders);
// The same for a program's file name; false for an empty one.
bool IsProgramRunning(const std::wstring& name);

// The first top-level window of a process of that name, trying each such
// process in turn.
ProcessWindow FindWindowByProcessName(std::wstring name);
// A window of the process on the window bus, else its first X11 window
// (_NET_WM_PID) when a display exists; 0 when it has none.
ProcessWindow FindWindowByProcessId(int pid);

// The first module (program or library) of the process whose lower-cased
// path contains name; stores that lower-cased path.
bool FindProcessModule(int pid, std::wstring* modulePath, std::wstring name);
// The first process (oldest first) with such a module, opened for waiting;
// an invalid process when none.
kos::Process OpenProcessByModule(std::wstring* modulePath, std::wstring name);
// The process, when one of its modules' paths contains ".exe".
kos::Process OpenProcessWithExe(int pid, std::wstring* modulePath);

// A job that ends its processes when its last handle closes; the given
// process (an own child, may be null) is added to it.
kos::Job CreateKillOnCloseJob(const kos::Process* process, std::wstring jobName);

// ---- System facts ------------------------------------------------------------------

// Windows version ids: every Linux system is "any other version".
int GetWindowsVersionId();
bool IsWin9x();
bool Is64BitOS();
bool Is64BitOSCached();

// "Debian12"; at most 99 characters.
std::string GetOSShortName();
// The long description into a buffer of 1000 bytes; false when unknown.
bool GetOSDisplayName(char* out);
std::string GetOSDisplayNameString();

struct NtVersionNumbers {
    uint32_t major = 0, minor = 0, build = 0;
};
// The kernel's version numbers (build = its patch level, 16 bits).
bool GetNtVersionNumbers(NtVersionNumbers* info);

bool IsUserInAdminGroup();
// Root, or the program folder and the common data folder "Kivo.net" are
// writable.
bool IsRunAsAdmin();

// Major version of the browser engine library beside the program, 0 when
// it is missing or carries no version.
int GetIEVersion();

// "xx-xx-xx-xx-xx-xx" in lowercase hex; empty when there is no adapter.
std::string GetMacAddress();
// The same into a caller buffer (at least 24 bytes); false when no adapter
// list could be read.
bool GetMacAddressToBuffer(char* out);

// File-version numbers of a loaded module (a library handle, or null for
// the program): major, minor, build, revision.
bool GetModuleVersion(void* module, uint16_t out[4]);
// "major.minor.build.revision"; empty when the module has no version.
std::string GetModuleVersionString(void* module);
// The FileVersion text of a file's version record; empty without one.
std::string GetFileVersionString(std::string path);
