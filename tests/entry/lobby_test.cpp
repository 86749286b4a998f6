// The lobby as a program, under a display, with the real relay: its start
// rules, its single instance, the relay's watchdog, the launcher's records
// on their way through the relay and the main window, the exit, the user
// switch and the crash path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "casename.h"
#include "displayclient.h"
#include "fakechild.h"
#include "filemodes.h"
#include "gamefixtures.h"
#include "lobbyfixture.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/instancelock.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "privatedisplay.h"
#include "protocol/relaydefs.h"
#include "sampleplatform.h"
#include "silentservice.h"
#include "smalldisk.h"

namespace fs = std::filesystem;

namespace lobbytest {
namespace {

constexpr int kRefused = 255;  // -1 as an exit status
constexpr const char kAfterCrash[] = "--kivo-after-crash";

// A launcher record sent to the relay's window as the game's launcher sends it.
template <typename Record>
kos::SendResult sendRecord(const kos::WindowRef& relay, uint32_t code, const Record& record) {
    return kos::sendMessage(
        relay, kos::copyDataMessage(code, std::string(reinterpret_cast<const char*>(&record), sizeof record)));
}

TEST_F(LobbyTest, WithoutAnOptionItStartsThePlatformLauncherAndEnds) {
    installPlatformLauncher();
    kos::Process lobby = start("");
    EXPECT_EQ(exitCodeOf(lobby), kRefused);
    ASSERT_TRUE(kivotest::waitForFile(launcherRecord()));
    kivotest::FakeRecord r = kivotest::readFakeRecord(launcherRecord());
    ASSERT_EQ(r.argv.size(), 2u);
    EXPECT_EQ(r.argv[1], "--check-update");
    EXPECT_EQ(r.get("show"), "hidden");
    const std::string text = log();
    EXPECT_EQ(count(text, "[CheckArgv]return false"), 1);
    EXPECT_EQ(count(text, "!CheckSingleInstance()."), 1);
    EXPECT_EQ(count(text, "[MainWindow]"), 0);
}

TEST_F(LobbyTest, EmptyCatalogueIsARefusedStart) {
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "yes");
    for (const bool missing : {false, true}) {
        if (missing)
            fs::remove(prog + "Config/GameInfo.db");
        else
            kivotest::writeCatalogue(prog, kivotest::catalogueXml({}));
        fs::remove(sandbox.path("events.txt"));
        kos::Process lobby = start("--start-by-launcher");
        EXPECT_EQ(exitCodeOf(lobby), kRefused);
        EXPECT_EQ(count(log(), "[MainWindow]InitLib failed."), missing ? 2 : 1);
        // The player is told why, in a message box, before the lobby ends.
        EXPECT_EQ(count(events(), "Box: 未能从游戏列表（Config/GameInfo.db）读出任何游戏"), 1) << events();
        EXPECT_FALSE(lobbyWindow());
        // The relay the window had started ends with it.
        EXPECT_TRUE(kivotest::waitUntil([&] { return !relayWindow(); }));
    }
}

TEST_F(LobbyTest, CancelledLoginEndsTheStart) {
    writeSettings("NeedLoginOnStartup=1\r\n");
    sandbox.setEnv("KIVO_TEST_LOGIN", "cancel");
    kos::Process lobby = start("--switch-user");
    EXPECT_EQ(exitCodeOf(lobby), kRefused);
    const std::string text = log();
    EXPECT_EQ(count(events(), "Login: cancel"), 1);
    EXPECT_EQ(count(text, "[MAIN]InitProgress return false."), 1);
    EXPECT_EQ(count(text, "[MAIN]MainWindow w finished."), 0);
    EXPECT_FALSE(lobbyWindow());
}

TEST_F(LobbyTest, SampleAccountLogsInAndTheMainWindowOpens) {
    useBrowserEngine();  // the game page shows its web page
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(logInAtTheSamplePlatform(platform));
    // What a kill during saves may have left: the accounts readable by
    // others, and temporary files of writes that never ended.
    const int dead = kivotest::endedProcessId();
    kivotest::writeFile(prog + "Account.db", std::string(130, '\0'));
    const std::vector<std::string> stale = {prog + ".Account.db." + std::to_string(dead) + ".0.7.tmp",
                                            prog + "Config/.GameInfo.db." + std::to_string(dead) + ".1.8.tmp"};
    for (const std::string& file : stale)
        kivotest::writeFile(file, "accounts");
    ASSERT_EQ(::chmod((prog + "Account.db").c_str(), 0644), 0);
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    // The window exists from the start; the login comes before it is filled.
    ASSERT_TRUE(waitForLog("InitWidget ReInitViews."));
    struct stat st {};
    ASSERT_EQ(::stat((prog + "Account.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const std::string& file : stale)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(count(events(), "Login: kivo01"), 1);
    EXPECT_EQ(count(log(), "[MAIN]InitProgress return false."), 0);
    EXPECT_GE(platform.countRequests("/sdk/Rv7Hn4W.lg"), 1);
    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

// Started under umask 000, the lobby still makes nothing others may write:
// its own files, the bus's sockets and locks, the relay's, and the browser
// engine's profile and caches, while it runs and after it has ended.
TEST_F(LobbyTest, UnderUmaskZeroNothingTheLobbyMakesIsOthersToWrite) {
    useBrowserEngine();
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(logInAtTheSamplePlatform(platform));
    // The platform's own files are its own.
    const std::vector<std::string> skipped = {platform.stateDir()};
    const std::map<std::string, unsigned> before = kivotest::modesBelow(sandbox.root(), skipped);
    const mode_t mask = ::umask(0);
    kos::Process lobby = start("--start-by-launcher");
    ::umask(mask);
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    ASSERT_TRUE(waitForLog("InitWidget ReInitViews."));
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relayWindow()); }));
    const std::map<std::string, unsigned> running = kivotest::modesBelow(sandbox.root(), skipped);
    EXPECT_EQ(kivotest::madeOpenToOthers(running, before), std::vector<std::string>());
    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
    const std::map<std::string, unsigned> ended = kivotest::modesBelow(sandbox.root(), skipped);
    EXPECT_EQ(kivotest::madeOpenToOthers(ended, before), std::vector<std::string>());
    // The engine writes its profile as it ends.
    EXPECT_TRUE(kivotest::madeAny(ended, before, "/QtWebEngine/")) << "the engine made nothing to look at";
}

// The lines the lobby's test hooks recorded, in order; a step's line ends
// with its name.
std::vector<std::string> eventLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

constexpr size_t kAbsent = std::string::npos;

// Where the first line that begins with `start` (and, for a step, ends
// with its name) stands among the lines; kAbsent when none does.
size_t lineOf(const std::vector<std::string>& lines, const std::string& start, const std::string& step = {}) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind(start, 0) == 0 &&
            (step.empty() ||
             (l.size() > step.size() && l.compare(l.size() - step.size() - 1, std::string::npos, " " + step) == 0)))
            return i;
    }
    return kAbsent;
}

