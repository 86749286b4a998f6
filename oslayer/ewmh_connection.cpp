// The calling thread's connection to the X11 display, and what it asks the
// server: properties, the window tree, focus, monitors and which process
// made a window.
#include "oslayer/ewmh_internal.h"

#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kos {

namespace {

// The XINERAMA extension, asked through raw requests: its client library
// is not needed for the one question.
xcb_extension_t g_xinerama = {"XINERAMA", 0};
// The request number within the extension. monitors() hands it to xcb with g_xinerama, from which
// xcb finds the extension's own opcode on this server.
constexpr uint8_t kXineramaQueryScreens = 5;

// WM_STATE of a window the manager keeps: NormalState or IconicState (a
// withdrawn one may keep WithdrawnState).
bool managedState(int64_t state) { return state == 1 || state == 3; }

// A reply or error that xcb allocated.
template <typename T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Owned<T> owned(T* p) {
    // A null p is fine: unique_ptr skips its deleter then, so a failed reply can be wrapped and
    // tested like a good one.
    return Owned<T>(p, &std::free);
}

}  // namespace

// Ends in one of two states: connected with the facts of the default screen filled in, or m_c
// null, which usable() reports as false. Nothing is thrown for a display that does not answer, so
// the maker has to ask usable() first.
Connection::Connection(std::string display) : m_display(std::move(display)) {
    int screen = 0;
    m_c = xcb().connect(m_display.c_str(), &screen);
    // xcb_connect gives back a connection object even when it failed, with the error inside it.
    // That object still has to be released, hence close() and not a bare return.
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
    // The bits of a resource id that a client chooses itself; the bits above them name the client.
    // clientProcesses() strips them to tell whose a window is.
    m_idMask = xcb().getSetup(m_c)->resource_id_mask;
}

// Polling reads what has arrived without waiting for more. Events left unread would pile up in
// xcb's queue for as long as the thread keeps its connection.
void Connection::drainEvents() const {
    while (xcb_generic_event_t* e = xcb().pollForEvent(m_c))
        std::free(e);
}

