// Desktop windows: without a desktop every call reports failure and none
// ends the process; on a display of the test's own with a real window
// manager, what the calls ask is done by the time they return, as another
// client sees it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakechild.h"
#include "oslayer/ewmh.h"
#include "oslayer/process.h"
#include "privatedisplay.h"
#include "sandbox.h"

namespace {

class EwmhTest : public kivotest::SandboxTest {};

TEST_F(EwmhTest, NoDisplayNoWindows) {
    for (const char* display : {"", ":987", "nonsense"}) {
        if (*display)
            sandbox.setEnv("DISPLAY", display);
        else
            sandbox.unsetEnv("DISPLAY");
        EXPECT_FALSE(kos::x11DisplayAvailable()) << display;
        EXPECT_FALSE(kos::activateX11Window(0x1234)) << display;
        EXPECT_TRUE(kos::x11WindowsOfProcess(kos::currentProcessId()).empty()) << display;
        EXPECT_TRUE(kos::x11TopLevelWindowsOfProcess(kos::currentProcessId()).empty()) << display;
        EXPECT_FALSE(kos::activateWindowOfProcess(kos::currentProcessId())) << display;
        EXPECT_FALSE(kos::x11WindowVisible(0x1234)) << display;
        EXPECT_FALSE(kos::hideX11Window(0x1234)) << display;
        EXPECT_FALSE(kos::showX11Window(0x1234)) << display;
        EXPECT_EQ("", kos::x11WindowTitle(0x1234)) << display;
        int width = -1, height = -1;
        EXPECT_FALSE(kos::x11ScreenSize(width, height)) << display;
        EXPECT_EQ(0, width);
        EXPECT_EQ(0, height);
        kos::X11Rect area;
        EXPECT_FALSE(kos::x11WindowGeometry(0x1234, area)) << display;
        EXPECT_FALSE(kos::x11CompositorRunning()) << display;
        EXPECT_FALSE(kos::embedX11Window(0x1234, kos::currentProcessId(), 0x4321, 10, 10)) << display;
        EXPECT_FALSE(kos::resizeX11Window(0x1234, kos::currentProcessId(), 10, 10)) << display;
        EXPECT_FALSE(kos::releaseX11Window(0x1234, kos::currentProcessId())) << display;
    }
}

// Another client of the display: it owns the test's windows and looks at
// them from outside the layer's own connections.
class Client {
public:
    Client() : m_c(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_c))
            return;
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    }
    ~Client() { xcb_disconnect(m_c); }

    bool ok() const { return m_screen != nullptr; }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    // How a window is made.
    struct Kind {
        bool overrideRedirect = false;  // it bypasses the window manager
        bool pid = true;                // it carries _NET_WM_PID
        uint32_t transientFor = 0;      // a dialog of that window
    };

    // A top-level window of this process, mapped, with its title and pid.
    uint32_t openWindow(const std::string& title, int x, int y) { return openWindow(title, x, y, Kind()); }
    uint32_t openWindow(const std::string& title, int x, int y, const Kind& kind) {
        const uint32_t w = xcb_generate_id(m_c);
        const uint32_t values[] = {m_screen->white_pixel, kind.overrideRedirect ? 1u : 0u};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_screen->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), 320, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        const uint32_t pid = static_cast<uint32_t>(kos::currentProcessId());
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.data());
        if (kind.pid)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (kind.transientFor)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                                &kind.transientFor);
        // The place is the program's own: the window manager keeps it.
        uint32_t hints[18] = {};
        hints[0] = 4;  // PPosition
        hints[1] = static_cast<uint32_t>(x);
        hints[2] = static_cast<uint32_t>(y);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        xcb_map_window(m_c, w);
        xcb_flush(m_c);
        return w;
    }

    int mapState(uint32_t w) {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const int state = r ? r->map_state : -1;
        std::free(r);
        return state;
    }
    bool viewable(uint32_t w) { return mapState(w) == XCB_MAP_STATE_VIEWABLE; }

    bool origin(uint32_t w, int& x, int& y) {
        xcb_translate_coordinates_reply_t* r =
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_screen->root, 0, 0), nullptr);
        if (r) {
            x = r->dst_x;
            y = r->dst_y;
        }
        std::free(r);
        return r != nullptr;
    }

    uint32_t focus() {
        xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
        const uint32_t w = r ? r->focus : 0;
        std::free(r);
        return w;
    }

    // What a program asks to minimise its window (ICCCM WM_CHANGE_STATE).
    void minimise(uint32_t w) {
        xcb_client_message_event_t e;
        std::memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom("WM_CHANGE_STATE");
        e.data.data32[0] = 3;  // IconicState
        xcb_send_event(m_c, 0, m_screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_aux_sync();
    }

    uint32_t activeWindow() {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, m_screen->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
        uint32_t w = 0;
        if (r && xcb_get_property_value_length(r) == 4)
            std::memcpy(&w, xcb_get_property_value(r), 4);
        std::free(r);
        return w;
    }

    void map(uint32_t w) {
        xcb_map_window(m_c, w);
        xcb_aux_sync();
    }

    void destroy(uint32_t w) {
        xcb_destroy_window(m_c, w);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t* m_c;
    xcb_screen_t* m_screen = nullptr;
};

class ManagedWindowTest : public kivotest::SandboxTest {
protected:
    void SetUp() override { ASSERT_TRUE(display.start(sandbox)) << display.error(); }

    // A window of this process, managed by the window manager.
    uint32_t managedWindow(Client& client, const std::string& title, int x = 200, int y = 150) {
        const uint32_t w = client.openWindow(title, x, y);
        EXPECT_TRUE(kivotest::waitUntil([&] {
            for (uint64_t found : kos::x11WindowsOfProcess(kos::currentProcessId()))
                if (found == w)
                    return client.viewable(w);
            return false;
        })) << "the window manager did not take the window in";
        return w;
    }

    kivotest::PrivateDisplay display;
};

TEST_F(ManagedWindowTest, HiddenAndShownAsAnotherClientSeesIt) {
    Client client;
    ASSERT_TRUE(client.ok());
    const uint32_t w = managedWindow(client, "game");
    int x0 = 0, y0 = 0;
    ASSERT_TRUE(client.origin(w, x0, y0));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(kos::hideX11Window(w)) << round;
        EXPECT_NE(XCB_MAP_STATE_VIEWABLE, client.mapState(w)) << "round " << round;
        EXPECT_FALSE(kos::x11WindowVisible(w)) << round;
        ASSERT_TRUE(kos::showX11Window(w)) << round;
        EXPECT_TRUE(client.viewable(w)) << "round " << round;
        EXPECT_TRUE(kos::x11WindowVisible(w)) << round;
    }
    // Where it stood before.
    int x = 0, y = 0;
    ASSERT_TRUE(client.origin(w, x, y));
    EXPECT_EQ(x0, x);
    EXPECT_EQ(y0, y);
}