size_t stepOf(const std::vector<std::string>& lines, const std::string& step) { return lineOf(lines, "Step ", step); }

// Every step named was recorded.
void expectSteps(const std::vector<std::string>& lines, std::initializer_list<const char*> steps) {
    for (const char* step : steps)
        EXPECT_NE(stepOf(lines, step), kAbsent) << step;
}

// The steps the lobby leaves until its first window is shown: the relay's
// watchdog, the game service with its status checks, and the browser
// engine's views (the start page's and the game page's).
const char* const kAfterFirstWindow[] = {"relay watchdog", "game service", "web view made"};

// The login dialog is the first window: what only the main window needs
// (its game pages, its web views, the relay, the game service) comes
// after the dialog is shown, in its order, and all of it before the main
// window shows. A start after a user switch meets the same dialog.
class LoginOrderTest : public LobbyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoginOrderTest, TheLoginDialogComesBeforeWhatOnlyTheMainWindowNeeds) {
    useBrowserEngine();
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(logInAtTheSamplePlatform(platform));
    kos::Process lobby = start(GetParam());
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    ASSERT_TRUE(kivotest::waitUntil([&] { return lineOf(eventLines(events()), "Shown ") != kAbsent; }));
    // Both web views were made, and the relay runs.
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), " web view made") == 2; }));
    EXPECT_TRUE(kivotest::waitUntil([&] { return bool(relayWindow()); }));

    const std::vector<std::string> lines = eventLines(events());
    const size_t login = lineOf(lines, "LoginShown ");
    const size_t shown = lineOf(lines, "Shown ");
    ASSERT_NE(login, kAbsent) << events();
    ASSERT_NE(shown, kAbsent) << events();
    expectSteps(lines, {"relay watchdog", "game service", "game pages", "web view made"});
    EXPECT_LT(lineOf(lines, "Login: kivo01"), shown);
    for (const char* step : kAfterFirstWindow)
        EXPECT_GT(stepOf(lines, step), login) << step << "\n" << events();
    // The game service before its pages, and both before the main window
    // shows.
    EXPECT_LT(stepOf(lines, "game service"), stepOf(lines, "game pages")) << events();
    EXPECT_GT(stepOf(lines, "game pages"), login) << events();
    EXPECT_LT(stepOf(lines, "game pages"), shown) << events();

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, LoginOrderTest, ::testing::Values("--start-by-launcher", "--switch-user"),
                         kivotest::PrintedName());

// Without the login step the main window is the first window: its game
// pages are built before it shows; its web views, the relay and the game
// service's status checks come after.
TEST_F(LobbyTest, TheMainWindowShowsBeforeItsWebViewsAndTheRelay) {
    useBrowserEngine();
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    ASSERT_TRUE(kivotest::waitUntil([&] { return lineOf(eventLines(events()), "Shown ") != kAbsent; }));
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), " web view made") == 2; })) << events();
    EXPECT_TRUE(kivotest::waitUntil([&] { return bool(relayWindow()); }));

    const std::vector<std::string> lines = eventLines(events());
    const size_t shown = lineOf(lines, "Shown ");
    ASSERT_NE(shown, kAbsent) << events();
    expectSteps(lines, {"relay watchdog", "game pages", "window filled", "web view made"});
    EXPECT_EQ(lineOf(lines, "LoginShown "), kAbsent);
    EXPECT_LT(stepOf(lines, "game pages"), shown) << events();
    EXPECT_LT(stepOf(lines, "window filled"), shown) << events();
    EXPECT_GT(stepOf(lines, "relay watchdog"), shown) << events();
    EXPECT_GT(stepOf(lines, "web view made"), shown) << events();

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

