#pragma once
// An event that the waits of the OS layer watch beside what they wait for
// (a transfer, a process, a socket), so that a stop ends them at once
// instead of at their next look. Once set it stays set and wakes every
// wait; reset arms it again. Behind it is an eventfd, readable while set,
// so that a poll-based wait takes it as one more descriptor.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kos {

class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const { return m_set.load(); }
    // Readable while the event is set.
    int fd() const { return m_fd; }
    // Waits until the event is set, at most ms (through the time seam;
    // negative waits without limit). True when it is set.
    bool wait(int64_t ms) const;

private:
    int m_fd = -1;
    std::atomic<bool> m_set{false};
};

enum class WaitResult { Ready, Stopped, Timeout, Failed };

// Waits until fd is readable (or hung up) or stop is set, at most ms
// (through the time seam; negative waits without limit). A set stop wins
// over a readable fd. stop may be null.
WaitResult waitReadable(int fd, const Event* stop, int64_t ms);
// The same until a point of the steady clock (real time, no seam; the
// clock's max() waits without limit).
WaitResult waitReadableUntil(int fd, const Event* stop, std::chrono::steady_clock::time_point deadline);

}  // namespace kos
