#include "ewmh.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace kos {

namespace {

// The libxcb entries we use, resolved once.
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
    decltype(&xcb_send_event_checked) sendEvent = nullptr;
    decltype(&xcb_map_window_checked) mapWindow = nullptr;
    decltype(&xcb_unmap_window_checked) unmapWindow = nullptr;
    decltype(&xcb_configure_window_checked) configureWindow = nullptr;
    decltype(&xcb_request_check) requestCheck = nullptr;
    decltype(&xcb_poll_for_event) pollForEvent = nullptr;
    decltype(&xcb_get_window_attributes) getWindowAttributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) getWindowAttributesReply = nullptr;
    decltype(&xcb_get_geometry) getGeometry = nullptr;
    decltype(&xcb_get_geometry_reply) getGeometryReply = nullptr;
    decltype(&xcb_translate_coordinates) translateCoordinates = nullptr;
    decltype(&xcb_translate_coordinates_reply) translateCoordinatesReply = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) queryTreeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) queryTreeChildrenLength = nullptr;
    decltype(&xcb_get_selection_owner) getSelectionOwner = nullptr;
    decltype(&xcb_get_selection_owner_reply) getSelectionOwnerReply = nullptr;
    decltype(&xcb_get_extension_data) extensionData = nullptr;
    decltype(&xcb_set_input_focus_checked) setInputFocus = nullptr;
    decltype(&xcb_get_input_focus) getInputFocus = nullptr;
    decltype(&xcb_get_input_focus_reply) getInputFocusReply = nullptr;
    decltype(&xcb_send_request) sendRequest = nullptr;
    decltype(&xcb_wait_for_reply) waitForReply = nullptr;
    decltype(&xcb_generate_id) generateId = nullptr;
    decltype(&xcb_create_window_checked) createWindow = nullptr;
    decltype(&xcb_destroy_window_checked) destroyWindow = nullptr;
    bool ok = false;
};

// The XINERAMA extension, asked through raw requests: its client library
// is not needed for the one question.
xcb_extension_t g_xinerama = {"XINERAMA", 0};
constexpr uint8_t kXineramaQueryScreens = 5;

// The X Resource extension's client library (libxcb-res), loaded apart:
// without it windows are found by _NET_WM_PID alone.
struct XcbResLib {
    xcb_extension_t* id = nullptr;
    decltype(&xcb_res_query_version) queryVersion = nullptr;
    decltype(&xcb_res_query_version_reply) queryVersionReply = nullptr;
    decltype(&xcb_res_query_client_ids) queryClientIds = nullptr;
    decltype(&xcb_res_query_client_ids_reply) queryClientIdsReply = nullptr;
    decltype(&xcb_res_query_client_ids_ids_iterator) idsIterator = nullptr;
    decltype(&xcb_res_client_id_value_next) valueNext = nullptr;
    decltype(&xcb_res_client_id_value_value) value = nullptr;
    decltype(&xcb_res_client_id_value_value_length) valueLength = nullptr;
    bool ok = false;
};

// Loads a library and has fill resolve its entries through get(entry,
// name); false when the library or an entry is missing.
template <typename Fill>
bool loadEntries(const char* file, Fill fill) {
    void* h = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return false;
    bool all = true;
    fill([h, &all](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
        all = all && fn != nullptr;
    });
    return all;
}

