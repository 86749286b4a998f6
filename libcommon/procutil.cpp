/*
 * Finds, watches and ends processes by program name, and answers questions about the system, its
 * network adapter and file versions, all through the OS layer. Process functions turn the wide
 * name into UTF-8, let the OS layer do the matching, and work through the processes that come
 * back. The list is read anew on each call, so a process may end between being listed and being
 * acted on. Window lookup goes from name to process ids to windows, module lookup from processes
 * to module paths, and both stop at the first hit. The version functions share readVersion and
 * turn its failure into 0, false or an empty string.
 */
#include "procutil.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "oslayer/ewmh.h"
#include "oslayer/library.h"
#include "oslayer/paths.h"
#include "oslayer/processunder.h"
#include "oslayer/sysinfo.h"
#include "oslayer/text.h"
#include "oslayer/version.h"
#include "oslayer/winbus.h"

namespace {

// A null name becomes an empty one, so that wideToUtf8 never gets a null pointer.
std::string nameOf(const wchar_t* name) { return name ? kos::wideToUtf8(name) : std::string(); }

std::wstring lowered(std::wstring s) { return kos::asciiLower(s); }

bool readVersion(const std::string& path, kos::VersionInfo& out) {
    return !path.empty() && kos::readVersionInfo(path, out);
}

}  // namespace

// ---- Processes ------------------------------------------------------------------

bool KillProcessByName(const wchar_t* name) {
    const std::string wanted = nameOf(name);
    for (const auto& p : kos::listProcesses()) {
        // Processes of other users are passed over, as a failed open would be.
        if (kos::processMatches(p, wanted) && kos::canSignalProcess(p.pid)) {
            // The outcome of the kill is not looked at: true says that a process was found and its
            // ending asked for.
            kos::killProcess(p.pid);
            return true;
        }
    }
    return false;
}

// There is no check for permission beforehand; a kill that is refused is passed over and the loop
// goes on. True also comes back when nothing matched.
bool KillAllProcessesByName(const wchar_t* name) {
    const std::string wanted = nameOf(name);
    for (const auto& p : kos::listProcesses())
        if (kos::processMatches(p, wanted))
            kos::killProcess(p.pid);
    return true;
}

ProgramEnd EndProgramIn(const std::wstring& name, const std::vector<std::wstring>& folders) {
    std::vector<std::string> within;
    for (const std::wstring& folder : folders)
        within.push_back(kos::wideToUtf8(folder));
    // A catalogue's name may carry the folder below the game's: a process
    // answers by its program's file name.
    const size_t slash = name.find_last_of(L"/\\");
    // For bin\game.exe only game.exe is looked for; the folders alone decide where the program
    // must lie.
    const std::wstring program = slash == std::wstring::npos ? name : name.substr(slash + 1);
    ProgramEnd end = ProgramEnd::NotRunning;
    for (int pid : kos::findProcessesUnder(kos::wideToUtf8(program), within)) {
        // One that ended by itself meanwhile is ended all the same.
        if (kos::killProcess(pid) || !kos::processExists(pid)) {
            // One failure decides the result: Ended replaces NotRunning only, so the outcomes
            // ended, refused, ended give NotEnded.
            if (end == ProgramEnd::NotRunning)
                end = ProgramEnd::Ended;
        } else {
            end = ProgramEnd::NotEnded;
        }
    }
    return end;
}

bool IsProcessRunning(const wchar_t* name) { return !kos::findProcessesByName(nameOf(name)).empty(); }

bool IsProgramRunning(const std::wstring& name) { return !name.empty() && IsProcessRunning(name.c_str()); }

ProcessWindow FindWindowByProcessName(std::wstring name) {
    for (int pid : kos::findProcessesByName(kos::wideToUtf8(name))) {
        // A process without a window gives 0, which counts as false here, and the next process of
        // that name is tried.
        if (ProcessWindow w = FindWindowByProcessId(pid))
            return w;
    }
    return 0;
}

ProcessWindow FindWindowByProcessId(int pid) {
    if (pid <= 0)
        return 0;
    for (const kos::WindowRef& window : kos::listWindows())
        if (window.pid == pid)
            return kBusWindowFlag | (window.id & ~kBusWindowFlag);
    const std::vector<uint64_t> desktop = kos::x11WindowsOfProcess(pid);
    return desktop.empty() ? 0 : static_cast<ProcessWindow>(desktop.front());
}

