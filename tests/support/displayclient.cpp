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

}  // namespace kivotest