const XcbLib& xcb() {
    static XcbLib lib;
    static std::once_flag once;
    std::call_once(once, [] {
        lib.ok = loadEntries("libxcb.so.1", [](auto get) {
            get(lib.connect, "xcb_connect");
            get(lib.disconnect, "xcb_disconnect");
            get(lib.hasError, "xcb_connection_has_error");
            get(lib.getSetup, "xcb_get_setup");
            get(lib.rootsIterator, "xcb_setup_roots_iterator");
            get(lib.internAtom, "xcb_intern_atom");
            get(lib.internAtomReply, "xcb_intern_atom_reply");
            get(lib.getProperty, "xcb_get_property");
            get(lib.getPropertyReply, "xcb_get_property_reply");
            get(lib.propertyValue, "xcb_get_property_value");
            get(lib.propertyValueLength, "xcb_get_property_value_length");
            get(lib.sendEvent, "xcb_send_event_checked");
            get(lib.mapWindow, "xcb_map_window_checked");
            get(lib.unmapWindow, "xcb_unmap_window_checked");
            get(lib.configureWindow, "xcb_configure_window_checked");
            get(lib.requestCheck, "xcb_request_check");
            get(lib.pollForEvent, "xcb_poll_for_event");
            get(lib.getWindowAttributes, "xcb_get_window_attributes");
            get(lib.getWindowAttributesReply, "xcb_get_window_attributes_reply");
            get(lib.getGeometry, "xcb_get_geometry");
            get(lib.getGeometryReply, "xcb_get_geometry_reply");
            get(lib.translateCoordinates, "xcb_translate_coordinates");
            get(lib.translateCoordinatesReply, "xcb_translate_coordinates_reply");
            get(lib.queryTree, "xcb_query_tree");
            get(lib.queryTreeReply, "xcb_query_tree_reply");
            get(lib.queryTreeChildren, "xcb_query_tree_children");
            get(lib.queryTreeChildrenLength, "xcb_query_tree_children_length");
            get(lib.getSelectionOwner, "xcb_get_selection_owner");
            get(lib.getSelectionOwnerReply, "xcb_get_selection_owner_reply");
            get(lib.extensionData, "xcb_get_extension_data");
            get(lib.setInputFocus, "xcb_set_input_focus_checked");
            get(lib.getInputFocus, "xcb_get_input_focus");
            get(lib.getInputFocusReply, "xcb_get_input_focus_reply");
            get(lib.sendRequest, "xcb_send_request");
            get(lib.waitForReply, "xcb_wait_for_reply");
            get(lib.generateId, "xcb_generate_id");
            get(lib.createWindow, "xcb_create_window_checked");
            get(lib.destroyWindow, "xcb_destroy_window_checked");
        });
    });
    return lib;
}

const XcbResLib& xcbRes() {
    static XcbResLib lib;
    static std::once_flag once;
    std::call_once(once, [] {
        lib.ok = loadEntries("libxcb-res.so.0", [](auto get) {
            get(lib.id, "xcb_res_id");
            get(lib.queryVersion, "xcb_res_query_version");
            get(lib.queryVersionReply, "xcb_res_query_version_reply");
            get(lib.queryClientIds, "xcb_res_query_client_ids");
            get(lib.queryClientIdsReply, "xcb_res_query_client_ids_reply");
            get(lib.idsIterator, "xcb_res_query_client_ids_ids_iterator");
            get(lib.valueNext, "xcb_res_client_id_value_next");
            get(lib.value, "xcb_res_client_id_value_value");
            get(lib.valueLength, "xcb_res_client_id_value_value_length");
        });
    });
    return lib;
}

// WM_STATE of a window the manager keeps: NormalState or IconicState (a
// withdrawn one may keep WithdrawnState).
bool managedState(int64_t state) { return state == 1 || state == 3; }

// A reply or error that xcb allocated.
template <typename T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Owned<T> owned(T* p) {
    return Owned<T>(p, &std::free);
}

