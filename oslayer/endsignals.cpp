#include "oslayer/endsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kos {
namespace {

// The pipe's ends; the handler reads only the write end, lock-free.
std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_readEnd{-1};

void onEndSignal(int signal) {
    const int saved = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe already holds a request to end.
        const ssize_t written = ::write(fd, &number, 1);
        (void)written;
    }
    errno = saved;
}

}  // namespace

const std::vector<int>& endSignals() {
    static const std::vector<int> signals{SIGTERM, SIGINT, SIGHUP};
    return signals;
}

bool catchEndSignals() {
    if (g_readEnd.load() >= 0)
        return true;
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    g_writeEnd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : endSignals())
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    g_readEnd.store(ends[0]);
    return true;
}

int endSignalDescriptor() { return g_readEnd.load(); }

int takeEndSignal() {
    const int fd = g_readEnd.load();
    unsigned char number = 0;
    return fd >= 0 && ::read(fd, &number, 1) == 1 ? number : 0;
}

}  // namespace kos
