#pragma once
// Window-bus fixtures: a window served by a thread of its own, recording
// what it receives.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/winbus.h"
#include "waituntil.h"

namespace kivotest {

class ServedWindow {
public:
    using Handler = std::function<int64_t(const kos::BusMessage&)>;

    // Starts the thread and returns once the window exists (ref() is empty
    // when it could not be made). The handler runs on that thread after the
    // message has been recorded.
    ServedWindow(std::wstring className, std::wstring title, Handler handler = {});
    ~ServedWindow();
    ServedWindow(const ServedWindow&) = delete;
    ServedWindow& operator=(const ServedWindow&) = delete;

    kos::WindowRef ref() const { return m_ref; }
    std::thread::id threadId() const { return m_thread.get_id(); }

    std::vector<kos::BusMessage> received() const;
    // Waits (real time) until at least n messages arrived.
    bool waitForCount(size_t n, int timeoutMs) const;

private:
    void serve(std::wstring className, std::wstring title);

    Handler m_handler;
    kos::WindowRef m_ref;
    bool m_ready = false;
    std::vector<kos::BusMessage> m_received;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::thread m_thread;
};

}  // namespace kivotest
