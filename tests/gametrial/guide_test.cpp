// The game developers' guide (docs/sdk.md) as a developer follows it: its
// example game and its build and run commands, taken from the guide as
// written, against the sample platform on a display of the test's own with
// a window manager. The example's window is plain Xlib, without
// _NET_WM_PID; what happens to it and to the SDK's windows is looked at
// from outside, as another client of the display.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "gamedisplay.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "waituntil.h"

namespace fs = std::filesystem;

namespace {

// The first fenced block after the line "<!-- example NAME -->".
std::string guideBlock(const std::string& name) {
    const std::string guide = kivotest::readFile(KIVO_GUIDE_PATH);
    const size_t marker = guide.find("<!-- example " + name + " -->");
    if (marker == std::string::npos)
        return {};
    const size_t fence = guide.find("```", marker);
    const size_t from = guide.find('\n', fence) + 1;
    const size_t to = guide.find("\n```", from);
    if (fence == std::string::npos || to == std::string::npos)
        return {};
    return guide.substr(from, to - from + 1);
}

class GuideExampleTest : public gametrial::GameOnDisplayTest {
protected:
    void SetUp() override {
        GameOnDisplayTest::SetUp();
        // What a developer has of the SDK: the header, the two libraries
        // and the windows program.
        const std::string sdk = sandbox.path("sdk");
        fs::create_directories(sdk);
        fs::copy_file(std::string(KIVO_SDK_HEADER_DIR) + "/portalkit.h", sdk + "/portalkit.h");
        for (const char* lib : {"libportalkit.so", "libkivoweb.so", "portalkit-windows"})
            fs::copy_file(std::string(std::getenv("KIVO_DIST_DIR")) + "/" + lib, sdk + "/" + lib);
        sandbox.setEnv("SDK", sdk);
        kivotest::writeFile(gameDir + "mygame.c", guideBlock("mygame.c"));
    }

    // Runs one of the guide's command blocks in the game's folder; the
    // exit code, -1 when it did not end in time.
    int runBlock(const std::string& name, int timeoutMs) {
        kos::SpawnResult r = job.spawn("/bin/sh", kos::joinCommandLine({"-ec", guideBlock(name)}), gameDir);
        if (!r.ok() || !r.process.wait(timeoutMs))
            return -1;
        return r.process.exitCode().value_or(-1);
    }

    // Starts the guide's run block, its output in game.out and game.err,
    // with the player's steps on the portal's pages; the game's window, 0
    // when it did not show.
    uint32_t startGame(const std::string& steps) {
        // Each page stays up a while before the player acts on it.
        platform.setFaults("GET /portal/next-step delay=3000\n");
        if (!platform.portalSteps(steps))
            return 0;
        std::string script = "exec >\"$0\" 2>\"$1\"\n";
        // The example is built without the sanitizers; the SDK library of an
        // AddressSanitizer build brings the runtime in after the program's
        // own libraries, which the runtime accepts once told to. (Preloaded
        // instead, it would reach the browser engine's helper processes too,
        // and the login page did not show.)
        if (kivotest::kSanitizer == kivotest::Sanitizer::Address)
            script += "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-} verify_asan_link_order=0\"\n";
        script += guideBlock("run");
        game = job.spawn("/bin/sh", kos::joinCommandLine({"-ec", script, out(), err()}), gameDir);
        uint32_t window = 0;
        if (game.ok())
            kivotest::waitUntil([&] { return (window = x->managedWindowTitled("My Game")) != 0; }, 20000);
        return window;
    }

    std::string out() const { return sandbox.path("game.out"); }
    std::string err() const { return sandbox.path("game.err"); }
    bool printed(const std::string& line) const {
        std::istringstream in(kivotest::readFile(out()));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(line, 0) == 0)
                return true;
        return false;
    }

    // The game's window stays the owner of the SDK's dialog, which opens in
    // its middle.
    void expectStandsOverTheGame(uint32_t dialog, uint32_t gameWindow, const char* what) {
        EXPECT_EQ(x->transientFor(dialog), gameWindow) << what << " is not transient for the game window";
        kivotest::DisplayClient::Area d, g;
        ASSERT_TRUE(x->area(dialog, d) && x->area(gameWindow, g));
        EXPECT_LE(std::abs(d.centreX() - g.centreX()) + std::abs(d.centreY() - g.centreY()), 4)
            << what << " at " << d.x << "," << d.y << " " << d.width << "x" << d.height << ", the game at " << g.x
            << "," << g.y << " " << g.width << "x" << g.height;
    }

    // Ends the game as its player does, with its window's close button, and
    // checks that it ended well.
    void closeTheGame(uint32_t gameWindow) {
        ASSERT_TRUE(x->askToClose(gameWindow));
        ASSERT_TRUE(kivotest::waitUntil([&] { return !game.process.running(); }, 60000));
        EXPECT_EQ(game.process.exitCode().value_or(-1), 0);
        const std::string errors = kivotest::readFile(err());
        EXPECT_EQ(errors.find("QObject::"), std::string::npos) << errors;
    }

    kos::Job job = kos::Job::create();
    kos::SpawnResult game;
};

TEST_F(GuideExampleTest, TheExampleBuildsAndRunsAsTheGuideSays) {
    ASSERT_FALSE(guideBlock("mygame.c").empty());
    ASSERT_EQ(runBlock("build", 120000), 0) << "the guide's build command failed";
    const uint32_t gameWindow = startGame("login uid=10001 enter\npay paid\n");
    ASSERT_NE(gameWindow, 0u) << kivotest::readFile(err());

    ASSERT_TRUE(kivotest::waitUntil([&] { return printed("init: 1"); }, 30000)) << kivotest::readFile(out());
    uint32_t login = 0;
    ASSERT_TRUE(kivotest::waitUntil([&] { return (login = loginDialog()) != 0; }, 30000)) << "no login dialog\n"
                                                                                          << kivotest::readFile(err());
    expectStandsOverTheGame(login, gameWindow, "the login dialog");

    ASSERT_TRUE(kivotest::waitUntil([&] { return printed("login: uid=10001&"); }, 60000)) << kivotest::readFile(out());
    ASSERT_TRUE(kivotest::waitUntil([&] { return printed("pay: 90002"); }, 60000)) << kivotest::readFile(out());
    EXPECT_TRUE(x->viewable(gameWindow));
    closeTheGame(gameWindow);
}

TEST_F(GuideExampleTest, AnUncertifiedPlayersGameIsHiddenWhileTheRealNamePageIsUp) {
    ASSERT_EQ(runBlock("build", 120000), 0);
    const uint32_t gameWindow = startGame("login uid=20001 enter\nrealname certify\n");
    ASSERT_NE(gameWindow, 0u) << kivotest::readFile(err());
    ASSERT_TRUE(kivotest::waitUntil([&] { return printed("login: uid=20001&"); }, 60000)) << kivotest::readFile(out());
    EXPECT_TRUE(kivotest::waitUntil([&] { return !x->viewable(gameWindow); }, 30000))
        << "the game stayed on the screen while the real-name page was up";
    EXPECT_TRUE(kivotest::waitUntil([&] { return x->viewable(gameWindow); }, 60000))
        << "the game did not come back after the certification";
    closeTheGame(gameWindow);
}

}  // namespace
