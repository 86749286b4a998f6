/*
 * Checks queries about processes, windows, file versions and the machine against real ones. Copies
 * of a fake child program are started from the sandbox and then found, waited for or killed by
 * name, path or id; the fixture's list owns them and ends what is left after a test. Version tests
 * write a record to a file and read it back through the functions under test. Machine facts are
 * read a second time from the system and compared, and the administrator rule is judged in a
 * forked child that gives up root first.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fakechild.h"
#include "oslayer/library.h"
#include "oslayer/paths.h"
#include "oslayer/sysinfo.h"
#include "oslayer/text.h"
#include "oslayer/version.h"
#include "oslayer/winbus.h"
#include "libcommon/procutil.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& s) { return kos::utf8ToWide(s); }

// Only ASCII letters change, so the bytes of other UTF-8 characters stay intact and the result can
// still be passed to wide().
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

class ProcUtil : public kivotest::SandboxTest {
protected:
    // Starts a fake child copy that stays alive; names are unique to this
    // test process, so that nothing else running is found or ended.
    kos::Process start(const std::string& name, const std::string& folder = "bin") {
        std::string exe = sandbox.path(folder + "/" + name);
        if (!fs::exists(exe))  // a running program's file cannot be rewritten
            kivotest::installFakeChild(sandbox.path(folder), name, {{"SLEEP_MS", "-1"}});
        auto r = kos::spawn(exe, "");
        EXPECT_TRUE(r.ok()) << name;
        // A member of a local variable is not moved by a plain return, so the move is spelled out.
        // The caller then owns the process.
        return std::move(r.process);
    }

    // This also runs when an ASSERT leaves a test early. The children sleep without end and would
    // otherwise outlive the test.
    ~ProcUtil() override {
        for (auto& p : started)
            p.kill();
    }

    // Tests refer to children by position, so the order of the push_back calls is the order of the
    // starts.
    std::vector<kos::Process> started;
};

TEST_F(ProcUtil, KillProcessByNameEndsOnlyTheFirst) {
    const std::string name = kivotest::uniqueProgramName("launcher.exe");
    started.push_back(start(name));
    // The pause keeps the two starts apart, so that started[0] is plainly the older process, the
    // one the first kill has to pick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    started.push_back(start(name));

    EXPECT_TRUE(KillProcessByName(wide(upper(name)).c_str()));
    ASSERT_TRUE(started[0].wait(10000));
    // A process ended by a signal reports 128 plus the signal number, here 128 + 9 = 137. That
    // tells a kill from an ordinary exit.
    EXPECT_EQ(started[0].exitCode(), 128 + SIGKILL);
    // A wait that runs out of time shows that the second process is still alive.
    EXPECT_FALSE(started[1].wait(100));
    EXPECT_TRUE(IsProcessRunning(wide(name).c_str()));

    EXPECT_TRUE(KillProcessByName(wide(name).c_str()));
    ASSERT_TRUE(started[1].wait(10000));
    // With no process of the name left this call reports false, unlike KillAllProcessesByName,
    // which counts an empty search as success.
    EXPECT_FALSE(KillProcessByName(wide(name).c_str()));
    EXPECT_FALSE(IsProcessRunning(wide(name).c_str()));
}

TEST_F(ProcUtil, KillAllProcessesByNameEndsEvery) {
    // Our programs carry no ".exe": the system's "X.exe" finds "X".
    const std::string name = kivotest::uniqueProgramName("KivoNetRender");
    started.push_back(start(name));
    // The second copy has the same file name in another folder, so the search has to go by name
    // and not by full path.
    started.push_back(start(name, "other"));
    EXPECT_TRUE(IsProcessRunning(wide(name + ".exe").c_str()));
    EXPECT_TRUE(KillAllProcessesByName(wide(name + ".EXE").c_str()));
    for (auto& p : started) {
        ASSERT_TRUE(p.wait(10000));
        EXPECT_EQ(p.exitCode(), 128 + SIGKILL);
    }
    EXPECT_FALSE(IsProcessRunning(wide(name + ".exe").c_str()));
    EXPECT_TRUE(KillAllProcessesByName(wide(name).c_str()));  // nothing left: still true
}

TEST_F(ProcUtil, LongNamesAndOnlyAsciiCaseFolding) {
    const std::string name = kivotest::uniqueProgramName("Kivo.net Launcher.exe");
    started.push_back(start(name));
    EXPECT_TRUE(IsProcessRunning(wide(upper(name)).c_str()));
    // Linux cuts the short name it keeps for a process to 15 bytes, here "Kivo.net Launch". A
    // search that relied on that name would accept this prefix; the full file name has to match.
    EXPECT_FALSE(IsProcessRunning(wide(name.substr(0, 15)).c_str()));

    const std::string accented = kivotest::uniqueProgramName("\xC3\xA9quipe.exe");  // "équipe.exe"
    started.push_back(start(accented));
    EXPECT_TRUE(IsProcessRunning(wide(accented).c_str()));
    std::wstring capital = wide(accented);
    // The accented letter is two bytes in UTF-8 but one wide character, so replacing index 0 swaps
    // the whole letter for its capital. The names must then differ, because folding stops at a-z.
    capital[0] = L'\u00C9';
    EXPECT_FALSE(IsProcessRunning(capital.c_str()));
    EXPECT_FALSE(IsProcessRunning(L""));
    EXPECT_FALSE(IsProcessRunning(nullptr));
}

TEST_F(ProcUtil, OpenProcessByModuleMatchesPartOfThePath) {
    // "vek.exe" is found inside ".../myvek-<pid>.exe"; the path comes back lower-cased.
    const std::string name = kivotest::uniqueProgramName("MyVek.exe");
    started.push_back(start(name, "Game Dir"));
    // Cutting two characters makes the wanted text begin inside the file name, so a comparison of
    // whole names would miss it.
    const std::string wanted = name.substr(2);  // "Vek-<pid>.exe"
    std::wstring path;
    kos::Process found = OpenProcessByModule(&path, wide(upper(wanted)));
    ASSERT_TRUE(found.valid());
    EXPECT_EQ(found.pid(), started[0].pid());
    EXPECT_EQ(path, kos::asciiLower(wide(sandbox.path("Game Dir/" + name))));

    // The caller waits on it until it ends.
    std::thread killer([&] { started[0].kill(); });
    // This handle was opened by the search and did not start the child. Its wait still has to
    // return when another thread kills the child through started[0].
    EXPECT_TRUE(found.wait(10000));
    killer.join();

    std::wstring untouched = L"before";
    // When nothing matches, the process is invalid and the caller's path keeps its old text.
    EXPECT_FALSE(OpenProcessByModule(&untouched, wide(kivotest::uniqueProgramName("nothing.exe"))).valid());
    EXPECT_EQ(untouched, L"before");
}

TEST_F(ProcUtil, OpenProcessWithExe) {
    const std::string name = kivotest::uniqueProgramName("Vek.exe");
    started.push_back(start(name));
    std::wstring path;
    kos::Process p = OpenProcessWithExe(started[0].pid(), &path);
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(path, kos::asciiLower(wide(sandbox.path("bin/" + name))));

    const std::string bare = kivotest::uniqueProgramName("KivoNetRender");
    started.push_back(start(bare));
    // The process is running, but its path has no ".exe", so it is refused.
    EXPECT_FALSE(OpenProcessWithExe(started[1].pid(), &path).valid());
}

TEST_F(ProcUtil, WindowsOfProcessesOnTheBus) {
    const std::string name = kivotest::uniqueProgramName("Vek.exe");
    started.push_back(start(name));
    // Without a window of its own a process has none.
    EXPECT_EQ(FindWindowByProcessName(wide(name)), 0ul);
    EXPECT_EQ(FindWindowByProcessId(started[0].pid()), 0ul);
    EXPECT_EQ(FindWindowByProcessId(0), 0ul);

    // A second process of the name opens a bus window: the search goes past
    // the first.
    const std::string record = sandbox.path("windowed.rec");
    const std::string exe = kivotest::installFakeChild(
        sandbox.path("other"), name,
        {{"SLEEP_MS", "-1"}, {"RECORD", record}, {"WINDOW_CLASS", "VekWindow"}, {"WINDOW_TITLE", "Vek"}});
    kos::SpawnResult windowed = kos::spawn(exe, "");
    ASSERT_TRUE(windowed.ok());
    started.push_back(std::move(windowed.process));
    // The record is the child's sign that it is up. Searching before it appears would race with
    // the opening of the window, and its "window" entry confirms that the window was really
    // opened.
    ASSERT_TRUE(kivotest::waitForFile(record));
    ASSERT_EQ(kivotest::readFakeRecord(record).get("window"), "1");

    const kos::WindowRef window = kos::findWindow(L"VekWindow", L"Vek");
    ASSERT_TRUE(window);
    const ProcessWindow found = FindWindowByProcessId(started[1].pid());
    // The handle is the bus window's id with kBusWindowFlag set on top, so it cannot be 0, the
    // value that means no window.
    EXPECT_EQ(found, kBusWindowFlag | window.id);
    EXPECT_EQ(FindWindowByProcessName(wide(name)), found);
    EXPECT_EQ(FindWindowByProcessName(wide(upper(name))), found);
    EXPECT_EQ(FindWindowByProcessId(started[0].pid()), 0ul);

    // The window goes with its process.
    started[1].kill();
    // The wait makes sure that the process is gone before the next search; kill alone only sends
    // the signal.
    ASSERT_TRUE(started[1].wait(10000));
    EXPECT_EQ(FindWindowByProcessName(wide(name)), 0ul);
}

TEST_F(ProcUtil, KillOnCloseJob) {
    started.push_back(start(kivotest::uniqueProgramName("helper")));
    {
        // The job lives only in this inner block. While it is open the child keeps running, which
        // the short wait shows; when it closes at the brace, the child is killed.
        kos::Job job = CreateKillOnCloseJob(&started[0], L"IE Browser - KivoNetHelper");
        EXPECT_TRUE(job.valid());
        EXPECT_EQ(job.activeProcesses(), 1u);
        EXPECT_FALSE(started[0].wait(50));
    }
    ASSERT_TRUE(started[0].wait(10000));
    EXPECT_EQ(started[0].exitCode(), 128 + SIGKILL);
    // Without a process the call still returns a job, just one with nothing in it.
    EXPECT_EQ(CreateKillOnCloseJob(nullptr, L"").activeProcesses(), 0u);
}

TEST_F(ProcUtil, FileVersions) {
    const std::string launcher = kivotest::installFakeChild(sandbox.path("bin"), "launcher.exe");
    kos::VersionInfo v;
    v.productVersion = v.fileVersion = {1, 0, 2, 0};
    v.fileVersionText = "1.0.2.0";
    ASSERT_TRUE(kos::writeVersionInfo(launcher, v));
    EXPECT_EQ(GetFileVersionString(launcher), "1.0.2.0");
    // The same file is found through a path with backslashes.
    EXPECT_EQ(GetFileVersionString(sandbox.root() + "\\bin\\launcher.exe"), "1.0.2.0");

    kivotest::writeFile(sandbox.path("plain.exe"), "no record");
    EXPECT_EQ(GetFileVersionString(sandbox.path("plain.exe")), "");
    EXPECT_EQ(GetFileVersionString(sandbox.path("missing.exe")), "");

    // A program or library without a record has no version.
    EXPECT_EQ(GetModuleVersionString(nullptr), "");
    uint16_t n[4] = {9, 9, 9, 9};
    EXPECT_FALSE(GetModuleVersion(nullptr, n));
}

TEST_F(ProcUtil, VersionOfALoadedLibrary) {
    std::string libm;
    // Only these two x86-64 library folders are tried. A machine without them skips the test and
    // does not fail it.
    for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"})
        if (fs::exists(p))
            libm = p;
    if (libm.empty())
        GTEST_SKIP() << "no libm to copy";
    const std::string prog = sandbox.useProgramDir();
    // The version record is written to the library's file, so the test works on a copy and leaves
    // the system's own library alone.
    fs::copy_file(libm, prog + "libkivomath.so");
    kos::VersionInfo v;
    // The two versions differ in the last number, 1 against 2, so the check on n[3] shows that the
    // file version is read and not the product version.
    v.productVersion = {3, 1, 4, 1};
    v.fileVersion = {3, 1, 4, 2};
    v.fileVersionText = "3.1.4.2";
    ASSERT_TRUE(kos::writeVersionInfo(prog + "libkivomath.so", v));
    // The Windows name "kivomath.dll" has to lead to "libkivomath.so" in the program folder.
    kos::Library lib = kos::Library::load("kivomath.dll");
    ASSERT_TRUE(lib.loaded()) << lib.error();
    EXPECT_EQ(GetModuleVersionString(lib.handle()), "3.1.4.2");
    uint16_t n[4] = {};
    ASSERT_TRUE(GetModuleVersion(lib.handle(), n));
    EXPECT_EQ(n[3], 2);
}

TEST_F(ProcUtil, BrowserEngineVersion) {
    const std::string prog = sandbox.useProgramDir();
    EXPECT_EQ(GetIEVersion(), 0);  // no engine beside the program

    const std::string engine = prog + "libkivoweb.so";
    // The engine is not loaded as a web engine here; any file that can carry a version record will
    // do, so a copy of the fake child serves.
    fs::copy_file(kivotest::fakeChildPath(), engine);
    kos::VersionInfo v;
    v.productVersion = v.fileVersion = {87, 0, 1, 2};
    v.fileVersionText = "87.0.1.2";
    ASSERT_TRUE(kos::writeVersionInfo(engine, v));
    EXPECT_EQ(GetIEVersion(), 87);

    // Rewriting the file drops its record. The answer must fall back to 0, so the 87 found before
    // may not be remembered.
    kivotest::writeFile(engine, "unversioned");
    EXPECT_EQ(GetIEVersion(), 0);
}

// The machine's facts as the kernel and the release file state them, read
// here without the code under test.
std::map<std::string, std::string> osRelease() {
    std::map<std::string, std::string> values;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        // Lines without "=", such as blank ones, are skipped. The split is at the first "=", so a
        // value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        // One pair of enclosing double quotes is removed, so VERSION_ID="12" is stored as 12. The
        // size check keeps a single quote character from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

TEST_F(ProcUtil, SystemFacts) {
    EXPECT_EQ(GetWindowsVersionId(), 0);
    EXPECT_FALSE(IsWin9x());
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(Is64BitOS(), std::string(u.machine) == "x86_64" || std::string(u.machine) == "aarch64");
    EXPECT_EQ(Is64BitOSCached(), Is64BitOS());

    // "Debian12" from ID=debian and VERSION_ID="12".
    std::map<std::string, std::string> os = osRelease();
    ASSERT_FALSE(os["ID"].empty());
    // The lookup gives empty text for a missing VERSION_ID, so on a system without one the
    // expected name is just the ID.
    std::string shortName = os["ID"] + os["VERSION_ID"];
    shortName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shortName[0])));
    EXPECT_EQ(GetOSShortName(), shortName);

    char buf[1000];
    // Filling the buffer with 'x' leaves no zero byte in it, so the text ends properly only if the
    // function writes the terminator itself.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_TRUE(GetOSDisplayName(buf));
    const std::string display = buf;
    // A search from position 0 that returns 0 means that the display name starts with the release
    // file's name.
    EXPECT_EQ(display.rfind(os["PRETTY_NAME"], 0), 0u) << display;
    EXPECT_NE(display.find(std::string("(kernel ") + u.release + ")"), std::string::npos) << display;
    EXPECT_NE(display.find(Is64BitOS() ? ", 64-bit" : ", 32-bit"), std::string::npos) << display;
    EXPECT_EQ(GetOSDisplayNameString(), display);

    unsigned major = 0, minor = 0, patch = 0;
    // A release such as "6.1.0-18-amd64" gives 6, 1 and 0. Two numbers are enough; a missing third
    // leaves patch at 0.
    ASSERT_GE(std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch), 2) << u.release;
    NtVersionNumbers nt;
    ASSERT_TRUE(GetNtVersionNumbers(&nt));
    EXPECT_EQ(nt.major, major);
    EXPECT_EQ(nt.minor, minor);
    // The build number is compared in 16 bits, so a larger patch number is expected to arrive cut
    // to its low half.
    EXPECT_EQ(nt.build, patch & 0xFFFF);
    EXPECT_FALSE(GetNtVersionNumbers(nullptr));

    // One of the machine's network cards, written with '-' between bytes.
    std::set<std::string> cards;
    for (const auto& card : fs::directory_iterator("/sys/class/net")) {
        std::string address = kivotest::readFile(card.path().string() + "/address");
        address = address.substr(0, address.find('\n'));
        std::replace(address.begin(), address.end(), ':', '-');
        // The loopback interface reports all zeros, and an empty address names no card, so neither
        // may be offered as an answer.
        if (address != "00-00-00-00-00-00" && !address.empty())
            cards.insert(address);
    }
    const std::string mac = GetMacAddress();
    // With several cards the choice is left open and any listed address will do. With none the
    // result must be empty.
    if (cards.empty())
        EXPECT_EQ(mac, "");
    else
        EXPECT_TRUE(cards.count(mac)) << mac;
    char macBuf[32];
    EXPECT_EQ(GetMacAddressToBuffer(macBuf), !mac.empty());
    // The buffer is compared even when the call returned false, so it has to hold a terminated
    // empty string in that case.
    EXPECT_EQ(std::string(macBuf), mac);
}

// What the OS lets the calling user do: make a file in the program folder and
// in the common data folder "Kivo.net" (made when missing).
bool osLetsWrite(const std::string& prog, const std::string& data) {
    const std::string kivo = data + "/Kivo.net";
    // An existing folder is fine, since only the right to write inside it matters then. Any other
    // failure means that the user cannot make it.
    if (::mkdir(kivo.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (const std::string& folder : {prog, kivo}) {
        // Creating a real file lets the kernel decide, so modes, owner and groups all count
        // without being worked out here.
        const std::string probe = folder + "/probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(probe.c_str());
    }
    return true;
}

// Runs the administrator rule in a child process as the user "nobody" (or as
// ourselves when we are not root), and what the OS lets that user write.
struct ChildVerdict {
    // The rule is what IsRunAsAdmin answered, and os is what the write attempt showed.
    bool rule = false;
    bool os = false;
    bool adminGroup = false;
};

ChildVerdict verdictOfUnprivilegedChild(const std::string& prog, const std::string& data) {
    // Root rights given up with setuid do not come back, so the check needs a process of its own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: groups first, then group id, then user id. After setuid the process
        // is no longer root and may not change its groups.
        if (kos::isRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(64);
        // The rule is asked before osLetsWrite, because that call may create "Kivo.net" and so
        // change what the rule sees.
        const bool rule = IsRunAsAdmin();
        const bool group = IsUserInAdminGroup();
        const bool os = osLetsWrite(prog, data);
        ::_exit((rule ? 1 : 0) | (os ? 2 : 0) | (group ? 4 : 0));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    // The answers travel as bits of the exit code: 1 for the rule, 2 for the OS, 4 for the group.
    // A code of 3 means that rule and OS both say yes and the user is in no administrator group.
    // The failure code 64 lies above the largest sum, 7. The child leaves through _exit, so the
    // fixture it inherited is not torn down twice.
    const int code = WEXITSTATUS(status);
    EXPECT_NE(code, 64) << "the child could not become nobody";
    return {(code & 1) != 0, (code & 2) != 0, (code & 4) != 0};
}

TEST_F(ProcUtil, AdministratorRuleAgreesWithTheOs) {
    const std::string prog = sandbox.useProgramDir();
    const std::string data = sandbox.path("data");
    // Every user may pass through the sandbox; the folders' own modes decide.
    fs::permissions(sandbox.path(""), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    if (kos::isRoot()) {
        EXPECT_TRUE(IsRunAsAdmin());  // root may write anywhere
        EXPECT_TRUE(IsUserInAdminGroup());
    }

    struct Case {
        const char* what;
        fs::perms progMode;
        fs::perms dataMode;
        bool kivoFolder;  // "Kivo.net" exists, open to all
        bool allowed;
    };
    const fs::perms open = fs::perms::all;
    const fs::perms shut = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    // Both places have to be writable. A closed data folder only matters while "Kivo.net" still
    // has to be made in it, which is why the last case is allowed.
    const Case cases[] = {
        {"both folders writable", open, open, false, true},
        {"program folder closed", shut, open, false, false},
        {"data folder closed, no Kivo.net to make", open, shut, false, false},
        {"data folder closed, Kivo.net itself open", open, shut, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The child of an earlier round may have left "Kivo.net" behind, which would turn "no
        // Kivo.net to make" into a different case.
        fs::remove_all(data + "/Kivo.net");
        fs::permissions(data, open);
        if (c.kivoFolder) {
            fs::create_directory(data + "/Kivo.net");
            // The mode is set separately because create_directory is subject to the umask, which
            // would normally take the write right from other users.
            fs::permissions(data + "/Kivo.net", open);
        }
        fs::permissions(prog, c.progMode);
        fs::permissions(data, c.dataMode);
        const ChildVerdict v = verdictOfUnprivilegedChild(prog, data);
        // The table holds for a user who does not own the folders. Without root the child is the
        // owner, whom "shut" still lets write, so then only the agreement of rule and OS is
        // checked.
        if (kos::isRoot()) {
            EXPECT_EQ(v.os, c.allowed);
            EXPECT_FALSE(v.adminGroup);  // nobody, without supplementary groups
        }
        EXPECT_EQ(v.rule, v.os);
    }
    // Both folders return to owner-only access, so none stays open to other users after the last
    // case.
    fs::permissions(prog, fs::perms::owner_all);
    fs::permissions(data, fs::perms::owner_all);
}

}  // namespace
