// The xcb libraries, loaded when first needed: every entry the X11 window
// calls use, resolved once, and the X Resource library's apart.
#include "oslayer/ewmh_internal.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace kos {

namespace {

// Loads a library and has fill resolve its entries through get(entry,
// name); false when the library or an entry is missing.
template <typename Fill>
bool loadEntries(const char* file, Fill fill) {
    // RTLD_NOW makes a library with unresolvable function references fail here instead of at some
    // later call, and RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards. The
    // handle is never closed, because the resolved pointers hold only while the library stays
    // mapped.
    void* h = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    // fill has not run at this point, so the table's entries keep their initial values.
    if (!h)
        return false;
    bool all = true;
    // fn is a reference, so assigning it writes the caller's table field. fill receives this
    // lambda by value, but all is captured by reference, so every copy still reports into the same
    // flag.
    fill([h, &all](auto& fn, const char* name) {
        // decltype(fn) is itself a reference type; stripping that gives the entry's own pointer
        // type to cast to. Nothing checks that type against the symbol, so field and name must be
        // paired correctly by hand.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
        // One miss makes the result false for good, yet later names are still looked up: with the
        // third of nine missing, the other eight are set. A non-null entry therefore doesn't show
        // that the load succeeded; ok does.
        all = all && fn != nullptr;
    });
    return all;
}

}  // namespace

const XcbLib& xcb() {
    static XcbLib lib;
    static std::once_flag once;
    // Threads that arrive during the first load wait for it to finish. A failed load also counts
    // as done, so ok stays false and is not retried.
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
            get(lib.reparentWindow, "xcb_reparent_window_checked");
            get(lib.grabServer, "xcb_grab_server_checked");
            get(lib.ungrabServer, "xcb_ungrab_server_checked");
        });
    });
    return lib;
}

// Keeps its own table and flag, so a missing Resource library leaves the result of xcb()
// untouched.
const XcbResLib& xcbRes() {
    static XcbResLib lib;
    static std::once_flag once;
    std::call_once(once, [] {
        // xcb_res_id is a variable in the library, not a function, so lib.id receives the address
        // of the extension's record.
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

}  // namespace kos