TEST_F(ManagedWindowTest, EachThreadSpeaksOnItsOwnConnection) {
    Client client;
    ASSERT_TRUE(client.ok());
    const uint32_t w = managedWindow(client, "game");
    bool hiddenThere = false;
    std::thread([&] { hiddenThere = kos::hideX11Window(w); }).join();
    EXPECT_TRUE(hiddenThere);
    EXPECT_FALSE(client.viewable(w));
    EXPECT_TRUE(kos::showX11Window(w));
    EXPECT_TRUE(client.viewable(w));
    // A thread that ended took its connection with it; the next one works.
    bool shownAgain = false;
    std::thread([&] { shownAgain = kos::hideX11Window(w) && kos::showX11Window(w); }).join();
    EXPECT_TRUE(shownAgain);
    EXPECT_TRUE(client.viewable(w));
}

TEST_F(ManagedWindowTest, FoundByProcessActivatedAndMeasured) {
    Client client;
    ASSERT_TRUE(client.ok());
    const uint32_t first = managedWindow(client, "first", 100, 100);
    const uint32_t second = managedWindow(client, "second", 500, 300);
    const auto mine = kos::x11WindowsOfProcess(kos::currentProcessId());
    ASSERT_EQ(2u, mine.size());
    EXPECT_EQ(first, mine[0]);
    EXPECT_EQ(second, mine[1]);
    EXPECT_EQ("second", kos::x11WindowTitle(second));
    EXPECT_TRUE(kos::x11WindowsOfProcess(kos::currentProcessId() + 100000).empty());

    ASSERT_TRUE(kos::activateX11Window(first));
    EXPECT_TRUE(kivotest::waitUntil([&] { return client.activeWindow() == first; }));
    ASSERT_TRUE(kos::activateWindowOfProcess(kos::currentProcessId()));
    EXPECT_TRUE(kivotest::waitUntil([&] { return client.activeWindow() == first; }));

    kos::X11Rect area;
    ASSERT_TRUE(kos::x11WindowGeometry(second, area));
    int x = 0, y = 0;
    ASSERT_TRUE(client.origin(second, x, y));
    EXPECT_EQ(x, area.x);
    EXPECT_EQ(y, area.y);
    EXPECT_EQ(320, area.width);
    EXPECT_EQ(200, area.height);

    // A window that went away is a failure, not the end of the process.
    client.destroy(second);
    EXPECT_FALSE(kos::x11WindowGeometry(second, area));
    EXPECT_FALSE(kos::hideX11Window(second));
    EXPECT_FALSE(kos::showX11Window(second));
    EXPECT_FALSE(kos::activateX11Window(second));
    EXPECT_TRUE(kos::x11WindowVisible(first));
}

