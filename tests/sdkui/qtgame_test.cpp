// The SDK in a Qt game (tests/support/qtgame), from outside: whatever order
// the game starts things in and whatever its application object, the SDK's
// windows are those of its windows process, over the game's window; none of
// them ends the game, each call is answered when its own window ends, and
// the windows process ends with the game.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gamefixture.h"
#include "oslayer/msglink.h"
#include "oslayer/paths.h"

namespace {

using namespace sdkgametest;
using kivotest::waitUntil;

class QtGameTest : public GameWindowTest {
protected:
    // How often a text stands in the game's standard error.
    static int timesSaid(const Game& game, const std::string& text) {
        const std::string said = kivotest::readFile(game.err);
        int n = 0;
        for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
            ++n;
        return n;
    }

    // The processes below pid, and theirs.
    static std::set<int> below(int pid) {
        std::set<int> found = {pid};
        for (const kos::ProcessInfo& p : kos::listProcesses())
            if (found.count(p.parentPid))
                found.insert(p.pid);
        found.erase(pid);
        return found;
    }

    // The SDK's windows program that shows window w for game: started by
    // the game, beside its SDK library.
    void expectTheWindowsProcessOf(const Game& game, uint32_t w) {
        const int game_ = x->pidOf(game.window), shows = x->pidOf(w);
        EXPECT_NE(shows, game_) << "the SDK's window is made in the game's own process";
        bool found = false;
        for (const kos::ProcessInfo& p : kos::listProcesses())
            if (p.pid == shows) {
                found = true;
                EXPECT_EQ(p.parentPid, game_);
                EXPECT_EQ(p.name, "portalkit-windows");
            }
        EXPECT_TRUE(found) << "no process " << shows;
    }
};

// The SDK started before the game makes its QApplication, and after, the
// calls from a thread of the game's or from its GUI thread: the login dialog
// is the windows process's, over the game's window, and the login comes
// back.
TEST_F(QtGameTest, TheSdkStartsBeforeOrAfterTheGamesApplication) {
    startDisplay(true);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"after", {"init", "login", "login"}},
        {"before", {"init-first", "login", "login"}},
        {"from the GUI thread", {"gui-calls", "init", "login", "login"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        startGame(game, c.args, true, "qtgame");
        const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
        ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
        expectTheWindowsProcessOf(game, login);
        EXPECT_EQ(x->transientFor(login), game.window);
        // Closed, and the next login's page hands a login over.
        ASSERT_TRUE(platform.portalSteps("login uid=10001 enter\n"));
        ASSERT_TRUE(waitUntil([&] { return x->hasFocus(login); }, 5000)) << "the keyboard is " << x->inputFocus();
        ASSERT_TRUE(x->pressKey(kEscape));
        ASSERT_TRUE(waitUntil([&] { return after(game, "login").rfind("uid=10001&", 0) == 0; }, 60000))
            << kivotest::readFile(game.err);
        EXPECT_TRUE(logged(game, "init 1"));
        EXPECT_EQ(timesSaid(game, "portalkit:"), 0) << kivotest::readFile(game.err);
        EXPECT_TRUE(game.run.process.running()) << kivotest::readFile(game.err);
        game.run.process.kill();
    }
}

// InitWqmSDK answers as soon as the service has: the windows program's
// application object and browser engine start meanwhile, and the first
// dialog waits for them. Here the display serves nobody but the test until
// the game has its answer, so the program can make no application object
// (nor the game, which makes its own after InitWqmSDK).
TEST_F(QtGameTest, InitAnswersWithoutWaitingForTheWindowsProgramsWindows) {
    startDisplay(true);
    ASSERT_TRUE(x->holdServer(true));
    Game game;
    ASSERT_NO_FATAL_FAILURE(spawnGame(game, {"init-first", "login"}, "qtgame"));
    const bool answered = waitUntil([&] { return logged(game, "init 1"); }, 30000);
    ASSERT_TRUE(x->holdServer(false));
    ASSERT_TRUE(answered) << "no answer while the display served nobody else:\n"
                          << kivotest::readFile(game.log) << kivotest::readFile(game.err);
    // Then the first dialog shows over the game's window, and answers.
    const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
    ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
    EXPECT_EQ(std::to_string(x->transientFor(login)), after(game, "window"));
    ASSERT_TRUE(waitUntil([&] { return x->hasFocus(login); }, 5000)) << "the keyboard is " << x->inputFocus();
    ASSERT_TRUE(x->pressKey(kEscape));
    ASSERT_TRUE(waitUntil([&] { return logged(game, "login "); }, 60000)) << kivotest::readFile(game.log);
    EXPECT_EQ(timesSaid(game, "portalkit:"), 0) << kivotest::readFile(game.err);
    game.run.process.kill();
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

// A Qt Quick game (a QGuiApplication, which holds no widgets) logs in and
// pays through the SDK's dialogs, over its window, from its GUI thread.
TEST_F(QtGameTest, AQtQuickGameLogsInAndPays) {
    startDisplay(true);
    ASSERT_TRUE(platform.portalSteps("login uid=10001 enter\npay paid\n"));
    Game game;
    startGame(game, {"quick", "gui-calls", "init", "login", "pay"}, true, "qtgame");
    const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
    ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
    EXPECT_EQ(x->transientFor(login), game.window);
    ASSERT_TRUE(waitUntil([&] { return after(game, "login").rfind("uid=10001&", 0) == 0; }, 60000))
        << kivotest::readFile(game.err);
    ASSERT_TRUE(waitUntil([&] { return logged(game, "steps done"); }, 60000)) << kivotest::readFile(game.log);
    EXPECT_TRUE(logged(game, "init 1"));
    EXPECT_TRUE(logged(game, "pay 90002")) << kivotest::readFile(game.log);
    EXPECT_EQ(timesSaid(game, "portalkit:"), 0) << kivotest::readFile(game.err);
    EXPECT_TRUE(game.run.process.running());
    game.run.process.kill();
}

// The windows process ends with the game, whatever ends it: a kill leaves
// no process of the SDK's behind (nor of its browser engine). Started under
// a umask that keeps nothing back, what it wrote is the player's alone.
TEST_F(QtGameTest, TheWindowsProcessEndsWithAKilledGameAndKeepsItsFilesPrivate) {
    startDisplay(true);
    const std::string userFolder = kos::specialFolder(kos::SpecialFolder::RoamingAppData) + "/Quix";
    ASSERT_TRUE(platform.portalSteps("login uid=10001 enter\n"));
    Game game;
    const mode_t oldMask = ::umask(0);
    startGame(game, {"init", "login", "login"}, true, "qtgame");
    ::umask(oldMask);
    ASSERT_TRUE(waitUntil([&] { return after(game, "login").rfind("uid=10001&", 0) == 0; }, 60000))
        << kivotest::readFile(game.err);
    const uint32_t login = waitForSdkWindow(kLoginWidth, kLoginHeight);
    ASSERT_NE(login, 0u) << kivotest::readFile(game.err);
    const int windows = x->pidOf(login);
    const std::set<int> sdk = below(x->pidOf(game.window));
    ASSERT_EQ(sdk.count(windows), 1u);

    // The SDK may still be saving a file (the cookies after the login): it
    // writes a temporary file beside it and renames it over the old one, so
    // a temporary file listed here may be gone when looked at; the file it
    // becomes is looked at in its place.
    std::vector<std::string> files;
    for (const std::string& folder : {gameDir + "Log", userFolder})
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
    const auto temporary = [](const std::string& file) {
        return kos::isOwnTempFileName(fs::path(file).filename().string());
    };
    size_t kept = 0;
    for (const std::string& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            const int error = errno;
            EXPECT_TRUE(error == ENOENT && temporary(file)) << file << ": " << std::strerror(error);
            continue;
        }
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        kept += !temporary(file);
    }
    EXPECT_GE(kept, 3u);  // the debug log, the cookies, the SDK's settings

    ASSERT_TRUE(game.run.process.kill());
    std::set<int> left;
    EXPECT_TRUE(waitUntil(
        [&] {
            left.clear();
            for (int pid : sdk)
                if (kos::processExists(pid))
                    left.insert(pid);
            return left.empty();
        },
        30000))
        << left.size() << " processes of the SDK's left, the windows process " << (left.count(windows) ? "too" : "not");
}

// The windows program serves only the process that started it, over the
// link that process made: started otherwise it ends at once (exit code 2)
// and shows nothing.
TEST(WindowsProgram, ServesOnlyTheProgramThatStartedIt) {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_NE(dist, nullptr);
    const std::string program = std::string(dist) + "/portalkit-windows";
    const std::string self = std::to_string(kos::currentProcessId());
    struct Case {
        const char* name;
        bool linked;
        std::string shell;  // run by /bin/sh -c, program as $0; else program itself
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"without a link", false, "", {self, "/bin/true"}},
        {"another process's id", true, "", {"1", "/bin/true"}},
        {"the link of a process that is not its parent", true, "\"$0\" \"$@\"; exit $?", {self, "/bin/true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        std::string exe = program;
        if (!c.shell.empty()) {
            args.insert(args.begin(), {"-c", c.shell, program});
            exe = "/bin/sh";
        }
        kos::MessageLink link;
        kos::SpawnResult r = c.linked ? kos::spawnLinked(exe, kos::joinCommandLine(args), link)
                                      : kos::spawnWithoutInput(exe, kos::joinCommandLine(args));
        ASSERT_TRUE(r.ok()) << r.error;
        ASSERT_TRUE(r.process.wait(30000)) << "it serves";
        EXPECT_EQ(r.process.exitCode(), 2);
    }
}

}  // namespace
