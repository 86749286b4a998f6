#pragma once
// Single-instance locks: a named lock that one holder at a time owns, for
// as long as it lives. It is a file in the bus folder taken with flock, so
// the kernel frees it when its holder dies: a crashed program never blocks
// the next start. Children started later do not inherit it.
#include <cstdint>
#include <string_view>

#include "oslayer/fd.h"

namespace kos {

enum class LockResult {
    Acquired,
    Busy,    // another holder kept it for the whole wait
    Failed,  // the lock file cannot be opened
};

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept = default;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries to take the lock called `name`, for up to waitMs in the
    // system's terms (through the time seam); at least once. A lock already
    // held by this object is released first.
    LockResult acquire(std::wstring_view name, int64_t waitMs);
    void release();
    bool held() const { return m_fd.ok(); }

private:
    detail::Fd m_fd;
};

}  // namespace kos
