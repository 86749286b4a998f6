// Process objects: a started or opened process watched through its pidfd,
// waited for, killed or let go, and the reaper of children let go.
#include "oslayer/process.h"
#include "oslayer/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include "oslayer/pidfd_sys.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "oslayer/clock.h"
#include "oslayer/event.h"
#include "oslayer/process_internal.h"

namespace kos {

// ---- Process objects ----------------------------------------------------------

struct Process::State {
    int pid = 0;
    int fd = -1;
    // Whether this object has to reap the process. When false, its end is read from the pidfd
    // alone and code stays empty.
    bool child = false;
    // Guards ended and code, and keeps a reap and a kill from overlapping.
    std::mutex mutex;
    bool ended = false;
    std::optional<int> code;
};

namespace {

int exitCodeOf(const siginfo_t& si) {
    if (si.si_code == CLD_EXITED)
        return si.si_status;
    // A process ended by a signal has the signal's number in si_status: SIGKILL, 9, gives 137.
    return 128 + si.si_status;
}

// Reaps an own child through its pidfd without blocking. True when the
// child is gone (reaped now, or by someone else); code set when known.
bool reapNow(int fd, std::optional<int>* code) {
    siginfo_t si{};
    int r;
    do {
        r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &si, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD means there is no such child left to reap; it counts as gone, with code left
    // untouched.
    if (r < 0)
        return errno == ECHILD;
    // With WNOHANG, waitid also succeeds when nothing has ended yet; si_pid, zeroed above, then
    // stays 0.
    if (si.si_pid == 0)
        return false;
    if (code)
        *code = exitCodeOf(si);
    return true;
}

// Reaps children that nobody waits for any more, so they do not stay
// zombies. One thread for the whole process, started on first use.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* r = new Reaper;  // never destroyed: lives as long as the process
        return *r;
    }

    // Takes over fd, which run closes once the child is reaped. The descriptor is listed before
    // the wake-up is written, so the woken thread finds it.
    void add(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.push_back(fd);
        if (!m_started) {
            m_started = true;
            std::thread([this] {
                useAltSignalStack();
                setCurrentThreadName("kos-reaper");
                run();
            }).detach();
        }
        uint64_t one = 1;
        ssize_t w = ::write(m_wake, &one, sizeof one);
        (void)w;
    }

private:
    Reaper() { m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

    void run() {
        for (;;) {
            std::vector<pollfd> pfds;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pfds.push_back({m_wake, POLLIN, 0});
                for (int fd : m_fds)
                    pfds.push_back({fd, POLLIN, 0});
            }
            // Polls a copy of the list without the lock, so add can go on meanwhile; its write to
            // m_wake ends this poll and the next round includes the new descriptor.
            if (::poll(pfds.data(), pfds.size(), -1) < 0) {
                // The pause keeps a lasting poll error from turning this loop into a busy one.
                if (errno != EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            uint64_t v;
            // Empties the event counter, or the next poll would return at once. The descriptor is
            // non-blocking, so the read after that fails and ends the loop.
            while (::read(m_wake, &v, sizeof v) > 0) {
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            // Entry 0 is m_wake, so the children start at 1.
            for (size_t i = 1; i < pfds.size(); ++i) {
                if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (reapNow(pfds[i].fd, nullptr) || (pfds[i].revents & (POLLHUP | POLLERR))) {
                    ::close(pfds[i].fd);
                    // Done under the same lock as the close: if the number is reused at once, add
                    // cannot list the new descriptor until the old entry is gone.
                    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), pfds[i].fd), m_fds.end());
                }
            }
        }
    }

    std::mutex m_mutex;
    std::vector<int> m_fds;
    int m_wake = -1;
    bool m_started = false;
};

int parentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(in, s);
    // The program name stands in parentheses and may itself hold blanks or ')', so fields are
    // counted from the last ')': "12 (a) b) S 7" gives state S and parent 7.
    auto close = s.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(s.substr(close + 1));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

}  // namespace

Process::Process() = default;
Process::Process(std::unique_ptr<State> s) : m_state(std::move(s)) {}
Process::~Process() { release(); }
Process::Process(Process&& o) noexcept : m_state(std::move(o.m_state)) {}
Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The process held so far is let go first, so an own child still running goes to the
        // reaper.
        release();
        m_state = std::move(o.m_state);
    }
    return *this;
}

Process Process::open(int pid) {
    if (pid <= 0)
        return {};
    int fd = detail::pidfdOpen(pid);
    if (fd < 0)
        return {};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto s = std::make_unique<State>();
    s->pid = pid;
    s->fd = fd;
    // An unreadable parent gives -1, which never equals our pid, so the process is then treated as
    // not ours.
    s->child = parentOf(pid) == ::getpid();
    return Process(std::move(s));
}

Process Process::watch(int pid) {
    Process p = open(pid);
    // With child false, waitUnless and release skip reapNow, leaving the exit status for the owner
    // to collect.
    if (p.m_state)
        p.m_state->child = false;
    return p;
}

bool Process::valid() const { return m_state && m_state->fd >= 0; }
int Process::pid() const { return m_state ? m_state->pid : 0; }

bool Process::wait(int64_t ms) { return waitUnless(nullptr, ms); }

bool Process::waitUnless(const Event* stop, int64_t ms) {
    if (!valid())
        return false;
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.ended)
            return true;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = ms < 0 ? Clock::time_point::max() : Clock::now() + scaled(ms);
    for (;;) {
        // Waits without the mutex, so another thread can call kill meanwhile. Anything but Ready,
        // such as stop being set or the time running out, returns false.
        if (waitReadableUntil(s.fd, stop, deadline) != WaitResult::Ready)
            return false;
        std::lock_guard<std::mutex> lock(s.mutex);
        // For a process not ours, a readable pidfd is proof enough of its end; an own child must
        // be reaped as well, which also fills code.
        if (!s.ended && (!s.child || reapNow(s.fd, &s.code)))
            s.ended = true;
        if (s.ended)
            return true;
        // Readable but not yet reapable: wait again.
    }
}

bool Process::running() { return valid() && !wait(0); }

std::optional<int> Process::exitCode() {
    // wait(0) does the reaping when the child has just ended, so code is set before it is read
    // below.
    if (!valid() || !wait(0))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->code;
}

bool Process::kill() {
    if (!valid())
        return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Ended is checked and the signal sent under one lock, so no wait on this object can reap the
    // child in between.
    if (m_state->ended)
        return false;
    return detail::pidfdKill(m_state->fd, SIGKILL);
}

void Process::release() {
    if (!m_state)
        return;
    // The state is moved out first, so the object is invalid from here on and a second release, as
    // from the destructor, does nothing.
    std::unique_ptr<State> s = std::move(m_state);
    if (s->fd < 0)
        return;
    bool handOver = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // A child that has already ended is reaped here; only one still running goes to the
        // reaper, which then owns the descriptor.
        handOver = s->child && !s->ended && !reapNow(s->fd, nullptr);
    }
    if (handOver)
        Reaper::instance().add(s->fd);
    else
        ::close(s->fd);
}

// Takes over fd, a pidfd of a child just started, and marks it as ours so that its exit code is
// collected.
Process ProcessAccess::make(int pid, int fd) {
    auto s = std::make_unique<Process::State>();
    s->pid = pid;
    s->fd = fd;
    s->child = true;
    return Process(std::move(s));
}

}  // namespace kos
