#pragma once
// pidfd system calls, called directly (the C library's declarations of them
// are not usable from C++ on every system we build on).
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kos::detail {

inline int pidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

inline bool pidfdKill(int fd, int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0u) == 0; }

}  // namespace kos::detail
