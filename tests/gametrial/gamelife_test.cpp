// The SDK's life in a game's process, as a publisher's game lives it: a
// small game (tests/support/sdkgame) with a window drawn by its own loop and
// the SDK called on a thread of its own, on a display of the test's own
// with a window manager, against the sample platform. What the game ends
// with (its exit code, its standard error, its log) and what it leaves
// are looked at from outside.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filemodes.h"
#include "gamedisplay.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "oslayer/sysinfo.h"
#include "waituntil.h"

namespace fs = std::filesystem;

namespace {

// What the game's own process said on its standard error, without the
// notes of the engine's start (it starts with the SDK; the tests'
// environment makes it say that its sandbox is off) and without the log
// lines of the engine's helper processes ("[PID:TID:TIME:LEVEL:...]" of
// another process), which share the game's standard error.
std::string ownErrors(const std::string& errors, int pid) {
    const std::string own = "[" + std::to_string(pid) + ":";
    std::istringstream in(errors);
    std::string rest;
    for (std::string line; std::getline(in, line);) {
        const bool helperLog =
            line.rfind('[', 0) == 0 && line.rfind(own, 0) != 0 && line.find(":ERROR:") != std::string::npos;
        if (!helperLog &&
            line != "kivoweb: the browser engine runs without its sandbox (QTWEBENGINE_DISABLE_SANDBOX)" &&
            line != "Sandboxing disabled by user.")
            rest += line + "\n";
    }
    return rest;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class GameLifeTest : public gametrial::GameOnDisplayTest {
protected:
    void SetUp() override {
        GameOnDisplayTest::SetUp();
        fs::copy_file(KIVO_SDK_GAME, gameDir + "game");
        fs::permissions(gameDir + "game", fs::perms::owner_all);
    }

    // Starts the game in its folder with these arguments after its log
    // (game.log); its standard error goes to game.err.
    kos::Process start(const std::vector<std::string>& args) {
        fs::remove(sandbox.path("game.log"));
        std::vector<std::string> line = {gameDir + "game", sandbox.path("game.log")};
        line.insert(line.end(), args.begin(), args.end());
        kos::SpawnResult r = job.spawn("/bin/sh", kivotest::shCommandLine(line, sandbox.path("game.err")), gameDir);
        EXPECT_TRUE(r.ok());
        return std::move(r.process);
    }

    // The game's exit code once it has ended (-1: still running after ms).
    static int endOf(kos::Process& game, int ms) {
        if (!kivotest::waitUntil([&] { return !game.running(); }, ms))
            return -1;
        return game.exitCode().value_or(-1);
    }

    // The game's log lines without their times.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::istringstream in(kivotest::readFile(sandbox.path("game.log")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.rfind(" @")));
        return lines;
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : log())
            if (l == line)
                return true;
        return false;
    }
    bool loggedStarting(const std::string& prefix) const {
        for (const std::string& l : log())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    std::string errors() const { return kivotest::readFile(sandbox.path("game.err")); }

    // The browser engine's processes below a process: the helpers it
    // started and what they started.
    static std::vector<int> engineProcessesBelow(int pid) {
        std::vector<int> found;
        std::vector<int> below = {pid};
        for (const kos::ProcessInfo& p : kos::listProcesses()) {
            if (std::find(below.begin(), below.end(), p.parentPid) == below.end())
                continue;
            below.push_back(p.pid);
            if (p.name == "QtWebEngineProcess")
                found.push_back(p.pid);
        }
        return found;
    }

    kos::Job job = kos::Job::create();
};

// A game registers its own exit handler first thing, starts the SDK, and
// calls the SDK from that handler after main has returned, when the exit
// has taken down what the SDK's calls use (the TLS library's clean-up has
// run): each export answers at once with its failure value and sends
// nothing.
// A call of each export made after main returned (from an atexit
// handler), with or without a player logged in before.
struct ExitCall {
    const char* call;
    bool logIn;          // a player has logged in before main returns
    const char* answer;  // what the call gave in the handler
    const char* path;    // a request it must not send
};

void PrintTo(const ExitCall& c, std::ostream* os) { *os << c.call << (c.logIn ? " logged in" : ""); }

class ExportAfterExitTest : public GameLifeTest, public ::testing::WithParamInterface<ExitCall> {};

TEST_P(ExportAfterExitTest, AnswersAtOnceAndSendsNothing) {
    const ExitCall& c = GetParam();
    std::vector<std::string> steps = {std::string("atexit=") + c.call, "init"};
    if (c.logIn) {
        ASSERT_TRUE(platform.portalSteps("login uid=10002 enter close\n"));
        steps.push_back("login");
    }
    steps.push_back("return");
    const int before = c.path ? platform.countRequests(c.path) : 0;
    kos::Process game = start(steps);
    const int pid = game.pid();
    const int code = endOf(game, 120000);
    EXPECT_EQ(code, 0) << errors();
    EXPECT_TRUE(logged("returning"));
    if (c.logIn) {
        EXPECT_TRUE(loggedStarting("login uid=10002&")) << kivotest::readFile(sandbox.path("game.log"));
    }
    EXPECT_TRUE(logged(std::string("atexit ") + c.call + " " + c.answer))
        << kivotest::readFile(sandbox.path("game.log"));
    EXPECT_TRUE(logged("ended"));
    // The start before main returned was the one request of its kind.
    if (c.path) {
        EXPECT_EQ(platform.countRequests(c.path), before + (std::string(c.call) == "init" ? 1 : 0));
    }
    // Without a window of the SDK's, the game's process had nothing to
    // say but the engine's start: nothing at its end.
    if (!c.logIn) {
        EXPECT_EQ(ownErrors(errors(), pid), "");
    }
}

// clang-format off
const ExitCall kExitCalls[] = {
    {"init",    false, "0",     "/v2/service/sdk/init"},
    {"login",   false, "",      "/v2/service/sdk/gameStatus"},
    {"pay",     true,  "90003", "/v2/service/recharge/orderpre"},
    {"logout",  false, "0",     nullptr},
    {"version", false, "1.3.5", nullptr},
    {"setpid",  false, "done",  nullptr},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Calls, ExportAfterExitTest, ::testing::ValuesIn(kExitCalls),
                         [](const ::testing::TestParamInfo<ExitCall>& row) { return std::string(row.param.call); });

// As root without the engine's variable the browser engine would end the
// game (exit code 1) at the first page: the SDK's windows show without it,
// and the reason is said once.
TEST_F(GameLifeTest, AsRootWithoutTheSandboxVariableTheGameGoesOnWithoutPages) {
    if (!kos::isRoot())
        GTEST_SKIP() << "the engine refuses root only";
    sandbox.unsetEnv("QTWEBENGINE_DISABLE_SANDBOX");
    kos::Process game = start({"init", "login", "login", "return"});
    for (int dialog = 0; dialog < 2; ++dialog) {
        uint32_t w = 0;
        ASSERT_TRUE(kivotest::waitUntil([&] { return (w = loginDialog()) != 0 || !game.running(); }, 60000));
        ASSERT_NE(w, 0u) << "no login dialog " << dialog << ", exit code " << game.exitCode().value_or(-1) << ": "
                         << errors();
        ASSERT_TRUE(x->askToClose(w));
        ASSERT_TRUE(kivotest::waitUntil([&] { return loginDialog() != w; }, 30000));
    }
    EXPECT_EQ(endOf(game, 60000), 0) << errors();
    const std::vector<std::string> lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "login "), 2) << kivotest::readFile(sandbox.path("game.log"));
    EXPECT_EQ(occurrences(errors(), "No browser engine, the SDK's pages cannot be shown: running as root"), 1u)
        << errors();
    EXPECT_EQ(occurrences(errors(), "QTWEBENGINE_DISABLE_SANDBOX=1"), 1u) << errors();
}

