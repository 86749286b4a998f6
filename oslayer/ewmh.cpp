#include "ewmh.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace kos {

namespace {

// The few libxcb entries we use, resolved once.
struct XcbLib {
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    decltype(&xcb_send_event) sendEvent = nullptr;
    decltype(&xcb_map_window) mapWindow = nullptr;
    decltype(&xcb_configure_window) configureWindow = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    decltype(&xcb_unmap_window) unmapWindow = nullptr;
    decltype(&xcb_get_window_attributes) getWindowAttributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) getWindowAttributesReply = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) queryTreeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) queryTreeChildrenLength = nullptr;
    bool ok = false;
};

const XcbLib& xcb() {
    static XcbLib lib;
    static std::once_flag once;
    std::call_once(once, [] {
        void* h = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return;
        auto get = [h](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
            return fn != nullptr;
        };
        lib.ok = get(lib.connect, "xcb_connect") && get(lib.disconnect, "xcb_disconnect") &&
                 get(lib.hasError, "xcb_connection_has_error") && get(lib.getSetup, "xcb_get_setup") &&
                 get(lib.rootsIterator, "xcb_setup_roots_iterator") && get(lib.internAtom, "xcb_intern_atom") &&
                 get(lib.internAtomReply, "xcb_intern_atom_reply") && get(lib.getProperty, "xcb_get_property") &&
                 get(lib.getPropertyReply, "xcb_get_property_reply") &&
                 get(lib.propertyValue, "xcb_get_property_value") &&
                 get(lib.propertyValueLength, "xcb_get_property_value_length") &&
                 get(lib.sendEvent, "xcb_send_event") && get(lib.mapWindow, "xcb_map_window") &&
                 get(lib.configureWindow, "xcb_configure_window") && get(lib.flush, "xcb_flush") &&
                 get(lib.unmapWindow, "xcb_unmap_window") &&
                 get(lib.getWindowAttributes, "xcb_get_window_attributes") &&
                 get(lib.getWindowAttributesReply, "xcb_get_window_attributes_reply") &&
                 get(lib.queryTree, "xcb_query_tree") && get(lib.queryTreeReply, "xcb_query_tree_reply") &&
                 get(lib.queryTreeChildren, "xcb_query_tree_children") &&
                 get(lib.queryTreeChildrenLength, "xcb_query_tree_children_length");
    });
    return lib;
}

