/*
 * Runs a callback at intervals on a detached thread that start creates on demand. All fields but
 * the name are guarded by m_lock; start and stop change them and wake the thread, which looks at
 * them again in run and either recomputes its due time or ends.
 */
#include "intervaltimer.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "oslayer/clock.h"
#include "oslayer/thread.h"

namespace portalkit {

std::shared_ptr<IntervalTimer> IntervalTimer::create(const char* threadName) {
    return std::shared_ptr<IntervalTimer>(new IntervalTimer(threadName));
}

void IntervalTimer::start(int intervalSeconds, Callback callback) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_interval = intervalSeconds < 1 ? 1 : intervalSeconds;
    m_callback = std::move(callback);
    m_enabled = true;
    // Wakes a waiting thread to work out its due time again; without it the old interval would run
    // to its end first.
    m_changed = true;
    m_wake.notify_all();
    if (m_hasThread)
        return;
    try {
        std::thread([self = shared_from_this()] {
            kos::useAltSignalStack();
            self->run();
        }).detach();
        // The new thread cannot clear this flag too early: run needs m_lock, which is still held
        // here.
        m_hasThread = true;
    } catch (const std::system_error&) {
        m_enabled = false;
    }
}

void IntervalTimer::stop() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_enabled = false;
    m_wake.notify_all();
}

bool IntervalTimer::enabled() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_enabled;
}

int IntervalTimer::interval() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_interval;
}

void IntervalTimer::run() {
    kos::setCurrentThreadName(m_name);
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold(m_lock);
    Clock::time_point start = Clock::now();
    while (m_enabled) {
        m_changed = false;
        // Counted from the last start, not from the change: with start at 10 s, an interval
        // changed from 30 to 60 s moves the due time from 40 to 70 s.
        const Clock::time_point due = start + kos::scaled(int64_t{m_interval} * 1000);
        m_wake.wait_until(hold, due, [&] { return !m_enabled || m_changed; });
        if (!m_enabled)
            break;
        if (m_changed || Clock::now() < due)
            continue;
        // Copied and called without the lock, so the callback may itself call start or stop, and
        // start may replace m_callback meanwhile.
        Callback callback = m_callback;
        hold.unlock();
        if (callback)
            callback();
        hold.lock();
        start = Clock::now();
    }
    m_hasThread = false;
}

}  // namespace portalkit