// Started under umask 000, a game whose SDK runs its own windows gets
// nothing from the SDK that others may write: its debug log, its files of
// the login, and the browser engine's profile and caches, while the login
// dialog is up and after the game has ended.
TEST_F(GameLifeTest, UnderUmaskZeroNothingTheSdkMakesIsOthersToWrite) {
    ASSERT_TRUE(platform.portalSteps("login uid=10001 enter close\n"));
    // The platform's files are its own, the game's log and standard error
    // the game's.
    const std::vector<std::string> skipped = {platform.stateDir(), sandbox.path("game.log"), sandbox.path("game.err")};
    const std::map<std::string, unsigned> before = kivotest::modesBelow(sandbox.root(), skipped);
    const mode_t mask = ::umask(0);
    kos::Process game = start({"init", "login", "return"});
    ::umask(mask);
    EXPECT_EQ(endOf(game, 120000), 0) << errors();
    EXPECT_TRUE(loggedStarting("login uid=10001&")) << kivotest::readFile(sandbox.path("game.log"));
    const std::map<std::string, unsigned> ended = kivotest::modesBelow(sandbox.root(), skipped);
    EXPECT_EQ(kivotest::madeOpenToOthers(ended, before), std::vector<std::string>());
    // The debug log, and the engine's (its certificate store).
    for (const char* made : {"/game/Log/", "/.pki/nssdb/"})
        EXPECT_TRUE(kivotest::madeAny(ended, before, made)) << made << " holds nothing to look at";
}

// The developer asked for the debug log (logLevel=DEBUG) where it cannot be
// written: the standard error says so, once.
TEST_F(GameLifeTest, ADebugLogThatCannotBeWrittenIsSaidOnce) {
    // Root may write anywhere; a file where the log's folder goes stops
    // anyone.
    kivotest::writeFile(gameDir + "Log", "");
    kos::Process game = start({"init", "logout", "logout", "return"});
    EXPECT_EQ(endOf(game, 60000), 0) << errors();
    EXPECT_TRUE(logged("returning"));
    EXPECT_EQ(occurrences(errors(), "portalkit: the debug log (logLevel=DEBUG) cannot be written: "), 1u) << errors();
    EXPECT_NE(errors().find(gameDir + "Log"), std::string::npos) << errors();
}