// The name must come in lowercase, because only the module path is lowered here. It may match
// anywhere in the path, folder names included. Without a match modulePath is left as it was; it
// may be null when the path is not wanted.
bool FindProcessModule(int pid, std::wstring* modulePath, std::wstring name) {
    for (const auto& m : kos::processModules(pid)) {
        std::wstring path = lowered(kos::utf8ToWide(m));
        if (path.find(name) != std::wstring::npos) {
            if (modulePath)
                *modulePath = path;
            return true;
        }
    }
    return false;
}

kos::Process OpenProcessByModule(std::wstring* modulePath, std::wstring name) {
    // FindProcessModule compares the name as given with lowered paths, so a capital letter left in
    // it would never match.
    name = lowered(name);
    for (const auto& p : kos::listProcesses()) {
        kos::Process process = kos::Process::open(p.pid);
        // A process that cannot be opened is passed over even if it has the module.
        if (process.valid() && FindProcessModule(p.pid, modulePath, name))
            return process;
    }
    return kos::Process();
}

kos::Process OpenProcessWithExe(int pid, std::wstring* modulePath) {
    if (!FindProcessModule(pid, modulePath, L".exe"))
        return kos::Process();
    // modulePath is already filled at this point, so a caller must go by the returned process
    // being valid, not by the path.
    return kos::Process::open(pid);
}

// The caller has to hold on to the returned job for as long as the processes are to run. With a
// null process the job starts out empty.
kos::Job CreateKillOnCloseJob(const kos::Process* process, std::wstring jobName) {
    kos::Job job = kos::Job::create(kos::wideToUtf8(jobName));
    if (process)
        job.assign(*process);
    return job;
}

// ---- System facts ------------------------------------------------------------------

int GetWindowsVersionId() { return 0; }

bool IsWin9x() { return false; }

bool Is64BitOS() { return kos::is64BitSystem(); }

bool Is64BitOSCached() {
    // Filled on the first call; initialisation of a local static is done once even when threads
    // meet here.
    static const bool cached = Is64BitOS();
    return cached;
}

std::string GetOSShortName() { return kos::osShortName().substr(0, 99); }

bool GetOSDisplayName(char* out) {
    if (!out)
        return false;
    // 999 characters and the closing zero fill the caller's 1000 bytes exactly. An unknown name
    // still writes an empty string before false is returned.
    std::string name = kos::osDisplayName().substr(0, 999);
    std::memcpy(out, name.c_str(), name.size() + 1);
    return !name.empty();
}

std::string GetOSDisplayNameString() {
    char buf[1000] = {0};
    return GetOSDisplayName(buf) ? std::string(buf) : std::string();
}

bool GetNtVersionNumbers(NtVersionNumbers* info) {
    if (!info)
        return false;
    kos::KernelVersion k = kos::kernelVersion();
    info->major = k.major;
    info->minor = k.minor;
    // Keeps the low 16 bits: a patch level of 70000 is reported as 4464.
    info->build = k.patch & 0xFFFF;
    return true;
}

bool IsUserInAdminGroup() { return kos::isUserInAdminGroup(); }

bool IsRunAsAdmin() {
    return kos::hasAdminRights(
        {kos::programDir(), kos::specialFolder(kos::SpecialFolder::CommonAppData) + "/Kivo.net"});
}

int GetIEVersion() {
    kos::VersionInfo v;
    if (!readVersion(kos::programDir() + kos::libraryFileName("kivoweb.dll"), v))
        return 0;
    return v.fileVersion[0];
}

std::string GetMacAddress() {
    std::string text;
    for (uint8_t b : kos::macAddress()) {
        // Two hex digits, the dash and the closing zero take exactly four bytes.
        char part[4];
        std::snprintf(part, sizeof part, "%02x-", b);
        text += part;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

bool GetMacAddressToBuffer(char* out) {
    if (!out)
        return false;
    std::string text = GetMacAddress();
    // Six address bytes make 17 characters and a closing zero, 18 bytes in all. Without an adapter
    // the buffer gets an empty string.
    std::memcpy(out, text.c_str(), text.size() + 1);
    return !text.empty();
}

bool GetModuleVersion(void* module, uint16_t out[4]) {
    kos::VersionInfo v;
    // On failure out keeps its old contents, so it may be read only after true.
    if (!out || !readVersion(kos::modulePath(module), v))
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = v.fileVersion[static_cast<size_t>(i)];
    return true;
}

std::string GetModuleVersionString(void* module) {
    uint16_t v[4];
    if (!GetModuleVersion(module, v))
        return {};
    return kos::versionString({v[0], v[1], v[2], v[3]});
}

std::string GetFileVersionString(std::string path) {
    kos::VersionInfo v;
    return readVersion(kos::nativePath(path), v) ? v.fileVersionText : std::string();
}
