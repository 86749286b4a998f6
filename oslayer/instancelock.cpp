/*
 * Takes a named lock by opening a file in the bus folder and polling a non-blocking flock until it
 * succeeds or the deadline passes. The descriptor moves into m_fd only after flock succeeds, so an
 * open m_fd means the lock is held, and release, the destructor and move assignment rely on that.
 * A failed or timed-out acquire still gives up the lock held before.
 */
#include "oslayer/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "oslayer/clock.h"
#include "oslayer/winbus.h"

namespace kos {

InstanceLock::~InstanceLock() { release(); }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

LockResult InstanceLock::acquire(std::wstring_view name, int64_t waitMs) {
    release();
    std::string dir = busDirectory();
    if (dir.empty() || name.empty())
        return LockResult::Failed;
    // Lock files are never removed: removing one while another process
    // opens it would let two holders lock two different files.
    std::string path = dir + "/lock~" + busNameEncode(name);
    detail::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.ok())
        return LockResult::Failed;

    const uint64_t deadline = tickCount() + static_cast<uint64_t>(scaled(waitMs).count());
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_fd = std::move(fd);
            return LockResult::Acquired;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return LockResult::Failed;
        uint64_t now = tickCount();
        if (now >= deadline)
            return LockResult::Busy;
        // Never sleeps past the deadline: with 1 left it asks for 1 ms, and flock is tried again
        // before the deadline is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(2, deadline - now)));
    }
}

void InstanceLock::release() {
    if (!m_fd.ok())
        return;
    ::flock(m_fd.get(), LOCK_UN);
    m_fd.close();
}

}  // namespace kos