// A game ends while its main loop draws, in the ways the guide allows: a
// thread of the game's calls exit at once after the start, while the
// browser engine has just started (its global objects are taken down after
// the SDK's GUI thread has ended), and a game drawing with OpenGL leaves
// its loop and returns from main after a dialog.
TEST_F(GameLifeTest, AGameThatEndsWhileItDrawsEndsCleanly) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool logIn;
    };
    const Case cases[] = {
        {"exit on the SDK's thread after the start", {"init", "exit"}, false},
        {"exit on the SDK's thread a moment later", {"init", "idle=300", "exit"}, false},
        {"OpenGL, main returns after a dialog", {"gl", "init", "login", "return"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.logIn) {
            ASSERT_TRUE(platform.portalSteps("login uid=10001 enter close\n"));
        }
        kos::Process game = start(c.args);
        EXPECT_EQ(endOf(game, 120000), 0) << errors();
        EXPECT_TRUE(logged("init 1"));
        EXPECT_TRUE(logged("ended")) << kivotest::readFile(sandbox.path("game.log"));
        if (c.logIn) {
            EXPECT_TRUE(loggedStarting("login uid=10001&"));
        }
    }
}

// A game that draws with OpenGL on its main thread calls exit() on a thread
// of its own while the login dialog is up and the drawing goes on: the
// exit's clean-up runs beside the drawing thread, and the SDK's end must
// take nothing down under it. Run several times, as a crash comes of a race.
TEST_F(GameLifeTest, ExitOnAnotherThreadWhileAGlGameDrawsUnderADialog) {
    const std::string go = sandbox.path("go");
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove(go);
        const int pages = platform.countRequests("/portal/login.html");
        kos::Process game = start({"gl", "init", "login&", "wait=" + go, "exit"});
        ASSERT_TRUE(kivotest::waitUntil(
            [&] {
                return (loginDialog() != 0 && platform.countRequests("/portal/login.html") > pages) || !game.running();
            },
            60000))
            << "no login dialog: " << errors();
        ASSERT_TRUE(game.running()) << "exit code " << game.exitCode().value_or(-1) << ": " << errors();
        kivotest::writeFile(go, "");
        EXPECT_EQ(endOf(game, 60000), 0) << errors();
        EXPECT_TRUE(logged("exiting"));
        EXPECT_TRUE(logged("ended")) << kivotest::readFile(sandbox.path("game.log"));
        EXPECT_FALSE(loggedStarting("login "));
    }
}

// The engine starts with the SDK, before any window. When the SDK ends the
// game at once (here the game-status service refuses the game at a second
// login, after a box, while the first login's page is up), the engine's
// processes end with it, not seconds later.
TEST_F(GameLifeTest, TheEnginesProcessesStartWithTheSdkAndEndWithTheGame) {
    const std::string go = sandbox.path("go");
    kos::Process game = start({"init", "wait=" + go, "login&", "wait=" + go + "2", "login"});
    std::vector<int> engine;
    ASSERT_TRUE(kivotest::waitUntil(
        [&] {
            engine = engineProcessesBelow(game.pid());
            return !engine.empty() || !game.running();
        },
        60000))
        << "no engine process after the start: " << errors();
    ASSERT_FALSE(engine.empty()) << errors();
    EXPECT_EQ(loginDialog(), 0u);
    // The first login's page is up.
    kivotest::writeFile(go, "");
    ASSERT_TRUE(kivotest::waitUntil([&] { return loginDialog() != 0; }, 60000)) << errors();
    ASSERT_TRUE(kivotest::waitUntil([&] { return platform.countRequests("/portal/login.html") > 0; }, 60000));
    platform.setFaults(
        "POST /v2/service/sdk/gameStatus body={\"code\":10000,\"data\":{\"status\":3,\"popContent\":\"gone\"}}\n");
    kivotest::writeFile(go + "2", "");
    uint32_t box = 0;
    ASSERT_TRUE(kivotest::waitUntil([&] { return (box = visibleWindowTitled("提示")) != 0; }, 60000)) << errors();
    engine = engineProcessesBelow(game.pid());
    ASSERT_TRUE(x->askToClose(box));
    EXPECT_EQ(endOf(game, 30000), 0) << errors();
    EXPECT_FALSE(logged("login "));
    EXPECT_TRUE(
        kivotest::waitUntil([&] { return std::none_of(engine.begin(), engine.end(), kos::processExists); }, 500))
        << std::count_if(engine.begin(), engine.end(), kos::processExists) << " of " << engine.size()
        << " engine processes outlived the game";
}

}  // namespace
