/*
 * Makes a window and runs its loop on the fixture's own thread, while the test looks on from
 * another. The constructor blocks until that thread has settled the window's ref, so ref() needs
 * no lock afterwards. The mutex guards the list of messages, and the destructor posts a stop
 * message before it joins.
 */
#include "busfixtures.h"

#include <chrono>

#include "fakechild.h"
#include "waituntil.h"

namespace kivotest {
namespace {
// Ends a served window's thread; no test uses this number.
constexpr uint32_t kStopServing = 0x7FFFFFF1;
}  // namespace

ServedWindow::ServedWindow(std::wstring className, std::wstring title, Handler handler)
    : m_handler(std::move(handler)) {
    m_thread = std::thread(&ServedWindow::serve, this, std::move(className), std::move(title));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_ready; });
}

ServedWindow::~ServedWindow() {
    if (m_ref) {
        kos::BusMessage stop;
        stop.message = kStopServing;
        kos::postMessage(m_ref, stop);
    }
    m_thread.join();
}

void ServedWindow::serve(std::wstring className, std::wstring title) {
    auto window = kos::BusWindow::create(className, title, [this](const kos::BusMessage& m) -> int64_t {
        if (m.message == kStopServing) {
            kos::BusLoop::current().quit(0);
            return 0;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(m);
        }
        m_cv.notify_all();
        // The lock is released by now, so the handler may call received(). waitForCount can return
        // while the handler is still running.
        return m_handler ? m_handler(m) : 0;
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (window)
            m_ref = window->ref();
        // Set even when no window was made, or the constructor would wait for ever.
        m_ready = true;
    }
    m_cv.notify_all();
    if (window)
        kos::BusLoop::current().run();
}

std::vector<kos::BusMessage> ServedWindow::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool ServedWindow::waitForCount(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(stretchedMs(timeoutMs)),
                         [&] { return m_received.size() >= n; });
}

}  // namespace kivotest
