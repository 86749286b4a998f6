// The SDK in a Qt game (tests/support/qtgame), from outside: whatever order
// the game starts things in, the SDK's windows are the game's own
// application's, none of them ends the game, and each call is answered when
// its own window ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamefixture.h"

namespace {

using namespace sdkgametest;
using kivotest::waitUntil;

class QtGameTest : public GameWindowTest {
protected:
    void SetUp() override {
        GameWindowTest::SetUp();
        // The SDK's windows are the game's application's, named as it is.
        sdkClass.clear();
    }

    // How often a text stands in the game's standard error.
    static int timesSaid(const Game& game, const std::string& text) {
        const std::string said = kivotest::readFile(game.err);
        int n = 0;
        for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
            ++n;
        return n;
    }
};

// The SDK started before the game makes its QApplication, and after: the
// login dialog is the game's application's, over the game's window, and the
// login comes back. Started first, the SDK says that it waits for the
// game's application.
TEST_F(QtGameTest, TheSdkStartsBeforeOrAfterTheGamesApplication) {
    startDisplay(true);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int waitLines;
    };
    const Case cases[] = {
        {"after", {"init", "login", "login"}, 0},
        {"before", {"init-first", "login", "login"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        startGame(game, c.args, true, "qtgame");
        const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
        ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
        EXPECT_EQ(x->pidOf(login), x->pidOf(game.window));
        EXPECT_EQ(x->transientFor(login), game.window);
        // Closed, and the next login's page hands a login over.
        ASSERT_TRUE(platform.portalSteps("login uid=10001 enter\n"));
        ASSERT_TRUE(waitUntil([&] { return x->hasFocus(login); }, 5000)) << "the keyboard is " << x->inputFocus();
        ASSERT_TRUE(x->pressKey(kEscape));
        ASSERT_TRUE(waitUntil([&] { return after(game, "login").rfind("uid=10001&", 0) == 0; }, 60000))
            << kivotest::readFile(game.err);
        EXPECT_TRUE(logged(game, "init 1"));
        EXPECT_EQ(timesSaid(game, "no QApplication yet"), c.waitLines) << kivotest::readFile(game.err);
        EXPECT_TRUE(game.run.process.running()) << kivotest::readFile(game.err);
        game.run.process.kill();
    }
}

// With its window not shown, the game lives on after the SDK's dialogs
// close: none of them is a window whose close ends the application.
TEST_F(QtGameTest, AGameWithoutAWindowOnTheScreenLivesOn) {
    startDisplay(true);
    ASSERT_TRUE(platform.portalSteps("login uid=10001 enter\nlogin close\n"));
    Game game;
    startGame(game, {"hidden", "init", "login", "login"}, false, "qtgame");
    ASSERT_TRUE(waitUntil([&] { return logged(game, "steps done"); }, 60000)) << kivotest::readFile(game.err);
    EXPECT_EQ(after(game, "login"), "");
    EXPECT_FALSE(waitUntil([&] { return logged(game, "aboutToQuit") || !game.run.process.running(); }, 1500))
        << kivotest::readFile(game.log);
    EXPECT_FALSE(logged(game, "lastWindowClosed"));
    game.run.process.kill();
}

// Two payments, the second opened once the first is on the screen: the
// first is paid while the second stays open, and its answer comes then.
TEST_F(QtGameTest, EachPaymentIsAnsweredWhenItsOwnDialogEnds) {
    startDisplay(true);
    ASSERT_TRUE(platform.portalSteps("login uid=10001 enter\npay paid\npay none\n"));
    const std::string go = sandbox.path("go");
    Game game;
    startGame(game, {"init", "login", "pay&", "wait=" + go, "pay&"}, true, "qtgame");
    ASSERT_TRUE(waitUntil([&] { return after(game, "login").rfind("uid=10001&", 0) == 0; }, 60000))
        << kivotest::readFile(game.err);
    // The first pay page's step comes late: the second dialog opens
    // meanwhile (the engine asks for the second page's step only once the
    // first's is answered).
    platform.setFaults("GET /portal/next-step times=1 delay=20000\n");
    ASSERT_NE(waitForSdkWindow(kPayWidth, kPayHeight), 0u) << kivotest::readFile(game.err);
    kivotest::writeFile(go, "");
    ASSERT_TRUE(waitUntil([&] { return logged(game, "pay 90002"); }, 60000)) << kivotest::readFile(game.log);
    EXPECT_NE(sdkWindow(kPayWidth, kPayHeight), 0u) << "the second pay dialog closed with the first";
    EXPECT_EQ(count(game, "pay 90002"), 1);
    EXPECT_TRUE(after(game, "pay") == "90002") << kivotest::readFile(game.log);
    ASSERT_TRUE(x->pressKey(kEscape));
    EXPECT_TRUE(waitUntil([&] { return logged(game, "pay 90001"); })) << kivotest::readFile(game.log);
    game.run.process.kill();
}

// A game with a QGuiApplication, which cannot hold widgets: the SDK shows
// nothing, answers as without windows, and says why once, on the standard
// error and in its debug log.
TEST_F(QtGameTest, AQGuiApplicationGameIsToldWhyNothingShows) {
    startDisplay(true);
    Game game;
    startGame(game, {"gui-only", "init", "login", "pay", "login"}, true, "qtgame");
    ASSERT_TRUE(waitUntil([&] { return logged(game, "steps done"); }, 60000)) << kivotest::readFile(game.err);
    EXPECT_TRUE(logged(game, "init 1"));
    EXPECT_EQ(count(game, "login "), 2);
    EXPECT_TRUE(logged(game, "pay 90003"));
    EXPECT_EQ(timesSaid(game, "QGuiApplication"), 1) << kivotest::readFile(game.err);
    std::string debugLog;
    for (const auto& entry : fs::directory_iterator(gameDir + "Log"))
        debugLog += kivotest::readFile(entry.path().string());
    EXPECT_NE(debugLog.find("QGuiApplication"), std::string::npos);
    EXPECT_TRUE(game.run.process.running());
    game.run.process.kill();
}

}  // namespace
