// The SDK's windows against a game's window, from outside: a plain Xlib game
// (tests/support/xgame) that loads the SDK as games do, against the sample
// platform, on a display of the test's own; what stands where, above what,
// with the keyboard, is read as another client of the display reads it, and
// the player's clicks and keys go through the X server (XTEST).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gamefixture.h"

namespace fs = std::filesystem;
using kivotest::DisplayClient;
using kivotest::waitUntil;

namespace {

using namespace sdkgametest;

// The heartbeat's pop-up comes up while the pay dialog is open: it stands
// above the dialog with the keyboard, and both its buttons work. Going on,
// the keyboard is the pay dialog's again (Esc cancels the payment), then
// the game's.
TEST_F(GameWindowTest, ThePopUpDuringAPaymentIsAnswered) {
    startDisplay(true);
    for (const bool goOn : {true, false}) {
        SCOPED_TRACE(goOn ? "继续游戏" : "退出游戏");
        answerHeartbeats("");
        ASSERT_TRUE(platform.portalSteps("login uid=10002 enter\n"));
        Game game;
        startGame(game, {"login", "pay"});
        ASSERT_TRUE(waitUntil([&] { return !after(game, "login").empty(); }, 60000)) << kivotest::readFile(game.err);
        const uint32_t pay = waitForSdkWindow(kPayWidth, kPayHeight);
        ASSERT_NE(pay, 0u) << kivotest::readFile(game.err);

        answerHeartbeats(popUpAnswer(1, kGoOnOrEnd));
        const uint32_t popUp = waitForSdkWindow(kPopUpWidth, kPopUpHeight);
        ASSERT_NE(popUp, 0u) << "no pop-up\n" << seen(game);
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
// or without _NET_WM_PID, and a game on a desktop without a window manager,
// its window plain or transient for the root (as SDL makes it there): the
// SDK finds its window, its login dialog stands above it in its middle with
// the keyboard and gives the keyboard back when it closes; the bubble shows
// above it; the pop-up hides the game and shows it again with the keyboard.
struct BypassCase {
    const char* name;
    bool windowManager;
    std::vector<std::string> options;
};

void PrintTo(const BypassCase& c, std::ostream* os) { *os << c.name; }

// Longer than the SDK waits on a heartbeat's answer (30 s at the games'
// time scale, which the load stretches up to four times).
constexpr int kHeldUpHeartbeatMs = 1500;

// Each kind of window is a case of its own: every one starts a display and
// a game, and goes through a login, a bubble and a pop-up.
class BypassingGameTest : public GameWindowTest, public ::testing::WithParamInterface<BypassCase> {
protected:
    // Once an SDK window has closed, the game has the keyboard and keeps
    // it. A window manager answers the closing window's loss of the
    // keyboard by putting it on a window of its own when it has no managed
    // window to give it to; on a busy machine that answer can come after
    // the SDK gave the keyboard to a game the manager does not manage.
    // Played here at its latest: once the game has the keyboard.
    void keyboardBack(const Game& game, bool windowManager, const char* when) {
        SCOPED_TRACE(when);
        if (windowManager) {
            EXPECT_TRUE(waitUntil([&] { return x->hasFocus(game.window); }))
                << "the keyboard went to " << x->inputFocus() << ", not to the game";
            EXPECT_TRUE(x->focusWindowManager());
        }
        const int keys = count(game, "key a");
        EXPECT_TRUE(waitUntil([&] {
            x->pressKey(kLetterA);
            return waitUntil([&] { return count(game, "key a") > keys; }, 300);
        })) << "the game did not get the keyboard back: it is "
            << x->inputFocus();
    }
};

TEST_P(BypassingGameTest, AGameThatBypassesTheWindowManager) {
    const BypassCase& c = GetParam();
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
    keyboardBack(game, c.windowManager, "after the login dialog");

    // Logged in: the bubble stands over the game. Once it has gone, the
    // next heartbeat brings a pop-up that hides the game and gives it back,
    // with the keyboard. Its first attempt is held up, as on a busy
    // machine, until the SDK gives up on it and tries again.
    ASSERT_TRUE(platform.portalSteps("login uid=10002 enter\n"));
    answerHeartbeats(kBubbleAnswer);
    kivotest::writeFile(go, "");
    ASSERT_TRUE(waitUntil([&] { return !after(game, "login").empty(); }, 60000));
    auto bubbleShown = [&] {
        for (uint32_t w : x->visibleWindowsOfClass(sdkClass))
            if (areaOf(w).height == kBubbleHeight)
                return w;
        return uint32_t{0};
    };
    uint32_t bubble = 0;
    EXPECT_TRUE(waitUntil([&] { return (bubble = bubbleShown()) != 0 && x->above(bubble, game.window); }))
        << (bubble ? "the bubble stands under the game\n" : "no bubble\n") << seen(game);
    answerHeartbeats("");
    ASSERT_TRUE(waitUntil([&] { return bubbleShown() == 0; })) << "the bubble stayed\n" << seen(game);
    answerHeartbeats(popUpAnswer(1, kGoOnOrEnd), kHeldUpHeartbeatMs);
    const uint32_t popUp = waitForSdkWindow(kPopUpWidth, kPopUpHeight, 20000);
    ASSERT_NE(popUp, 0u) << "no pop-up\n" << seen(game);
    EXPECT_TRUE(waitUntil([&] { return !x->viewable(game.window); })) << "the game was not hidden";
    ASSERT_TRUE(clickPopUpButton(popUp, 0, [&] { return !x->viewable(popUp); }))
        << "继续游戏 did nothing\n"
        << desktop() << kivotest::readFile(game.log);
    EXPECT_TRUE(waitUntil([&] { return x->viewable(game.window); })) << "the game stayed hidden";
    keyboardBack(game, c.windowManager, "after the pop-up");
    game.run.process.kill();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BypassingGameTest,
    ::testing::Values(BypassCase{"OverrideRedirect", true, {"--override-redirect"}},
                      BypassCase{"OverrideRedirectWithoutPid", true, {"--override-redirect", "--no-pid"}},
                      BypassCase{"NoWindowManager", false, {}},
                      BypassCase{"NoWindowManagerTransientForRoot", false, {"--transient-for-root"}}),
    [](const ::testing::TestParamInfo<BypassCase>& each) { return std::string(each.param.name); });

// However the game finds the SDK's library, linked or loaded with dlopen,
// by a full path, a relative one, LD_LIBRARY_PATH or its run path: a game
// without Qt gets the SDK's own windows, the login dialog over its window.
TEST_F(GameWindowTest, EveryWayOfFindingTheLibraryShowsTheWindows) {
    startDisplay(true);
    struct Case {
        const char* name;
        const char* program;
        const char* sdk;          // the name the game dlopens
        const char* libraryPath;  // LD_LIBRARY_PATH, "dir" for the game's folder
    };
    // clang-format off
    const Case cases[] = {
        {"linked, LD_LIBRARY_PATH full",     "xgame",        nullptr,              "dir"},
        {"linked, LD_LIBRARY_PATH=./",       "xgame",        nullptr,              "./"},
        {"linked, LD_LIBRARY_PATH=.",        "xgame",        nullptr,              "."},
        {"linked, run path $ORIGIN",         "xgame",        nullptr,              nullptr},
        {"dlopen, full path",                "xgame-dlopen", "dir",                nullptr},
        {"dlopen, ./",                       "xgame-dlopen", "./libportalkit.so",  nullptr},
        {"dlopen, LD_LIBRARY_PATH=.",        "xgame-dlopen", "libportalkit.so",    "."},
        {"dlopen, run path $ORIGIN",         "xgame-dlopen", "libportalkit.so",    nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sanitizer's dlopen searches as if called from its own runtime,
        // whose run path is not the game's.
        if (kivotest::kSanitizer != kivotest::Sanitizer::None && c.sdk && !c.libraryPath &&
            std::string(c.sdk).find('/') == std::string::npos && std::string(c.sdk) != "dir")
            continue;
        if (c.libraryPath)
            sandbox.setEnv("LD_LIBRARY_PATH", std::string(c.libraryPath) == "dir" ? gameDir : c.libraryPath);
        else
            sandbox.unsetEnv("LD_LIBRARY_PATH");
        std::vector<std::string> args = {"login"};
        if (c.sdk)
            args.insert(args.begin(),
                        "--sdk=" + (std::string(c.sdk) == "dir" ? gameDir + "libportalkit.so" : std::string(c.sdk)));
        Game game;
        startGame(game, args, true, c.program);
        // A login answered without a window comes at once.
        uint32_t login = 0;
        waitUntil(
            [&] {
                return (login = sdkWindow(kLoginWidth, kLoginHeight)) != 0 || logged(game, "login ") ||
                       !after(game, "sdk not loaded:").empty();
            },
            60000);
        EXPECT_NE(login, 0u) << kivotest::readFile(game.log) << kivotest::readFile(game.err);
        EXPECT_TRUE(logged(game, "init 1")) << kivotest::readFile(game.log);
        EXPECT_EQ(kivotest::readFile(game.err).find("links Qt"), std::string::npos) << kivotest::readFile(game.err);
        game.run.process.kill();
        ASSERT_TRUE(waitUntil([&] { return sdkWindow(kLoginWidth, kLoginHeight) == 0; }));
    }
}

// While a dialog stands over the game, neither the game's keys nor its
// clicks reach it, whatever kind of window it has; both come back when the
// dialog closes.
TEST_F(GameWindowTest, TheGameTakesNoInputUnderADialog) {
    struct Case {
        const char* name;
        bool windowManager;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"managed", true, {}},
        {"override-redirect", true, {"--override-redirect"}},
        {"no window manager", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startDisplay(c.windowManager);
        Game game;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--at=300,200,800,600", "login"});
        startGame(game, args);
        const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
        ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
        ASSERT_TRUE(waitUntil([&] { return x->hasFocus(login); }, 5000)) << "the keyboard is " << x->inputFocus();
        // A key, and the corners of the game beside the dialog.
        const DisplayClient::Area g = areaOf(game.window);
        ASSERT_TRUE(x->pressKey(kLetterA));
        ASSERT_TRUE(x->click(g.x + 10, g.y + 10));
        ASSERT_TRUE(x->click(g.x + g.width - 10, g.y + g.height - 10));
        EXPECT_FALSE(waitUntil([&] { return !after(game, "click").empty() || logged(game, "key a"); }, 1000))
            << "the game took input under the dialog\n"
            << kivotest::readFile(game.log);
        // A click beside the game, on the desktop, where a window manager
        // gives the keyboard to nobody: the dialog takes it back, and Esc
        // closes it (the window manager takes the click in its own time:
        // an Esc before that goes nowhere).
        ASSERT_TRUE(x->click(1500, 950));
        ASSERT_TRUE(waitUntil(
            [&] {
                x->pressKey(kEscape);
                return waitUntil([&] { return logged(game, "login "); }, 500);
            },
            10000))
            << "Esc did not close the login dialog: the keyboard is with " << x->inputFocus() << "\n"
            << desktop();
        EXPECT_TRUE(waitUntil([&] {
            x->click(g.x + 10, g.y + 10);
            return waitUntil([&] { return !after(game, "click").empty(); }, 300);
        })) << "the game did not get the mouse back";
        EXPECT_TRUE(waitUntil([&] {
            x->pressKey(kLetterA);
            return waitUntil([&] { return logged(game, "key a"); }, 300);
        })) << "the game did not get the keyboard back: it is "
            << x->inputFocus();
        game.run.process.kill();
    }
}

// The next player: a login while the previous player's real-name page is
// up closes that page and certifies the one who logged in; the game is
// hidden for the new page, and nothing says on the standard error that no
// game window was found.
TEST_F(GameWindowTest, TheNextPlayerCertifiesHisOwnAccount) {
    startDisplay(true);
    const std::string go = sandbox.path("go");
    ASSERT_TRUE(platform.portalSteps("login uid=10003 enter\n"));
    Game game;
    startGame(game, {"login", "wait=" + go, "login"});
    const uint32_t first = waitForSdkWindow(kRealNameWidth, kRealNameHeight);
    ASSERT_NE(first, 0u) << kivotest::readFile(game.err);
    ASSERT_TRUE(waitUntil([&] { return !x->viewable(game.window); })) << "the game was not hidden";
    // The first page has loaded and asked for its steps: it has none.
    auto pagesAsking = [&] {
        int n = 0;
        for (const std::string& r : platform.requests())
            if (r.find("\"/portal/next-step\"") != std::string::npos && r.find("page=realname") != std::string::npos)
                ++n;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return pagesAsking() == 1; }, 60000));

    ASSERT_TRUE(platform.portalSteps("login uid=10004 enter\nrealname certify\n"));
    kivotest::writeFile(go, "");
    ASSERT_TRUE(waitUntil([&] { return after(game, "login").rfind("uid=10004&", 0) == 0; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return !x->viewable(first); })) << "the first player's page stayed";
    // The page of the one logged in, certified by the step it was given.
    auto submitted = [&] {
        std::vector<std::string> uids;
        std::istringstream in(kivotest::readFile(platform.stateDir() + "/sdk.jsonl"));
        for (std::string line; std::getline(in, line);) {
            const std::string query = "\"query\":\"uid=";
            const size_t uid = line.find(query);
            if (line.find("\"service\":\"realnamesubmit\"") != std::string::npos && uid != std::string::npos)
                uids.push_back(line.substr(uid + query.size(), 5));
        }
        return uids;
    };
    EXPECT_TRUE(waitUntil([&] { return !submitted().empty(); }, 60000)) << "nobody was certified";
    EXPECT_EQ(submitted(), std::vector<std::string>{"10004"});
    EXPECT_TRUE(waitUntil([&] { return sdkWindow(kRealNameWidth, kRealNameHeight) == 0; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return x->viewable(game.window); })) << "the game stayed hidden";
    const std::string said = kivotest::readFile(game.err);
    EXPECT_EQ(said.find("no visible window"), std::string::npos) << said;
    game.run.process.kill();
}

// A game-status request that fails (a server error, no answer) refuses
// nobody: the login says so in the box the machine offline gets and
// answers ""; the game goes on, and the next login opens the page.
TEST_F(GameWindowTest, AFailedGameStatusRequestEndsNoGame) {
    startDisplay(true);
    const std::string go = sandbox.path("go");
    ASSERT_TRUE(platform.portalSteps("login uid=10001 enter\n"));
    platform.setFaults("POST /v2/service/sdk/gameStatus status=503 times=1\n");
    Game game;
    startGame(game, {"login", "wait=" + go, "login"});
    uint32_t box = 0;
    ASSERT_TRUE(waitUntil([&] { return (box = x->managedWindowTitled("提示")) != 0 && x->viewable(box); }, 60000))
        << "no box\n"
        << kivotest::readFile(game.err);
    // The box follows the dialogs' rules: over the game, in its middle, and
    // the game takes no click while it is up.
    EXPECT_EQ(x->transientFor(box), game.window);
    const DisplayClient::Area b = areaOf(box), g = areaOf(game.window);
    EXPECT_LE(std::abs(b.centreX() - g.centreX()) + std::abs(b.centreY() - g.centreY()), 4)
        << "the box at " << describe(b) << ", the game at " << describe(g);
    EXPECT_TRUE(x->above(box, game.window));
    ASSERT_TRUE(x->click(g.x + 10, g.y + 10));
    EXPECT_FALSE(waitUntil([&] { return !after(game, "click").empty(); }, 1000)) << "the game took a click";
    ASSERT_TRUE(x->askToClose(box));
    ASSERT_TRUE(waitUntil([&] { return logged(game, "login "); })) << kivotest::readFile(game.log);
    EXPECT_TRUE(game.run.process.running()) << "the game ended";
    kivotest::writeFile(go, "");
    EXPECT_TRUE(waitUntil([&] { return after(game, "login").rfind("uid=10001&", 0) == 0; }, 60000))
        << kivotest::readFile(game.log);
    game.run.process.kill();
}

// On a Wayland desktop an X11 game runs under the desktop's X server: the
// SDK's own windows take the same X display, whatever the desktop says it
// is, and stand over the game.
TEST_F(GameWindowTest, OnAWaylandDesktopTheWindowsTakeTheGamesDisplay) {
    startDisplay(true);
    sandbox.unsetEnv("QT_QPA_PLATFORM");
    sandbox.setEnv("XDG_SESSION_TYPE", "wayland");
    sandbox.setEnv("WAYLAND_DISPLAY", "kivo-no-such-wayland");
    Game game;
    startGame(game, {"login"});
    const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
    ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
    EXPECT_EQ(x->transientFor(login), game.window);
    ASSERT_TRUE(waitUntil([&] { return x->hasFocus(login); }, 5000)) << "the keyboard is " << x->inputFocus();
    ASSERT_TRUE(x->pressKey(kEscape));
    EXPECT_TRUE(waitUntil([&] { return logged(game, "login "); }));
    EXPECT_TRUE(game.run.process.running()) << kivotest::readFile(game.err);
    // Its windows never went looking for the Wayland desktop.
    const std::string said = kivotest::readFile(game.err);
    EXPECT_EQ(said.find("\"wayland\""), std::string::npos) << said;
    game.run.process.kill();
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
    answerHeartbeats(countdownAnswer(0, 300));
    uint32_t popUp = waitForSdkWindow(kPopUpWidth, kPopUpHeight);
    ASSERT_NE(popUp, 0u) << "no pop-up\n" << seen(game);
    EXPECT_TRUE(onTheRight(popUp)) << "the pop-up at " << describe(areaOf(popUp));
    ASSERT_TRUE(waitUntil([&] { return backdrop() != 0; }));
    const DisplayClient::Area cover = areaOf(backdrop());
    EXPECT_TRUE(cover.x <= 0 && cover.y <= 0 && cover.x + cover.width >= 3840 && cover.y + cover.height >= 1080)
        << "the backdrop covers " << describe(cover);
    EXPECT_TRUE(x->viewable(game.window));
    EXPECT_TRUE(waitUntil([&] { return x->hasFocus(popUp); }, 5000)) << "the keyboard is " << x->inputFocus();
    x->pressKey(kLetterA);
    EXPECT_FALSE(waitUntil([&] { return logged(game, "key a"); }, 300)) << "the game took a key";

    // One that hides the game (the heartbeat after the end of the last of
    // the first kind):
    // it opens on the game's monitor all the same, and so does the pay
    // dialog that opens under it.
    answerHeartbeats(countdownAnswer(1, 1500));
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
    answerHeartbeats("");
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
    answerHeartbeats(kRealNameAnswer);
    EXPECT_TRUE(waitUntil([&] { return sdkWindow(kRealNameWidth, kRealNameHeight) != 0; })) << "no real-name page";
    answerHeartbeats("");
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
