/*
 * Brings up an X server of the test's own, optionally with a window manager, and tells from what
 * the server answers when each is usable. A start goes from the server's display number to DISPLAY
 * and then to the window manager, because the X clients here connect to whatever DISPLAY names.
 * Server and window manager run in one job, so ending that job ends both. A compositor's claim is
 * a separate connection that holds a selection through a window of its own.
 */
#include "privatedisplay.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <vector>

#include "displayclient.h"
#include "fakechild.h"
#include "ownprocess.h"

namespace kivotest {

namespace {

// Keeps the first line only: "7\n" gives "7", and a lone line break gives an empty string, which
// start() takes as no number yet.
std::string trimmed(const std::string& s) {
    const size_t end = s.find_first_of("\r\n");
    return end == std::string::npos ? s : s.substr(0, end);
}

// The managed windows (_NET_CLIENT_LIST).
std::vector<uint32_t> clientList(xcb_connection_t* c, xcb_window_t root) {
    std::vector<uint32_t> out;
    const char name[] = "_NET_CLIENT_LIST";
    // The 1 asks for the atom only if it already exists, so looking does not create it; without it
    // the list is simply empty.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* p =
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1024), nullptr);
        if (p && p->format == 32) {
            // The value length is in bytes and each window id takes four, so 12 bytes give three
            // windows. The request reads at most 1024 ids.
            const auto* w = static_cast<const uint32_t*>(xcb_get_property_value(p));
            out.assign(w, w + xcb_get_property_value_length(p) / 4);
        }
        std::free(p);
    }
    std::free(atom);
    return out;
}

// The window manager names its check window before it has finished
// starting, and may drop what is asked of it meanwhile: it is ready once
// it has taken a window in.
bool windowManagerTakesWindows() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    bool taken = false;
    // Each attempt maps a new window, since a map request the window manager dropped would not be
    // answered later. Twenty attempts of up to 500 ms give it about ten seconds.
    for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(c, probe);
        xcb_flush(c);
        taken = waitUntil(
            [&] {
                for (uint32_t w : clientList(c, screen->root))
                    if (w == probe)
                        return true;
                return false;
            },
            500);
        xcb_destroy_window(c, probe);
        xcb_flush(c);
    }
    // The probes must be gone from the list before a test looks at it, or it would count them as
    // windows of its own. The result of this wait does not change the answer.
    waitUntil([&] { return clientList(c, screen->root).empty(); }, 5000);
    xcb_disconnect(c);
    return taken;
}

}  // namespace

bool windowManagerRunning() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool running = false;
    if (c && !xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* p =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // The property must hold exactly one 32-bit window id; an absent property has format 0
            // and counts as no window manager.
            running = p && p->format == 32 && xcb_get_property_value_length(p) == 4;
            std::free(p);
        }
        std::free(atom);
    }
    if (c)
        xcb_disconnect(c);
    return running;
}

PrivateDisplay::~PrivateDisplay() { stop(); }

bool PrivateDisplay::start(Sandbox& sandbox, bool withWindowManager, int width, int height) {
    // A second start ends the earlier server and window manager first, so one object has at most
    // one display.
    stop();
    m_job = kos::Job::create();
    const std::string numberFile = sandbox.path("xvfb-display");
    // A display started before in this sandbox left its number there.
    std::remove(numberFile.c_str());
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Xvfb picks a free number itself and writes it to the file.
    const std::string xvfb = "exec Xvfb -displayfd 1 -screen 0 " + screen + " -nolisten tcp -noreset >" +
                             kos::quoteArgument(numberFile) + " 2>" + kos::quoteArgument(sandbox.path("xvfb.log"));
    // Because of the exec the shell becomes Xvfb, so the process watched below is the server
    // itself and its exit is noticed.
    kos::SpawnResult server = m_job.spawn("/bin/sh", kos::joinCommandLine({"-c", xvfb}), {}, kos::ShowWindow::Hidden);
    if (!server.ok()) {
        m_error = "cannot start Xvfb";
        return false;
    }
    // The wait also ends when the server exits, so a failed start does not use up the 30 seconds.
    // The file is then read again to tell a number from an exit or a timeout.
    if (!waitUntil([&] { return !trimmed(readFile(numberFile)).empty() || !server.process.running(); }, 30000) ||
        trimmed(readFile(numberFile)).empty()) {
        m_error = "Xvfb did not come up: " + readFile(sandbox.path("xvfb.log"));
        return false;
    }
    // Xvfb writes the bare number and a line break: "7\n" becomes ":7".
    m_name = ":" + trimmed(readFile(numberFile));
    server.process.release();
    sandbox.setEnv("DISPLAY", m_name);
    return !withWindowManager || startWindowManager(sandbox);
}

