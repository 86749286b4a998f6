#pragma once
// An interval timer with a thread of its own: the callback runs on that
// thread each time the interval has passed since the timer started or the
// callback last ran. Intervals are seconds of the time seam (oslayer/clock.h),
// so tests can speed them up.
//
// Owners hold the timer by shared_ptr and forget it when they stop it; the
// thread keeps its own reference and ends at its next check, so a record is
// never freed under a running thread.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace portalkit {

class IntervalTimer : public std::enable_shared_from_this<IntervalTimer> {
public:
    using Callback = std::function<void()>;

    static std::shared_ptr<IntervalTimer> create(const char* threadName);

    // Takes the interval (seconds, at least 1) and the callback and enables
    // the timer; starts its thread when it has none. A running timer keeps
    // its thread and counts the new interval from its last start.
    void start(int intervalSeconds, Callback callback);
    // Disables it; the thread ends without calling the callback again.
    void stop();

    bool enabled() const;
    int interval() const;

private:
    explicit IntervalTimer(const char* threadName) : m_name(threadName) {}
    void run();

    const char* m_name;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    int m_interval = 1;
    bool m_enabled = false;
    bool m_hasThread = false;
    bool m_changed = false;
    Callback m_callback;
};

}  // namespace portalkit
