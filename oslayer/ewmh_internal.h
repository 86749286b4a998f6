#pragma once
// What the X11 window calls share, inside the OS layer only: the xcb
// libraries loaded at run time (ewmh_xcb.cpp), the calling thread's
// connection to the display (ewmh_connection.cpp); ewmh.cpp places windows.
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "oslayer/ewmh.h"

namespace kos {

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
    decltype(&xcb_reparent_window_checked) reparentWindow = nullptr;
    decltype(&xcb_grab_server_checked) grabServer = nullptr;
    decltype(&xcb_ungrab_server_checked) ungrabServer = nullptr;
    bool ok = false;
};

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

const XcbLib& xcb();
const XcbResLib& xcbRes();

// The calling thread's connection to the display named by $DISPLAY.
class Connection {
public:
    explicit Connection(std::string display);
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
    void drainEvents() const;

    xcb_atom_t atom(const char* name, bool create);

    // A property of 32-bit items; empty when it is missing or the window
    // has gone.
    std::vector<uint32_t> cardinals(xcb_window_t w, const char* name, xcb_atom_t type);

    // A text property of any 8-bit type; empty when missing.
    std::string text(xcb_window_t w, const char* name);

    // The window's children, bottom of the stack first; empty when it has
    // gone.
    std::vector<uint32_t> children(xcb_window_t w);

    // The first 32-bit item of a property of each window, -1 where it is
    // missing; asked of the server all at once.
    std::vector<int64_t> firstItems(const std::vector<uint32_t>& windows, xcb_atom_t property, xcb_atom_t type);

    // Every top-level window on the screen, bottom of the stack first: the
    // window the manager took in (it carries WM_STATE; shown or minimised)
    // inside each of its frames, and each mapped child of the root that
    // holds none (a window that bypasses the manager, a window on a
    // desktop without one, the manager's own).
    std::vector<uint32_t> topLevelWindows();

    // A window manager runs: the root names its check window, which exists.
    bool windowManagerRunning();

    // The monitors as XINERAMA lists them; empty without the extension.
    std::vector<X11Rect> monitors();

    // The server tells which process made a client's windows: X Resource
    // 1.2 or later (QueryClientIds) with its client library at hand. Asked
    // once per connection.
    bool clientIdsAvailable();

    // The process of the client that made each window, as the server knows
    // it (local clients only): window -> pid. Windows of remote clients or
    // of the server itself are missing.
    std::map<uint32_t, int> clientProcesses(const std::vector<uint32_t>& windows);

    // Waits for the server to have carried out a request; false when it
    // refused it (a window that has gone).
    bool confirmed(xcb_void_cookie_t cookie);

    // map_state of the window; -1 when it has gone.
    int mapState(xcb_window_t w);

    // The child of the root that holds the window (its frame, or the window
    // itself); none when it has gone.
    xcb_window_t rootChildHolding(xcb_window_t window);

    // The keyboard is in the window or one of its children.
    bool hasFocus(xcb_window_t window);

    // The keyboard is nobody's: no window, the root, or the window
    // manager's own check window (where a manager puts it when a click
    // landed on no window it manages).
    bool keyboardWithNobody();

    // The window bypasses the window manager; false when it has gone.
    bool overrideRedirect(xcb_window_t w);

    // The window that owns the selection; none when nobody does.
    xcb_window_t selectionOwner(const char* name);

    bool geometry(xcb_window_t w, X11Rect& area);

private:
    // The window holding WM_STATE inside a manager's frame, searched a few
    // levels down; 0 when none does.
    uint32_t clientInside(uint32_t frame, xcb_atom_t state);

    void close();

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
Connection* connection();

}  // namespace kos
