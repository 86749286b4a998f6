// The lobby told to end by a signal, as a desktop session's end (SIGTERM),
// a terminal's Ctrl+C (SIGINT) or its closing (SIGHUP) tells it: it ends by
// its own exit path, without the question, within its bound even when the
// line is down.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lobbyfixture.h"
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

}  // namespace
}  // namespace lobbytest
