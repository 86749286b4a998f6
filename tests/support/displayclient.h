#pragma once
// Another client of the display ($DISPLAY), as a test looks at a program's
// windows from outside: what the window manager lists, their titles,
// classes, owners, places and stacking, where the keyboard is, the close
// request a title bar's button sends, and the player's clicks and keys
// (through the server's XTEST extension). Independent of the code under
// test (plain xcb; the extensions' requests are written out by hand).
#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace kivotest {

class DisplayClient {
public:
    DisplayClient();
    ~DisplayClient();
    DisplayClient(const DisplayClient&) = delete;
    DisplayClient& operator=(const DisplayClient&) = delete;

    bool connected() const { return m_c != nullptr; }

    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
        int centreX() const { return x + width / 2; }
        int centreY() const { return y + height / 2; }
    };

    // The window manager's list of managed windows (_NET_CLIENT_LIST).
    std::vector<uint32_t> managedWindows();
    // The first managed window with this title (WM_NAME or _NET_WM_NAME); 0
    // when none.
    uint32_t managedWindowTitled(const std::string& title);
    std::string title(uint32_t window);
    // The instance and class names of WM_CLASS joined by a blank.
    std::string windowClass(uint32_t window);
    // WM_TRANSIENT_FOR; 0 when not set.
    uint32_t transientFor(uint32_t window);
    // Mapped and viewable.
    bool viewable(uint32_t window);
    // The window's own area in screen coordinates; false when it has gone.
    bool area(uint32_t window, Area& out);
    // What the close button of the window's title bar asks of the program
    // (WM_DELETE_WINDOW).
    bool askToClose(uint32_t window);
    // Tells the window's program that its window stands at x, y with width
    // and height, as a window manager does after it moved the window (a
    // synthetic ConfigureNotify to those who watch its structure). False
    // once the window has gone.
    bool announceMove(uint32_t window, int x, int y, int width, int height);
    // The window that has the keyboard (the server's input focus); 0 for
    // none or the root.
    uint32_t inputFocus();
    // Gives the keyboard to the window manager's own window
    // (_NET_SUPPORTING_WM_CHECK), as a window manager does when the window
    // that had it went and it has no window of its own to give it to.
    // False without a window manager.
    bool focusWindowManager();
    // _NET_WM_PID; 0 when not set.
    int pidOf(uint32_t window);
    // The place the program asks for in WM_NORMAL_HINTS, when it asks for
    // one (the USPosition or PPosition flag); false when it does not.
    bool hintedPosition(uint32_t window, int& x, int& y);
    // Loads resources on the root window as xrdb does (RESOURCE_MANAGER),
    // e.g. "Xft.dpi:\t144\n", replacing what was there.
    bool setResources(const std::string& text);
    // While the server is held, it serves this client alone: every other
    // client's requests (a new client's first among them) wait until it is
    // let go (or this client ends). True once the server has done it.
    bool holdServer(bool hold);

    // Every top-level window: the window the manager took in inside each
    // of its frames (it carries WM_STATE), else the root's child itself;
    // bottom of the stack first.
    std::vector<uint32_t> topLevelWindows();
    // The visible top-level windows whose WM_CLASS holds part.
    std::vector<uint32_t> visibleWindowsOfClass(const std::string& part);
    // a stands above b: what holds a among the root's children (its frame,
    // or a itself) is higher in the stack than what holds b.
    bool above(uint32_t a, uint32_t b);
    // The keyboard is in the window or one of its children.
    bool hasFocus(uint32_t window);
    bool overrideRedirect(uint32_t window);
    // The window manager keeps the window minimised (WM_STATE IconicState).
    bool minimised(uint32_t window);
    // Asks the window manager to minimise the window, as its program (or
    // the player) does (ICCCM WM_CHANGE_STATE).
    bool minimise(uint32_t window);

    // The player's hand: moves the pointer to (x, y) of the screen and
    // clicks the left button there; presses and releases the key that
    // gives the keysym. False when the server has no XTEST.
    bool click(int x, int y);
    bool pressKey(uint32_t keysym);

    // The monitors as the server lists them (XINERAMA).
    std::vector<Area> monitors();
    // Makes a screen of at least 2 x width by height two monitors side by
    // side: the screen's one output shows the left one (its CRTC set to a
    // mode of that size at 0,0), a monitor without an output stands to its
    // right (RandR 1.5). False when the server refuses.
    bool splitIntoTwoMonitors(int width, int height);

private:
    // A client message of format 32 about window, sent to `to`.
    bool clientMessage(uint32_t to, uint32_t eventMask, uint32_t window, const char* type, uint32_t first,
                       uint32_t second);
    uint32_t atom(const char* name);
    // The root's child that holds the window; 0 when it has gone.
    uint32_t rootChildHolding(uint32_t window);
    std::vector<uint32_t> children(uint32_t window);
    bool fakeInput(uint8_t type, uint8_t detail, int x, int y);
    std::vector<uint32_t> cardinals(uint32_t window, const char* name, uint32_t type);
    std::string text(uint32_t window, const char* name);

    xcb_connection_t* m_c = nullptr;
    uint32_t m_root = 0;
};

}  // namespace kivotest
