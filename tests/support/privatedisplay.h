#pragma once
// A display of the test's own: an Xvfb server on a free display number,
// with, when asked, the openbox window manager on it, so that windows are
// managed (reparented, placed, focused) as on a desktop while other tests
// share the suite's display. Both end with the fixture (they run in a job of
// the test process). DISPLAY points at it until the fixture ends.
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
    void stop();

    // ":N"
    const std::string& name() const { return m_name; }
    const std::string& error() const { return m_error; }

private:
    kos::Job m_job;
    std::string m_name;
    std::string m_error;
};

// A window manager answers on the display ($DISPLAY): the root window names
// its check window (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRunning();

}  // namespace kivotest