// A compositor is known by its claim on the screen's selection, asked anew
// each time: one that starts or ends while the program runs is seen, from
// every thread.
TEST_F(ManagedWindowTest, CompositorKnownByItsSelection) {
    EXPECT_FALSE(kos::x11CompositorRunning()) << "openbox composites nothing";
    kivotest::CompositorClaim claim;
    ASSERT_TRUE(claim.held());
    EXPECT_TRUE(kos::x11CompositorRunning());
    bool seenThere = false;
    std::thread([&] { seenThere = kos::x11CompositorRunning(); }).join();
    EXPECT_TRUE(seenThere);
    claim.release();
    EXPECT_FALSE(kos::x11CompositorRunning());
}

// The game's window is found however it was made: inside the window
// manager's frame or bypassing it, with or without _NET_WM_PID (then the X
// server says which process made it), on a desktop with or without a
// window manager. Its dialogs are the process's windows too, but not its
// main windows.
TEST_F(EwmhTest, WindowsFoundHoweverTheyWereMade) {
    struct Case {
        const char* name;
        bool windowManager;
        bool overrideRedirect;
        bool pid;
    };
    // clang-format off
    const Case cases[] = {
        {"managed",                              true,  false, true},
        {"override-redirect",                    true,  true,  true},
        {"override-redirect without a pid",      true,  true,  false},
        {"no window manager",                    false, false, true},
        {"no window manager, without a pid",     false, false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivotest::PrivateDisplay display;
        ASSERT_TRUE(display.start(sandbox, c.windowManager)) << display.error();
        Client client;
        ASSERT_TRUE(client.ok());
        Client::Kind kind;
        kind.overrideRedirect = c.overrideRedirect;
        kind.pid = c.pid;
        const uint32_t game = client.openWindow("game", 300, 200, kind);
        Client::Kind dialogKind = kind;
        dialogKind.transientFor = game;
        const uint32_t dialog = client.openWindow("dialog", 400, 300, dialogKind);
        ASSERT_TRUE(kivotest::waitUntil([&] { return client.viewable(game) && client.viewable(dialog); }));
        const int self = kos::currentProcessId();
        EXPECT_TRUE(kivotest::waitUntil([&] {
            return kos::x11WindowsOfProcess(self) == std::vector<uint64_t>{game, dialog};
        })) << kos::x11WindowsOfProcess(self).size();
        EXPECT_EQ(kos::x11MainWindowsOfProcess(self), std::vector<uint64_t>{game});
        EXPECT_TRUE(kos::x11WindowsOfProcess(self + 100000).empty());
        EXPECT_EQ(kos::x11WindowBypassesManager(game), c.overrideRedirect);
        EXPECT_EQ(kos::x11WindowManagerRunning(), c.windowManager);
        const kos::X11WindowSearch facts = kos::x11WindowSearch();
        EXPECT_EQ(facts.windowManager, c.windowManager);
        EXPECT_GE(facts.topLevelWindows, 2u);
        EXPECT_EQ(facts.managedWindows, c.windowManager && !c.overrideRedirect ? 2u : 0u);
        // Hidden it is no top-level window; shown again, it is.
        ASSERT_TRUE(kos::hideX11Window(game));
        EXPECT_TRUE(kivotest::waitUntil([&] { return kos::x11MainWindowsOfProcess(self).empty(); }));
        ASSERT_TRUE(kos::showX11Window(game));
        EXPECT_TRUE(client.viewable(game));
        // A window manager takes the window back into its list a moment
        // after it shows.
        EXPECT_TRUE(kivotest::waitUntil([&] {
            return kos::x11MainWindowsOfProcess(self) == std::vector<uint64_t>{game};
        })) << kos::x11MainWindowsOfProcess(self).size();
        display.stop();
    }
}

// Another program's window held inside one of ours, only while it is that
// program's: asked in another process's name, or once it has gone, nothing
// is done to it.
TEST_F(EwmhTest, AWindowIsHeldOnlyAsItsProgramsWindow) {
    kivotest::PrivateDisplay display;
    ASSERT_TRUE(display.start(sandbox, false)) << display.error();
    Client client;
    ASSERT_TRUE(client.ok());
    const uint32_t holder = client.openWindow("holder", 300, 200);
    const uint32_t held = client.openWindow("held", 100, 100);
    ASSERT_TRUE(kivotest::waitUntil([&] { return client.viewable(holder) && client.viewable(held); }));
    const int self = kos::currentProcessId();
    const int other = self + 100000;
    auto at = [&](uint32_t w) {
        int x = -1, y = -1;
        client.origin(w, x, y);
        return std::make_pair(x, y);
    };
    auto size = [](uint32_t w) {
        kos::X11Rect area;
        kos::x11WindowGeometry(w, area);
        return std::make_pair(area.width, area.height);
    };

    EXPECT_FALSE(kos::embedX11Window(held, other, holder, 200, 100));
    EXPECT_EQ(at(held), std::make_pair(100, 100));
    ASSERT_TRUE(kos::embedX11Window(held, self, holder, 200, 100));
    EXPECT_EQ(at(held), at(holder));
    EXPECT_EQ(size(held), std::make_pair(200, 100));
    EXPECT_TRUE(client.viewable(held));
    EXPECT_EQ(kos::x11WindowsOfProcess(self), std::vector<uint64_t>{holder});

    EXPECT_FALSE(kos::resizeX11Window(held, other, 50, 50));
    EXPECT_EQ(size(held), std::make_pair(200, 100));
    ASSERT_TRUE(kos::resizeX11Window(held, self, 150, 80));
    EXPECT_EQ(size(held), std::make_pair(150, 80));

    EXPECT_FALSE(kos::focusX11Window(held, other));
    EXPECT_NE(client.focus(), held);
    ASSERT_TRUE(kos::focusX11Window(held, self));
    EXPECT_EQ(client.focus(), held);

    EXPECT_FALSE(kos::releaseX11Window(held, other));
    EXPECT_EQ(kos::x11WindowsOfProcess(self), std::vector<uint64_t>{holder});
    ASSERT_TRUE(kos::releaseX11Window(held, self));
    EXPECT_EQ(at(held), at(holder));
    EXPECT_TRUE(client.viewable(held));
    EXPECT_EQ(kos::x11WindowsOfProcess(self), (std::vector<uint64_t>{holder, held}));

    client.destroy(held);
    EXPECT_FALSE(kos::embedX11Window(held, self, holder, 200, 100));
    EXPECT_FALSE(kos::resizeX11Window(held, self, 150, 80));
    EXPECT_FALSE(kos::focusX11Window(held, self));
    EXPECT_FALSE(kos::releaseX11Window(held, self));
}

// Where no window manager gives the keyboard to a window (one that
// bypasses it, a desktop without one), activating it gives it the keyboard.
TEST_F(EwmhTest, ActivatingGivesTheKeyboardWhereNoWindowManagerDoes) {
    for (const bool windowManager : {true, false}) {
        SCOPED_TRACE(windowManager ? "override-redirect under a window manager" : "no window manager");
        kivotest::PrivateDisplay display;
        ASSERT_TRUE(display.start(sandbox, windowManager)) << display.error();
        Client client;
        ASSERT_TRUE(client.ok());
        Client::Kind kind;
        kind.overrideRedirect = windowManager;
        const uint32_t first = client.openWindow("first", 100, 100, kind);
        const uint32_t second = client.openWindow("second", 500, 300, kind);
        ASSERT_TRUE(kivotest::waitUntil([&] { return client.viewable(first) && client.viewable(second); }));
        ASSERT_TRUE(kos::activateX11Window(first));
        EXPECT_EQ(client.focus(), first);
        ASSERT_TRUE(kos::activateX11Window(second));
        EXPECT_EQ(client.focus(), second);
        display.stop();
    }
}

// A window the window manager minimised is known as such; hiding and
// showing it brings it back as a normal window.
TEST_F(ManagedWindowTest, AMinimisedWindowIsKnownAndComesBackShown) {
    Client client;
    ASSERT_TRUE(client.ok());
    const uint32_t w = managedWindow(client, "game");
    EXPECT_FALSE(kos::x11WindowMinimised(w));
    client.minimise(w);
    ASSERT_TRUE(kivotest::waitUntil([&] { return kos::x11WindowMinimised(w); }));
    EXPECT_FALSE(kos::x11WindowVisible(w));
    ASSERT_TRUE(kos::hideX11Window(w));
    ASSERT_TRUE(kos::showX11Window(w));
    EXPECT_TRUE(client.viewable(w));
    EXPECT_FALSE(kos::x11WindowMinimised(w));
}

// Where a hidden window stood is known until it is shown again, whoever
// shows it.
TEST_F(ManagedWindowTest, WhereTheHiddenWindowStood) {
    Client client;
    ASSERT_TRUE(client.ok());
    const uint32_t first = managedWindow(client, "first", 100, 120);
    const uint32_t second = managedWindow(client, "second", 700, 500);
    int firstX = 0, firstY = 0, secondX = 0, secondY = 0;
    ASSERT_TRUE(client.origin(first, firstX, firstY));
    ASSERT_TRUE(client.origin(second, secondX, secondY));
    kos::X11Rect place;
    EXPECT_EQ(kos::x11LastHiddenWindow(place), 0u);
    ASSERT_TRUE(kos::hideX11Window(first));
    ASSERT_TRUE(kos::hideX11Window(second));
    ASSERT_EQ(kos::x11LastHiddenWindow(place), second);
    EXPECT_EQ(place.x, secondX);
    EXPECT_EQ(place.y, secondY);
    EXPECT_EQ(place.width, 320);
    EXPECT_EQ(place.height, 200);
    ASSERT_TRUE(kos::showX11Window(second));
    ASSERT_EQ(kos::x11LastHiddenWindow(place), first);
    EXPECT_EQ(place.x, firstX);
    EXPECT_EQ(place.y, firstY);
    // Its program mapped it again itself.
    client.map(first);
    ASSERT_TRUE(kivotest::waitUntil([&] { return client.viewable(first); }));
    EXPECT_EQ(kos::x11LastHiddenWindow(place), 0u);
}

// The monitors as the server lists them: two side by side, the right one
// without an output (RandR 1.5), which the server's XINERAMA answer names.
TEST_F(EwmhTest, MonitorsAsTheServerListsThem) {
    kivotest::PrivateDisplay display;
    ASSERT_TRUE(display.startSideBySide(sandbox, false)) << display.error();
    std::vector<kos::X11Rect> monitors = kos::x11Monitors();
    std::sort(monitors.begin(), monitors.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].x, 0);
    EXPECT_EQ(monitors[1].x, 1920);
    for (const kos::X11Rect& m : monitors) {
        EXPECT_EQ(m.y, 0);
        EXPECT_EQ(m.width, 1920);
        EXPECT_EQ(m.height, 1080);
    }
}

}  // namespace