// The top-level windows of process pid that the window manager shows.
std::vector<uint32_t> shownWindowsOf(kivotest::DisplayClient& display, int pid) {
    std::vector<uint32_t> out;
    for (uint32_t w : display.managedWindows())
        if (display.pidOf(w) == pid && display.viewable(w))
            out.push_back(w);
    return out;
}

// A desktop scaled by its font resolution (Xft.dpi, as xrdb loads it): Qt
// alone rounds 144 dpi (150 %) up to twice the size, and on 1920x1080 the
// login dialog (782x583 as designed) would be 1564x1166, its lower buttons
// below the screen's edge. The start-up's rule takes the smaller whole
// quotient of the work area by the design size 1344x756 as the scale. The
// login dialog and the main window lie inside the screen, at the size of
// that scale, as the X server sees them; so too where the user asked Qt for
// a scale of 2 that the screen has no room for.
TEST_F(LobbyTest, ScaledDesktopsGetAScaleAtWhichTheWindowsFit) {
    // clang-format off
    const struct {
        int width, height;
        const char* dpi;
        const char* factor;  // QT_SCALE_FACTOR the lobby finds set
        int scale;  // the rule's
    } desktops[] = {
        {1920, 1080, "144", "", 1},
        {2880, 1620, "192", "", 2},
        {1600, 1000, "96", "2", 1},  // asked for by the user
    };
    // clang-format on
    for (const auto& d : desktops) {
        SCOPED_TRACE(std::to_string(d.width) + "x" + std::to_string(d.height) + " at " + d.dpi + " " + d.factor);
        sandbox.setEnv("QT_SCALE_FACTOR", d.factor);
        kivotest::PrivateDisplay screen;
        ASSERT_TRUE(screen.start(sandbox, true, d.width, d.height)) << screen.error();
        kivotest::DisplayClient display;
        ASSERT_TRUE(display.setResources(std::string("Xft.dpi:\t") + d.dpi + "\n"));
        const auto inside = [&](const kivotest::DisplayClient::Area& a) {
            return a.x >= 0 && a.y >= 0 && a.x + a.width <= d.width && a.y + a.height <= d.height;
        };

        writeSettings("NeedLoginOnStartup=1\r\n");
        kos::Process login = start("--start-by-launcher");
        std::vector<uint32_t> windows;
        ASSERT_TRUE(kivotest::waitUntil([&] { return !(windows = shownWindowsOf(display, login.pid())).empty(); }));
        kivotest::DisplayClient::Area dialog;
        ASSERT_TRUE(display.area(windows.front(), dialog));
        EXPECT_EQ(dialog.width, 782 * d.scale);
        EXPECT_EQ(dialog.height, 583 * d.scale);
        EXPECT_TRUE(inside(dialog)) << dialog.x << "," << dialog.y << " " << dialog.width << "x" << dialog.height;
        EXPECT_TRUE(display.askToClose(windows.front()));
        EXPECT_EQ(exitCodeOf(login), kRefused);

        writeSettings("NeedLoginOnStartup=0\r\n");
        kos::Process lobby = start("--start-by-launcher");
        kos::WindowRef bus;
        ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &bus));
        ASSERT_TRUE(kivotest::waitUntil([&] { return !(windows = shownWindowsOf(display, lobby.pid())).empty(); }));
        kivotest::DisplayClient::Area window;
        ASSERT_TRUE(display.area(windows.front(), window));
        EXPECT_TRUE(inside(window)) << window.x << "," << window.y << " " << window.width << "x" << window.height;
        EXPECT_GE(window.width, 1100 * d.scale);
        EXPECT_TRUE(closeLobby(bus));
        EXPECT_EQ(exitCodeOf(lobby), 0);
    }
}

