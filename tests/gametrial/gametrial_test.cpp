// A game as a publisher's game meets the SDK: a small C program that knows
// only the SDK's public header and library, with a window of its own on a
// display with a real window manager, against the sample platform over
// https. The player's steps on the portal's pages are the platform's
// (queued through its control address); what the game's window does is
// looked at from outside, as another client of the display.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fakechild.h"
#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/http.h"
#include "oslayer/process.h"
#include "privatedisplay.h"
#include "sampleplatform.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// A JSON text field of one log line ("" when missing).
std::string field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

class GameTrialTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.start(sandbox)) << display.error();
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        // The game's folder: the game and the SDK's environment file that
        // points at the platform. The SDK's library, with the browser
        // engine beside it, stays in the program folder it was built in.
        gameDir = sandbox.path("game") + "/";
        fs::create_directories(gameDir);
        fs::copy_file(KIVO_TRIAL_GAME, gameDir + "trialgame");
        fs::permissions(gameDir + "trialgame", fs::perms::owner_all);
        fs::copy_file(platform.stateDir() + "/site/lobby/pcQuix_env.ini", gameDir + "pcQuix_env.ini");
        // The pages trust what the HTTP clients trust.
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    }

    // Queues the player's steps on the portal's pages.
    void portalSteps(const std::string& lines) { ASSERT_TRUE(platform.portalSteps(lines)); }

    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::istringstream in(kivotest::readFile(sandbox.path("game.log")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : log())
            if (l == line)
                return true;
        return false;
    }
    std::string loggedAfter(const std::string& what) const {
        for (const std::string& l : log())
            if (l.rfind(what + " ", 0) == 0)
                return l.substr(what.size() + 1);
        return {};
    }

    // The platform's record of the SDK's calls to one path.
    std::vector<std::string> sdkCalls(const std::string& path) const {
        std::vector<std::string> out;
        std::istringstream in(kivotest::readFile(platform.stateDir() + "/sdk.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (field(line, "path") == path)
                out.push_back(line);
        return out;
    }

    // A window of the game titled so, as the window manager lists it.
    bool gameShows(int pid, const std::string& title) {
        for (uint64_t w : kos::x11WindowsOfProcess(pid))
            if (kos::x11WindowTitle(w) == title && kos::x11WindowVisible(w))
                return true;
        return false;
    }

    kivotest::PrivateDisplay display;
    kivotest::SamplePlatform platform;
    std::string gameDir;
};

TEST_F(GameTrialTest, LoginPayAntiAddictionLogoutAndExit) {
    // The player: logs in (the page hands the login over and closes at
    // once), pays, and after the logout closes the login page.
    portalSteps("login uid=10002 enter close\npay paid\nlogin close\n");
    const std::string go = sandbox.path("go");
    kos::Job job = kos::Job::create();
    // Heartbeats every 60 s of the service's: 0.6 s in the game on a quiet
    // machine, stretched with the load.
    kos::SpawnResult game = job.spawn("/bin/sh",
                                      kivotest::shCommandLine({gameDir + "trialgame", sandbox.path("game.log"), "login",
                                                               "pay", "wait=" + go, "logout", "login"},
                                                              {}, kivotest::stretchedTimeScale(0.01)),
                                      gameDir);
    ASSERT_TRUE(game.ok());
    const int pid = game.process.pid();

    ASSERT_TRUE(kivotest::waitUntil([&] { return !loggedAfter("window").empty(); }, 20000));
    const uint64_t window = std::stoull(loggedAfter("window"));
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(kivotest::waitUntil([&] { return logged("init 1"); }, 20000))
        << kivotest::readFile(sandbox.path("game.log"));

    // The login the page handed over reaches the game, whatever the page
    // did next.
    ASSERT_TRUE(kivotest::waitUntil([&] { return !loggedAfter("login").empty(); }, 120000))
        << kivotest::readFile(sandbox.path("game.log"));
    const std::string login = loggedAfter("login");
    EXPECT_EQ(login.rfind("uid=10002&username=sample&time=", 0), 0u) << login;

    // The payment; its page had the login cookie the SDK keeps.
    ASSERT_TRUE(kivotest::waitUntil([&] { return !loggedAfter("pay").empty(); }, 120000));
    EXPECT_EQ(loggedAfter("pay"), "90002");
    ASSERT_FALSE(sdkCalls("/portal/pay.html").empty());
    EXPECT_NE(field(sdkCalls("/portal/pay.html").back(), "cookie").find("WDauth="), std::string::npos)
        << sdkCalls("/portal/pay.html").back();
    EXPECT_TRUE(kos::x11WindowVisible(window));

    // The service asks for the game window to go, with a pop-up whose
    // countdown closes it again (5 minutes, 3 s here) before the next
    // heartbeat (10 minutes, 6 s here).
    const std::string answer =
        "{\"code\":201,\"result\":{\"interval\":600,\"hideMain\":1,\"token\":\"hb-10002\",\"pop_config\":[{\"type\":1,"
        "\"title\":\"防沉迷提醒\",\"content\":\"您已进入防沉迷时段\",\"validating\":\"1\",\"before_start\":300,"
        "\"before_start_text\":\"%before_start%\",\"before_start_format\":\"%min%分%sec%秒后关闭\","
        "\"buttons\":[{\"name\":\"知道了\",\"func\":\"exit_popup\"}]}]}}";
    platform.setFaults("GET /online/heartbeat times=1 body=" + kivotest::faultBody(answer) + "\n");
    // Seen from outside: the game window is off the screen and the pop-up
    // is up, then the game window is back.
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::x11WindowVisible(window); }, 30000))
        << "the game window stayed on the screen";
    EXPECT_TRUE(kivotest::waitUntil([&] { return gameShows(pid, "防沉迷面板"); }, 60000)) << "no pop-up";
    EXPECT_TRUE(kivotest::waitUntil([&] { return kos::x11WindowVisible(window); }, 60000))
        << "the game window did not come back";
    EXPECT_TRUE(kivotest::waitUntil([&] { return !gameShows(pid, "防沉迷面板"); }, 60000));

    // Logged out, the login page again: the SDK's login cookie has gone
    // from the pages too.
    const size_t loginPages = sdkCalls("/portal/login.html").size();
    kivotest::writeFile(go, "");
    ASSERT_TRUE(kivotest::waitUntil([&] { return logged("exit"); }, 120000))
        << kivotest::readFile(sandbox.path("game.log"));
    EXPECT_TRUE(logged("logout"));
    EXPECT_TRUE(logged("login "));  // nobody logged in the second time
    const auto pages = sdkCalls("/portal/login.html");
    ASSERT_EQ(pages.size(), loginPages + 1);
    EXPECT_EQ(field(pages.back(), "cookie").find("WDauth="), std::string::npos) << pages.back();
    EXPECT_EQ(field(pages.back(), "cookie").find("Pauth="), std::string::npos) << pages.back();

    // The game ends by itself, and well.
    ASSERT_TRUE(kivotest::waitUntil([&] { return !game.process.running(); }, 60000));
    EXPECT_EQ(game.process.exitCode(), 0);
}

}  // namespace
