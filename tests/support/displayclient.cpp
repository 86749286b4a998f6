#include "displayclient.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kivotest {

DisplayClient::DisplayClient() {
    int screen = 0;
    m_c = xcb_connect(nullptr, &screen);
    if (!m_c || xcb_connection_has_error(m_c)) {
        if (m_c)
            xcb_disconnect(m_c);
        m_c = nullptr;
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
}

DisplayClient::~DisplayClient() {
    if (m_c)
        xcb_disconnect(m_c);
}

uint32_t DisplayClient::atom(const char* name) {
    if (!m_c)
        return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const uint32_t a = r ? r->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

std::vector<uint32_t> DisplayClient::cardinals(uint32_t window, const char* name, uint32_t type) {
    std::vector<uint32_t> out;
    if (!m_c)
        return out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, atom(name), type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(r));
        out.assign(items, items + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
}

std::string DisplayClient::text(uint32_t window, const char* name) {
    std::string out;
    if (!m_c)
        return out;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    if (r && r->format == 8)
        out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return out;
}

std::vector<uint32_t> DisplayClient::managedWindows() { return cardinals(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW); }

uint32_t DisplayClient::managedWindowTitled(const std::string& wanted) {
    for (uint32_t w : managedWindows())
        if (title(w) == wanted)
            return w;
    return 0;
}

std::string DisplayClient::title(uint32_t window) {
    const std::string net = text(window, "_NET_WM_NAME");
    return net.empty() ? text(window, "WM_NAME") : net;
}

std::string DisplayClient::windowClass(uint32_t window) {
    std::string names = text(window, "WM_CLASS");
    for (char& c : names)
        if (c == '\0')
            c = ' ';
    while (!names.empty() && names.back() == ' ')
        names.pop_back();
    return names;
}

uint32_t DisplayClient::transientFor(uint32_t window) {
    const std::vector<uint32_t> owner = cardinals(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
    return owner.empty() ? 0 : owner[0];
}

bool DisplayClient::viewable(uint32_t window) {
    if (!m_c)
        return false;
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
    const bool yes = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return yes;
}

bool DisplayClient::area(uint32_t window, Area& out) {
    if (!m_c)
        return false;
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
    xcb_translate_coordinates_reply_t* place =
        xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, window, m_root, 0, 0), nullptr);
    const bool ok = size && place;
    if (ok) {
        out.x = place->dst_x;
        out.y = place->dst_y;
        out.width = size->width;
        out.height = size->height;
    }
    std::free(size);
    std::free(place);
    return ok;
}

bool DisplayClient::askToClose(uint32_t window) {
    if (!m_c)
        return false;
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t* error = xcb_request_check(
        m_c, xcb_send_event_checked(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e)));
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

uint32_t DisplayClient::inputFocus() {
    if (!m_c)
        return 0;
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
    uint32_t focus = r ? r->focus : 0;
    std::free(r);
    return focus == m_root || focus == XCB_INPUT_FOCUS_POINTER_ROOT ? 0 : focus;
}

int DisplayClient::pidOf(uint32_t window) {
    const std::vector<uint32_t> pid = cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    return pid.empty() ? 0 : static_cast<int>(pid[0]);
}

bool DisplayClient::hintedPosition(uint32_t window, int& x, int& y) {
    // WM_SIZE_HINTS: flags, then x and y (ICCCM 4.1.2.3).
    const std::vector<uint32_t> hints = cardinals(window, "WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"));
    const uint32_t kPosition = 1 | 4;  // USPosition | PPosition
    if (hints.size() < 3 || !(hints[0] & kPosition))
        return false;
    x = static_cast<int32_t>(hints[1]);
    y = static_cast<int32_t>(hints[2]);
    return true;
}

bool DisplayClient::setResources(const std::string& text) {
    if (!m_c)
        return false;
    xcb_generic_error_t* error = xcb_request_check(
        m_c, xcb_change_property_checked(m_c, XCB_PROP_MODE_REPLACE, m_root, atom("RESOURCE_MANAGER"), XCB_ATOM_STRING,
                                         8, static_cast<uint32_t>(text.size()), text.data()));
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

}  // namespace kivotest