// The main window's place as the X server and the window manager see it,
// after a start whose login took a while as the game's download stalled,
// and after a start without the login step: the window stands where the
// size rule puts it, centred in the work area, and its size hints name that
// place; the first drag of its tool bar moves it by the drag's travel
// (10,5), and the user menu opens under the avatar, not at the screen's
// corner.
TEST_F(LobbyTest, MainWindowPlaceHoldsAfterADownloadStalledDuringTheLogin) {
    // clang-format off
    const struct {
        int width, height;
        int x, y;  // where the rule puts the window
        bool login;
    } screens[] = {
        {1280, 720, 90, 54, true},
        {1366, 768, 133, 58, false},
    };
    // clang-format on
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(useSilentDownload(platform));
    fs::copy_file(platform.stateDir() + "/site/lobby/linknode.cfg", prog + "linknode.cfg",
                  fs::copy_options::overwrite_existing);
    platform.setFaults(
        "GET /download/Zivoruv_full.zip stall=600000 stall_after=200000\n"
        "POST /sdk/Rv7Hn4W.lg delay=3000\n");
    writeSettings("NeedLoginOnStartup=1\r\n");
    sandbox.setEnv("KIVO_TEST_LOGIN", "kivo01:kivo123");
    for (const auto& s : screens) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        kivotest::PrivateDisplay screen;
        ASSERT_TRUE(screen.start(sandbox, true, s.width, s.height)) << screen.error();
        kivotest::DisplayClient display;
        fs::remove(sandbox.path("events.txt"));
        kos::Process lobby = start("--start-by-launcher --kivo-test-drag-and-menu");
        kos::WindowRef bus;
        ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &bus));
        ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "UserMenu") == 1; })) << events();

        uint32_t window = 0;
        uint32_t menu = 0;
        ASSERT_TRUE(kivotest::waitUntil([&] {
            for (uint32_t w : shownWindowsOf(display, lobby.pid()))
                (display.title(w) == "KivoNetPlatform" ? window : menu) = w;
            return window && menu;
        }));
        kivotest::DisplayClient::Area placed, menuArea;
        ASSERT_TRUE(display.area(window, placed));
        EXPECT_EQ(placed.x, s.x + 10);
        EXPECT_EQ(placed.y, s.y + 5);
        int hintX = 0, hintY = 0;
        EXPECT_TRUE(display.hintedPosition(window, hintX, hintY));
        EXPECT_EQ(hintX, placed.x);
        EXPECT_EQ(hintY, placed.y);
        // The avatar: 30x30, 15 pixels in from the window's corner.
        ASSERT_TRUE(display.area(menu, menuArea));
        EXPECT_GE(menuArea.y, placed.y + 45);
        EXPECT_LE(menuArea.y, placed.y + 60);
        EXPECT_GE(menuArea.centreX(), placed.x + 15);
        EXPECT_LE(menuArea.centreX(), placed.x + 45);

        EXPECT_TRUE(closeLobby(bus));
        EXPECT_EQ(exitCodeOf(lobby), 0);
    }
}

// The day's pushed page "今日推荐" opens over the main window, centred on
// it as the lobby's dialogs are, not at the screen's corner, and Esc
// closes it.
TEST_F(LobbyTest, PushedPageOpensOverTheMainWindowAndClosesOnEsc) {
    useBrowserEngine();  // the pushed page shows once its page has loaded
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(logInAtTheSamplePlatform(platform));
    kivotest::PrivateDisplay screen;
    ASSERT_TRUE(screen.start(sandbox, true, 1366, 768)) << screen.error();
    kivotest::DisplayClient display;
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef bus;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &bus));

    uint32_t window = 0;
    uint32_t push = 0;
    ASSERT_TRUE(kivotest::waitUntil([&] {
        for (uint32_t w : shownWindowsOf(display, lobby.pid())) {
            const std::string title = display.title(w);
            if (title == "KivoNetPlatform")
                window = w;
            else if (title == "今日推荐")
                push = w;
        }
        return window && push;
    })) << log();
    kivotest::DisplayClient::Area main, pushed;
    ASSERT_TRUE(display.area(window, main));
    ASSERT_TRUE(display.area(push, pushed));
    EXPECT_NEAR(pushed.centreX(), main.centreX(), 1) << pushed.x << "," << pushed.y << " over " << main.x << ","
                                                     << main.y << " " << main.width << "x" << main.height;
    EXPECT_NEAR(pushed.centreY(), main.centreY(), 1);

    ASSERT_TRUE(kivotest::waitUntil([&] { return display.hasFocus(push); })) << "the pushed page has no focus";
    ASSERT_TRUE(display.pressKey(0xff1b));  // XK_Escape
    EXPECT_TRUE(kivotest::waitUntil([&] { return !display.viewable(push); })) << "Esc left the pushed page open";
    EXPECT_TRUE(display.viewable(window));

    EXPECT_TRUE(closeLobby(bus));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

