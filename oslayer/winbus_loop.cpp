// The window bus's loop: serving a thread's windows (accepting, reading a
// frame, calling the handler, replying), and the windows themselves.
#include "oslayer/winbus.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "oslayer/clock.h"
#include "oslayer/fd.h"
#include "oslayer/winbus_internal.h"

namespace kos {

using detail::Fd;

// ---------------------------------------------------------------- loop

BusLoop::Impl::Impl() {
    // A descriptor that cannot be made stays -1. BusWindow::create refuses to go on without epfd
    // or wakefd, but a missing sweepfd only means that armSweep does nothing.
    epfd = ::epoll_create1(EPOLL_CLOEXEC);
    wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (epfd >= 0 && wakefd >= 0)
        ::epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev);
    sweepfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // The timer's events carry the largest id and the wake-up's carry 0; addSource counts up from
    // 1, so dispatch can tell the three apart.
    ev.data.u64 = kSweepId;
    if (epfd >= 0 && sweepfd >= 0)
        ::epoll_ctl(epfd, EPOLL_CTL_ADD, sweepfd, &ev);
}

BusLoop::Impl::~Impl() {
    for (auto& [id, s] : sources)
        ::close(s.fd);
    if (wakefd >= 0)
        ::close(wakefd);
    if (sweepfd >= 0)
        ::close(sweepfd);
    if (epfd >= 0)
        ::close(epfd);
}

// Registers fd and returns its id, or 0 on failure, when the caller still owns fd. Ids are not
// reused, so an event for a source closed earlier in the same round finds nothing in the map,
// instead of hitting a newer source that got the same descriptor number.
uint64_t BusLoop::Impl::addSource(int fd, bool listener, const std::shared_ptr<BusWindow::Impl>& w) {
    uint64_t id = nextId++;
    epoll_event ev{};
    ev.events = EPOLLIN | (listener ? 0u : static_cast<uint32_t>(EPOLLRDHUP));
    ev.data.u64 = id;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return 0;
    sources[id] = Source{listener, fd, w, tickCount()};
    if (!listener) {
        ++connections;
        armSweep(true);
    }
    return id;
}

void BusLoop::Impl::armSweep(bool on) {
    // addSource asks for the timer with each connection. Setting it again while it runs would
    // start the 250 ms anew, and a steady stream of connections could then hold off the tick.
    if (sweepfd < 0 || sweeping == on)
        return;
    itimerspec t{};
    if (on) {
        t.it_interval.tv_nsec = kSweepIntervalMs * 1000000L;
        t.it_value = t.it_interval;
    }
    ::timerfd_settime(sweepfd, 0, &t, nullptr);
    sweeping = on;
}

// Drops the connections that have been silent too long (all of them
// when force), and the oldest one when keepRoom and the limit is reached.
void BusLoop::Impl::sweep(bool keepRoom) {
    uint64_t ticks;
    while (::read(sweepfd, &ticks, sizeof ticks) > 0) {
    }
    const uint64_t now = tickCount();
    std::vector<uint64_t> stale;
    uint64_t oldestId = 0, oldestSince = UINT64_MAX;
    for (const auto& [id, src] : sources) {
        if (src.listener)
            continue;
        // since is the time of acceptance, and a source leaves the map when its frame is read. So
        // this is the age of a connection whose frame has not been read: accepted at tick 5000, it
        // goes once now reaches 7000.
        if (now - src.since >= kIdleConnectionMs)
            stale.push_back(id);
        else if (src.since < oldestSince)
            oldestId = id, oldestSince = src.since;
    }
    // Idle connections go first; a younger one is given up only when none is idle and the limit of
    // 256 is reached. Either way accept gets at least one free place.
    if (keepRoom && stale.empty() && connections >= kMaxConnections && oldestId != 0)
        stale.push_back(oldestId);
    if (!stale.empty())
        busLog("dropped " + std::to_string(stale.size()) + " silent connection(s)");
    for (uint64_t id : stale)
        ::close(takeSource(id));
    if (connections == 0)
        armSweep(false);
}