// One connection to the display for the length of one call.
class Connection {
public:
    Connection() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name || !xcb().ok)
            return;
        int screen = 0;
        m_c = xcb().connect(name, &screen);
        if (!m_c || xcb().hasError(m_c)) {
            close();
            return;
        }
        xcb_screen_iterator_t it = xcb().rootsIterator(xcb().getSetup(m_c));
        for (int i = 0; i < screen && it.rem; ++i) {
            --it.rem;
            ++it.data;
            it.index += sizeof(xcb_screen_t);
        }
        if (!it.rem || !it.data) {
            close();
            return;
        }
        m_root = it.data->root;
        m_width = it.data->width_in_pixels;
        m_height = it.data->height_in_pixels;
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    explicit operator bool() const { return m_c != nullptr; }
    xcb_connection_t* get() const { return m_c; }
    xcb_window_t root() const { return m_root; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    xcb_atom_t atom(const char* name, bool create) const {
        auto cookie = xcb().internAtom(m_c, create ? 0 : 1, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb().internAtomReply(m_c, cookie, nullptr);
        xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    // A property of 32-bit items; empty when it is missing or the window
    // has gone.
    std::vector<uint32_t> cardinals(xcb_window_t w, const char* name, xcb_atom_t type) const {
        std::vector<uint32_t> out;
        xcb_atom_t property = atom(name, false);
        if (property == XCB_ATOM_NONE)
            return out;
        auto cookie = xcb().getProperty(m_c, 0, w, property, type, 0, 65536);
        xcb_get_property_reply_t* reply = xcb().getPropertyReply(m_c, cookie, nullptr);
        if (reply && reply->format == 32) {
            const auto* items = static_cast<const uint32_t*>(xcb().propertyValue(reply));
            int bytes = xcb().propertyValueLength(reply);
            out.assign(items, items + bytes / 4);
        }
        std::free(reply);
        return out;
    }

    // A text property of any 8-bit type; empty when missing.
    std::string text(xcb_window_t w, const char* name) const {
        std::string out;
        xcb_atom_t property = atom(name, false);
        if (property == XCB_ATOM_NONE)
            return out;
        auto cookie = xcb().getProperty(m_c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
        xcb_get_property_reply_t* reply = xcb().getPropertyReply(m_c, cookie, nullptr);
        if (reply && reply->format == 8)
            out.assign(static_cast<const char*>(xcb().propertyValue(reply)),
                       static_cast<size_t>(xcb().propertyValueLength(reply)));
        std::free(reply);
        return out;
    }

    std::vector<uint32_t> rootChildren() const {
        std::vector<uint32_t> out;
        xcb_query_tree_reply_t* reply = xcb().queryTreeReply(m_c, xcb().queryTree(m_c, m_root), nullptr);
        if (reply) {
            const xcb_window_t* children = xcb().queryTreeChildren(reply);
            out.assign(children, children + xcb().queryTreeChildrenLength(reply));
        }
        std::free(reply);
        return out;
    }

private:
    void close() {
        if (m_c)
            xcb().disconnect(m_c);
        m_c = nullptr;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    int m_width = 0, m_height = 0;
};

std::vector<uint64_t> windowsOfProcess(const Connection& c, int pid, bool anyTopLevel = false) {
    std::vector<uint64_t> found;
    std::vector<uint32_t> candidates = c.cardinals(c.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    if (candidates.empty() && anyTopLevel)
        candidates = c.rootChildren();
    for (uint32_t w : candidates) {
        auto pids = c.cardinals(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        if (!pids.empty() && static_cast<int>(pids[0]) == pid)
            found.push_back(w);
    }
    return found;
}

bool activate(const Connection& c, uint64_t window) {
    auto w = static_cast<xcb_window_t>(window);
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = c.atom("_NET_ACTIVE_WINDOW", true);
    e.data.data32[0] = 2;  // source: a pager, which window managers obey
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb().sendEvent(c.get(), 0, c.root(),
                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                    reinterpret_cast<const char*>(&e));
    // Without a window manager nobody answers the message.
    xcb().mapWindow(c.get(), w);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb().configureWindow(c.get(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    return xcb().flush(c.get()) > 0;
}

}  // namespace

bool x11DisplayAvailable() { return static_cast<bool>(Connection()); }

bool activateX11Window(uint64_t window) {
    Connection c;
    return c && window != 0 && activate(c, window);
}

std::vector<uint64_t> x11WindowsOfProcess(int pid) {
    Connection c;
    if (!c)
        return {};
    return windowsOfProcess(c, pid);
}

std::vector<uint64_t> x11TopLevelWindowsOfProcess(int pid) {
    Connection c;
    if (!c)
        return {};
    return windowsOfProcess(c, pid, true);
}

bool activateWindowOfProcess(int pid) {
    Connection c;
    if (!c)
        return false;
    auto windows = windowsOfProcess(c, pid);
    return !windows.empty() && activate(c, windows.front());
}

bool x11WindowVisible(uint64_t window) {
    Connection c;
    if (!c || window == 0)
        return false;
    auto cookie = xcb().getWindowAttributes(c.get(), static_cast<xcb_window_t>(window));
    xcb_get_window_attributes_reply_t* reply = xcb().getWindowAttributesReply(c.get(), cookie, nullptr);
    const bool visible = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return visible;
}

bool hideX11Window(uint64_t window) {
    Connection c;
    if (!c || window == 0)
        return false;
    xcb().unmapWindow(c.get(), static_cast<xcb_window_t>(window));
    return xcb().flush(c.get()) > 0;
}

bool showX11Window(uint64_t window) {
    Connection c;
    if (!c || window == 0)
        return false;
    xcb().mapWindow(c.get(), static_cast<xcb_window_t>(window));
    return xcb().flush(c.get()) > 0;
}

std::string x11WindowTitle(uint64_t window) {
    Connection c;
    if (!c || window == 0)
        return std::string();
    std::string title = c.text(static_cast<xcb_window_t>(window), "_NET_WM_NAME");
    return title.empty() ? c.text(static_cast<xcb_window_t>(window), "WM_NAME") : title;
}

bool x11ScreenSize(int& width, int& height) {
    Connection c;
    width = c ? c.width() : 0;
    height = c ? c.height() : 0;
    return static_cast<bool>(c);
}

}  // namespace kos