// The main game's download starts while the login dialog is up (the game
// is not installed) and finds its disk full (a disk of 2 MB for a package
// of 4 MB). The game page's box waits until the login is done: the player
// typing the password there loses no key to it, and Enter does not close it
// unread. It then names the download folder as it is, without a doubled
// separator.
TEST_F(LobbyTest, DiskFullDuringTheLoginIsToldAfterIt) {
    kivotest::SmallDisk disk(prog + "Download", 2 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    kivotest::SamplePlatform platform;
    // The login is answered after the download has run out of room.
    ASSERT_NO_FATAL_FAILURE(logInLateAtTheSamplePlatform(platform, "POST /sdk/Rv7Hn4W.lg delay=4000\n"));
    fs::copy_file(platform.stateDir() + "/site/lobby/Config/GameInfo.db", prog + "Config/GameInfo.db",
                  fs::copy_options::overwrite_existing);
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Box: 磁盘空间不足") == 1; })) << events();
    const std::vector<std::string> lines = eventLines(events());
    const size_t done = lineOf(lines, "LoginDone 1");
    const size_t box = lineOf(lines, "Box: 磁盘空间不足");
    ASSERT_NE(done, kAbsent) << events();
    EXPECT_LT(done, box) << events();
    EXPECT_EQ(count(log(), "no space in " + prog + "Download/82 "), 1) << log();
    EXPECT_EQ(count(events(), "下载目录：" + prog + "Download/82\n"), 1) << events();
    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

// The main game's package answers 404 while the login dialog is up: its
// download is given up during the login. The main window shows first; then
// one box over it, naming the game whose download failed (the alternative
// client's page, which hears the main game too, adds none).
TEST_F(LobbyTest, ADownloadFailedDuringTheLoginIsToldOnceAfterTheMainWindowShows) {
    kivotest::SamplePlatform platform;
    // The login is answered after the download has been given up.
    ASSERT_NO_FATAL_FAILURE(logInLateAtTheSamplePlatform(platform,
                                                         "GET /download/Zivoruv_full.zip status=404\n"
                                                         "POST /sdk/Rv7Hn4W.lg delay=4000\n"));
    std::string catalogue = kivotest::readFile(platform.stateDir() + "/site/lobby/Config/GameInfo.db");
    catalogue.insert(catalogue.find("</Root>"), kivotest::gameXml("10083", "<Name>Vek英雄 U3D</Name>"));
    kivotest::writeCatalogue(prog, catalogue);
    kivotest::writeFile(prog + "Config/Sequence.txt", "0,82\n1,10083\n");
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Box: ") >= 1; }, 60000)) << events();
    // A second box would follow at once.
    ASSERT_TRUE(kivotest::waitUntil([&] { return lineOf(eventLines(events()), "Shown ") != kAbsent; }, 60000))
        << events();
    EXPECT_FALSE(kivotest::waitUntil([&] { return count(events(), "Box: ") > 1; }, 3000)) << events();
    EXPECT_GE(count(log(), "download given up"), 1) << log();

    const std::vector<std::string> lines = eventLines(events());
    const size_t done = lineOf(lines, "LoginDone 1");
    const size_t shown = lineOf(lines, "Shown ");
    const size_t box = lineOf(lines, "Box: ");
    ASSERT_NE(box, kAbsent) << events();
    EXPECT_LT(done, shown) << events();
    EXPECT_LT(shown, box) << events();
    EXPECT_NE(lines[box].find("Vek英雄"), std::string::npos) << lines[box];
    EXPECT_EQ(lines[box].find("U3D"), std::string::npos) << lines[box];
    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

class OptionTest : public LobbyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OptionTest, OptionsInAnyCaseStartTheLobby) {
    installPlatformLauncher();
    kos::Process lobby = start(GetParam());
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
    EXPECT_FALSE(fs::exists(launcherRecord()));
    EXPECT_EQ(count(log(), "[CheckArgv]return true"), 1);
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest,
                         ::testing::Values("--START-BY-LAUNCHER", "--Switch-User", "--shell-EXECUTE",
                                           "--diriri x --start-by-launcher"),
                         kivotest::PrintedName());

TEST_F(LobbyTest, SecondStartActivatesTheFirstAndEnds) {
    kos::Process first = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(first.pid(), &window));

    kos::Process second = start("--start-by-launcher");
    EXPECT_EQ(exitCodeOf(second), kRefused);
    EXPECT_TRUE(waitForLog("[MainWindow]Activation message 9038."));
    EXPECT_EQ(count(log(), "!CheckSingleInstance()."), 1);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(lobbyWindow().pid, first.pid());  // still the only one

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(first), 0);
}