// Takes the source out of the loop; the caller owns its descriptor.
int BusLoop::Impl::takeSource(uint64_t id) {
    auto it = sources.find(id);
    if (it == sources.end())
        return -1;
    int fd = it->second.fd;
    if (!it->second.listener)
        --connections;
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    sources.erase(it);
    return fd;
}

void BusLoop::Impl::wake() {
    uint64_t one = 1;
    if (::write(wakefd, &one, sizeof one) < 0) {
        // the counter is already non-zero: the loop wakes anyway
    }
}

void BusLoop::Impl::drainWake() {
    uint64_t v;
    while (::read(wakefd, &v, sizeof v) > 0) {
    }
}

std::shared_ptr<BusWindow::Impl> BusLoop::Impl::ownWindow(const std::string& endpoint) {
    auto it = windows.find(endpoint);
    if (it == windows.end())
        return nullptr;
    auto w = it->second.lock();
    return (w && w->alive) ? w : nullptr;
}

// A handler that throws, or a window with none, counts as result 0, so a waiting sender still gets
// a reply and the exception does not unwind through the loop.
int64_t BusLoop::Impl::call(const std::shared_ptr<BusWindow::Impl>& w, const BusMessage& m) {
    try {
        return w->handler ? w->handler(m) : 0;
    } catch (const std::exception& e) {
        busLog(std::string("a window handler failed: ") + e.what());
    } catch (...) {
        busLog("a window handler failed");
    }
    return 0;
}

void BusLoop::Impl::drainPosts() {
    while (!posts.empty()) {
        // Taken off the queue before the call, since the handler may post more and change the
        // deque meanwhile; such new posts are handled in this same pass.
        Post p = std::move(posts.front());
        posts.pop_front();
        if (auto w = p.window.lock(); w && w->alive)
            call(w, p.message);
    }
}

void BusLoop::Impl::accept(uint64_t id) {
    auto it = sources.find(id);
    if (it == sources.end())
        return;
    int lfd = it->second.fd;
    auto window = it->second.window.lock();
    // At most 64 per event, so a flood of connections cannot hold up the other sources. epoll is
    // level-triggered here: what is left in the backlog is reported again in the next round.
    for (int i = 0; i < 64; ++i) {
        int c = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            return;
        if (!window || !window->alive) {
            ::close(c);
            continue;
        }
        if (!peerAllowed(c)) {
            busLog("dropped a connection from another user");
            ::close(c);
            continue;
        }
        // Silent peers never keep a new one out: the oldest makes room.
        if (connections >= kMaxConnections)
            sweep(true);
        if (addSource(c, false, window) == 0)
            ::close(c);
    }
}

void BusLoop::Impl::serveConnection(uint64_t id, Mode mode) {
    auto it = sources.find(id);
    if (it == sources.end())
        return;
    int fd = it->second.fd;
    // This strong reference keeps the Impl, and with it the handler, in existence when the handler
    // deletes its own BusWindow.
    auto window = it->second.window.lock();
    std::vector<unsigned char> buf(KIVO_BUS_HEADER_SIZE + KIVO_BUS_MAX_DATA + 1);
    size_t size = 0;
    if (!receiveFrame(fd, buf, size)) {
        if (errno == EAGAIN)
            return;
        ::close(takeSource(id));
        return;
    }
    // Out of the map before the handler runs: a nested dispatch cannot serve it twice, and
    // destroy() inside the handler cannot close the descriptor the reply needs.
    Fd conn(takeSource(id));  // one frame per connection
    kivo_bus_header h{};
    const char* fault = nullptr;
    if (size > buf.size() - 1)
        fault = "oversized frame";
    else if (kivo_bus_decode_header(buf.data(), size, &h) != 0)
        fault = "malformed frame";
    else if (h.kind != KIVO_BUS_KIND_SEND && h.kind != KIVO_BUS_KIND_POST)
        fault = "frame of an unexpected kind";
    if (fault) {
        busLog(std::string("dropped a ") + fault + " of " + std::to_string(size) + " bytes");
        return;
    }
    if (!window || !window->alive)
        return;
    BusMessage m;
    m.message = h.message;
    m.wParam = h.wparam;
    m.lParam = h.lparam;
    m.dwData = h.dwdata;
    m.data.assign(reinterpret_cast<const char*>(buf.data()) + KIVO_BUS_HEADER_SIZE, h.data_length);
    buf.clear();
    buf.shrink_to_fit();

    if (h.kind == KIVO_BUS_KIND_POST) {
        if (mode == Mode::All) {
            call(window, m);
        } else {
            // No wake here: the wait still in progress would drain it and the signal would be
            // lost. afterWait gives it when the wait is over.
            posts.push_back(Post{window, std::move(m)});
        }
        return;
    }
    BusMessage reply;
    reply.message = h.message;
    // The result travels in lParam, and the sequence number is echoed because sendMessage rejects
    // a reply that carries another one.
    reply.lParam = call(window, m);
    sendFrame(conn.get(), encodeFrame(KIVO_BUS_KIND_REPLY, h.sequence, reply));
}

