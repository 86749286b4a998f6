#pragma once
// A display of the test's own: an Xvfb server on a free display number,
// with, when asked, the openbox window manager on it, so that windows are
// managed (reparented, placed, focused) as on a desktop while other tests
// share the suite's display. Both end with the fixture (they run in a job of
// the test process). DISPLAY points at it until the fixture ends.
#include <cstdint>
#include <string>

#include "oslayer/job.h"
#include "sandbox.h"

namespace kivotest {

class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Starts the server (width x height) and the window manager; false with
    // a message in error() when either does not come up. Changes DISPLAY
    // through the sandbox, which puts it back.
    bool start(Sandbox& sandbox, bool withWindowManager = true, int width = 1280, int height = 1024);
    // Two monitors of 1920x1080 side by side, the left one the primary (an
    // output of the server's); the window manager, when asked, starts once
    // both are there.
    bool startSideBySide(Sandbox& sandbox, bool withWindowManager = true);
    void stop();

    // ":N"
    const std::string& name() const { return m_name; }
    const std::string& error() const { return m_error; }

private:
    bool startWindowManager(Sandbox& sandbox);

    kos::Job m_job;
    std::string m_name;
    std::string m_error;
};

// A window manager answers on the display ($DISPLAY): the root window names
// its check window (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRunning();

// For a screen case that needs a display of its own (a window manager, a
// compositor's claim that must not reach the other tests' windows): in the
// test's process it starts the display and runs the case alone in a new
// process on it, records that run's failure as the case's and returns true
// (the caller returns); in that new process it returns false and the case
// goes on, its application object on the private display.
bool ranOnPrivateDisplay(Sandbox& sandbox, bool withWindowManager = true);

// What a compositing manager does to say it runs: owns the _NET_WM_CM_S0
// selection of the display ($DISPLAY when made) with a window of its own,
// until it ends. Nothing is composited: programs only learn that it would be.
class CompositorClaim {
public:
    CompositorClaim();
    ~CompositorClaim();
    CompositorClaim(const CompositorClaim&) = delete;
    CompositorClaim& operator=(const CompositorClaim&) = delete;

    // The selection is ours (the server confirmed it).
    bool held() const { return m_held; }
    // Gives the selection up by destroying the owner window, as a
    // compositor that ends does; confirmed by the server.
    void release();

private:
    void* m_connection = nullptr;  // xcb_connection_t
    uint32_t m_owner = 0;
    bool m_held = false;
};

}  // namespace kivotest
