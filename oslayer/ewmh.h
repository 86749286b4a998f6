#pragma once
// Windows of the X11 desktop, through the window manager's EWMH protocol:
// finding a program's top-level windows (by _NET_WM_PID, and by the X
// server's own record of which process made them), bringing one to the
// front with _NET_ACTIVE_WINDOW, hiding and showing it, and where it stands.
// Without an X11 display every call does nothing and reports false. The X
// client library (xcb) is loaded when first needed, so programs without a
// display never need it; so is its X Resource library (xcb-res), without
// which windows are found by _NET_WM_PID alone.
//
// Each thread speaks to the display through a connection of its own, kept
// for the thread's life. Every request that changes a window is confirmed by
// the server before the call returns, and the change is then in place for
// every other client: a hidden window is unmapped, a shown one viewable
// (once the window manager has mapped it, when one runs), a raised one on
// top. A window that went away meanwhile is a failure, never the end of the
// process.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kos {

// An X11 display ($DISPLAY) answers.
bool x11DisplayAvailable();

// Asks the window manager to show, raise and focus the top-level window,
// speaking as a pager so that focus-stealing prevention lets it through;
// also maps and raises it directly for desktops without a window manager.
// False when there is no display or the window has gone.
bool activateX11Window(uint64_t window);

// A window is a process's when its _NET_WM_PID names it, or when the X
// server says that the process made it (X Resource extension 1.2,
// QueryClientIds: local clients only), for programs that do not set
// _NET_WM_PID.

// The managed top-level windows (_NET_CLIENT_LIST, oldest first) of the
// process.
std::vector<uint64_t> x11WindowsOfProcess(int pid);

// The top-level windows of the process: the managed list when a window
// manager keeps one, else the root window's children (a desktop without a
// window manager), oldest first.
std::vector<uint64_t> x11TopLevelWindowsOfProcess(int pid);

// What a search of a process's windows can look at, for a log line.
struct X11WindowSearch {
    bool display = false;          // a display answers
    bool managedList = false;      // the window manager lists its windows
    size_t managedWindows = 0;     // how many
    bool clientProcesses = false;  // the server tells which process made a window
};
X11WindowSearch x11WindowSearch();

// activateX11Window on the first window of the process; false when it has
// none.
bool activateWindowOfProcess(int pid);

// ---- Hiding and showing a program's window (the SDK's game window) ----

// The window is mapped and viewable. False for a withdrawn or iconified
// window, a window that has gone, and without a display.
bool x11WindowVisible(uint64_t window);
// Takes the window off the screen (unmapped, so the window manager
// withdraws it) without changing its size. Returns once the server has
// unmapped it; false when the window has gone.
bool hideX11Window(uint64_t window);
// Maps the window again where it stood when it was hidden, without raising
// or focusing it. Returns once it is viewable; false when the window has
// gone or nobody mapped it within a few seconds.
bool showX11Window(uint64_t window);
// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME; "" when none.
std::string x11WindowTitle(uint64_t window);
// Size of the display's default screen in pixels; false without a display.
bool x11ScreenSize(int& width, int& height);

// A compositing manager runs on the display's default screen: the
// _NET_WM_CM_S<screen> selection has an owner. Only then are the see-through
// parts of a window (per-pixel alpha, window opacity) drawn as such; without
// one the server shows a window's transparent pixels as black and ignores
// its opacity. Asked of the server at each call, so a compositor started or
// ended meanwhile is seen. False without a display.
bool x11CompositorRunning();

// The window's own area (inside the window manager's frame) in screen
// coordinates.
struct X11Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// False when the window has gone or there is no display.
bool x11WindowGeometry(uint64_t window, X11Rect& area);

// What the desktop tells its programs of the display's default screen
// before they draw anything.
struct X11ScreenFacts {
    int width = 0;  // pixels
    int height = 0;
    int widthMm = 0;  // the size the server gives, 0 when unknown
    int heightMm = 0;
    // The window manager's work area of the current desktop
    // (_NET_WORKAREA); the whole screen without one.
    X11Rect workArea;
    // The resolution set for fonts and scaling: the resource "Xft.dpi" of
    // the root window's RESOURCE_MANAGER (what xrdb loads); 0 when unset.
    double xftDpi = 0;
};
// False without a display.
bool x11ScreenFacts(X11ScreenFacts& facts);

}  // namespace kos
