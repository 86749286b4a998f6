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

// Asks the window manager to show, raise and focus the top-level window
// (a minimised one is restored), speaking as a pager so that
// focus-stealing prevention lets it through; also maps and raises it
// directly, and gives it the keyboard itself where no window manager does
// (a window that bypasses the manager, a desktop without one). False when
// there is no display or the window has gone.
bool activateX11Window(uint64_t window);

// A window manager runs on the display (_NET_SUPPORTING_WM_CHECK names a
// window that exists).
bool x11WindowManagerRunning();

// A window is a process's when its _NET_WM_PID names it, or when the X
// server says that the process made it (X Resource extension 1.2,
// QueryClientIds: local clients only), for programs that do not set
// _NET_WM_PID.
//
// The top-level windows of the display are found by walking the window
// tree, whether or not a window manager runs: each window the manager took
// in (it carries WM_STATE, inside the manager's frame; shown or
// minimised), and each mapped child of the root window that holds none
// (one that bypasses the manager with override-redirect, one on a desktop
// without a manager). A withdrawn window (hidden) is none of them. The
// window manager's list (_NET_CLIENT_LIST) gives the order of those it
// manages, oldest first; the others follow, the oldest (lowest id) first.

// Every top-level window of the process, managed or not.
std::vector<uint64_t> x11WindowsOfProcess(int pid);
// The same; kept for the callers that asked for windows nobody manages.
inline std::vector<uint64_t> x11TopLevelWindowsOfProcess(int pid) { return x11WindowsOfProcess(pid); }
// The process's main windows: its top-level windows that stand for
// themselves, not transient for another window (WM_TRANSIENT_FOR, which
// dialogs, tool windows and pop-ups carry). A window transient for the root
// window stands for itself (SDL makes its windows so where no window manager
// runs).
std::vector<uint64_t> x11MainWindowsOfProcess(int pid);

// What a search of a process's windows can look at, for a log line.
struct X11WindowSearch {
    bool display = false;          // a display answers
    bool windowManager = false;    // a window manager runs (_NET_SUPPORTING_WM_CHECK)
    size_t managedWindows = 0;     // windows in the manager's list (_NET_CLIENT_LIST)
    size_t topLevelWindows = 0;    // top-level windows on the display, managed or not
    bool clientProcesses = false;  // the server tells which process made a window
};
X11WindowSearch x11WindowSearch();

// activateX11Window on the first window of the process that is shown or
// minimised; false when it has none.
bool activateWindowOfProcess(int pid);

// ---- Holding input away from a program's window ----

// Lays an input-only window over the whole of window, above its contents:
// no click, pointer motion or key over it reaches the window's program. It
// moves and sizes with the window, and lasts until removeX11Cover, or until
// the calling thread's connection to the display ends. 0 when it could not
// be made (no display, the window has gone).
uint64_t coverX11Window(uint64_t window);
void removeX11Cover(uint64_t cover);

// An event read from the display (an xcb_generic_event_t, as Qt hands them
// to a native event filter) is the display's error about a window that is
// not there (BadWindow, BadDrawable): one that went between a question about
// it and the answer.
bool isX11GoneWindowError(const void* event);

// ---- Holding another program's window inside one of ours ----
//
// Once a program has gone, the X server gives the ids of its windows to the
// next program that makes one: a window id kept after its program may have
// ended can name another program's window. These calls act on the window
// only while it is still one of process pid's (as x11WindowsOfProcess
// tells a process's windows), and hold the server from that look to the
// act so that no other client comes in between. Each does nothing and
// returns false when the window is not (any more) pid's, and without a
// display.

// Puts the window inside parent (a window of the caller's) at its top left
// corner, width x height pixels, shown.
bool embedX11Window(uint64_t window, int pid, uint64_t parent, int width, int height);
// Gives the held window a new size.
bool resizeX11Window(uint64_t window, int pid, int width, int height);
// Gives the held window the keyboard (it must be shown).
bool focusX11Window(uint64_t window, int pid);
// Puts the window back on the desktop, a top-level window again where it
// stood, shown as it was: the caller's windows can go without taking it
// with them.
bool releaseX11Window(uint64_t window, int pid);

// ---- Hiding and showing a program's window (the SDK's game window) ----

// The window is mapped and viewable. False for a withdrawn or iconified
// window, a window that has gone, and without a display.
bool x11WindowVisible(uint64_t window);
// The window manager keeps the window minimised (iconified: WM_STATE
// IconicState).
bool x11WindowMinimised(uint64_t window);
// The window stands above the other on the screen: what holds it among
// the root's children (its frame, or itself) is higher in the stack.
bool x11WindowAbove(uint64_t window, uint64_t other);
// The keyboard is in the window (the window or one of its children has
// the input focus).
bool x11WindowHasFocus(uint64_t window);
// The keyboard is no client's: with no window, the root, or the window
// manager's own window (after a click on the desktop).
bool x11KeyboardWithNobody();
// The window bypasses the window manager (override-redirect): nobody
// stacks, frames or focuses it but its program.
bool x11WindowBypassesManager(uint64_t window);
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
// The window that this program hid last (hideX11Window), while it is still
// hidden, and where it stood; 0 when none is.
uint64_t x11LastHiddenWindow(X11Rect& place);

// The monitors of the display's default screen as the server lists them
// (XINERAMA, which servers with RandR 1.5 answer with their monitors);
// empty without a display or without that extension.
std::vector<X11Rect> x11Monitors();

}  // namespace kos
