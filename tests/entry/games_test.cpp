// The lobby program with its game pages: a catalogue with a second game
// whose page listens to the main game, and what the program writes to its
// standard streams during a run with a login and a game page.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fakechild.h"
#include "gamefixtures.h"
#include "lobbyfixture.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "sampleplatform.h"

namespace fs = std::filesystem;

namespace lobbytest {
namespace {

// The main game and its alternative client, both installed beside the
// lobby in one folder and both with a server choice, the alternative
// client's page second in the library.
void installBothGames(const std::string& prog, const std::string& gameFolder) {
    const std::string client = kivotest::uniqueProgramName("Vek.exe");
    const std::string launcher = kivotest::uniqueProgramName("launcher.exe");
    const std::string shared =
        "<IsOnline>1</IsOnline><RegKey>VekHero</RegKey><InstallDir>VekHero</InstallDir><ClientExeName>" + client +
        "</ClientExeName><ServerList>config/serverlist.ini</ServerList>"
        "<SupportServerSelect>1</SupportServerSelect><NeedCheckUpdate>0</NeedCheckUpdate>";
    kivotest::writeCatalogue(
        prog, kivotest::catalogueXml({kivotest::gameXml("82", "<Name>Vek英雄</Name><LauncherExeName>" + launcher +
                                                                  "</LauncherExeName>" + shared),
                                      kivotest::gameXml("10083", "<Name>Vek英雄 U3D</Name>" + shared)}));
    kivotest::writeFile(prog + "Config/Sequence.txt", "0,82\n1,10083\n");
    kivotest::installFakeChild(gameFolder, client, {{"ROLE", "client"}});
    kivotest::installFakeChild(gameFolder, launcher, {{"ROLE", "launcher"}, {"VERSION_REPORT", "0"}});
    fs::create_directories(gameFolder + "config");
    kivotest::writeFile(gameFolder + "config/serverlist.ini",
                        "node 1 0 north s1 t1 {6A0F1C2E-0001-4B6E-9C2A-000000000001} 127.0.0.1\n"
                        "node 2 0 south s2 t2 {6A0F1C2E-0002-4B6E-9C2A-000000000002} 127.0.0.1\n");
}

template <typename Record>
kos::SendResult sendRecord(const kos::WindowRef& relay, uint32_t code, const Record& record) {
    return kos::sendMessage(
        relay, kos::copyDataMessage(code, std::string(reinterpret_cast<const char*>(&record), sizeof record)));
}

// The launcher's update result for the main game reaches the main game on
// the GUI thread; the alternative client's page hears it too and reads its
// own game's server list. The lobby goes on running, with the lock-order
// check of the test build on.
TEST_F(LobbyTest, UpdateResultOfTheMainGameReachesTheAlternativeClientsPage) {
    installBothGames(prog, sandbox.path("VekHero/"));
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));
    // Both pages are there and have heard their status checks.
    ASSERT_TRUE(waitForLog("[Handle_Result][82]type:0"));
    ASSERT_TRUE(waitForLog("[Handle_Result][10083]type:0"));

    const LauncherUpdateResult update = kivotest::updateRecord(82, 1, "done", "1.0.6", "1.0.6");
    EXPECT_TRUE(sendRecord(relay, RELAY_CODE_UPDATE_RESULT, update).ok());
    EXPECT_TRUE(waitForLog("[Handle_Result][82]type:3 code:0 info:done"));
    EXPECT_TRUE(waitForLog("[Handle_Result][10083]type:3 code:0 info:done"));
    EXPECT_TRUE(lobbyWindow(lobby.pid())) << log();

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

// The viewable top-level X window with this title (WM_NAME); 0 when none.
// Without a window manager the top-level windows are the root's children.
uint32_t viewableWindowTitled(xcb_connection_t* c, xcb_window_t root, const std::string& title) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return 0;
    uint32_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (name && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            std::string(static_cast<const char*>(xcb_get_property_value(name)),
                        static_cast<size_t>(xcb_get_property_value_length(name))) == title)
            found = children[i];
        std::free(name);
        std::free(attributes);
    }
    std::free(tree);
    return found;
}

// Sends a key press and its release to the viewable window with the title,
// as the keyboard does for the window that has the focus.
bool pressKey(const std::string& title, uint8_t keycode) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t window = viewableWindowTitled(c, screen->root, title);
    if (!window) {
        xcb_disconnect(c);
        return false;
    }
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t e{};
        e.response_type = type;
        e.detail = keycode;
        e.time = XCB_CURRENT_TIME;
        e.root = screen->root;
        e.event = window;
        e.child = XCB_NONE;
        e.same_screen = 1;
        xcb_send_event(c, 0, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&e));
    }
    xcb_flush(c);
    xcb_disconnect(c);
    return true;
}

// A run with the login, the main window and its game page (with its web
// page): the lobby's debug lines go to its log, and neither its standard
// output nor its standard error (where Qt writes them by default) carries
// them.
TEST_F(LobbyTest, DebugLinesGoToTheLogNotToTheTerminal) {
    useBrowserEngine();
    kivotest::SamplePlatform platform;
    ASSERT_NO_FATAL_FAILURE(logInAtTheSamplePlatform(platform));
    const std::string out = sandbox.path("stdout.txt"), err = sandbox.path("stderr.txt");
    kos::SpawnResult r = job.spawn(
        "/bin/sh", "-c \"exec '" + prog + "kivolobby' --start-by-launcher >'" + out + "' 2>'" + err + "'\"", prog);
    ASSERT_TRUE(r.ok()) << r.error;
    kos::Process lobby = std::move(r.process);
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Login: kivo01") == 1; }));
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), "Shown ") > 0; }, 60000)) << log();
    ASSERT_TRUE(kivotest::waitUntil([&] { return count(events(), " web view made") == 2; }, 60000));
    // The version the lobby prints once its first window is up, and the
    // size of the game page's web view.
    EXPECT_TRUE(waitForLog("[QtDebug]\"", 1, 60000)) << log();
    EXPECT_TRUE(waitForLog("[QtDebug]ss: ", 1, 60000)) << log();

    // A key on the main window.
    // "2" on the usual keyboard map, again until the window takes it (its
    // web page may hold the keys while it loads).
    int presses = 0;
    EXPECT_TRUE(kivotest::waitUntil(
        [&] {
            if (count(log(), "[QtDebug]bPressCtrl::") > 0)
                return true;
            if (pressKey("KivoNetPlatform", 11))
                ++presses;
            return false;
        },
        30000))
        << presses << " presses\n"
        << log();

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
    const std::string printed = kivotest::readFile(out);
    for (const char* line : {"ss:", "bPressCtrl", "\"", "InitWidget"})
        EXPECT_EQ(printed.find(line), std::string::npos) << line << " in:\n" << printed;
    EXPECT_EQ(printed, "");
    // Nor on standard error.
    const std::string errors = kivotest::readFile(err);
    for (const char* line : {"ss:", "bPressCtrl"})
        EXPECT_EQ(errors.find(line), std::string::npos) << line << " in:\n" << errors;
}

}  // namespace
}  // namespace lobbytest
