/*
 * Inspects and drives an X display as one more client beside the programs under test. Questions go
 * out as a request whose reply is waited for; titles, window lists, states and hints are read
 * through the property readers cardinals and text. Actions are checked requests or sent events,
 * where success means that the server accepted them, not that the program or window manager has
 * reacted yet. Requests of XTEST, RANDR and XINERAMA are laid out byte by byte and sent by
 * extensionRequest. Without a connection m_c stays null, which is tested before the server is
 * asked, in the method itself or in its caller.
 */
#include "displayclient.h"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kivotest {

namespace {

// Not const: xcb gives each extension an id on first use, writes it over the 0 and finds its
// cached data by it.
xcb_extension_t g_xtest = {"XTEST", 0};
xcb_extension_t g_randr = {"RANDR", 0};
xcb_extension_t g_xinerama = {"XINERAMA", 0};

// A request of an extension, written out as its protocol has it: body
// holds the whole request, its first four bytes (the header) left for xcb.
// The reply (malloc'd), or null for a request without one or on an error.
uint8_t* extensionRequest(xcb_connection_t* c, xcb_extension_t* ext, uint8_t minor, std::vector<uint8_t> body,
                          bool withReply) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
    if (!data || !data->present)
        return nullptr;
    // A request's length is counted in units of four bytes, so the body is padded with zeros: 53
    // bytes become 56.
    body.resize((body.size() + 3) & ~size_t(3));
    iovec parts[4] = {};
    // xcb_send_request uses the two entries before the vector it is given for itself, so the data
    // starts at parts[2]. parts[3] stays empty and is the second of the two entries that info
    // announces.
    parts[2].iov_base = body.data();
    parts[2].iov_len = body.size();
    const xcb_protocol_request_t info = {2, ext, minor, static_cast<uint8_t>(withReply ? 0 : 1)};
    const unsigned int sequence = xcb_send_request(c, withReply ? 0 : XCB_REQUEST_CHECKED, parts + 2, &info);
    xcb_generic_error_t* error = nullptr;
    if (!withReply) {
        // Waits until the server has dealt with the request. The error is dropped, so a caller
        // that must know the outcome has to find it out in another way.
        error = xcb_request_check(c, xcb_void_cookie_t{sequence});
        std::free(error);
        return nullptr;
    }
    auto* reply = static_cast<uint8_t*>(xcb_wait_for_reply(c, sequence, &error));
    std::free(error);
    return reply;
}

// The server carried out the checked request.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t request) {
    // Blocks for a round trip. The request must have been sent by a _checked call, or its error
    // would go to the event queue instead of coming back here.
    xcb_generic_error_t* error = xcb_request_check(c, request);
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

// Writes a value at a byte offset in the machine's own byte order, which is the order xcb agrees
// on with the server. The body grows when the value reaches past its end. The copy by memcpy
// allows any alignment.
template <typename T>
void put(std::vector<uint8_t>& body, size_t at, T value) {
    if (body.size() < at + sizeof value)
        body.resize(at + sizeof value);
    std::memcpy(body.data() + at, &value, sizeof value);
}

// The counterpart of put for replies. It checks no bounds, so the offset must lie within the
// reply.
template <typename T>
T get(const uint8_t* data, size_t at) {
    T value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

}  // namespace

DisplayClient::DisplayClient() {
    int screen = 0;
    m_c = xcb_connect(nullptr, &screen);
    // xcb_connect reports failure by a connection in an error state, which still has to be
    // released by xcb_disconnect.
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
    // The 0 asks the server to create the atom when it does not exist yet, so XCB_ATOM_NONE comes
    // back only when the request fails.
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
    // The length counts units of four bytes, so at most 4096 items are read. A missing property
    // comes back with format 0, and one of another type without any value; both give an empty
    // list.
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, atom(name), type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(r));
        // The length is in bytes whatever the format, hence the division: 12 bytes are 3 items.
        out.assign(items, items + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
}

std::string DisplayClient::text(uint32_t window, const char* name) {
    std::string out;
    if (!m_c)
        return out;
    // Any type is taken, as titles come both as STRING and as UTF8_STRING. The bytes are returned
    // as they are, without conversion, up to 16384 of them.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    if (r && r->format == 8)
        out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return out;
}

// The list is kept by the window manager, so it is empty when none runs that maintains it.
std::vector<uint32_t> DisplayClient::managedWindows() { return cardinals(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW); }

