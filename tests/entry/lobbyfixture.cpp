/*
 * Builds a private copy of the staged program folder for a test, writes its settings, service
 * addresses and catalogue, starts the lobby from it and watches it from outside. SetUp leaves a
 * lobby that skips login and reaches no server; the use... and logIn... helpers then replace
 * single files or add environment variables. Those calls belong before start, since a running
 * process does not see later changes to its parent's environment. Afterwards the tests poll the
 * window list, the log and the process table, and TearDown ends what is still running.
 */
#include "lobbyfixture.h"

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "fakechild.h"
#include "gamefixtures.h"
#include "guiapp.h"
#include "oslayer/clock.h"
#include "protocol/relaydefs.h"

namespace fs = std::filesystem;

namespace lobbytest {

void LobbyTest::SetUp() {
    // The lobby inherits the platform the test area asked for.
    if (kivotest::fallBackToOffscreen())
        sandbox.setEnv("QT_QPA_PLATFORM", "offscreen");
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
    prog = sandbox.useProgramDir();
    // The copy comes before anything else is written to prog: with overwrite_existing it would
    // replace settings, addresses or a catalogue written earlier.
    fs::copy(dist, prog, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Log lines that came with the staged folder would otherwise be counted by waitForLog as this
    // test's own.
    fs::remove_all(prog + "Log");
    fs::create_directories(prog + "Log");
    // Start and exit rules need no web pages: without the browser engine
    // the lobby's views are empty and it starts in a fraction of the time.
    fs::remove(prog + "libkivoweb.so");
    writeSettings("NeedLoginOnStartup=0\n");
    // Nothing answers here: requests fail at once instead of waiting for
    // a name server.
    pointServicesAt("http://127.0.0.1:9");
    kivotest::writeCatalogue(
        prog,
        kivotest::catalogueXml({kivotest::gameXml("82", "<Name>Vek英雄</Name><InstallDir>VekHero</InstallDir>")}));
    sandbox.setEnv("KIVO_TEST_EVENTS", sandbox.path("events.txt"));
    job = kos::Job::create();
}

void LobbyTest::useBrowserEngine() {
    // Relies on SetUp having checked KIVO_DIST_DIR, as a std::string cannot be built from a null
    // pointer.
    fs::copy_file(std::string(std::getenv("KIVO_DIST_DIR")) + "/libkivoweb.so", prog + "libkivoweb.so",
                  fs::copy_options::overwrite_existing);
    sandbox.setEnv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
}

void LobbyTest::useSilentDownload(kivotest::SamplePlatform& platform) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on unless it
    // checks for the failure itself.
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    platform.setFaults("GET /download/Zivoruv_full.zip stall=600000 stall_after=200000\n");
    // Replaces the one-game catalogue that SetUp wrote.
    fs::copy_file(platform.stateDir() + "/site/lobby/Config/GameInfo.db", prog + "Config/GameInfo.db",
                  fs::copy_options::overwrite_existing);
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
}

void LobbyTest::logInAtTheSamplePlatform(kivotest::SamplePlatform& platform) {
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    // Takes the place of the dead addresses from SetUp, so it must follow pointServicesAt.
    fs::copy_file(platform.stateDir() + "/site/lobby/linknode.cfg", prog + "linknode.cfg",
                  fs::copy_options::overwrite_existing);
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());  // its pages come over https
    writeSettings("NeedLoginOnStartup=1\r\n");
    sandbox.setEnv("KIVO_TEST_LOGIN", "kivo01:kivo123");
}

void LobbyTest::logInLateAtTheSamplePlatform(kivotest::SamplePlatform& platform, const std::string& faults) {
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    fs::copy_file(platform.stateDir() + "/site/lobby/linknode.cfg", prog + "linknode.cfg",
                  fs::copy_options::overwrite_existing);
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    // The faults are in place before the test can start a lobby, so even its first request meets
    // them.
    platform.setFaults(faults);
    writeSettings("NeedLoginOnStartup=1\r\n");
    sandbox.setEnv("KIVO_TEST_LOGIN", "kivo01:kivo123");
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "yes");
}

void LobbyTest::TearDown() {
    job.terminate();
    // What a crashed lobby's helper or a switched lobby left behind.
    const std::string root = sandbox.root() + "/";
    // Catches processes by where their program lies, whoever started them. The slash ending root
    // keeps a sandbox "/tmp/a1" from matching programs under "/tmp/a10/".
    for (const kos::ProcessInfo& p : kos::listProcesses())
        if (p.exePath.compare(0, root.size(), root) == 0)
            kos::killProcess(p.pid);
}