// A shared install: the program folder is another user's (root's), and the
// player may not write it. The lobby names the folder and says, for Linux,
// that it must be the player's own; it ends without a window.
TEST_F(LobbyTest, AFolderItCannotWriteIsNamedAndTheLobbyEnds) {
    const bool root = ::geteuid() == 0;
    std::string program = prog + "kivolobby";
    std::string commandLine = "--start-by-launcher";
    if (root) {
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs setpriv to run as another user";
        fs::permissions(sandbox.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        commandLine = "--reuid=65534 --regid=65534 --clear-groups -- " + program + " " + commandLine;
        program = "/usr/bin/setpriv";
        // The other user reaches no display of ours.
        sandbox.setEnv("QT_QPA_PLATFORM", "offscreen");
        kivotest::writeFile(sandbox.path("events.txt"), "");
        ::chmod(sandbox.path("events.txt").c_str(), 0666);
    } else {
        fs::permissions(prog, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "yes");
    kos::SpawnResult r = job.spawn(program, commandLine, prog);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(exitCodeOf(r.process), kRefused);
    const std::string folder = prog.substr(0, prog.size() - 1);  // without its '/'
    const std::string text = events();
    EXPECT_EQ(count(text, "Box: 大厅无法写入文件夹：\n" + folder + "\n"), 1) << text;
    EXPECT_EQ(count(text, "大厅的文件夹必须属于运行大厅的用户"), 1) << text;
    if (root) {
        EXPECT_EQ(count(text, "当前用户：nobody"), 1) << text;
    }
    EXPECT_EQ(count(text, "管理员身份"), 0) << text;
    EXPECT_FALSE(lobbyWindow());
    if (!root)
        fs::permissions(prog, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(LobbyTest, RelayKilledFromOutsideIsStartedAgain) {
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));
    const std::vector<int> children = childrenOf(lobby.pid());
    EXPECT_NE(std::find(children.begin(), children.end(), relay.pid), children.end());
    EXPECT_EQ(commandLineOf(relay.pid), prog + "KivoNetRender -runcore ");

    ASSERT_TRUE(kos::killProcess(relay.pid));
    kos::WindowRef again;
    ASSERT_TRUE(kivotest::waitUntil([&] { return (again = relayWindow()) && again.pid != relay.pid; }));
    EXPECT_TRUE(waitForLog("KivoNetRender.exe ended abnormally, code 137"));

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
    EXPECT_FALSE(kos::processExists(again.pid));
}

TEST_F(LobbyTest, LauncherRecordsReachTheGamesThroughTheRelayAndTheMainWindow) {
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));

    // As the game's launcher sends them, to the relay's window.
    LauncherVersionInfo version = kivotest::versionRecord(82, "1.0.3", "1.0.6");
    EXPECT_TRUE(sendRecord(relay, RELAY_CODE_VERSION_INFO, version).ok());
    EXPECT_TRUE(waitForLog("[82][MainWindow]Going to leave WM_COPYDATA_GAME_VERSION."));
    EXPECT_TRUE(waitForLog("[ProcessVersionInfo]Update the game version: ID:82"));

    LauncherUpdateResult update = kivotest::updateRecord(82, 1, "ok", "1.0.6", "1.0.6");
    EXPECT_TRUE(sendRecord(relay, RELAY_CODE_UPDATE_RESULT, update).ok());
    EXPECT_TRUE(waitForLog("[82][MainWindow]Going to leave WM_PLATFORM_UPDATE_GAME."));
    EXPECT_TRUE(waitForLog("[82]ProcessUpdateResult:"));

    // A record of another game reaches the main window and goes no further.
    LauncherVersionInfo other = kivotest::versionRecord(4711, "1", "2");
    EXPECT_TRUE(sendRecord(relay, RELAY_CODE_VERSION_INFO, other).ok());
    EXPECT_TRUE(waitForLog("[4711][MainWindow]Going to leave WM_COPYDATA_GAME_VERSION."));
    EXPECT_EQ(count(log(), "ID:4711"), 0);

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

TEST_F(LobbyTest, ExitClosesTheRelayEndsTheGamesProgramsAndLeavesNoChild) {
    // The launcher and the client of the lobby's game (installed beside the
    // lobby), and programs of the same names in another folder beside it,
    // which are not the lobby's. Those start first: an end of the oldest
    // of a name would take them.
    const std::string gameFolder = sandbox.path("VekHero/");
    const std::string otherFolder = sandbox.path("other/");
    std::vector<kos::Process> foreign, own;
    for (const char* name : {"launcher.exe", "Vek.exe"}) {
        kivotest::installFakeChild(otherFolder, name, {{"SLEEP_MS", "-1"}});
        foreign.push_back(job.spawn(otherFolder + name, "").process);
    }
    for (const char* name : {"launcher.exe", "Vek.exe"}) {
        kivotest::installFakeChild(gameFolder, name, {{"SLEEP_MS", "-1"}});
        own.push_back(job.spawn(gameFolder + name, "").process);
    }

    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relayWindow()); }));
    const std::vector<int> children = childrenOf(lobby.pid());
    ASSERT_FALSE(children.empty());

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
    EXPECT_FALSE(relayWindow());
    for (int child : children)
        EXPECT_FALSE(kos::processExists(child)) << commandLineOf(child);
    for (kos::Process& program : own)
        EXPECT_TRUE(program.wait(5000)) << "a program of the game runs on";
    for (kos::Process& program : foreign)
        EXPECT_TRUE(program.running()) << "a program of another folder was ended";

    const std::string text = log();
    EXPECT_EQ(count(text, "MainWindow:CloseEvent."), 1);
    EXPECT_EQ(count(text, "Kill launcher进程成功."), 1);
    EXPECT_EQ(count(text, "Kill Vek进程成功."), 1);
    EXPECT_LT(text.find("MainWindow:CloseEvent."), text.find("[ExitCoreProgram]"));
    EXPECT_LT(text.find("[ExitCoreProgram]"), text.find("[MAIN]g_Sem.Unlock()."));
}

// Visible top-level X11 windows of the process.
int visibleWindows(int pid) {
    int visible = 0;
    for (uint64_t w : kos::x11TopLevelWindowsOfProcess(pid))
        visible += kos::x11WindowVisible(w) ? 1 : 0;
    return visible;
}