bool PrivateDisplay::startSideBySide(Sandbox& sandbox, bool withWindowManager) {
    // The screen is made 3840 wide, room for both monitors, and without a window manager, which
    // would otherwise start on a single one.
    if (!start(sandbox, false, 2 * 1920, 1080))
        return false;
    if (!DisplayClient().splitIntoTwoMonitors(1920, 1080)) {
        m_error = "the server did not take two monitors";
        return false;
    }
    return !withWindowManager || startWindowManager(sandbox);
}

bool PrivateDisplay::startWindowManager(Sandbox& sandbox) {
    const std::string openbox =
        "exec openbox --sm-disable >" + kos::quoteArgument(sandbox.path("openbox.log")) + " 2>&1";
    kos::SpawnResult wm = m_job.spawn("/bin/sh", kos::joinCommandLine({"-c", openbox}), {}, kos::ShowWindow::Hidden);
    if (!wm.ok()) {
        m_error = "cannot start openbox";
        return false;
    }
    // An early exit of openbox ends the wait too; the probe windows then decide, as they are never
    // listed without a window manager.
    if (!waitUntil([&] { return windowManagerRunning() || !wm.process.running(); }, 30000) ||
        !windowManagerTakesWindows()) {
        m_error = "openbox did not come up: " + readFile(sandbox.path("openbox.log"));
        return false;
    }
    wm.process.release();
    return true;
}

bool ranOnPrivateDisplay(Sandbox& sandbox, bool withWindowManager) {
    if (inOwnProcess())
        return false;
    PrivateDisplay display;
    if (!display.start(sandbox, withWindowManager)) {
        // True makes the caller return, so the case does not go on in this process, on the display
        // it shares with others.
        ADD_FAILURE() << display.error();
        return true;
    }
    // The display has to outlive the run in the other process; it is stopped when this function
    // returns.
    return ranInOwnProcess();
}

CompositorClaim::CompositorClaim() {
    auto* c = xcb_connect(nullptr, nullptr);
    m_connection = c;
    if (!c || xcb_connection_has_error(c))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_owner = xcb_generate_id(c);
    // An input-only window of one pixel outside the screen draws nothing; it exists to own the
    // selection.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_owner, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "_NET_WM_CM_S0";
    // Unlike the lookups above, this creates the atom when no program has used it yet.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (atom) {
        xcb_set_selection_owner(c, m_owner, atom->atom, XCB_CURRENT_TIME);
        // Setting the owner brings no reply, so the server is asked who owns the selection now;
        // the claim counts as held only if it names this window.
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        m_held = owner && owner->owner == m_owner;
        std::free(owner);
    }
    std::free(atom);
}

CompositorClaim::~CompositorClaim() {
    release();
    if (m_connection)
        xcb_disconnect(static_cast<xcb_connection_t*>(m_connection));
}

void CompositorClaim::release() {
    auto* c = static_cast<xcb_connection_t*>(m_connection);
    if (!c || xcb_connection_has_error(c) || !m_owner)
        return;
    xcb_destroy_window(c, m_owner);
    // The server drops a selection whose owner window is destroyed. Waiting for the reply to this
    // unrelated request ensures it has handled the destroy before release() returns.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // With the window forgotten, a second release(), such as the destructor's, does nothing.
    m_owner = 0;
    m_held = false;
}

// Also runs before any start and from the destructor, hence the check for a valid job. The last
// error is kept, and DISPLAY is left to the sandbox.
void PrivateDisplay::stop() {
    if (m_job.valid())
        m_job.terminate();
    m_job.close();
    m_name.clear();
}

}  // namespace kivotest
