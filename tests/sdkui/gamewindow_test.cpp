// The SDK's windows against a game's window, from outside: a plain Xlib game
// (tests/support/xgame) that loads the SDK as games do, against the sample
// platform, on a display of the test's own; what stands where, above what,
// with the keyboard, is read as another client of the display reads it, and
// the player's clicks and keys go through the X server (XTEST).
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

namespace fs = std::filesystem;
using kivotest::DisplayClient;
using kivotest::waitUntil;

namespace {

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
const int kButtonY = 259;
const int kButtonX[] = {216, 392};

// The heartbeat's answers. The interval is in seconds of the service's (a
// hundredth of that in the game): these end the heartbeats for the test.
std::string popUpAnswer(int hideMain, const std::string& buttons) {
    return "{\"code\":201,\"result\":{\"interval\":60000,\"hideMain\":" + std::to_string(hideMain) +
           ",\"token\":\"hb-10002\",\"pop_config\":[{\"type\":1,\"title\":\"健康游戏提示\",\"content\":"
           "\"您今日的游戏时间已用完\",\"validating\":\"0\",\"buttons\":" +
           buttons + "}]}}";
}
// A pop-up that closes itself after seconds of the service's (a hundredth
// of that in the game), with a fresh heartbeat then.
std::string countdownAnswer(int hideMain, int seconds) {
    return "{\"code\":201,\"result\":{\"interval\":60000,\"hideMain\":" + std::to_string(hideMain) +
           ",\"token\":\"hb-10002\",\"pop_config\":[{\"type\":1,\"title\":\"防沉迷提醒\",\"content\":"
           "\"您已进入防沉迷时段\",\"validating\":\"0\",\"before_start\":" +
           std::to_string(seconds) +
           ",\"before_start_text\":\"%before_start%\",\"before_start_format\":\"%min%分%sec%秒后关闭\","
           "\"buttons\":[{\"name\":\"知道了\",\"func\":\"exit_popup\"}]}]}}";
}
// The service asks a player to certify first, the game hidden meanwhile.
const std::string kRealNameAnswer =
    "{\"code\":201,\"result\":{\"interval\":60000,\"hideMain\":1,\"token\":\"hb-10002\",\"pop_config\":[{"
    "\"type\":3,\"title\":\"实名认证\",\"content\":\"根据国家规定，游戏用户需要进行实名认证\",\"validating\":"
    "\"1\",\"buttons\":[{\"name\":\"立即认证\",\"func\":\"wssfxx\"},{\"name\":\"退出游戏\",\"func\":"
    "\"exit_game\"}]}]}}";
const std::string kGoOnOrEnd =
    "[{\"name\":\"继续游戏\",\"func\":\"exit_popup\"},{\"name\":\"退出游戏\",\"func\":\"exit_game\"}]";
// A bubble, and the next heartbeat three seconds on.
const std::string kBubbleAnswer =
    "{\"code\":201,\"result\":{\"interval\":300,\"hideMain\":0,\"token\":\"hb-10002\",\"pop_config\":[{\"type\":2,"
    "\"content\":\"您已累计游戏1小时，请注意休息\",\"validating\":\"0\"}]}}";

std::string describe(const DisplayClient::Area& a) {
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
        // libraries beside it, and the environment file.
        gameDir = sandbox.path("game") + "/";
        fs::create_directories(gameDir);
        fs::copy_file(platform.stateDir() + "/site/lobby/pcQuix_env.ini", gameDir + "pcQuix_env.ini");
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_NE(dist, nullptr);
        for (const char* lib : {"libportalkit.so", "libkivoweb.so"})
            fs::copy_file(std::string(dist) + "/" + lib, gameDir + lib);
        fs::copy_file(KIVO_X_GAME, gameDir + "xgame");
        fs::permissions(gameDir + "xgame", fs::perms::owner_all);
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

    // Starts the game with its options and steps; its window once it shows.
    void startGame(Game& game, const std::vector<std::string>& args, bool waitForWindow = true) {
        static int n = 0;
        const std::string name = "game" + std::to_string(++n);
        game.log = sandbox.path(name + ".log");
        game.err = sandbox.path(name + ".err");
        std::vector<std::string> command = {"-c",
                                            "KIVO_TIME_SCALE=0.01 exec \"$0\" \"$@\" 2>" + kos::quoteArgument(game.err),
                                            gameDir + "xgame", game.log};
        command.insert(command.end(), args.begin(), args.end());
        game.run = job.spawn("/bin/sh", kos::joinCommandLine(command), gameDir);
        ASSERT_TRUE(game.run.ok());
        ASSERT_TRUE(waitUntil([&] { return !after(game, "window").empty(); })) << kivotest::readFile(game.err);
        game.window = static_cast<uint32_t>(std::stoul(after(game, "window")));
        if (waitForWindow) {
            ASSERT_NE(game.window, 0u);
            ASSERT_TRUE(waitUntil([&] { return x->viewable(game.window); }));
        }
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
        for (uint32_t w : x->visibleWindowsOfClass("portalkit")) {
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
        for (uint32_t w : x->visibleWindowsOfClass("portalkit")) {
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

    // The heartbeat answers so the next time.
    void nextHeartbeat(const std::string& answer) {
        platform.setFaults("GET /online/heartbeat times=1 body=" + kivotest::faultBody(answer) + "\n");
    }

    kivotest::SamplePlatform platform;
    kivotest::PrivateDisplay display;
    std::unique_ptr<DisplayClient> x;
    kos::Job job = kos::Job::create();
    std::string gameDir;
};

// The heartbeat's pop-up comes up while the pay dialog is open: it stands
// above the dialog with the keyboard, and both its buttons work. Going on,
// the keyboard is the pay dialog's again (Esc cancels the payment), then
// the game's.
TEST_F(GameWindowTest, ThePopUpDuringAPaymentIsAnswered) {
    startDisplay(true);
    for (const bool goOn : {true, false}) {
        SCOPED_TRACE(goOn ? "继续游戏" : "退出游戏");
        ASSERT_TRUE(platform.portalSteps("login uid=10002 enter\n"));
        Game game;
        startGame(game, {"login", "pay"});
        ASSERT_TRUE(waitUntil([&] { return !after(game, "login").empty(); }, 60000)) << kivotest::readFile(game.err);
        const uint32_t pay = waitForSdkWindow(kPayWidth, kPayHeight);
        ASSERT_NE(pay, 0u) << kivotest::readFile(game.err);

        nextHeartbeat(popUpAnswer(1, kGoOnOrEnd));
        const uint32_t popUp = waitForSdkWindow(kPopUpWidth, kPopUpHeight);
        ASSERT_NE(popUp, 0u) << "no pop-up";
        EXPECT_TRUE(waitUntil([&] { return !x->viewable(game.window); })) << "the game was not hidden";
        EXPECT_TRUE(x->viewable(pay));
        EXPECT_TRUE(x->above(popUp, pay)) << "the pop-up stands under the pay dialog";
        EXPECT_TRUE(waitUntil([&] { return x->hasFocus(popUp); }, 5000))
            << "the keyboard is not the pop-up's but " << x->inputFocus();

        if (goOn) {
            ASSERT_TRUE(clickPopUpButton(popUp, 0, [&] { return !x->viewable(popUp); })) << "继续游戏 did nothing\n"
                                                                                         << desktop();
            EXPECT_TRUE(waitUntil([&] { return x->viewable(game.window); })) << "the game stayed hidden";
            ASSERT_TRUE(x->viewable(pay));
            // The window manager may give the game shown again the keyboard
            // for a moment: the pay dialog, modal to it, takes it back.
            EXPECT_TRUE(waitUntil(
                [&] { return x->hasFocus(pay) && !waitUntil([&] { return !x->hasFocus(pay); }, 700); }, 10000))
                << "the keyboard did not go back to the pay dialog but to " << x->inputFocus();
            ASSERT_TRUE(x->pressKey(kEscape));
            EXPECT_TRUE(waitUntil([&] { return logged(game, "pay 90001"); }))
                << "Esc did not reach the pay dialog\n"
                << desktop() << kivotest::readFile(game.log);
            EXPECT_TRUE(waitUntil([&] {
                x->pressKey(kLetterA);
                return waitUntil([&] { return logged(game, "key a"); }, 300);
            })) << "the game did not get the keyboard back";
        } else {
            ASSERT_TRUE(clickPopUpButton(popUp, 1, [&] { return !game.run.process.running(); }))
                << "退出游戏 did nothing";
            EXPECT_EQ(game.run.process.exitCode().value_or(-1), 0);
        }
        game.run.process.kill();
    }
}

// A game whose window bypasses the window manager (override-redirect), with
// or without _NET_WM_PID, and a game on a desktop without a window manager:
// the SDK finds its window, its login dialog stands above it in its middle
// with the keyboard and gives the keyboard back when it closes; the bubble
// shows above it; the pop-up hides the game and shows it again with the
// keyboard.
TEST_F(GameWindowTest, AGameThatBypassesTheWindowManager) {
    struct Case {
        const char* name;
        bool windowManager;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"override-redirect", true, {"--override-redirect"}},
        {"override-redirect without _NET_WM_PID", true, {"--override-redirect", "--no-pid"}},
        {"no window manager", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startDisplay(c.windowManager);
        Game game;
        const std::string go = sandbox.path("go");
        fs::remove(go);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--at=300,200,800,600", "login", "wait=" + go, "login"});
        startGame(game, args);
        ASSERT_TRUE(waitUntil([&] { return logged(game, "focus in"); })) << "the game never had the keyboard";

        const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
        ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
        EXPECT_TRUE(x->above(login, game.window)) << "the login dialog stands under the game";
        const DisplayClient::Area d = areaOf(login), g = areaOf(game.window);
        EXPECT_LE(std::abs(d.centreX() - g.centreX()) + std::abs(d.centreY() - g.centreY()), 4)
            << "the login dialog at " << describe(d) << ", the game at " << describe(g);
        EXPECT_TRUE(waitUntil([&] { return x->hasFocus(login); }, 5000)) << "the keyboard is " << x->inputFocus();
        ASSERT_TRUE(x->pressKey(kEscape));
        ASSERT_TRUE(waitUntil([&] { return logged(game, "login "); })) << "Esc did not close the login dialog";
        EXPECT_TRUE(waitUntil([&] {
            x->pressKey(kLetterA);
            return waitUntil([&] { return logged(game, "key a"); }, 300);
        })) << "the game did not get the keyboard back: it is "
            << x->inputFocus();

        // Logged in: the bubble stands over the game; the heartbeat after it
        // (three seconds on) brings a pop-up that hides the game and gives
        // it back, with the keyboard.
        ASSERT_TRUE(platform.portalSteps("login uid=10002 enter\n"));
        nextHeartbeat(kBubbleAnswer);
        kivotest::writeFile(go, "");
        ASSERT_TRUE(waitUntil([&] { return !after(game, "login").empty(); }, 60000));
        uint32_t bubble = 0;
        EXPECT_TRUE(waitUntil([&] {
            for (uint32_t w : x->visibleWindowsOfClass("portalkit"))
                if (areaOf(w).height == kBubbleHeight)
                    bubble = w;
            return bubble != 0;
        })) << "no bubble";
        if (bubble) {
            EXPECT_TRUE(x->above(bubble, game.window)) << "the bubble stands under the game";
        }
        nextHeartbeat(popUpAnswer(1, kGoOnOrEnd));
        const uint32_t popUp = waitForSdkWindow(kPopUpWidth, kPopUpHeight);
        ASSERT_NE(popUp, 0u) << "no pop-up";
        EXPECT_TRUE(waitUntil([&] { return !x->viewable(game.window); })) << "the game was not hidden";
        ASSERT_TRUE(clickPopUpButton(popUp, 0, [&] { return !x->viewable(popUp); }))
            << "继续游戏 did nothing\n"
            << desktop() << kivotest::readFile(game.log);
        EXPECT_TRUE(waitUntil([&] { return x->viewable(game.window); })) << "the game stayed hidden";
        const int keys = count(game, "key a");
        EXPECT_TRUE(waitUntil([&] {
            x->pressKey(kLetterA);
            return waitUntil([&] { return count(game, "key a") > keys; }, 300);
        })) << "the game did not get the keyboard back after the pop-up";
        game.run.process.kill();
    }
}

// Two monitors, the game on the right one (not the primary): the SDK's
// windows open on the game's monitor, also while the game is hidden; the
// pop-up's backdrop covers both and the game takes no key while it is up;
// a pay dialog that opens under the pop-up leaves it on top with the
// keyboard.
TEST_F(GameWindowTest, TheSdksWindowsOpenOnTheGamesMonitor) {
    startDisplay(true, true);
    const DisplayClient::Area right{1920, 0, 1920, 1080};
    auto onTheRight = [&](uint32_t w) {
        const DisplayClient::Area a = areaOf(w);
        return a.x >= right.x && a.x + a.width <= right.x + right.width;
    };
    const std::string go = sandbox.path("go");
    ASSERT_TRUE(platform.portalSteps("login uid=10002 enter\n"));
    Game game;
    startGame(game, {"--at=2200,200,1280,720", "login", "wait=" + go, "pay"});
    const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
    ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
    EXPECT_TRUE(onTheRight(login)) << "the login dialog at " << describe(areaOf(login));
    ASSERT_TRUE(waitUntil([&] { return !after(game, "login").empty(); }, 60000));

    // A pop-up that leaves the game on the screen: its backdrop covers both
    // monitors, and the keyboard is the pop-up's, not the game's. The
    // pop-ups close themselves: the right monitor has no output of its own
    // here, and the server keeps the pointer on the outputs.
    nextHeartbeat(countdownAnswer(0, 300));
    uint32_t popUp = waitForSdkWindow(kPopUpWidth, kPopUpHeight);
    ASSERT_NE(popUp, 0u) << "no pop-up";
    EXPECT_TRUE(onTheRight(popUp)) << "the pop-up at " << describe(areaOf(popUp));
    ASSERT_TRUE(waitUntil([&] { return backdrop() != 0; }));
    const DisplayClient::Area cover = areaOf(backdrop());
    EXPECT_TRUE(cover.x <= 0 && cover.y <= 0 && cover.x + cover.width >= 3840 && cover.y + cover.height >= 1080)
        << "the backdrop covers " << describe(cover);
    EXPECT_TRUE(x->viewable(game.window));
    EXPECT_TRUE(waitUntil([&] { return x->hasFocus(popUp); }, 5000)) << "the keyboard is " << x->inputFocus();
    x->pressKey(kLetterA);
    EXPECT_FALSE(waitUntil([&] { return logged(game, "key a"); }, 300)) << "the game took a key";

    // One that hides the game (the heartbeat after the first one's end):
    // it opens on the game's monitor all the same, and so does the pay
    // dialog that opens under it.
    nextHeartbeat(countdownAnswer(1, 1500));
    ASSERT_TRUE(waitUntil([&] { return !x->viewable(game.window); })) << "the game was not hidden";
    popUp = waitForSdkWindow(kPopUpWidth, kPopUpHeight);
    ASSERT_NE(popUp, 0u);
    EXPECT_TRUE(onTheRight(popUp)) << "the pop-up at " << describe(areaOf(popUp));
    kivotest::writeFile(go, "");
    const uint32_t pay = waitForSdkWindow(kPayWidth, kPayHeight);
    ASSERT_NE(pay, 0u);
    EXPECT_TRUE(onTheRight(pay)) << "the pay dialog at " << describe(areaOf(pay));
    EXPECT_TRUE(waitUntil([&] { return x->above(popUp, pay) && x->hasFocus(popUp); }, 5000))
        << "the pay dialog took the pop-up's place";
    EXPECT_TRUE(waitUntil([&] { return x->viewable(game.window); }, 30000)) << "the game did not come back";
    game.run.process.kill();

    // An uncertified player: the real-name page while the game is hidden.
    ASSERT_TRUE(platform.portalSteps("login uid=20001 enter\n"));
    Game second;
    startGame(second, {"--at=2200,200,1280,720", "login"});
    const uint32_t realName = waitForSdkWindow(kRealNameWidth, kRealNameHeight);
    ASSERT_NE(realName, 0u) << kivotest::readFile(second.err);
    EXPECT_FALSE(x->viewable(second.window));
    EXPECT_TRUE(onTheRight(realName)) << "the real-name page at " << describe(areaOf(realName));
}

// A fullscreen game that minimises itself when it loses the keyboard (SDL's
// default): the window manager minimises the SDK's dialog with it. The
// dialog is shown again with the game while it is up; when it closes the
// game is back on the screen with the keyboard. A game its player
// minimised is back on the screen after the real-name page.
TEST_F(GameWindowTest, AMinimisedFullscreenGameIsRestored) {
    startDisplay(true);
    Game game;
    const std::string go = sandbox.path("go");
    startGame(game, {"--fullscreen", "--minimise-on-focus-loss", "login", "wait=" + go, "login"});
    const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
    ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
    ASSERT_TRUE(waitUntil([&] { return logged(game, "minimise"); })) << "the game did not lose the keyboard";
    // The window manager minimises both (the SDK may have shown them again
    // before this looks).
    waitUntil([&] { return x->minimised(game.window); }, 2000);
    // Shown again with the game, and it stays so.
    auto bothShown = [&] { return x->viewable(login) && x->viewable(game.window) && x->hasFocus(login); };
    EXPECT_TRUE(waitUntil(bothShown, 10000)) << "the login dialog " << (x->viewable(login) ? "shows" : "is gone")
                                             << ", the game " << (x->viewable(game.window) ? "shows" : "is gone");
    EXPECT_FALSE(waitUntil([&] { return !bothShown(); }, 1500)) << "the game and its dialog went again\n"
                                                                << desktop() << kivotest::readFile(game.log);
    ASSERT_TRUE(x->pressKey(kEscape));
    ASSERT_TRUE(waitUntil([&] { return logged(game, "login "); }));
    EXPECT_TRUE(waitUntil([&] { return x->viewable(game.window) && x->hasFocus(game.window); }))
        << "the game is " << (x->minimised(game.window) ? "minimised" : "shown") << ", the keyboard "
        << x->inputFocus();

    // Logged in, the player minimises the game, and it stays so while the
    // heartbeats (every second here) say all is well. Then the service asks
    // for the real-name page, which hides the game while it is up.
    // Certified, the game comes back on the screen, not minimised.
    platform.setFaults(
        "GET /online/heartbeat body=" +
        kivotest::faultBody("{\"code\":200,\"result\":{\"interval\":1,\"hideMain\":0,\"token\":\"hb-10002\"}}") + "\n");
    ASSERT_TRUE(platform.portalSteps("login uid=10002 enter\nrealname certify\n"));
    kivotest::writeFile(go, "");
    ASSERT_TRUE(waitUntil([&] { return !after(game, "login").empty(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return platform.countRequests("/online/heartbeat") > 0; }));
    // The login's own steps may still show the game once; the player
    // minimises it again until it stays.
    ASSERT_TRUE(waitUntil([&] {
        x->minimise(game.window);
        return waitUntil([&] { return x->minimised(game.window); }, 1000) &&
               !waitUntil([&] { return !x->minimised(game.window); }, 1500);
    })) << "the game does not stay minimised";
    const int beats = platform.countRequests("/online/heartbeat");
    ASSERT_TRUE(waitUntil([&] { return platform.countRequests("/online/heartbeat") >= beats + 2; }, 15000));
    EXPECT_TRUE(x->minimised(game.window)) << "a heartbeat that says all is well brought the game back";
    nextHeartbeat(kRealNameAnswer);
    EXPECT_TRUE(waitUntil([&] { return sdkWindow(kRealNameWidth, kRealNameHeight) != 0; })) << "no real-name page";
    EXPECT_TRUE(waitUntil([&] { return sdkWindow(kRealNameWidth, kRealNameHeight) == 0; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return x->viewable(game.window) && !x->minimised(game.window); }))
        << "the game stayed " << (x->minimised(game.window) ? "minimised" : "hidden");
    game.run.process.kill();
}

// What the SDK says when it finds no game window says what it saw.
TEST_F(GameWindowTest, TheLineAboutAMissingWindowSaysWhatTheSearchSaw) {
    // A window manager that lists no window.
    startDisplay(true);
    ASSERT_TRUE(platform.portalSteps("login close\n"));
    Game game;
    startGame(game, {"--no-window", "login"}, false);
    ASSERT_TRUE(waitUntil([&] { return logged(game, "steps done"); }, 60000)) << kivotest::readFile(game.err);
    std::string said = kivotest::readFile(game.err);
    EXPECT_NE(said.find("portalkit: no visible window of this program"), std::string::npos) << said;
    EXPECT_NE(said.find("0 of them in the window manager's list"), std::string::npos) << said;
    EXPECT_EQ(said.find("no window manager's window list"), std::string::npos) << said;
    game.run.process.kill();

    // No display at all: the SDK shows nothing, and says so.
    sandbox.unsetEnv("DISPLAY");
    sandbox.unsetEnv("QT_QPA_PLATFORM");
    Game alone;
    startGame(alone, {"--no-window", "login"}, false);
    ASSERT_TRUE(waitUntil([&] { return logged(alone, "steps done"); }, 60000)) << kivotest::readFile(alone.err);
    said = kivotest::readFile(alone.err);
    EXPECT_NE(said.find("no X11 display answers (DISPLAY is not set)"), std::string::npos) << said;
    EXPECT_EQ(said.find("middle of the screen"), std::string::npos) << said;
    EXPECT_EQ(said.find("middle of the primary monitor"), std::string::npos) << said;
}

}  // namespace
