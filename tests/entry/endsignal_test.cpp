// The lobby told to end by a signal, as a desktop session's end (SIGTERM),
// a terminal's Ctrl+C (SIGINT) or its closing (SIGHUP) tells it: it ends by
// its own exit path, without the question, within its bound even when the
// line is down.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lobbyfixture.h"
#include "oslayer/process.h"
#include "oslayer/ewmh.h"
#include "sampleplatform.h"
#include "silentservice.h"
#include "waituntil.h"

namespace lobbytest {
namespace {

// The lobby's own bound from the signal to its end, stretched with the
// machine's load.
int endBoundMs() { return 5000 * kivotest::timeLimitStretch(); }

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(LobbyTest, TerminationOfALoggedInLobbyRunsItsExitPath) {
    useBrowserEngine();  // as a player's lobby runs, with its web pages
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(logInAtTheSamplePlatform(platform));
    kos::Process lobby = start("--start-by-launcher");
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid()));
    ASSERT_TRUE(waitForLog("InitWidget ReInitViews."));
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));
    const std::vector<int> children = childrenOf(lobby.pid());
    const std::string analytics = platform.stateDir() + "/analytics.jsonl";
    const auto logouts = [&] { return count(kivotest::readFile(analytics), "\"dataType\":\"6\""); };
    ASSERT_EQ(logouts(), 0);

    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(lobby.pid(), SIGTERM), 0);
    ASSERT_TRUE(lobby.wait(endBoundMs())) << "the lobby did not end";
    EXPECT_LT(msSince(sent), endBoundMs());
    EXPECT_EQ(lobby.exitCode(), 0);

    const std::string text = log();
    EXPECT_EQ(count(text, "MainWindow:CloseEvent."), 1) << text;
    EXPECT_EQ(count(text, "ePointLogout Dataup success."), 1);
    EXPECT_EQ(logouts(), 1) << "no logout at the platform";
    // The relay went after its watchdog, and both before the lobby's lock.
    EXPECT_LT(text.find("MainWindow:CloseEvent."), text.find("[ExitCoreProgram]"));
    EXPECT_LT(text.find("[ExitCoreProgram]"), text.find("[MAIN]g_Sem.Unlock()."));
    EXPECT_FALSE(relayWindow());
    // The browser engine's processes follow their parent out.
    for (int child : children)
        EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(child); }, 5000)) << commandLineOf(child);
}

// The visible top-level windows of process pid.
int visibleWindows(int pid) {
    int visible = 0;
    for (uint64_t w : kos::x11TopLevelWindowsOfProcess(pid))
        visible += kos::x11WindowVisible(w) ? 1 : 0;
    return visible;
}

// With the analytics service taking requests and never answering: the
// logout is tried and given up within the bound. Each end signal at the main
// window; at the login dialog, which ends the start as its close button
// does, also while a message box of its own is open over it.
TEST_F(LobbyTest, EveryEndSignalEndsTheLobbyInTimeWithTheLineDown) {
    if (!kos::x11DisplayAvailable())
        GTEST_SKIP() << "needs an X11 display to see the login's message box";
    kivotest::SilentService silent;
    ASSERT_GT(silent.port(), 0);
    // clang-format off
    const struct {
        int signal;
        bool atLogin;
        const char* login;  // what the login dialog is given; null: nothing
        int windows;        // shown when the signal comes
        int exitCode;
        const char* logged;
    } cases[] = {
        {SIGTERM, false, nullptr,   1, 0,   "MainWindow:CloseEvent."},
        {SIGINT,  false, nullptr,   1, 0,   "MainWindow:CloseEvent."},
        {SIGHUP,  false, nullptr,   1, 0,   "MainWindow:CloseEvent."},
        {SIGTERM, true,  nullptr,   1, 255, "[MAIN]InitProgress return false."},
        // No password: the dialog's box says so, and waits.
        {SIGTERM, true,  "kivo01:", 2, 255, "[MAIN]InitProgress return false."},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.atLogin ? " at the login" : "") +
                     (c.login ? " with its box" : ""));
        writeSettings(c.atLogin ? "NeedLoginOnStartup=1\r\n" : "NeedLoginOnStartup=0\r\n");
        pointServicesAt(silent.url());
        if (c.login)
            sandbox.setEnv("KIVO_TEST_LOGIN", c.login);
        else
            sandbox.unsetEnv("KIVO_TEST_LOGIN");
        std::filesystem::remove(sandbox.path("events.txt"));
        const int before = count(log(), c.logged);
        const int logoutsBefore = count(log(), "ePointLogout Dataup");
        kos::Process lobby = start("--start-by-launcher");
        ASSERT_TRUE(
            kivotest::waitUntil([&] { return count(events(), c.atLogin ? "LoginShown " : "Shown ") == 1; }, 60000));
        ASSERT_TRUE(kivotest::waitUntil([&] { return visibleWindows(lobby.pid()) == c.windows; }, 60000));

        const Clock::time_point sent = Clock::now();
        ASSERT_EQ(::kill(lobby.pid(), c.signal), 0);
        ASSERT_TRUE(lobby.wait(endBoundMs())) << "the lobby did not end";
        EXPECT_LT(msSince(sent), endBoundMs());
        EXPECT_EQ(lobby.exitCode(), c.exitCode);
        const std::string text = log();
        EXPECT_EQ(count(text, c.logged), before + 1) << text;
        EXPECT_EQ(count(text, "ePointLogout Dataup"), logoutsBefore + 1);
        EXPECT_TRUE(kivotest::waitUntil([&] { return !relayWindow(); }));
    }
}