kos::Process LobbyTest::start(const std::string& commandLine) {
    kos::SpawnResult r = job.spawn(prog + "kivolobby", commandLine, prog);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
    // spawn the caller still gets r.process.
    EXPECT_TRUE(r.ok()) << "error " << r.error;
    return std::move(r.process);
}

int LobbyTest::exitCodeOf(kos::Process& process, int ms) {
    if (!process.wait(ms))
        return -1000;
    // -1001 marks a process that ended without an exit code to report, distinct from the timeout's
    // -1000.
    return process.exitCode().value_or(-1001);
}

kos::WindowRef LobbyTest::lobbyWindow(int pid) {
    for (const kos::WindowRef& w : kos::listWindows())
        if (w.title == L"KivoNetPlatform" && (pid == 0 || w.pid == pid))
            return w;
    return {};
}

kos::WindowRef LobbyTest::relayWindow() { return kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE); }

bool LobbyTest::waitForLobbyWindow(int pid, kos::WindowRef* window, int ms) {
    kos::WindowRef found;
    bool ok = kivotest::waitUntil([&] { return bool(found = lobbyWindow(pid)); }, ms);
    // Written on a timeout too, when it receives the empty reference of the last look.
    if (window)
        *window = found;
    return ok;
}

bool LobbyTest::closeLobby(const kos::WindowRef& window) {
    kos::BusMessage close;
    close.message = kos::kMsgClose;
    return kos::sendMessage(window, close, 10000).ok();
}

std::string LobbyTest::log() const {
    // Reads the first entry the folder yields, so it counts on Log holding a single file.
    return kivotest::readFile(prog + "Log/" + [this] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(prog + "Log", ec))
            return e.path().filename().string();
        return std::string();
    }());
}

int LobbyTest::count(const std::string& text, const std::string& part) {
    int n = 0;
    // Moving on by one character counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool LobbyTest::waitForLog(const std::string& part, int times, int ms) const {
    // The whole log is counted anew at each look, so times is the total since SetUp, not the
    // number of new lines.
    return kivotest::waitUntil([&] { return count(log(), part) >= times; }, ms);
}

std::string LobbyTest::events() const { return kivotest::readFile(sandbox.path("events.txt")); }

void LobbyTest::installPlatformLauncher() {
    kivotest::installFakeChild(sandbox.root(), "Kivo.net Launcher", {{"RECORD", launcherRecord()}});
}

void LobbyTest::writeSettings(const std::string& generalLines) {
    // Replaces the whole file, so lines from an earlier call are lost; generalLines land in the
    // [General] section.
    kivotest::writeFile(prog + "settings.cfg", "[General]\r\nSkin=blue\r\n" + generalLines + "\r\n[GameSetting]\r\n");
}

void LobbyTest::pointServicesAt(const std::string& base) {
    std::string text = "[WebUrl]\r\n";
    // base must come without a closing slash, as both loops add their own.
    for (const char* key : {"DataUpUrl", "ReportUrl"})
        text += std::string(key) + "=" + base + "/api/index?serviceCode=30003\r\n";
    for (const char* key : {"LogBaseUrl", "LoginAPI", "HelpFeedback", "RoleService", "CcLogUrl"})
        text += std::string(key) + "=" + base + "/\r\n";
    kivotest::writeFile(prog + "linknode.cfg", text);
}

std::vector<int> LobbyTest::childrenOf(int pid) {
    std::vector<int> children;
    for (const kos::ProcessInfo& p : kos::listProcesses()) {
        std::string stat = kivotest::readFile("/proc/" + std::to_string(p.pid) + "/stat");
        // The program name stands in parentheses and may itself hold ")" or spaces, so the last
        // ")" is the one that ends it. For "12 (a) b) S 7 ..." the parent's number begins four
        // characters after it, giving 7.
        size_t close = stat.rfind(')');
        // A process that ended since the listing has no stat text left to read.
        if (close == std::string::npos)
            continue;
        // ") S ppid ..."
        int ppid = std::atoi(stat.c_str() + close + 4);
        if (ppid == pid)
            children.push_back(p.pid);
    }
    return children;
}

std::string LobbyTest::commandLineOf(int pid) {
    std::string text = kivotest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    // The kernel ends each argument with a zero byte, so the text normally closes with a space as
    // well.
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

}  // namespace lobbytest
