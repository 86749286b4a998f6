#include "oslayer/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "oslayer/clock.h"
#include "oslayer/winbus.h"

namespace kos {

InstanceLock::~InstanceLock() { release(); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return LockResult::Failed;

    const uint64_t deadline = tickCount() + static_cast<uint64_t>(scaled(waitMs).count());
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return LockResult::Acquired;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return LockResult::Failed;
        }
        uint64_t now = tickCount();
        if (now >= deadline) {
            ::close(fd);
            return LockResult::Busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(2, deadline - now)));
    }
}

void InstanceLock::release() {
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace kos