// The signals of a mask of /proc/<pid>/status ("SigCgt": caught, "SigIgn":
// ignored) that the process has.
bool inSignalMask(int pid, const std::string& field, int signal) {
    const std::string status = kivotest::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos)
        return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
    return (mask >> (signal - 1)) & 1;
}

// While the GUI thread is held (here by a hook of the tests, as a request
// of the SDK's holds it), the first end signal waits for it; but it gives
// the end signals their default action back, and a second one ends the
// lobby at once.
TEST_F(LobbyTest, ASecondEndSignalEndsAHeldLobbyAtOnce) {
    const int cases[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c[0])) + ", then " + strsignal(c[1]));
        const std::string release = sandbox.path("release");
        std::filesystem::remove(release);
        std::filesystem::remove(sandbox.path("events.txt"));
        sandbox.setEnv("KIVO_TEST_HOLD_GUI", release);
        const int closed = count(log(), "MainWindow:CloseEvent.");
        kos::Process lobby = start("--start-by-launcher");
        ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Held") == 1; }, 60000)) << events();
        ASSERT_TRUE(inSignalMask(lobby.pid(), "SigCgt", c[1]));
        ASSERT_EQ(::kill(lobby.pid(), c[0]), 0);
        // Taken (two signals of a kind sent before would be one).
        const bool handed = kivotest::waitUntil([&] { return !inSignalMask(lobby.pid(), "SigCgt", c[1]); });
        EXPECT_TRUE(handed) << "the first signal left the end signals caught";
        ASSERT_EQ(::kill(lobby.pid(), c[1]), 0);
        const Clock::time_point sent = Clock::now();
        const bool ended = lobby.wait(endBoundMs());
        kivotest::writeFile(release, "");  // a lobby still held goes on
        ASSERT_TRUE(ended) << "the second signal did not end the held lobby";
        EXPECT_LT(msSince(sent), endBoundMs());
        EXPECT_EQ(lobby.exitCode(), 128 + c[1]);
        EXPECT_EQ(count(log(), "MainWindow:CloseEvent."), closed);
        EXPECT_TRUE(kivotest::waitUntil([&] { return !relayWindow(); }));
    }
}

// A signal ignored when the lobby was started (nohup ignores SIGHUP, a
// shell's background job SIGINT) stays ignored; the others still end the
// lobby by its exit path.
TEST_F(LobbyTest, EndSignalsIgnoredAtTheStartStayIgnored) {
    const struct {
        int ignored;
        const char* trapped;
        int ending;
    } cases[] = {{SIGHUP, "HUP", SIGTERM}, {SIGINT, "INT", SIGTERM}, {SIGTERM, "TERM", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.ignored)) + " ignored");
        std::filesystem::remove(sandbox.path("events.txt"));
        const std::string script = std::string("trap '' ") + c.trapped + "; exec \"$0\" \"$@\"";
        kos::SpawnResult r =
            job.spawn("/bin/sh", kos::joinCommandLine({"-c", script, prog + "kivolobby", "--start-by-launcher"}), prog);
        ASSERT_TRUE(r.ok());
        kos::Process& lobby = r.process;
        ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Shown ") == 1; }, 60000)) << events();
        EXPECT_TRUE(inSignalMask(lobby.pid(), "SigIgn", c.ignored));
        EXPECT_FALSE(inSignalMask(lobby.pid(), "SigCgt", c.ignored));
        const std::string ignoredLine = "Asked to end by signal " + std::to_string(c.ignored) + ".";
        const std::string endingLine = "Asked to end by signal " + std::to_string(c.ending) + ".";
        const int ignoredBefore = count(log(), ignoredLine), endingBefore = count(log(), endingLine);
        ASSERT_EQ(::kill(lobby.pid(), c.ignored), 0);
        EXPECT_EQ(::kill(lobby.pid(), c.ending), 0);
        ASSERT_TRUE(lobby.wait(endBoundMs())) << "the lobby did not end";
        EXPECT_EQ(lobby.exitCode(), 0);
        const std::string text = log();
        EXPECT_EQ(count(text, ignoredLine), ignoredBefore) << text;
        EXPECT_EQ(count(text, endingLine), endingBefore + 1) << text;
        EXPECT_TRUE(kivotest::waitUntil([&] { return !relayWindow(); }));
    }
}

}  // namespace
}  // namespace lobbytest
