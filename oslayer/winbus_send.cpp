// Finding the bus's windows, and sending and posting messages to them.
#include "oslayer/winbus.h"

#include <dirent.h>
#include <poll.h>

#include <atomic>
#include <cerrno>

#include "oslayer/clock.h"
#include "oslayer/event.h"
#include "oslayer/fd.h"
#include "oslayer/text.h"
#include "oslayer/winbus_internal.h"

namespace kos {

using detail::Fd;

// ---------------------------------------------------------------- finding

namespace {

// Live windows in the bus folder, dead ones removed on the way; stops at the
// first match when `first` is set.
std::vector<WindowRef> scanWindows(std::wstring_view cls, std::wstring_view title, bool first) {
    std::vector<WindowRef> found;
    std::string dir = busDirectory();
    if (dir.empty())
        return found;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return found;
    while (dirent* e = ::readdir(d)) {
        EndpointName n;
        if (!parseEndpoint(e->d_name, n))
            continue;
        // Names are compared before any connect, so windows that cannot match cost no probe.
        if (!cls.empty() && !equalsNoCase(std::wstring_view(n.className), cls))
            continue;
        if (!title.empty() && !equalsNoCase(std::wstring_view(n.title), title))
            continue;
        // The calling thread's own windows need no probe (nor would their
        // loop, busy with this very call, accept one now).
        auto& own = threadLoop();
        if (!own || !own->ownWindow(e->d_name)) {
            // The probe sends nothing and closes at the end of the block. Busy counts as live, for
            // a full queue still means that someone is listening.
            Fd probe;
            ConnectResult r = connectEndpoint(dir + "/" + e->d_name, probe);
            if (r != ConnectResult::Connected && r != ConnectResult::Busy)
                continue;
        }
        WindowRef ref;
        ref.endpoint = e->d_name;
        ref.pid = n.pid;
        ref.id = n.id;
        ref.className = std::move(n.className);
        ref.title = std::move(n.title);
        found.push_back(std::move(ref));
        if (first)
            break;
    }
    ::closedir(d);
    return found;
}

}  // namespace

WindowRef findWindow(std::wstring_view className, std::wstring_view title) {
    // The order is that of the directory, so with several matches it is not fixed which one comes
    // first.
    auto v = scanWindows(className, title, true);
    return v.empty() ? WindowRef{} : std::move(v.front());
}

std::vector<WindowRef> listWindows() { return scanWindows({}, {}, false); }

bool isWindow(const WindowRef& window) {
    if (!window)
        return false;
    auto& own = threadLoop();
    if (own && own->ownWindow(window.endpoint))
        return true;
    std::string dir = busDirectory();
    Fd probe;
    ConnectResult r = dir.empty() ? ConnectResult::Failed : connectEndpoint(dir + "/" + window.endpoint, probe);
    return r == ConnectResult::Connected || r == ConnectResult::Busy;
}

// ---------------------------------------------------------------- sending

namespace {

std::atomic<uint64_t> g_sequence{1};

// -1 means wait without end, as poll takes it, and 0 means expired. With a deadline of 1500, now
// 1200 gives 300 and now 1600 gives 0; the comparison comes first because the unsigned difference
// would wrap.
int64_t remainingMs(uint64_t deadline) {
    if (deadline == UINT64_MAX)
        return -1;
    uint64_t now = tickCount();
    return now >= deadline ? 0 : static_cast<int64_t>(deadline - now);
}

// Waits up to ms for fd (when >= 0) while serving the messages sent to the
// thread's own windows; a set stop event ends the wait. True when fd became
// ready.
bool waitServing(int fd, BusLoop::Impl* loop, int64_t ms, const Event* stop = nullptr) {
    // When fd is given it takes the first place, which the test of p[0] at the end relies on. The
    // loop's place varies: 2 with both fd and stop, 0 with neither.
    pollfd p[3];
    int n = 0;
    if (fd >= 0)
        p[n++] = pollfd{fd, POLLIN, 0};
    if (stop)
        p[n++] = pollfd{stop->fd(), POLLIN, 0};
    const int loopAt = n;
    if (loop)
        p[n++] = pollfd{loop->epfd, POLLIN, 0};
    int timeout = ms < 0 ? -1 : static_cast<int>(ms > 0x7fffffff ? 0x7fffffff : ms);
    int rc = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (rc <= 0)
        return false;
    // Only sent messages are handled here; posts are queued, so a handler for a posted message
    // does not run in the middle of a sendMessage.
    if (loop && (p[loopAt].revents & POLLIN))
        loop->dispatch(BusLoop::Impl::Mode::SentOnly);
    // Any event counts, also a hang-up, so that the caller reads and learns of the closed
    // connection. False covers time-out, signal, stop and loop activity alike, so callers check
    // the deadline again.
    return fd >= 0 && p[0].revents != 0;
}

// Connects, waiting while the window's queue of connections is full.
ConnectResult connectWaiting(const std::string& path, Fd& conn, BusLoop::Impl* loop, uint64_t deadline) {
    for (;;) {
        ConnectResult r = connectEndpoint(path, conn);
        if (r != ConnectResult::Busy)
            return r;
        int64_t left = remainingMs(deadline);
        if (left == 0)
            return r;
        // A freed place in the queue gives no event to wait for, so the connect is simply tried
        // again after 5 ms at most, or less when the deadline is nearer: with 3 ms left it waits
        // 3.
        waitServing(-1, loop, left < 0 || left > 5 ? 5 : left);
    }
}

SendResult failure(BusStatus s) {
    SendResult r;
    r.status = s;
    return r;
}

BusStatus statusOf(ConnectResult r) {
    switch (r) {
    case ConnectResult::Connected: return BusStatus::Ok;
    case ConnectResult::Busy: return BusStatus::Timeout;
    case ConnectResult::Missing:
    case ConnectResult::Stale: return BusStatus::NoWindow;
    default: return BusStatus::Failed;
    }
}

}  // namespace

SendResult sendMessage(const WindowRef& window, const BusMessage& message, int64_t timeoutMs) {
    return sendMessage(window, message, timeoutMs, nullptr);
}

SendResult sendMessage(const WindowRef& window, const BusMessage& message, int64_t timeoutMs, const Event* stop) {
    if (!window)
        return failure(BusStatus::NoWindow);
    if (message.data.size() > KIVO_BUS_MAX_DATA)
        return failure(BusStatus::Failed);
    std::shared_ptr<BusLoop::Impl> loop = threadLoop();
    if (loop) {
        // The time-out and stop do not apply to this direct call, and a handler that throws still
        // yields Ok with result 0.
        if (auto own = loop->ownWindow(window.endpoint)) {
            SendResult r;
            r.status = BusStatus::Ok;
            r.result = BusLoop::Impl::call(own, message);
            return r;
        }
    }
    std::string dir = busDirectory();
    if (dir.empty())
        return failure(BusStatus::Failed);
    uint64_t deadline = timeoutMs < 0 ? UINT64_MAX : tickCount() + static_cast<uint64_t>(scaled(timeoutMs).count());

    // Its destructor runs on each return below, so posts queued by waitServing wake the loop
    // again, also after a failure.
    struct AfterWait {
        BusLoop::Impl* loop;
        ~AfterWait() {
            if (loop)
                loop->afterWait();
        }
    } afterWait{loop.get()};

    Fd conn;
    ConnectResult cr = connectWaiting(dir + "/" + window.endpoint, conn, loop.get(), deadline);
    if (cr != ConnectResult::Connected)
        return failure(statusOf(cr));
    uint64_t seq = g_sequence.fetch_add(1);
    // The window may go away after the connect; a broken pipe or reset then counts as NoWindow,
    // like a failed connect.
    if (!sendFrame(conn.get(), encodeFrame(KIVO_BUS_KIND_SEND, seq, message)))
        return failure(errno == EPIPE || errno == ECONNRESET ? BusStatus::NoWindow : BusStatus::Failed);

    std::vector<unsigned char> buf(KIVO_BUS_HEADER_SIZE + 1);
    for (;;) {
        // Worked out anew each round, since the handlers served meanwhile use up time. The frame
        // is already sent, so after a Timeout the window may still handle the message.
        int64_t left = remainingMs(deadline);
        if (left == 0 || (stop && stop->isSet()))
            return failure(BusStatus::Timeout);
        if (!waitServing(conn.get(), loop.get(), left, stop))
            continue;
        size_t size = 0;
        if (!receiveFrame(conn.get(), buf, size)) {
            if (errno == EAGAIN)
                continue;
            return failure(BusStatus::Failed);  // closed without a reply
        }
        kivo_bus_header h{};
        // A valid reply is a header without data and repeats the sequence number of this request.
        if (size != KIVO_BUS_HEADER_SIZE || kivo_bus_decode_header(buf.data(), size, &h) != 0 ||
            h.kind != KIVO_BUS_KIND_REPLY || h.sequence != seq) {
            busLog("dropped a malformed reply of " + std::to_string(size) + " bytes");
            return failure(BusStatus::Failed);
        }
        SendResult r;
        r.status = BusStatus::Ok;
        r.result = h.lparam;
        return r;
    }
}

BusStatus postMessage(const WindowRef& window, const BusMessage& message) {
    if (!window)
        return BusStatus::NoWindow;
    if (message.data.size() > KIVO_BUS_MAX_DATA)
        return BusStatus::Failed;
    std::shared_ptr<BusLoop::Impl> loop = threadLoop();
    if (loop) {
        if (auto own = loop->ownWindow(window.endpoint)) {
            // Queued rather than called, so the handler runs from the loop and not inside
            // postMessage; the wake makes the loop's descriptor readable.
            loop->posts.push_back(BusLoop::Impl::Post{own, message});
            loop->wake();
            return BusStatus::Ok;
        }
    }
    std::string dir = busDirectory();
    if (dir.empty())
        return BusStatus::Failed;
    Fd conn;
    // With a null loop nothing of this thread is served while a full queue is retried, so no
    // handler runs inside postMessage. The retries end after 1000 ms, passed through scaled.
    ConnectResult cr = connectWaiting(dir + "/" + window.endpoint, conn, nullptr,
                                      tickCount() + static_cast<uint64_t>(scaled(1000).count()));
    if (cr != ConnectResult::Connected)
        return statusOf(cr);
    if (!sendFrame(conn.get(), encodeFrame(KIVO_BUS_KIND_POST, g_sequence.fetch_add(1), message)))
        return BusStatus::Failed;
    // Ok says only that the frame went into the socket; the connection closes now and no reply
    // tells whether the window handled it.
    return BusStatus::Ok;
}

}  // namespace kos