TEST_F(LobbyTest, CloseDuringADownloadWithSilentHostsHidesAtOnceAndEndsInTime) {
    if (!kos::x11DisplayAvailable())
        GTEST_SKIP() << "needs an X11 display to see the window go";
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(useSilentDownload(platform));
    // The analytics service and the usage report take requests and never
    // answer.
    kivotest::SilentService silent;
    ASSERT_GT(silent.port(), 0);
    pointServicesAt(silent.url());
    sandbox.setEnv("KIVO_TEST_DOWNLOAD", "82");

    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    const std::string part = prog + "Download/82/Zivoruv_full.zip.part";
    ASSERT_TRUE(kivotest::waitUntil([&] { return kos::fileSize(part) >= 200000; }, 60000)) << log();
    ASSERT_TRUE(kivotest::waitUntil([&] { return visibleWindows(lobby.pid()) > 0; }));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point closed = Clock::now();
    ASSERT_TRUE(closeLobby(window));
    ASSERT_TRUE(kivotest::waitUntil([&] { return visibleWindows(lobby.pid()) == 0; }, 5000));
    const int slow = kivotest::timeLimitStretch();
    const auto msSinceClose = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count();
    };
    EXPECT_LT(msSinceClose(), 1000 * slow) << "the window stayed after the close";
    ASSERT_TRUE(lobby.wait(10000));
    EXPECT_LT(msSinceClose(), 3000 * slow) << "the lobby took too long to end";
    EXPECT_EQ(lobby.exitCode(), 0);

    // Nothing was lost: the settings were written at the end, and the
    // cancelled download's report was tried and given up.
    const std::string settings = kivotest::readFile(prog + "settings.cfg");
    EXPECT_NE(settings.find("MiniToTray="), std::string::npos) << settings;
    EXPECT_NE(settings.find("InstallPath="), std::string::npos) << settings;
    const std::string text = log();
    EXPECT_EQ(count(text, "DataUp ePointGameDownloadCancel  failed."), 1);
    EXPECT_EQ(count(text, "did not end"), 0);
}

// The user switch and the restart after an update problem both leave a new
// lobby running: it found neither the lock nor the window of the old one,
// so it runs on instead of activating the old one and ending. The main
// game's download hangs on a silent host, so the old lobby takes its time
// to end.
TEST_F(LobbyTest, UserSwitchAndRestartEndWithANewLobbyRunning) {
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(useSilentDownload(platform));
    const struct {
        const char* option;
        const char* event;
        const char* logged;  // what the old lobby logs of the start, if anything
    } cases[] = {{"--kivo-test-switch-user", "SwitchUser", "[SwitchUser]The new lobby started."},
                 {"--kivo-test-restart", "Restart", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove(sandbox.path("events.txt"));
        kos::Process lobby = start(std::string("--start-by-launcher ") + c.option);
        EXPECT_EQ(exitCodeOf(lobby), 0);
        EXPECT_EQ(count(events(), c.event), 1);

        kos::WindowRef next;
        ASSERT_TRUE(waitForLobbyWindow(0, &next));
        EXPECT_NE(next.pid, lobby.pid());
        EXPECT_EQ(commandLineOf(next.pid), prog + "kivolobby --switch-user ");
        if (c.logged) {
            EXPECT_EQ(count(log(), c.logged), 1);
        }
        // The new lobby runs its own relay, and stays.
        EXPECT_TRUE(kivotest::waitUntil([&] {
            kos::WindowRef relay = relayWindow();
            return relay && relay.pid != 0 && kos::processExists(relay.pid);
        }));
        kos::sleepMs(1000);
        EXPECT_TRUE(kos::processExists(next.pid)) << "the new lobby ended";

        EXPECT_TRUE(closeLobby(next));
        EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(next.pid); }));
        EXPECT_TRUE(kivotest::waitUntil([&] { return !relayWindow(); }));
    }
}

// After a crash the helper reports it, closes the relay and asks, in
// Chinese, whether to restart; the lobby it restarts has the start option
// the crashed one had, so it runs on (a lobby without one would start the
// platform launcher and end).
TEST_F(LobbyTest, CrashRunsTheHelperWhichReportsClosesTheRelayAndRestarts) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    pointServicesAt(platform.url(""));
    installPlatformLauncher();
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "yes");

    kos::Process lobby = start("--start-by-launcher --kivo-test-crash");
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));
    EXPECT_EQ(exitCodeOf(lobby), 128 + SIGSEGV);

    // The log says which step of the helper held it up.
    ASSERT_TRUE(waitForLog("[AfterCrash]Restarted.")) << log();
    const std::string text = log();
    EXPECT_EQ(count(text, "[AfterCrash]The lobby (process " + std::to_string(lobby.pid()) + ") crashed."), 1);
    EXPECT_EQ(count(text, "ePointCrash Dataup success."), 1);
    EXPECT_EQ(count(events(), "Box: 程序出现异常，是否重新启动？\nButtons: 确定 取消\n"), 1) << events();
    EXPECT_FALSE(kos::processExists(relay.pid));
    EXPECT_TRUE(kivotest::waitUntil([&] {
        return count(kivotest::readFile(platform.stateDir() + "/analytics.jsonl"), "\"dataType\":\"20\"") == 1;
    }));

    // The new lobby, started as the crashed one was, shows its window and
    // its relay, and stays.
    kos::WindowRef next;
    ASSERT_TRUE(waitForLobbyWindow(0, &next));
    EXPECT_NE(next.pid, lobby.pid());
    EXPECT_EQ(commandLineOf(next.pid), prog + "kivolobby --start-by-launcher ");
    EXPECT_TRUE(kivotest::waitUntil([&] {
        kos::WindowRef r = relayWindow();
        return r && r.pid != relay.pid && kos::processExists(r.pid);
    }));
    EXPECT_TRUE(kivotest::waitUntil([&] { return count(events(), "Shown ") == 2; })) << events();
    EXPECT_TRUE(kos::processExists(next.pid)) << "the new lobby ended";
    EXPECT_EQ(count(log(), "[CheckArgv]return false"), 0);
    EXPECT_FALSE(fs::exists(launcherRecord())) << "the platform launcher was started";
    EXPECT_TRUE(closeLobby(next));
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(next.pid); }));
}