uint32_t DisplayClient::managedWindowTitled(const std::string& wanted) {
    for (uint32_t w : managedWindows())
        if (title(w) == wanted)
            return w;
    return 0;
}

// The UTF-8 name comes first; the older WM_NAME is asked for only when that one is missing or
// empty.
std::string DisplayClient::title(uint32_t window) {
    const std::string net = text(window, "_NET_WM_NAME");
    return net.empty() ? text(window, "WM_NAME") : net;
}

// WM_CLASS holds two texts, the instance and the class, each ended by a zero byte.
// "xterm\0XTerm\0" becomes "xterm XTerm ", and the loop below takes the last space off.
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
    // Viewable means that the window and its ancestors are mapped. A window whose frame is
    // unmapped does not count, while one covered by others does.
    const bool yes = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return yes;
}

bool DisplayClient::area(uint32_t window, Area& out) {
    if (!m_c)
        return false;
    // The geometry's own x and y are relative to the parent, which may be the window manager's
    // frame. So only the size is taken from it, and the position comes from translating the
    // window's corner to the root. Without both replies out stays as it was.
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

bool DisplayClient::clientMessage(uint32_t to, uint32_t eventMask, uint32_t window, const char* type, uint32_t first,
                                  uint32_t second) {
    if (!m_c)
        return false;
    xcb_client_message_event_t e;
    // Cleared first, so that the data words not set below go out as zeros.
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom(type);
    e.data.data32[0] = first;
    e.data.data32[1] = second;
    return succeeded(m_c, xcb_send_event_checked(m_c, 0, to, eventMask, reinterpret_cast<const char*>(&e)));
}

// Tells the window's client of a new place and size by a made-up event; the window itself is not
// moved or resized. It reaches clients that selected structure events on the window.
bool DisplayClient::announceMove(uint32_t window, int x, int y, int width, int height) {
    if (!m_c)
        return false;
    xcb_configure_notify_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = window;
    e.window = window;
    e.x = static_cast<int16_t>(x);
    e.y = static_cast<int16_t>(y);
    e.width = static_cast<uint16_t>(width);
    e.height = static_cast<uint16_t>(height);
    return succeeded(m_c, xcb_send_event_checked(m_c, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                                 reinterpret_cast<const char*>(&e)));
}

bool DisplayClient::askToClose(uint32_t window) {
    // With an empty event mask the server delivers the event to the client that created the
    // window. The client may still ask its user or refuse, so the window can outlive a true
    // result.
    return m_c && clientMessage(window, XCB_EVENT_MASK_NO_EVENT, window, "WM_PROTOCOLS", atom("WM_DELETE_WINDOW"),
                                XCB_CURRENT_TIME);
}

std::vector<uint32_t> DisplayClient::children(uint32_t window) {
    std::vector<uint32_t> out;
    if (!m_c)
        return out;
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
    if (r) {
        const xcb_window_t* items = xcb_query_tree_children(r);
        out.assign(items, items + xcb_query_tree_children_length(r));
    }
    std::free(r);
    return out;
}

// Gives one window for each child of the root, bottom of the stack first. A window manager puts a
// client's window inside a frame, so the search goes down level by level for the window that
// carries WM_STATE. Where none is found, as with an unmanaged popup, the root's child itself is
// listed.
std::vector<uint32_t> DisplayClient::topLevelWindows() {
    std::vector<uint32_t> out;
    const uint32_t state = atom("WM_STATE");
    for (uint32_t child : children(m_root)) {
        uint32_t client = child;
        std::vector<uint32_t> level{child};
        // Five levels are looked at, the root's child being the first. With a client directly
        // inside its frame, the frame fails on the first turn and the client is found on the
        // second.
        for (int depth = 0; depth < 5 && !level.empty(); ++depth) {
            std::vector<uint32_t> next;
            for (uint32_t w : level) {
                if (!cardinals(w, "WM_STATE", state).empty()) {
                    client = w;
                    // Emptying level ends the outer loop too. The break must follow at once, as
                    // the range loop is still walking the vector that was cleared.
                    next.clear();
                    level.clear();
                    break;
                }
                const std::vector<uint32_t> below = children(w);
                next.insert(next.end(), below.begin(), below.end());
            }
            if (level.empty())
                break;
            level = std::move(next);
        }
        out.push_back(client);
    }
    return out;
}

std::vector<uint32_t> DisplayClient::visibleWindowsOfClass(const std::string& part) {
    std::vector<uint32_t> out;
    // The part may match the instance or the class name, and an empty part matches every window
    // that is viewable.
    for (uint32_t w : topLevelWindows())
        if (windowClass(w).find(part) != std::string::npos && viewable(w))
            out.push_back(w);
    return out;
}

// Climbs from a window to its ancestor directly below the root, usually the frame. A direct child
// of the root is its own answer. The root itself gives 0, since its parent is none and the next
// query fails.
uint32_t DisplayClient::rootChildHolding(uint32_t window) {
    uint32_t w = window;
    for (int depth = 0; depth < 16 && m_c; ++depth) {
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
        if (!r)
            return 0;
        const uint32_t parent = r->parent;
        std::free(r);
        if (parent == m_root)
            return w;
        w = parent;
    }
    return 0;
}

bool DisplayClient::above(uint32_t a, uint32_t b) {
    const uint32_t holdsA = rootChildHolding(a), holdsB = rootChildHolding(b);
    // The server lists children from bottom to top, so a later place means higher up. Only
    // siblings can be compared, which is why the holders of both windows are looked up first; two
    // windows in the same holder give false.
    const std::vector<uint32_t> stack = children(m_root);
    const auto at = [&](uint32_t w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
    return holdsA && holdsB && holdsA != holdsB && at(holdsA) > at(holdsB);
}

uint32_t DisplayClient::inputFocus() {
    if (!m_c)
        return 0;
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
    const uint32_t focus = r ? r->focus : 0;
    std::free(r);
    // No focus, focus that follows the pointer and focus on the root all count as no window.
    return focus == m_root || focus == XCB_INPUT_FOCUS_POINTER_ROOT ? 0 : focus;
}

// Takes the keyboard away from the programs by giving it to the window manager's own check window.
// The server refuses a window that is not viewable, and the result is then false.
bool DisplayClient::focusWindowManager() {
    const std::vector<uint32_t> check = cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (check.empty() || !m_c)
        return false;
    return succeeded(m_c, xcb_set_input_focus_checked(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, check[0], XCB_CURRENT_TIME));
}

int DisplayClient::pidOf(uint32_t window) {
    const std::vector<uint32_t> pid = cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    return pid.empty() ? 0 : static_cast<int>(pid[0]);
}

bool DisplayClient::hintedPosition(uint32_t window, int& x, int& y) {
    // WM_SIZE_HINTS: flags, then x and y (ICCCM 4.1.2.3).
    const std::vector<uint32_t> hints = cardinals(window, "WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"));
    const uint32_t kPosition = 1 | 4;  // USPosition | PPosition
    // Either flag will do, and without one the numbers behind it mean nothing; x and y are then
    // left alone.
    if (hints.size() < 3 || !(hints[0] & kPosition))
        return false;
    // The items were read as unsigned; the cast brings back a position left of or above the
    // origin, so 0xFFFFFFF6 is -10.
    x = static_cast<int32_t>(hints[1]);
    y = static_cast<int32_t>(hints[2]);
    return true;
}

bool DisplayClient::setResources(const std::string& text) {
    if (!m_c)
        return false;
    // Replaces the whole text, so resources that were set before and are not in the new one are
    // gone.
    return succeeded(
        m_c, xcb_change_property_checked(m_c, XCB_PROP_MODE_REPLACE, m_root, atom("RESOURCE_MANAGER"), XCB_ATOM_STRING,
                                         8, static_cast<uint32_t>(text.size()), text.data()));
}

// While the server is held it handles no other client's requests, so waiting for another program
// to draw or answer would block. Letting go, or closing this connection, ends the hold.
bool DisplayClient::holdServer(bool hold) {
    if (!m_c)
        return false;
    return succeeded(m_c, hold ? xcb_grab_server_checked(m_c) : xcb_ungrab_server_checked(m_c));
}

bool DisplayClient::hasFocus(uint32_t window) {
    // The focus often sits on an inner window of a program, so its ancestors are compared as well.
    // The walk ends at the root, whose parent is 0.
    uint32_t w = inputFocus();
    for (int depth = 0; depth < 16 && w != 0 && m_c; ++depth) {
        if (w == window)
            return true;
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
        w = r ? r->parent : 0;
        std::free(r);
    }
    return false;
}

bool DisplayClient::overrideRedirect(uint32_t window) {
    if (!m_c)
        return false;
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
    const bool yes = r && r->override_redirect;
    std::free(r);
    return yes;
}

bool DisplayClient::minimised(uint32_t window) {
    const std::vector<uint32_t> state = cardinals(window, "WM_STATE", atom("WM_STATE"));
    // The first item is the state, and 3 is IconicState. A window without the property was not
    // managed and counts as not minimised.
    return !state.empty() && state[0] == 3;
}

bool DisplayClient::minimise(uint32_t window) {
    const uint32_t kIconicState = 3;
    // Sent to the root with the masks that a window manager selects there, since it is the one to
    // carry this out. Poll minimised() to see when it has.
    return clientMessage(m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, window,
                         "WM_CHANGE_STATE", kIconicState, 0);
}

bool DisplayClient::fakeInput(uint8_t type, uint8_t detail, int x, int y) {
    // FakeInput: type, detail, time, root, 8 bytes, root x and y, 7 bytes,
    // device.
    std::vector<uint8_t> body(36, 0);
    // The time at 8 and the device at 35 stay 0: the event is due at once, from the default
    // device.
    body[4] = type;
    body[5] = detail;
    put<uint32_t>(body, 12, m_root);
    put<int16_t>(body, 24, static_cast<int16_t>(x));
    put<int16_t>(body, 26, static_cast<int16_t>(y));
    // Asked here as well, because extensionRequest returns null for a request without a reply
    // whether the extension is there or not.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(m_c, &g_xtest);
    if (!data || !data->present)
        return false;
    extensionRequest(m_c, &g_xtest, 2, body, false);
    // A reply comes only after the requests before it were handled, so the server has taken in the
    // event when this returns. The focus itself is not used.
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    return true;
}

bool DisplayClient::click(int x, int y) {
    // The motion puts the pointer in place, with detail 0 for absolute coordinates. The button
    // events happen wherever the pointer is, so their own 0, 0 does not matter.
    return m_c && fakeInput(XCB_MOTION_NOTIFY, 0, x, y) && fakeInput(XCB_BUTTON_PRESS, 1, 0, 0) &&
           fakeInput(XCB_BUTTON_RELEASE, 1, 0, 0);
}

// Presses and releases the first key whose mapping holds the keysym. No modifier is held down with
// it, so a keysym from a shifted column sends its key unshifted.
bool DisplayClient::pressKey(uint32_t keysym) {
    if (!m_c)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(m_c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    uint8_t keycode = 0;
    if (r) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        const int per = r->keysyms_per_keycode;
        for (int i = 0; i < count * per && !keycode; ++i)
            if (syms[i] == keysym)
                keycode = static_cast<uint8_t>(setup->min_keycode + i / per);
    }
    std::free(r);
    return keycode && fakeInput(XCB_KEY_PRESS, keycode, 0, 0) && fakeInput(XCB_KEY_RELEASE, keycode, 0, 0);
}

std::vector<DisplayClient::Area> DisplayClient::monitors() {
    std::vector<Area> out;
    if (!m_c)
        return out;
    // QueryScreens: a number at 8, then x, y, width, height in 16 bits.
    uint8_t* reply = extensionRequest(m_c, &g_xinerama, 5, std::vector<uint8_t>(4, 0), true);
    if (!reply)
        return out;
    const uint32_t count = get<uint32_t>(reply, 8);
    for (uint32_t i = 0; i < count; ++i) {
        // The items of 8 bytes follow the 32 bytes of the reply's fixed part, so the second one
        // starts at 40.
        const uint8_t* item = reply + 32 + 8 * i;
        out.push_back({get<int16_t>(item, 0), get<int16_t>(item, 2), get<uint16_t>(item, 4), get<uint16_t>(item, 6)});
    }
    std::free(reply);
    return out;
}

// Turns one screen into two monitors side by side: the left is real, the output set to a new mode,
// and the right is only declared. For 960 by 1080 the left covers x 0 to 959 and the right 960 to
// 1919.
bool DisplayClient::splitIntoTwoMonitors(int width, int height) {
    if (!m_c)
        return false;
    // QueryVersion 1.5, for monitors.
    std::vector<uint8_t> version(12, 0);
    put<uint32_t>(version, 4, 1);
    put<uint32_t>(version, 8, 5);
    std::free(extensionRequest(m_c, &g_randr, 0, version, true));
    // GetScreenResources: the CRTC and the output.
    std::vector<uint8_t> resources(8, 0);
    put<uint32_t>(resources, 4, m_root);
    uint8_t* r = extensionRequest(m_c, &g_randr, 8, resources, true);
    if (!r)
        return false;
    // SetCrtcConfig below has to repeat this time; the server refuses the change if its
    // configuration is newer.
    const uint32_t configTime = get<uint32_t>(r, 12);
    const uint16_t crtcs = get<uint16_t>(r, 16), outputs = get<uint16_t>(r, 18);
    const uint32_t crtc = crtcs ? get<uint32_t>(r, 32) : 0;
    // The outputs follow the list of CRTCs, four bytes each: with one CRTC the first output is at
    // 36.
    const uint32_t output = outputs ? get<uint32_t>(r, 32 + 4 * crtcs) : 0;
    std::free(r);
    if (!crtc || !output)
        return false;
    // CreateMode: a mode of one monitor's size, named after it.
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-left";
    std::vector<uint8_t> create(40, 0);
    put<uint32_t>(create, 4, m_root);
    put<uint16_t>(create, 12, static_cast<uint16_t>(width));
    put<uint16_t>(create, 14, static_cast<uint16_t>(height));
    // The totals equal the visible size, so this clock gives 60 Hz: 960 * 1080 * 60 = 62208000.
    put<uint32_t>(create, 16, static_cast<uint32_t>(width * height * 60));
    put<uint16_t>(create, 24, static_cast<uint16_t>(width));   // hTotal
    put<uint16_t>(create, 32, static_cast<uint16_t>(height));  // vTotal
    // The length of the name without padding, which extensionRequest adds. "960x1080-left" has 13
    // bytes, so the body is 53 long before it.
    put<uint16_t>(create, 34, static_cast<uint16_t>(name.size()));
    create.insert(create.end(), name.begin(), name.end());
    r = extensionRequest(m_c, &g_randr, 16, create, true);
    const uint32_t mode = r ? get<uint32_t>(r, 8) : 0;
    std::free(r);
    if (!mode)
        return false;
    // AddOutputMode, then SetCrtcConfig: the output shows the left monitor.
    std::vector<uint8_t> add(12, 0);
    put<uint32_t>(add, 4, output);
    put<uint32_t>(add, 8, mode);
    // A failure is not seen here but at SetCrtcConfig, which rejects a mode that the output does
    // not have. The CRTC's x and y stay 0 there, which makes this the left monitor.
    extensionRequest(m_c, &g_randr, 18, add, false);
    std::vector<uint8_t> set(32, 0);
    put<uint32_t>(set, 4, crtc);
    put<uint32_t>(set, 8, XCB_CURRENT_TIME);
    put<uint32_t>(set, 12, configTime);
    put<uint32_t>(set, 20, mode);
    put<uint16_t>(set, 24, 1);  // RR_Rotate_0
    put<uint32_t>(set, 28, output);
    r = extensionRequest(m_c, &g_randr, 21, set, true);
    // A refusal can come as a normal reply with a status other than 0 in its second byte, so
    // having a reply is not enough.
    const bool setUp = r && r[1] == 0;  // RRSetConfigSuccess
    std::free(r);
    if (!setUp)
        return false;
    // SetMonitor: the right one, without an output of its own.
    std::vector<uint8_t> monitor(32, 0);
    put<uint32_t>(monitor, 4, m_root);
    put<uint32_t>(monitor, 8, atom("KIVO-RIGHT"));
    put<int16_t>(monitor, 16, static_cast<int16_t>(width));
    put<uint16_t>(monitor, 20, static_cast<uint16_t>(width));
    put<uint16_t>(monitor, 22, static_cast<uint16_t>(height));
    // The size in millimetres, at four pixels each: 960 pixels make 240 mm, about 102 dpi.
    put<uint32_t>(monitor, 24, static_cast<uint32_t>(width / 4));
    put<uint32_t>(monitor, 28, static_cast<uint32_t>(height / 4));
    extensionRequest(m_c, &g_randr, 43, monitor, false);
    // The outcome of SetMonitor shows only here, by asking through the other extension what
    // programs would now see. The list is sorted because its order is not relied on.
    std::vector<Area> listed = monitors();
    std::sort(listed.begin(), listed.end(), [](const Area& a, const Area& b) { return a.x < b.x; });
    return listed.size() == 2 && listed[0].x == 0 && listed[1].x == width && listed[1].width == width;
}

}  // namespace kivotest
