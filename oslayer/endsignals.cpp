#include "oslayer/endsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace kos {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

// The pipe's ends; the handler reads only the write end, lock-free.
std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_readEnd{-1};
// Which of kEndSignals are caught (the others were ignored at the start).
std::atomic<bool> g_caught[kEndSignalCount];

void onEndSignal(int signal) {
    const int saved = errno;
    // One request to end is enough: the next signal ends the process at
    // once, whatever holds its exit path up.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int i = 0; i < kEndSignalCount; ++i)
        if (g_caught[i].load(std::memory_order_relaxed))
            ::sigaction(kEndSignals[i], &dfl, nullptr);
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
    static const std::vector<int> signals(std::begin(kEndSignals), std::end(kEndSignals));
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
    // While the handler runs, the other end signals wait: they find the
    // default action back.
    for (int signal : kEndSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kEndSignalCount; ++i) {
        // Ignored when the program was started (nohup, a background job):
        // whoever started it meant it to run on.
        struct sigaction current {};
        if (::sigaction(kEndSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        g_caught[i].store(true);
        if (::sigaction(kEndSignals[i], &action, nullptr) != 0)
            return false;
    }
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
