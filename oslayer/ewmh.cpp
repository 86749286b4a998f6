// Placing X11 windows: finding a process's windows, activating, hiding,
// showing and covering them, and what the screen is like.
#include "ewmh.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "oslayer/ewmh_internal.h"

namespace kos {

namespace {

// Where hidden windows stood, so that showing one puts it back there even
// when the window manager places windows it manages anew by its own rules.
struct HiddenPlace {
    X11Rect area;
    uint64_t order = 0;  // later hides have higher numbers
};
std::mutex g_placesLock;
std::map<uint64_t, HiddenPlace> g_places;
uint64_t g_hides = 0;

// Up to a few seconds for another client (the window manager) to act.
template <typename Pred>
bool waitUntil(Pred done) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(3);
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Those of the windows that the process made: by the X server's record,
// or by their _NET_WM_PID.
std::vector<uint32_t> madeBy(Connection& c, const std::vector<uint32_t>& windows, int pid) {
    const std::map<uint32_t, int> makers = c.clientProcesses(windows);
    const std::vector<int64_t> pids = c.firstItems(windows, c.atom("_NET_WM_PID", false), XCB_ATOM_CARDINAL);
    std::vector<uint32_t> mine;
    for (size_t i = 0; i < windows.size(); ++i) {
        auto maker = makers.find(windows[i]);
        if (pids[i] == pid || (maker != makers.end() && maker->second == pid))
            mine.push_back(windows[i]);
    }
    return mine;
}

// The process's top-level windows (mainOnly: those not transient for
// another): the manager's in the order of its list, oldest first, then the
// others, the lowest id (the oldest of its client) first.
std::vector<uint64_t> windowsOfProcess(Connection& c, int pid, bool mainOnly) {
    std::vector<uint32_t> mine = madeBy(c, c.topLevelWindows(), pid);
    if (mainOnly) {
        // Transient for the root stands for itself: SDL names the root where
        // no window manager runs.
        const std::vector<int64_t> owners = c.firstItems(mine, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        std::vector<uint32_t> standing;
        for (size_t i = 0; i < mine.size(); ++i)
            if (owners[i] <= 0 || owners[i] == static_cast<int64_t>(c.root()))
                standing.push_back(mine[i]);
        mine.swap(standing);
    }
    const std::vector<uint32_t> listed = c.cardinals(c.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    auto rank = [&](uint32_t w) {
        auto at = std::find(listed.begin(), listed.end(), w);
        return at != listed.end() ? std::make_pair(0, static_cast<int64_t>(at - listed.begin()))
                                  : std::make_pair(1, static_cast<int64_t>(w));
    };
    std::stable_sort(mine.begin(), mine.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    return std::vector<uint64_t>(mine.begin(), mine.end());
}

// A client message to the window manager about window w.
bool askWindowManager(Connection& c, xcb_window_t w, const char* type, const uint32_t (&data)[5]) {
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = c.atom(type, true);
    std::memcpy(e.data.data32, data, sizeof data);
    return c.confirmed(xcb().sendEvent(c.get(), 0, c.root(),
                                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                       reinterpret_cast<const char*>(&e)));
}

bool activate(Connection& c, uint64_t window) {
    const auto w = static_cast<xcb_window_t>(window);
    // Source 2: a pager, which window managers obey.
    if (!askWindowManager(c, w, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0, 0, 0}))
        return false;
    // Without a window manager nobody answers the message.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    if (!c.confirmed(xcb().mapWindow(c.get(), w)) ||
        !c.confirmed(xcb().configureWindow(c.get(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above)))
        return false;
    // Nobody else gives the keyboard to a window that bypasses the manager,
    // or to any window where none runs.
    if (c.overrideRedirect(w) || !c.windowManagerRunning())
        c.confirmed(xcb().setInputFocus(c.get(), XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME));
    return true;
}

// Runs act on the window while the server serves this connection alone
// and the window is still the process's; false when it is not, or the
// server could not be held.
template <typename Act>
bool whileWindowOf(Connection& c, uint64_t window, int pid, Act act) {
    const auto w = static_cast<xcb_window_t>(window);
    if (window == 0 || pid <= 0 || !c.confirmed(xcb().grabServer(c.get())))
        return false;
    const bool done = c.mapState(w) >= 0 && !madeBy(c, {w}, pid).empty() && act(w);
    c.confirmed(xcb().ungrabServer(c.get()));
    return done;
}

bool setSize(Connection& c, xcb_window_t w, int width, int height) {
    const uint32_t size[] = {static_cast<uint32_t>(std::max(1, width)), static_cast<uint32_t>(std::max(1, height))};
    return c.confirmed(xcb().configureWindow(c.get(), w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size));
}

}  // namespace

bool x11DisplayAvailable() { return connection() != nullptr; }

bool embedX11Window(uint64_t window, int pid, uint64_t parent, int width, int height) {
    Connection* c = connection();
    return c && parent != 0 && whileWindowOf(*c, window, pid, [&](xcb_window_t w) {
               return c->confirmed(xcb().reparentWindow(c->get(), w, static_cast<xcb_window_t>(parent), 0, 0)) &&
                      setSize(*c, w, width, height) && c->confirmed(xcb().mapWindow(c->get(), w));
           });
}

bool resizeX11Window(uint64_t window, int pid, int width, int height) {
    Connection* c = connection();
    return c && whileWindowOf(*c, window, pid, [&](xcb_window_t w) { return setSize(*c, w, width, height); });
}

bool focusX11Window(uint64_t window, int pid) {
    Connection* c = connection();
    return c && whileWindowOf(*c, window, pid, [&](xcb_window_t w) {
               return c->mapState(w) == XCB_MAP_STATE_VIEWABLE &&
                      c->confirmed(xcb().setInputFocus(c->get(), XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME));
           });
}

bool releaseX11Window(uint64_t window, int pid) {
    Connection* c = connection();
    return c && whileWindowOf(*c, window, pid, [&](xcb_window_t w) {
               X11Rect place;
               if (!c->geometry(w, place))
                   return false;
               return c->confirmed(xcb().reparentWindow(c->get(), w, c->root(), static_cast<int16_t>(place.x),
                                                        static_cast<int16_t>(place.y)));
           });
}

bool activateX11Window(uint64_t window) {
    Connection* c = connection();
    return c && window != 0 && activate(*c, window);
}

std::vector<uint64_t> x11WindowsOfProcess(int pid) {
    Connection* c = connection();
    return c ? windowsOfProcess(*c, pid, false) : std::vector<uint64_t>();
}

std::vector<uint64_t> x11MainWindowsOfProcess(int pid) {
    Connection* c = connection();
    return c ? windowsOfProcess(*c, pid, true) : std::vector<uint64_t>();
}

bool x11WindowManagerRunning() {
    Connection* c = connection();
    return c && c->windowManagerRunning();
}

X11WindowSearch x11WindowSearch() {
    X11WindowSearch facts;
    Connection* c = connection();
    if (!c)
        return facts;
    facts.display = true;
    facts.windowManager = c->windowManagerRunning();
    facts.managedWindows = c->cardinals(c->root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW).size();
    facts.topLevelWindows = c->topLevelWindows().size();
    facts.clientProcesses = c->clientIdsAvailable();
    return facts;
}

bool activateWindowOfProcess(int pid) {
    Connection* c = connection();
    if (!c)
        return false;
    // The first that is on the screen or minimised: never one its program
    // keeps unmapped.
    for (uint64_t w : windowsOfProcess(*c, pid, false))
        if (c->mapState(static_cast<xcb_window_t>(w)) == XCB_MAP_STATE_VIEWABLE ||
            c->firstItems({static_cast<uint32_t>(w)}, c->atom("WM_STATE", false), c->atom("WM_STATE", false))[0] == 3)
            return activate(*c, w);
    return false;
}

bool isX11GoneWindowError(const void* event) {
    const auto* e = static_cast<const xcb_generic_error_t*>(event);
    return e && e->response_type == 0 && (e->error_code == XCB_WINDOW || e->error_code == XCB_DRAWABLE);
}

bool x11WindowVisible(uint64_t window) {
    Connection* c = connection();
    return c && window != 0 && c->mapState(static_cast<xcb_window_t>(window)) == XCB_MAP_STATE_VIEWABLE;
}

bool x11WindowMinimised(uint64_t window) {
    Connection* c = connection();
    if (!c || window == 0)
        return false;
    const xcb_atom_t state = c->atom("WM_STATE", false);
    return state != XCB_ATOM_NONE && c->firstItems({static_cast<uint32_t>(window)}, state, state)[0] == 3;
}

bool x11WindowAbove(uint64_t window, uint64_t other) {
    Connection* c = connection();
    if (!c || window == 0 || other == 0)
        return false;
    const xcb_window_t a = c->rootChildHolding(static_cast<xcb_window_t>(window));
    const xcb_window_t b = c->rootChildHolding(static_cast<xcb_window_t>(other));
    if (!a || !b || a == b)
        return false;
    const std::vector<uint32_t> stack = c->children(c->root());
    return std::find(stack.begin(), stack.end(), a) > std::find(stack.begin(), stack.end(), b);
}

bool x11WindowHasFocus(uint64_t window) {
    Connection* c = connection();
    return c && window != 0 && c->hasFocus(static_cast<xcb_window_t>(window));
}

bool x11KeyboardWithNobody() {
    Connection* c = connection();
    return c && c->keyboardWithNobody();
}

bool x11WindowBypassesManager(uint64_t window) {
    Connection* c = connection();
    return c && window != 0 && c->overrideRedirect(static_cast<xcb_window_t>(window));
}

uint64_t coverX11Window(uint64_t window) {
    Connection* c = connection();
    if (!c || window == 0)
        return 0;
    const xcb_window_t cover = xcb().generateId(c->get());
    // As large as a window can be: the window cuts it to its own size,
    // whatever size that becomes. What the pointer and the keys do over it
    // reaches nobody: no client asks for it, and it goes no further up.
    const uint32_t stopped = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                             XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                             XCB_EVENT_MASK_BUTTON_MOTION;
    if (!c->confirmed(xcb().createWindow(c->get(), 0, cover, static_cast<xcb_window_t>(window), 0, 0, 32767, 32767, 0,
                                         XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_DONT_PROPAGATE,
                                         &stopped)))
        return 0;
    if (!c->confirmed(xcb().mapWindow(c->get(), cover))) {
        c->confirmed(xcb().destroyWindow(c->get(), cover));
        return 0;
    }
    return cover;
}

void removeX11Cover(uint64_t cover) {
    Connection* c = connection();
    if (c && cover != 0)
        c->confirmed(xcb().destroyWindow(c->get(), static_cast<xcb_window_t>(cover)));
}

bool hideX11Window(uint64_t window) {
    Connection* c = connection();
    if (!c || window == 0)
        return false;
    const auto w = static_cast<xcb_window_t>(window);
    X11Rect place;
    const bool placed = c->mapState(w) == XCB_MAP_STATE_VIEWABLE && c->geometry(w, place);
    if (!c->confirmed(xcb().unmapWindow(c->get(), w)))
        return false;
    // The window manager learns of it from the unmap; ICCCM also asks for
    // this notice, for a window that was iconic.
    xcb_unmap_notify_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_UNMAP_NOTIFY;
    e.event = c->root();
    e.window = w;
    c->confirmed(xcb().sendEvent(c->get(), 0, c->root(),
                                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                 reinterpret_cast<const char*>(&e)));
    if (placed) {
        std::lock_guard<std::mutex> hold(g_placesLock);
        g_places[window] = {place, ++g_hides};
    }
    return true;
}

bool showX11Window(uint64_t window) {
    Connection* c = connection();
    if (!c || window == 0)
        return false;
    const auto w = static_cast<xcb_window_t>(window);
    if (!c->confirmed(xcb().mapWindow(c->get(), w)))
        return false;
    // A window manager maps it when it has taken it in again.
    if (!waitUntil([&] { return c->mapState(w) == XCB_MAP_STATE_VIEWABLE; }))
        return false;
    X11Rect was;
    {
        std::lock_guard<std::mutex> hold(g_placesLock);
        auto it = g_places.find(window);
        if (it == g_places.end())
            return true;
        was = it->second.area;
        g_places.erase(it);
    }
    X11Rect now;
    if (!c->geometry(w, now) || (now.x == was.x && now.y == was.y))
        return true;
    // Static gravity: the place is the window's own, frame or not.
    const uint32_t flags = 10u | (1u << 8) | (1u << 9) | (2u << 12);
    askWindowManager(*c, w, "_NET_MOVERESIZE_WINDOW",
                     {flags, static_cast<uint32_t>(was.x), static_cast<uint32_t>(was.y), 0, 0});
    waitUntil([&] { return c->geometry(w, now) && now.x == was.x && now.y == was.y; });
    return true;
}

std::string x11WindowTitle(uint64_t window) {
    Connection* c = connection();
    if (!c || window == 0)
        return std::string();
    std::string title = c->text(static_cast<xcb_window_t>(window), "_NET_WM_NAME");
    return title.empty() ? c->text(static_cast<xcb_window_t>(window), "WM_NAME") : title;
}

bool x11ScreenSize(int& width, int& height) {
    Connection* c = connection();
    width = c ? c->width() : 0;
    height = c ? c->height() : 0;
    return c != nullptr;
}

bool x11CompositorRunning() {
    Connection* c = connection();
    if (!c)
        return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(c->screen());
    return c->selectionOwner(selection.c_str()) != XCB_WINDOW_NONE;
}

bool x11WindowGeometry(uint64_t window, X11Rect& area) {
    Connection* c = connection();
    return c && window != 0 && c->geometry(static_cast<xcb_window_t>(window), area);
}

uint64_t x11LastHiddenWindow(X11Rect& place) {
    Connection* c = connection();
    if (!c)
        return 0;
    std::vector<std::pair<uint64_t, uint64_t>> hidden;  // (order, window), the last first
    {
        std::lock_guard<std::mutex> hold(g_placesLock);
        for (const auto& [window, was] : g_places)
            hidden.emplace_back(was.order, window);
    }
    std::sort(hidden.rbegin(), hidden.rend());
    for (const auto& [order, window] : hidden) {
        // A window its program showed again meanwhile stands where it stands.
        if (c->mapState(static_cast<xcb_window_t>(window)) == XCB_MAP_STATE_UNMAPPED) {
            std::lock_guard<std::mutex> hold(g_placesLock);
            auto it = g_places.find(window);
            if (it != g_places.end() && it->second.order == order) {
                place = it->second.area;
                return window;
            }
        }
    }
    return 0;
}

std::vector<X11Rect> x11Monitors() {
    Connection* c = connection();
    return c ? c->monitors() : std::vector<X11Rect>();
}

namespace {

// The value of "Xft.dpi" in the resource text ("name:\tvalue" lines); 0
// when it is not there or not a number.
double xftDpiOf(const std::string& resources) {
    static const char kName[] = "Xft.dpi:";
    size_t at = 0;
    while ((at = resources.find(kName, at)) != std::string::npos) {
        const bool lineStart = at == 0 || resources[at - 1] == '\n';
        at += sizeof kName - 1;
        if (!lineStart)
            continue;
        const double dpi = std::strtod(resources.c_str() + at, nullptr);
        return dpi > 0 ? dpi : 0;
    }
    return 0;
}

}  // namespace

bool x11ScreenFacts(X11ScreenFacts& facts) {
    Connection* c = connection();
    if (!c)
        return false;
    facts = X11ScreenFacts();
    facts.width = c->width();
    facts.height = c->height();
    facts.widthMm = c->widthMm();
    facts.heightMm = c->heightMm();
    facts.workArea = {0, 0, facts.width, facts.height};
    const std::vector<uint32_t> areas = c->cardinals(c->root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    const std::vector<uint32_t> desktop = c->cardinals(c->root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
    const size_t first = 4 * (desktop.empty() ? 0 : desktop.front());
    if (first + 4 <= areas.size() && areas[first + 2] > 0 && areas[first + 3] > 0)
        facts.workArea = {static_cast<int>(areas[first]), static_cast<int>(areas[first + 1]),
                          static_cast<int>(areas[first + 2]), static_cast<int>(areas[first + 3])};
    facts.xftDpi = xftDpiOf(c->text(c->root(), "RESOURCE_MANAGER"));
    return true;
}

}  // namespace kos