// One round over what is ready now; false when nothing was.
bool BusLoop::Impl::dispatch(Mode mode, int timeoutMs) {
    epoll_event events[32];
    int n;
    do {
        n = ::epoll_wait(epfd, events, 32, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    for (int i = 0; i < n; ++i) {
        uint64_t id = events[i].data.u64;
        if (id == kSweepId) {
            sweep();
            continue;
        }
        if (id == 0) {
            // Drained before the posts are handled, so a wake from a post made meanwhile is kept
            // for the next round. In SentOnly the posts stay queued but the wake is still taken,
            // or the waiting poll would return at once again and again.
            drainWake();
            if (mode == Mode::All)
                drainPosts();
            continue;
        }
        auto it = sources.find(id);
        if (it == sources.end())
            continue;  // closed by an earlier event of this round
        if (it->second.listener)
            accept(id);
        else
            serveConnection(id, mode);
    }
    return true;
}

// After a wait in which posts may have been kept: let the loop see them.
void BusLoop::Impl::afterWait() {
    if (!posts.empty())
        wake();
}

std::shared_ptr<BusLoop::Impl>& threadLoop() {
    thread_local std::shared_ptr<BusLoop::Impl> loop;
    return loop;
}

namespace {

std::shared_ptr<BusLoop::Impl> currentLoopImpl() {
    auto& l = threadLoop();
    if (!l)
        l = std::make_shared<BusLoop::Impl>();
    return l;
}

}  // namespace

BusLoop& BusLoop::current() {
    thread_local BusLoop loop(currentLoopImpl());
    return loop;
}

int BusLoop::fd() const { return m_impl->epfd; }

void BusLoop::dispatchPending() {
    // Posts kept from an earlier wait come first. Then at most 16 rounds of up to 32 events, 512
    // in all, so the host's event loop gets its turn; fd() stays readable for the rest.
    m_impl->drainPosts();
    for (int round = 0; round < 16 && m_impl->dispatch(Impl::Mode::All); ++round) {
    }
}

int BusLoop::run() {
    while (!m_impl->quitting) {
        m_impl->drainPosts();
        if (m_impl->quitting)
            break;
        m_impl->dispatch(Impl::Mode::All, -1);
    }
    // Cleared so that run() can be called again. A quit() made before run() is not lost: the loop
    // body is skipped and its code returned.
    m_impl->quitting = false;
    return m_impl->quitCode;
}

void BusLoop::quit(int code) {
    m_impl->quitting = true;
    m_impl->quitCode = code;
    m_impl->wake();
}

// ---------------------------------------------------------------- windows

BusWindow::BusWindow(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

BusWindow::~BusWindow() { destroy(); }

std::unique_ptr<BusWindow> BusWindow::create(std::wstring_view className, std::wstring_view title, BusHandler handler) {
    auto w = std::make_shared<Impl>();
    w->loop = currentLoopImpl();
    if (w->loop->epfd < 0 || w->loop->wakefd < 0) {
        busLog("cannot set up the bus loop");
        return nullptr;
    }
    w->dir = busDirectory();
    if (w->dir.empty())
        return nullptr;
    w->className = className;
    w->title = title;
    w->handler = std::move(handler);

    Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
        return nullptr;
    // Bound and listening under a hidden name first, so that no finder
    // meets a socket that refuses connections yet.
    std::string hidden = ".w" + std::to_string(::getpid()) + "-" + newTag();
    UnixAddress a;
    if (!a.forNew(w->dir, hidden) || ::bind(s.get(), a.addr(), a.length()) != 0) {
        busLog("cannot bind a bus socket in " + w->dir + ": " + std::strerror(errno));
        return nullptr;
    }
    std::string hiddenPath = w->dir + "/" + hidden;
    if (::listen(s.get(), kListenBacklog) != 0) {
        ::unlink(hiddenPath.c_str());
        return nullptr;
    }
    bool named = false;
    // A name already taken (EEXIST) gets a new tag, up to eight tries in all; another error ends
    // the attempts. Renaming does not disturb the listening socket, which clients reach through
    // the file, whatever its name.
    for (int attempt = 0; attempt < 8 && !named; ++attempt) {
        w->tag = newTag();
        w->endpoint = endpointName(w->tag, className, title);
        if (w->endpoint.size() > kMaxFileName) {
            busLog("window names too long for the bus");
            break;
        }
        if (renameNoReplace(hiddenPath, w->dir + "/" + w->endpoint))
            named = true;
        else if (errno != EEXIST)
            break;
    }
    if (!named) {
        ::unlink(hiddenPath.c_str());
        return nullptr;
    }
    w->listenFd = s.get();
    w->alive = true;
    w->sourceId = w->loop->addSource(w->listenFd, true, w);
    if (w->sourceId == 0) {
        w->alive = false;
        ::unlink((w->dir + "/" + w->endpoint).c_str());
        return nullptr;
    }
    // From here the loop's source owns the descriptor, and destroy() closes it through takeSource.
    // Released any earlier, it would leak when addSource fails.
    s.release();
    w->loop->windows[w->endpoint] = w;
    return std::unique_ptr<BusWindow>(new BusWindow(w));
}

WindowRef BusWindow::ref() const { return m_impl->ref(); }

bool BusWindow::alive() const { return m_impl->alive; }

bool BusWindow::setTitle(std::wstring_view title) {
    Impl& w = *m_impl;
    if (!w.alive)
        return false;
    std::string endpoint = endpointName(w.tag, w.className, title);
    if (endpoint.size() > kMaxFileName)
        return false;
    // An unchanged name skips the rename, which would fail because the name exists. The rename
    // comes before any change of state, so on failure the map, endpoint and title still agree.
    if (endpoint != w.endpoint && !renameNoReplace(w.dir + "/" + w.endpoint, w.dir + "/" + endpoint))
        return false;
    w.loop->windows.erase(w.endpoint);
    w.endpoint = endpoint;
    w.title = title;
    w.loop->windows[w.endpoint] = m_impl;
    return true;
}

void BusWindow::destroy() {
    Impl& w = *m_impl;
    if (!w.alive)
        return;
    w.alive = false;
    ::unlink((w.dir + "/" + w.endpoint).c_str());
    w.loop->windows.erase(w.endpoint);
    std::vector<uint64_t> mine;
    for (auto& [id, s] : w.loop->sources) {
        auto owner = s.window.lock();
        // Connections accepted for this window go too, and their senders see the end of the
        // stream. Sources whose window no longer exists are cleared along the way.
        if (!owner || owner == m_impl)
            mine.push_back(id);
    }
    for (uint64_t id : mine)
        ::close(w.loop->takeSource(id));
    w.listenFd = -1;
}

}  // namespace kos