// Asks the server once per name and keeps the answer for the life of this connection. With create
// false the server is told to look only (only_if_exists is 1), and a name nobody has made yet
// gives XCB_ATOM_NONE.
xcb_atom_t Connection::atom(const char* name, bool create) {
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

// An unknown atom ends the call before the window is asked, since no window can carry a property
// whose name does not exist. A property of another type comes back without its value, so it reads
// as empty too. The length asked for counts 4-byte units: 65536 of them are 262144 bytes, and
// items past that are left out.
std::vector<uint32_t> Connection::cardinals(xcb_window_t w, const char* name, xcb_atom_t type) {
    std::vector<uint32_t> out;
    const xcb_atom_t property = atom(name, false);
    if (property == XCB_ATOM_NONE)
        return out;
    xcb_generic_error_t* error = nullptr;
    auto reply = owned(xcb().getPropertyReply(m_c, xcb().getProperty(m_c, 0, w, property, type, 0, 65536), &error));
    // For a window that has gone the reply is null and the error is ours to free; without an error
    // this frees null, which does nothing.
    std::free(error);
    if (reply && reply->format == 32) {
        const auto* items = static_cast<const uint32_t*>(xcb().propertyValue(reply.get()));
        const int bytes = xcb().propertyValueLength(reply.get());
        // The length is in bytes: 12 bytes make 3 items. They are copied out because the reply is
        // freed on return.
        out.assign(items, items + bytes / 4);
    }
    return out;
}

// Reads at most 4096 units of 4 bytes, that is 16384 bytes of a longer text. The bytes are taken
// as they are, by length and not up to a zero, and are not converted from whatever encoding the
// property's type means.
std::string Connection::text(xcb_window_t w, const char* name) {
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

// A window that has gone and one without children give the same empty list; a caller that must
// tell them apart can ask mapState().
std::vector<uint32_t> Connection::children(xcb_window_t w) {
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

// Sends all the questions before reading the first answer, so many windows cost about one round
// trip instead of one apiece. The result has the order and length of windows. It is 64 bits wide
// so that -1 cannot be mistaken for a 32-bit item.
std::vector<int64_t> Connection::firstItems(const std::vector<uint32_t>& windows, xcb_atom_t property,
                                            xcb_atom_t type) {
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
        // A property of another type answers with no bytes, so the length is checked before the
        // item is read; out[i] then stays -1.
        if (reply && reply->format == 32 && xcb().propertyValueLength(reply.get()) >= 4)
            out[i] = *static_cast<const uint32_t*>(xcb().propertyValue(reply.get()));
    }
    return out;
}

// Sorts the root's children by three tests, in this order: the child itself carries a managed
// WM_STATE, a window inside it does, or it is merely mapped. A child that passes none is left out.
// The state tests come first because a minimised window may be unmapped, and because a mapped
// frame must give its client's id and not its own.
std::vector<uint32_t> Connection::topLevelWindows() {
    const std::vector<uint32_t> roots = children(m_root);
    const xcb_atom_t state = atom("WM_STATE", false);
    // WM_STATE is both the name of the property and its type. Where the atom does not exist no
    // window can carry it, so the list is filled with -1 and the search inside frames is skipped
    // below.
    const std::vector<int64_t> managed =
        state != XCB_ATOM_NONE ? firstItems(roots, state, state) : std::vector<int64_t>(roots.size(), -1);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(roots.size());
    // Asked in one batch, as in firstItems(); cookies[i] belongs to roots[i].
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

bool Connection::windowManagerRunning() {
    const std::vector<uint32_t> check = cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    // The property can outlive the manager that set it, so the window it names is looked up as
    // well. Any map state will do, unmapped (0) included; only -1 means that it has gone.
    return !check.empty() && check[0] != 0 && mapState(check[0]) >= 0;
}

std::vector<X11Rect> Connection::monitors() {
    std::vector<X11Rect> out;
    const xcb_query_extension_reply_t* ext = xcb().extensionData(m_c, &g_xinerama);
    if (!ext || !ext->present)
        return out;
    uint32_t request = 0;  // the header, which xcb fills in
    // xcb_send_request may use the two entries before the vector it is given, so the request
    // starts at parts[2] and parts + 2 is passed. The count of 2 in info covers parts[2] and the
    // empty parts[3].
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
    // A monitor takes 8 bytes, two units of length, so a reply of 6 units holds 3 monitors even if
    // its count said 5. This keeps the loop from reading past the reply.
    count = std::min<uint32_t>(count, length / 2);
    for (uint32_t i = 0; i < count; ++i) {
        int16_t x = 0, y = 0;
        uint16_t width = 0, height = 0;
        // The first monitor starts at byte 32, the second at 40. The fields are copied out with
        // memcpy because the reply is held as plain bytes.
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

// m_clientIds is -1 until the first call, then 0 or 1. It is set to 0 before anything is asked, so
// whichever step fails, the answer stays no for this connection.
bool Connection::clientIdsAvailable() {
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
            // 1.2 and 2.0 pass, 1.1 does not.
            if (version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2)))
                m_clientIds = 1;
        }
    }
    return m_clientIds == 1;
}

// Asks about all the windows in one request, notes the pid of each client in the answer, then
// matches windows to clients by the upper bits of their ids. With a mask of 0x1fffff, window
// 0x0400002a belongs to client 0x04000000, and so do the other windows of that client.
std::map<uint32_t, int> Connection::clientProcesses(const std::vector<uint32_t>& windows) {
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
        // An entry may carry no value, and reading its first item would then run past it.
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

// Takes only cookies of the checked requests, which is why XcbLib holds the _checked forms. A null
// error alone is not proof of success: a connection that broke gives none either, so usable() is
// asked as well.
bool Connection::confirmed(xcb_void_cookie_t cookie) {
    auto error = owned(xcb().requestCheck(m_c, cookie));
    return !error && usable();
}

// 0 is unmapped, 1 mapped under an unmapped ancestor, 2 viewable. Callers can use >= 0 to ask
// whether the window exists.
int Connection::mapState(xcb_window_t w) {
    xcb_generic_error_t* error = nullptr;
    auto reply = owned(xcb().getWindowAttributesReply(m_c, xcb().getWindowAttributes(m_c, w), &error));
    std::free(error);
    return reply ? reply->map_state : -1;
}

// Climbs from parent to parent until the parent is the root. For a client inside a frame the first
// step finds the frame and the second finds the root, so the frame is returned. The root itself
// has no parent, so asking for it gives none. The climb ends after 16 levels.
xcb_window_t Connection::rootChildHolding(xcb_window_t window) {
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

// Climbs from the focused window towards the root and looks for window on the way, so focus in a
// nested child counts. The climb stops at no window, at the root and at 1 (PointerRoot), so the
// root itself is never said to have the focus.
bool Connection::hasFocus(xcb_window_t window) {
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

bool Connection::keyboardWithNobody() {
    xcb_generic_error_t* error = nullptr;
    auto focus = owned(xcb().getInputFocusReply(m_c, xcb().getInputFocus(m_c), &error));
    std::free(error);
    // Without an answer it is not known where the keyboard is, and that must not pass for nobody
    // having it.
    if (!focus)
        return false;
    const xcb_window_t w = focus->focus;
    if (w == XCB_WINDOW_NONE || w == 1 /* PointerRoot */ || w == m_root)
        return true;
    const std::vector<uint32_t> check = cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    return !check.empty() && check[0] == w;
}

bool Connection::overrideRedirect(xcb_window_t w) {
    xcb_generic_error_t* error = nullptr;
    auto reply = owned(xcb().getWindowAttributesReply(m_c, xcb().getWindowAttributes(m_c, w), &error));
    std::free(error);
    return reply && reply->override_redirect;
}

xcb_window_t Connection::selectionOwner(const char* name) {
    // An atom nobody has made yet is a selection nobody owns.
    const xcb_atom_t selection = atom(name, false);
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_generic_error_t* error = nullptr;
    auto reply = owned(xcb().getSelectionOwnerReply(m_c, xcb().getSelectionOwner(m_c, selection), &error));
    std::free(error);
    return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// Takes two questions: GetGeometry gives a position relative to the parent, which may be a frame,
// so only its size is used, and the window's corner (0, 0) is translated to the root for the
// position. area is left untouched unless both are answered.
bool Connection::geometry(xcb_window_t w, X11Rect& area) {
    xcb_generic_error_t* error = nullptr;
    auto size = owned(xcb().getGeometryReply(m_c, xcb().getGeometry(m_c, w), &error));
    std::free(error);
    error = nullptr;
    auto place = owned(xcb().translateCoordinatesReply(m_c, xcb().translateCoordinates(m_c, w, m_root, 0, 0), &error));
    std::free(error);
    if (!size || !place)
        return false;
    area.x = place->dst_x;
    area.y = place->dst_y;
    area.width = size->width;
    area.height = size->height;
    return true;
}

// Searches level by level, so the managed window nearest to the frame wins, and within a level the
// lowest in the stack. The frame's children are the first of at most 4 levels. Each window passed
// on the way costs a round trip for its children.
uint32_t Connection::clientInside(uint32_t frame, xcb_atom_t state) {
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

// Can run twice, from a failed constructor and again from the destructor; the null m_c makes the
// second call do nothing and usable() false.
void Connection::close() {
    if (m_c)
        xcb().disconnect(m_c);
    m_c = nullptr;
}

// The calling thread's connection, made on first use and again when
// $DISPLAY changed or the display went away; null without a display.
Connection* connection() {
    // The pointer handed out belongs to this thread and holds until the thread's next call here,
    // which may replace the connection. It should be fetched anew for each operation, not stored
    // or passed to another thread.
    thread_local std::unique_ptr<Connection> current;
    const char* name = std::getenv("DISPLAY");
    // The library is checked before any connection is made, because Connection calls through the
    // pointers in xcb() without testing them.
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
    // Has to come after drainEvents(): usable() only reports a failure that xcb has already run
    // into.
    if (current && !current->usable())
        current.reset();
    if (!current) {
        // A failed attempt is not remembered, so the next call tries the display again.
        current = std::make_unique<Connection>(name);
        if (!current->usable()) {
            current.reset();
            return nullptr;
        }
    }
    return current.get();
}

}  // namespace kos
