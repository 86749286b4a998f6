#pragma once
// Another client of the display ($DISPLAY), as a test looks at a program's
// windows from outside: what the window manager lists, their titles,
// classes, owners and places, and the close request a title bar's button
// sends. Independent of the code under test (plain xcb).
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
    // The window that has the keyboard (the server's input focus); 0 for
    // none or the root.
    uint32_t inputFocus();
    // _NET_WM_PID; 0 when not set.
    int pidOf(uint32_t window);
    // The place the program asks for in WM_NORMAL_HINTS, when it asks for
    // one (the USPosition or PPosition flag); false when it does not.
    bool hintedPosition(uint32_t window, int& x, int& y);
    // Loads resources on the root window as xrdb does (RESOURCE_MANAGER),
    // e.g. "Xft.dpi:\t144\n", replacing what was there.
    bool setResources(const std::string& text);

private:
    uint32_t atom(const char* name);
    std::vector<uint32_t> cardinals(uint32_t window, const char* name, uint32_t type);
    std::string text(uint32_t window, const char* name);

    xcb_connection_t* m_c = nullptr;
    uint32_t m_root = 0;
};

}  // namespace kivotest
