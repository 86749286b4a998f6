#pragma once
// Windows of the X11 desktop, through the window manager's EWMH protocol:
// finding a program's top-level windows by _NET_WM_PID and bringing one to
// the front with _NET_ACTIVE_WINDOW. Without an X11 display every call
// does nothing and reports false. The X client library (xcb) is loaded when
// first needed, so programs without a display never need it, and X errors
// (a window that went away meanwhile) come back as replies instead of
// ending the process.
#include <cstdint>
#include <string>
#include <vector>

namespace kos {

// An X11 display ($DISPLAY) answers.
bool x11DisplayAvailable();

// Asks the window manager to show, raise and focus the top-level window,
// speaking as a pager so that focus-stealing prevention lets it through;
// also raises it directly for desktops without a window manager. False
// when there is no display.
bool activateX11Window(uint64_t window);

// The managed top-level windows (_NET_CLIENT_LIST, oldest first) whose
// _NET_WM_PID is pid.
std::vector<uint64_t> x11WindowsOfProcess(int pid);

// The top-level windows whose _NET_WM_PID is pid: the managed list when a
// window manager keeps one, else the root window's children (a desktop
// without a window manager), oldest first.
std::vector<uint64_t> x11TopLevelWindowsOfProcess(int pid);

// activateX11Window on the first window of the process; false when it has
// none.
bool activateWindowOfProcess(int pid);

// ---- Hiding and showing a program's window (the SDK's game window) ----

// The window is mapped and viewable. False for a withdrawn or iconified
// window, a window that has gone, and without a display.
bool x11WindowVisible(uint64_t window);
// Takes the window off the screen (unmapped, so the window manager
// withdraws it) without changing its size or place.
bool hideX11Window(uint64_t window);
// Maps the window again, without raising or focusing it.
bool showX11Window(uint64_t window);
// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME; "" when none.
std::string x11WindowTitle(uint64_t window);
// Size of the display's default screen in pixels; false without a display.
bool x11ScreenSize(int& width, int& height);

}  // namespace kos
