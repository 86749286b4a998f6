#pragma once
// The SDK's windows against a game's window, from outside: a game that
// loads the SDK as games do (the plain Xlib game of tests/support/xgame, the
// Qt game of tests/support/qtgame), against the sample platform, on a
// display of the test's own; what stands where, above what, with the
// keyboard, is read as another client of the display reads it, and the
// player's clicks and keys go through the X server (XTEST).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "displayclient.h"
#include "oslayer/files.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "privatedisplay.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "waituntil.h"

namespace sdkgametest {

namespace fs = std::filesystem;
using kivotest::DisplayClient;
using kivotest::waitUntil;

constexpr uint32_t kEscape = 0xff1b;  // keysyms
constexpr uint32_t kLetterA = 0x61;

// The SDK's windows by their size (the backdrop covers the desktop).
constexpr int kLoginWidth = 650, kLoginHeight = 494;
constexpr int kPayWidth = 587, kPayHeight = 450;
constexpr int kPopUpWidth = 608, kPopUpHeight = 330;
constexpr int kRealNameWidth = 621, kRealNameHeight = 493;
constexpr int kBubbleHeight = 44;

// Where the pop-up's page has its two buttons, inside the pop-up: the row
// under its title and text, each button 130 pixels wide (four characters
// of 20 pixels and the padding), side by side in the middle.
constexpr int kButtonY = 259;
constexpr int kButtonX[] = {216, 392};

// The heartbeat's answers. The interval is in seconds of the service's (a
// hundredth of that in the game): these end the heartbeats for the test.
inline std::string popUpAnswer(int hideMain, const std::string& buttons) {
    return "{\"code\":201,\"result\":{\"interval\":60000,\"hideMain\":" + std::to_string(hideMain) +
           ",\"token\":\"hb-10002\",\"pop_config\":[{\"type\":1,\"title\":\"健康游戏提示\",\"content\":"
           "\"您今日的游戏时间已用完\",\"validating\":\"0\",\"buttons\":" +
           buttons + "}]}}";
}
// A pop-up that closes itself after seconds of the service's (a hundredth
// of that in the game), with a fresh heartbeat then.
inline std::string countdownAnswer(int hideMain, int seconds) {
    return "{\"code\":201,\"result\":{\"interval\":60000,\"hideMain\":" + std::to_string(hideMain) +
           ",\"token\":\"hb-10002\",\"pop_config\":[{\"type\":1,\"title\":\"防沉迷提醒\",\"content\":"
           "\"您已进入防沉迷时段\",\"validating\":\"0\",\"before_start\":" +
           std::to_string(seconds) +
           ",\"before_start_text\":\"%before_start%\",\"before_start_format\":\"%min%分%sec%秒后关闭\","
           "\"buttons\":[{\"name\":\"知道了\",\"func\":\"exit_popup\"}]}]}}";
}
// The service asks a player to certify first, the game hidden meanwhile.
inline const std::string kRealNameAnswer =
    "{\"code\":201,\"result\":{\"interval\":60000,\"hideMain\":1,\"token\":\"hb-10002\",\"pop_config\":[{"
    "\"type\":3,\"title\":\"实名认证\",\"content\":\"根据国家规定，游戏用户需要进行实名认证\",\"validating\":"
    "\"1\",\"buttons\":[{\"name\":\"立即认证\",\"func\":\"wssfxx\"},{\"name\":\"退出游戏\",\"func\":"
    "\"exit_game\"}]}]}}";
inline const std::string kGoOnOrEnd =
    "[{\"name\":\"继续游戏\",\"func\":\"exit_popup\"},{\"name\":\"退出游戏\",\"func\":\"exit_game\"}]";
// A bubble, and the next heartbeat a tenth of a second on: while this
// answer stands, each heartbeat brings the bubble again before it closes
// itself, so that a test sees it however busy the machine.
inline const std::string kBubbleAnswer =
    "{\"code\":201,\"result\":{\"interval\":10,\"hideMain\":0,\"token\":\"hb-10002\",\"pop_config\":[{\"type\":2,"
    "\"content\":\"您已累计游戏1小时，请注意休息\",\"validating\":\"0\"}]}}";

inline std::string describe(const DisplayClient::Area& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
           std::to_string(a.y);
}

class GameWindowTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        // The pages trust what the HTTP clients trust.
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        // The game's folder as a game ships: the game, the SDK's two
        // libraries and its windows program beside it, and the environment
        // file.
        gameDir = sandbox.path("game") + "/";
        fs::create_directories(gameDir);
        fs::copy_file(platform.stateDir() + "/site/lobby/pcQuix_env.ini", gameDir + "pcQuix_env.ini");
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_NE(dist, nullptr);
        for (const char* lib : {"libportalkit.so", "libkivoweb.so", "portalkit-windows"})
            fs::copy_file(std::string(dist) + "/" + lib, gameDir + lib);
        for (const auto& [from, to] : {std::make_pair(KIVO_X_GAME, "xgame"), std::make_pair(KIVO_QT_GAME, "qtgame"),
                                       std::make_pair(KIVO_X_GAME_DLOPEN, "xgame-dlopen")}) {
            fs::copy_file(from, gameDir + to);
            fs::permissions(gameDir + to, fs::perms::owner_all);
        }
    }

    // layout: "one" screen of 1600x1000, "two" monitors side by side.
    void startDisplay(bool windowManager, bool twoMonitors = false) {
        display.stop();
        x.reset();
        const bool up = twoMonitors ? display.startSideBySide(sandbox, windowManager)
                                    : display.start(sandbox, windowManager, 1600, 1000);
        ASSERT_TRUE(up) << display.error();
        x = std::make_unique<DisplayClient>();
        ASSERT_TRUE(x->connected());
    }

    struct Game {
        kos::SpawnResult run;
        std::string log, err;
        uint32_t window = 0;
    };

    // Starts the game (program: "xgame", "xgame-dlopen" or "qtgame") with its options and
    // steps; its window once it shows.
    void startGame(Game& game, const std::vector<std::string>& args, bool waitForWindow = true,
                   const std::string& program = "xgame") {
        ASSERT_NO_FATAL_FAILURE(spawnGame(game, args, program));
        ASSERT_TRUE(waitUntil([&] { return !after(game, "window").empty(); })) << kivotest::readFile(game.err);
        game.window = static_cast<uint32_t>(std::stoul(after(game, "window")));
        if (waitForWindow) {
            ASSERT_NE(game.window, 0u);
            ASSERT_TRUE(waitUntil([&] { return x->viewable(game.window); }));
        }
    }

    // Starts the game and returns at once.
    void spawnGame(Game& game, const std::vector<std::string>& args, const std::string& program) {
        static int n = 0;
        const std::string name = "game" + std::to_string(++n);
        game.log = sandbox.path(name + ".log");
        game.err = sandbox.path(name + ".err");
        std::vector<std::string> command = {gameDir + program, game.log};
        command.insert(command.end(), args.begin(), args.end());
        game.run = job.spawn("/bin/sh", kivotest::shCommandLine(command, game.err, kivotest::stretchedTimeScale(0.01)),
                             gameDir);
        ASSERT_TRUE(game.run.ok());
    }

    static std::vector<std::string> lines(const Game& game) {
        std::vector<std::string> out;
        std::istringstream in(kivotest::readFile(game.log));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    static bool logged(const Game& game, const std::string& line) {
        const auto all = lines(game);
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // What the last line that starts with "what " says after it.
    static std::string after(const Game& game, const std::string& what) {
        std::string found;
        for (const std::string& l : lines(game))
            if (l.rfind(what + " ", 0) == 0)
                found = l.substr(what.size() + 1);
        return found;
    }
    static int count(const Game& game, const std::string& line) {
        const auto all = lines(game);
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }

    // The SDK's visible window of this size; 0 when none.
    uint32_t sdkWindow(int width, int height) {
        for (uint32_t w : x->visibleWindowsOfClass(sdkClass)) {
            DisplayClient::Area a;
            if (x->area(w, a) && a.width == width && a.height == height)
                return w;
        }
        return 0;
    }
    uint32_t waitForSdkWindow(int width, int height, int ms = 60000) {
        uint32_t w = 0;
        waitUntil([&] { return (w = sdkWindow(width, height)) != 0; }, ms);
        return w;
    }
    // The backdrop: the SDK's largest visible window.
    uint32_t backdrop() {
        uint32_t best = 0;
        int most = 0;
        for (uint32_t w : x->visibleWindowsOfClass(sdkClass)) {
            DisplayClient::Area a;
            if (x->area(w, a) && a.width * a.height > most) {
                most = a.width * a.height;
                best = w;
            }
        }
        return most > kLoginWidth * kLoginHeight ? best : 0;
    }

    DisplayClient::Area areaOf(uint32_t w) {
        DisplayClient::Area a;
        x->area(w, a);
        return a;
    }

    // What stands on the screen, top first, and where the keyboard is: for
    // a failure's message.
    std::string desktop() {
        std::string out = "keyboard: " + std::to_string(x->inputFocus()) + "\n";
        std::vector<uint32_t> stack = x->topLevelWindows();
        std::reverse(stack.begin(), stack.end());
        for (uint32_t w : stack) {
            if (!x->viewable(w))
                continue;
            out += std::to_string(w) + " " + x->windowClass(w) + " \"" + x->title(w) + "\" " + describe(areaOf(w)) +
                   (x->overrideRedirect(w) ? " override-redirect" : "") + "\n";
        }
        return out;
    }

    // What the test saw, for a failure's message: the screen, the game's
    // own log, the end of its error output, and the heartbeats the platform
    // answered (with the rule that answered each).
    std::string seen(const Game& game) {
        const std::string err = kivotest::readFile(game.err);
        std::string out = desktop() + "the game's log:\n" + kivotest::readFile(game.log) +
                          "the end of its error output:\n" + err.substr(err.size() > 3000 ? err.size() - 3000 : 0) +
                          "\nheartbeats:\n";
        for (const std::string& r : platform.requests())
            if (r.find("\"path\":\"/online/heartbeat\"") != std::string::npos)
                out += r.substr(0, 400) + "\n";
        return out;
    }

    // Clicks the pop-up's button (0 or 1) until done() holds: its page
    // fills the buttons in once it has loaded.
    bool clickPopUpButton(uint32_t popUp, int button, const std::function<bool()>& done) {
        return waitUntil(
            [&] {
                const DisplayClient::Area a = areaOf(popUp);
                if (x->viewable(popUp))
                    x->click(a.x + kButtonX[button], a.y + kButtonY);
                return waitUntil(done, 700);
            },
            60000);
    }

    // Every heartbeat answers so from now on, until the next call ("": as
    // the platform answers); with heldUpMs, the first attempt only after
    // that long. An answer for one heartbeat alone would be lost to an
    // attempt held up on a busy machine past the SDK's wait, which the SDK
    // gives up on and makes again; one set late would miss its heartbeat.
    void answerHeartbeats(const std::string& answer, int heldUpMs = 0) {
        std::string rules;
        if (!answer.empty()) {
            const std::string body = " body=" + kivotest::faultBody(answer) + "\n";
            if (heldUpMs > 0)
                rules += "GET /online/heartbeat times=1 delay=" + std::to_string(heldUpMs) + body;
            rules += "GET /online/heartbeat" + body;
        }
        platform.setFaults(rules);
    }

    // What the SDK's windows' class holds: the SDK's own application names
    // them (in a Qt game, the SDK's windows process's).
    std::string sdkClass = "portalkit";
    kivotest::SamplePlatform platform;
    kivotest::PrivateDisplay display;
    std::unique_ptr<DisplayClient> x;
    kos::Job job = kos::Job::create();
    std::string gameDir;
};

}  // namespace sdkgametest