// The crash helper started by hand or by another program of the player's,
// for a lobby that runs, a program that is no lobby or a process that has
// ended, does nothing: no line of a crash, no report, no question, and the
// running lobby keeps its relay.
TEST_F(LobbyTest, TheCrashHelperStartedForNoCrashDoesNothing) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    pointServicesAt(platform.url(""));
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "yes");
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));
    kos::SpawnResult other = job.spawn("/bin/sleep", "600", prog);
    ASSERT_TRUE(other.ok());
    const struct {
        const char* what;
        int pid;
    } cases[] = {{"a running lobby", lobby.pid()},
                 {"another program", other.process.pid()},
                 {"an ended process", kivotest::endedProcessId()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kos::Process helper = start(std::string(kAfterCrash) + " " + std::to_string(c.pid) + " --start-by-launcher");
        EXPECT_EQ(exitCodeOf(helper), kRefused);
    }
    const std::string text = log();
    EXPECT_EQ(count(text, "[AfterCrash]"), 0) << text;
    EXPECT_EQ(count(text, "ePointCrash"), 0) << text;
    EXPECT_EQ(count(events(), "Box: "), 0) << events();
    EXPECT_TRUE(kos::processExists(lobby.pid()));
    EXPECT_TRUE(kos::processExists(relay.pid));
    EXPECT_EQ(relayWindow().pid, relay.pid);
    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
    EXPECT_EQ(count(kivotest::readFile(platform.stateDir() + "/analytics.jsonl"), "\"dataType\":\"20\""), 0);
}

// A lobby that runs by the time the helper would ask (here: one in its
// login step, which holds the single-instance lock) keeps the keyboard: the
// helper offers no restart and shows no box.
TEST_F(LobbyTest, CrashWhileAnotherLobbyRunsOffersNoRestart) {
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "yes");
    kos::InstanceLock other;
    ASSERT_EQ(other.acquire(L"KivoNetPlatform", 0), kos::LockResult::Acquired);
    kos::Process lobby = start("--start-by-launcher --kivo-test-crash");
    EXPECT_EQ(exitCodeOf(lobby), 128 + SIGSEGV);
    ASSERT_TRUE(waitForLog("[AfterCrash]Another lobby runs: no restart offered."));
    EXPECT_EQ(count(events(), "Box: "), 0) << events();
    EXPECT_EQ(count(log(), "[AfterCrash]Restarted."), 0);
}

TEST_F(LobbyTest, CrashLeavesTheDumpAndReportBesideTheLobby) {
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "no");
    kos::Process lobby = start("--start-by-launcher --kivo-test-crash");
    EXPECT_EQ(exitCodeOf(lobby), 128 + SIGSEGV);
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Box: 程序出现异常，是否重新启动？") == 1; }));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prog + "Dump"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(kivolobby_\d{4}(_\d\d){5}\.dmp)"))) << names[0];
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + ".txt");
    const std::string report = kivotest::readFile(prog + "Dump/" + names[1]);
    EXPECT_EQ(
        report.rfind("Version:80\n\nThreadID:" + std::to_string(lobby.pid()) + "\n\nExceptionCode: 0000000B\n", 0), 0u)
        << report;
    EXPECT_NE(report.find("Signal: SIGSEGV (11), code SEGV_MAPERR, address 0000000000000010\n"), std::string::npos);
    EXPECT_NE(report.find(" [kivolobby+0x"), std::string::npos);
    EXPECT_EQ(kivotest::readFile(prog + "Dump/" + names[0])
                  .compare(0, 4,
                           "\x7f"
                           "ELF"),
              0);
}

TEST_F(LobbyTest, CrashWithoutTheDumpWriterStillReportsClosesTheRelayAndAsks) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    pointServicesAt(platform.url(""));
    sandbox.setEnv("KIVO_TEST_BOX_ANSWER", "no");
    fs::remove(prog + "libcrashsnap.so");

    kos::Process lobby = start("--start-by-launcher --kivo-test-crash");
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));
    EXPECT_EQ(exitCodeOf(lobby), 128 + SIGSEGV);
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Box: 程序出现异常，是否重新启动？") == 1; }));
    EXPECT_EQ(count(log(), "ePointCrash Dataup success."), 1);
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(relay.pid); }));
    // The staged folder comes with an empty "Dump"; it stays empty.
    EXPECT_TRUE(!fs::exists(prog + "Dump") || fs::is_empty(prog + "Dump"));
    EXPECT_EQ(count(log(), "[AfterCrash]Restarted."), 0);
}

}  // namespace
}  // namespace lobbytest