// The calling thread's connection to the display named by $DISPLAY.
class Connection {
public:
    explicit Connection(std::string display) : m_display(std::move(display)) {
        int screen = 0;
        m_c = xcb().connect(m_display.c_str(), &screen);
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
        m_screen = screen;
        m_root = it.data->root;
        m_width = it.data->width_in_pixels;
        m_height = it.data->height_in_pixels;
        m_widthMm = it.data->width_in_millimeters;
        m_heightMm = it.data->height_in_millimeters;
        m_idMask = xcb().getSetup(m_c)->resource_id_mask;
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool usable() const { return m_c && !xcb().hasError(m_c); }
    const std::string& display() const { return m_display; }
    xcb_connection_t* get() const { return m_c; }
    int screen() const { return m_screen; }
    xcb_window_t root() const { return m_root; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int widthMm() const { return m_widthMm; }
    int heightMm() const { return m_heightMm; }

    // Nobody reads this connection's events; the server sends few (none
    // are selected), and they are dropped before each call.
    void drainEvents() const {
        while (xcb_generic_event_t* e = xcb().pollForEvent(m_c))
            std::free(e);
    }

    xcb_atom_t atom(const char* name, bool create) {
        auto known = m_atoms.find(name);
        if (known != m_atoms.end())
            return known->second;
        auto cookie = xcb().internAtom(m_c, create ? 0 : 1, static_cast<uint16_t>(std::strlen(name)), name);
        auto reply = owned(xcb().internAtomReply(m_c, cookie, nullptr));
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        // An atom that does not exist yet may be made later by someone else.
        if (a != XCB_ATOM_NONE)
            m_atoms[name] = a;
        return a;
    }

    // A property of 32-bit items; empty when it is missing or the window
    // has gone.
    std::vector<uint32_t> cardinals(xcb_window_t w, const char* name, xcb_atom_t type) {
        std::vector<uint32_t> out;
        const xcb_atom_t property = atom(name, false);
        if (property == XCB_ATOM_NONE)
            return out;
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(xcb().getPropertyReply(m_c, xcb().getProperty(m_c, 0, w, property, type, 0, 65536), &error));
        std::free(error);
        if (reply && reply->format == 32) {
            const auto* items = static_cast<const uint32_t*>(xcb().propertyValue(reply.get()));
            const int bytes = xcb().propertyValueLength(reply.get());
            out.assign(items, items + bytes / 4);
        }
        return out;
    }

    // A text property of any 8-bit type; empty when missing.
    std::string text(xcb_window_t w, const char* name) {
        std::string out;
        const xcb_atom_t property = atom(name, false);
        if (property == XCB_ATOM_NONE)
            return out;
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(xcb().getPropertyReply(
            m_c, xcb().getProperty(m_c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), &error));
        std::free(error);
        if (reply && reply->format == 8)
            out.assign(static_cast<const char*>(xcb().propertyValue(reply.get())),
                       static_cast<size_t>(xcb().propertyValueLength(reply.get())));
        return out;
    }

    // The window's children, bottom of the stack first; empty when it has
    // gone.
    std::vector<uint32_t> children(xcb_window_t w) {
        std::vector<uint32_t> out;
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(xcb().queryTreeReply(m_c, xcb().queryTree(m_c, w), &error));
        std::free(error);
        if (reply) {
            const xcb_window_t* items = xcb().queryTreeChildren(reply.get());
            out.assign(items, items + xcb().queryTreeChildrenLength(reply.get()));
        }
        return out;
    }

    // The first 32-bit item of a property of each window, -1 where it is
    // missing; asked of the server all at once.
    std::vector<int64_t> firstItems(const std::vector<uint32_t>& windows, xcb_atom_t property, xcb_atom_t type) {
        std::vector<int64_t> out(windows.size(), -1);
        if (property == XCB_ATOM_NONE)
            return out;
        std::vector<xcb_get_property_cookie_t> cookies;
        cookies.reserve(windows.size());
        for (uint32_t w : windows)
            cookies.push_back(xcb().getProperty(m_c, 0, w, property, type, 0, 1));
        for (size_t i = 0; i < cookies.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            auto reply = owned(xcb().getPropertyReply(m_c, cookies[i], &error));
            std::free(error);
            if (reply && reply->format == 32 && xcb().propertyValueLength(reply.get()) >= 4)
                out[i] = *static_cast<const uint32_t*>(xcb().propertyValue(reply.get()));
        }
        return out;
    }

    // Every top-level window on the screen, bottom of the stack first: the
    // window the manager took in (it carries WM_STATE; shown or minimised)
    // inside each of its frames, and each mapped child of the root that
    // holds none (a window that bypasses the manager, a window on a
    // desktop without one, the manager's own).
    std::vector<uint32_t> topLevelWindows() {
        const std::vector<uint32_t> roots = children(m_root);
        const xcb_atom_t state = atom("WM_STATE", false);
        const std::vector<int64_t> managed =
            state != XCB_ATOM_NONE ? firstItems(roots, state, state) : std::vector<int64_t>(roots.size(), -1);
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        cookies.reserve(roots.size());
        for (uint32_t w : roots)
            cookies.push_back(xcb().getWindowAttributes(m_c, w));
        std::vector<uint32_t> out;
        out.reserve(roots.size());
        for (size_t i = 0; i < roots.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            auto attributes = owned(xcb().getWindowAttributesReply(m_c, cookies[i], &error));
            std::free(error);
            const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
            if (managedState(managed[i])) {
                out.push_back(roots[i]);
            } else if (const uint32_t client = state != XCB_ATOM_NONE ? clientInside(roots[i], state) : 0) {
                out.push_back(client);
            } else if (mapped) {
                out.push_back(roots[i]);
            }
        }
        return out;
    }

    // A window manager runs: the root names its check window, which exists.
    bool windowManagerRunning() {
        const std::vector<uint32_t> check = cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
        return !check.empty() && check[0] != 0 && mapState(check[0]) >= 0;
    }

    // The monitors as XINERAMA lists them; empty without the extension.
    std::vector<X11Rect> monitors() {
        std::vector<X11Rect> out;
        const xcb_query_extension_reply_t* ext = xcb().extensionData(m_c, &g_xinerama);
        if (!ext || !ext->present)
            return out;
        uint32_t request = 0;  // the header, which xcb fills in
        iovec parts[4] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        const xcb_protocol_request_t info = {2, &g_xinerama, kXineramaQueryScreens, 0};
        const unsigned int sequence = xcb().sendRequest(m_c, 0, parts + 2, &info);
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(static_cast<uint8_t*>(xcb().waitForReply(m_c, sequence, &error)));
        std::free(error);
        if (!reply)
            return out;
        // 32 bytes of header, the count at 8, then x, y (signed), width,
        // height of each monitor in 16 bits; the reply's length (at 4) is
        // in 4-byte units after the header.
        uint32_t length = 0, count = 0;
        std::memcpy(&length, reply.get() + 4, 4);
        std::memcpy(&count, reply.get() + 8, 4);
        count = std::min<uint32_t>(count, length / 2);
        for (uint32_t i = 0; i < count; ++i) {
            int16_t x = 0, y = 0;
            uint16_t width = 0, height = 0;
            const uint8_t* item = reply.get() + 32 + 8 * i;
            std::memcpy(&x, item, 2);
            std::memcpy(&y, item + 2, 2);
            std::memcpy(&width, item + 4, 2);
            std::memcpy(&height, item + 6, 2);
            if (width > 0 && height > 0)
                out.push_back({x, y, width, height});
        }
        return out;
    }

    // The server tells which process made a client's windows: X Resource
    // 1.2 or later (QueryClientIds) with its client library at hand. Asked
    // once per connection.
    bool clientIdsAvailable() {
        if (m_clientIds < 0) {
            m_clientIds = 0;
            const XcbResLib& res = xcbRes();
            // An extension the server lacks must never be asked: libxcb
            // would close the connection.
            const xcb_query_extension_reply_t* ext = res.ok ? xcb().extensionData(m_c, res.id) : nullptr;
            if (ext && ext->present) {
                xcb_generic_error_t* error = nullptr;
                auto version = owned(res.queryVersionReply(m_c, res.queryVersion(m_c, 1, 2), &error));
                std::free(error);
                if (version &&
                    (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2)))
                    m_clientIds = 1;
            }
        }
        return m_clientIds == 1;
    }

    // The process of the client that made each window, as the server knows
    // it (local clients only): window -> pid. Windows of remote clients or
    // of the server itself are missing.
    std::map<uint32_t, int> clientProcesses(const std::vector<uint32_t>& windows) {
        std::map<uint32_t, int> out;
        if (windows.empty() || !clientIdsAvailable())
            return out;
        const XcbResLib& res = xcbRes();
        std::vector<xcb_res_client_id_spec_t> asked;
        for (uint32_t w : windows)
            asked.push_back({w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(res.queryClientIdsReply(
            m_c, res.queryClientIds(m_c, static_cast<uint32_t>(asked.size()), asked.data()), &error));
        std::free(error);
        if (!reply)
            return out;
        // The answer names each client by the base of its resource ids.
        std::map<uint32_t, int> byClient;
        for (auto it = res.idsIterator(reply.get()); it.rem > 0; res.valueNext(&it)) {
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || res.valueLength(it.data) < 1)
                continue;
            byClient[it.data->spec.client & ~m_idMask] = static_cast<int>(res.value(it.data)[0]);
        }
        for (uint32_t w : windows) {
            auto known = byClient.find(w & ~m_idMask);
            if (known != byClient.end())
                out[w] = known->second;
        }
        return out;
    }

    // Waits for the server to have carried out a request; false when it
    // refused it (a window that has gone).
    bool confirmed(xcb_void_cookie_t cookie) {
        auto error = owned(xcb().requestCheck(m_c, cookie));
        return !error && usable();
    }

    // map_state of the window; -1 when it has gone.
    int mapState(xcb_window_t w) {
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(xcb().getWindowAttributesReply(m_c, xcb().getWindowAttributes(m_c, w), &error));
        std::free(error);
        return reply ? reply->map_state : -1;
    }

    // The child of the root that holds the window (its frame, or the window
    // itself); none when it has gone.
    xcb_window_t rootChildHolding(xcb_window_t window) {
        xcb_window_t w = window;
        for (int depth = 0; depth < 16; ++depth) {
            xcb_generic_error_t* error = nullptr;
            auto tree = owned(xcb().queryTreeReply(m_c, xcb().queryTree(m_c, w), &error));
            std::free(error);
            if (!tree)
                return XCB_WINDOW_NONE;
            if (tree->parent == m_root)
                return w;
            w = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

    // The keyboard is in the window or one of its children.
    bool hasFocus(xcb_window_t window) {
        xcb_generic_error_t* error = nullptr;
        auto focus = owned(xcb().getInputFocusReply(m_c, xcb().getInputFocus(m_c), &error));
        std::free(error);
        xcb_window_t w = focus ? focus->focus : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
        for (int depth = 0; depth < 16 && w != XCB_WINDOW_NONE && w != m_root && w != 1; ++depth) {
            if (w == window)
                return true;
            error = nullptr;
            auto tree = owned(xcb().queryTreeReply(m_c, xcb().queryTree(m_c, w), &error));
            std::free(error);
            w = tree ? tree->parent : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
        }
        return false;
    }

    // The keyboard is nobody's: no window, the root, or the window
    // manager's own check window (where a manager puts it when a click
    // landed on no window it manages).
    bool keyboardWithNobody() {
        xcb_generic_error_t* error = nullptr;
        auto focus = owned(xcb().getInputFocusReply(m_c, xcb().getInputFocus(m_c), &error));
        std::free(error);
        if (!focus)
            return false;
        const xcb_window_t w = focus->focus;
        if (w == XCB_WINDOW_NONE || w == 1 /* PointerRoot */ || w == m_root)
            return true;
        const std::vector<uint32_t> check = cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
        return !check.empty() && check[0] == w;
    }

    // The window bypasses the window manager; false when it has gone.
    bool overrideRedirect(xcb_window_t w) {
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(xcb().getWindowAttributesReply(m_c, xcb().getWindowAttributes(m_c, w), &error));
        std::free(error);
        return reply && reply->override_redirect;
    }

    // The window that owns the selection; none when nobody does.
    xcb_window_t selectionOwner(const char* name) {
        // An atom nobody has made yet is a selection nobody owns.
        const xcb_atom_t selection = atom(name, false);
        if (selection == XCB_ATOM_NONE)
            return XCB_WINDOW_NONE;
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(xcb().getSelectionOwnerReply(m_c, xcb().getSelectionOwner(m_c, selection), &error));
        std::free(error);
        return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    }

    bool geometry(xcb_window_t w, X11Rect& area) {
        xcb_generic_error_t* error = nullptr;
        auto size = owned(xcb().getGeometryReply(m_c, xcb().getGeometry(m_c, w), &error));
        std::free(error);
        error = nullptr;
        auto place =
            owned(xcb().translateCoordinatesReply(m_c, xcb().translateCoordinates(m_c, w, m_root, 0, 0), &error));
        std::free(error);
        if (!size || !place)
            return false;
        area.x = place->dst_x;
        area.y = place->dst_y;
        area.width = size->width;
        area.height = size->height;
        return true;
    }

private:
    // The window holding WM_STATE inside a manager's frame, searched a few
    // levels down; 0 when none does.
    uint32_t clientInside(uint32_t frame, xcb_atom_t state) {
        std::vector<uint32_t> level = children(frame);
        for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
            const std::vector<int64_t> managed = firstItems(level, state, state);
            std::vector<uint32_t> next;
            for (size_t i = 0; i < level.size(); ++i) {
                if (managedState(managed[i]))
                    return level[i];
                const std::vector<uint32_t> below = children(level[i]);
                next.insert(next.end(), below.begin(), below.end());
            }
            level = std::move(next);
        }
        return 0;
    }

    void close() {
        if (m_c)
            xcb().disconnect(m_c);
        m_c = nullptr;
    }

    std::string m_display;
    xcb_connection_t* m_c = nullptr;
    int m_screen = 0;
    xcb_window_t m_root = 0;
    int m_width = 0, m_height = 0;
    int m_widthMm = 0, m_heightMm = 0;
    uint32_t m_idMask = 0;
    int m_clientIds = -1;  // unknown until asked
    std::map<std::string, xcb_atom_t> m_atoms;
};

// The calling thread's connection, made on first use and again when
// $DISPLAY changed or the display went away; null without a display.
Connection* connection() {
    thread_local std::unique_ptr<Connection> current;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || !xcb().ok) {
        current.reset();
        return nullptr;
    }
    if (current && current->display() != name)
        current.reset();
    // Reading what the server sent finds a server that went away (a display
    // of the same name may have started since).
    if (current)
        current->drainEvents();
    if (current && !current->usable())
        current.reset();
    if (!current) {
        current = std::make_unique<Connection>(name);
        if (!current->usable()) {
            current.reset();
            return nullptr;
        }
    }
    return current.get();
}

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

// The process's top-level windows (mainOnly: those not transient for
// another): the manager's in the order of its list, oldest first, then the
// others, the lowest id (the oldest of its client) first.
std::vector<uint64_t> windowsOfProcess(Connection& c, int pid, bool mainOnly) {
    const std::vector<uint32_t> all = c.topLevelWindows();
    const std::map<uint32_t, int> makers = c.clientProcesses(all);
    const std::vector<int64_t> pids = c.firstItems(all, c.atom("_NET_WM_PID", false), XCB_ATOM_CARDINAL);
    std::vector<uint32_t> mine;
    for (size_t i = 0; i < all.size(); ++i) {
        auto maker = makers.find(all[i]);
        if (pids[i] == pid || (maker != makers.end() && maker->second == pid))
            mine.push_back(all[i]);
    }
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

}  // namespace

bool x11DisplayAvailable() { return connection() != nullptr; }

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
