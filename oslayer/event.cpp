/*
 * Keeps the event's state in an atomic flag and uses the eventfd only to wake sleeping polls. Both
 * shorter waits end in waitReadableUntil, which turns the deadline into poll time-outs and looks
 * at the flag before and after polling. If no eventfd could be made, set and reset change the flag
 * alone and waits notice it through short polls.
 */
#include "oslayer/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "oslayer/clock.h"

namespace kos {

namespace {

using EventClock = std::chrono::steady_clock;

// Without a descriptor (none left in the process) a wait looks at the flag
// this often.
constexpr int kFlagLookMs = 50;

}  // namespace

Event::Event() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Event::~Event() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void Event::set() {
    // Only the call that turns the flag on writes, so repeated sets don't add to the counter.
    if (m_set.exchange(true) || m_fd < 0)
        return;
    const uint64_t one = 1;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::reset() {
    if (!m_set.exchange(false) || m_fd < 0)
        return;
    uint64_t count = 0;
    while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool Event::wait(int64_t ms) const { return isSet() || waitReadable(-1, this, ms) == WaitResult::Stopped; }

WaitResult waitReadable(int fd, const Event* stop, int64_t ms) {
    return waitReadableUntil(fd, stop, ms < 0 ? EventClock::time_point::max() : EventClock::now() + scaled(ms));
}

WaitResult waitReadableUntil(int fd, const Event* stop, EventClock::time_point deadline) {
    const bool forever = deadline == EventClock::time_point::max();
    const int stopFd = stop ? stop->fd() : -1;
    for (;;) {
        if (stop && stop->isSet())
            return WaitResult::Stopped;
        int timeout = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - EventClock::now()).count();
            // With a descriptor, an expired deadline still gets one poll of 0 ms, so input already
            // there is reported as Ready.
            if (left <= 0 && fd < 0)
                return WaitResult::Timeout;
            // Rounded up, so that a wait never ends a little early.
            timeout = left < 0 ? 0 : static_cast<int>(left >= INT32_MAX ? INT32_MAX : left + 1);
        }
        if (stop && stopFd < 0 && (timeout < 0 || timeout > kFlagLookMs))
            timeout = kFlagLookMs;
        // poll skips negative descriptors, so a missing fd or stop needs no case of its own.
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int r = ::poll(p, 2, timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return WaitResult::Failed;
        if (stop && stop->isSet())
            return WaitResult::Stopped;
        if (p[0].revents & POLLNVAL)
            return WaitResult::Failed;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR))
            return WaitResult::Ready;
        // poll may return before the deadline: without an eventfd, 120 ms left is waited as about
        // 50, 50 and 21.
        if (!forever && EventClock::now() >= deadline)
            return WaitResult::Timeout;
    }
}

}  // namespace kos
