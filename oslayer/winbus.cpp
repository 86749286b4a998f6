#include "oslayer/winbus.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "oslayer/clock.h"
#include "oslayer/event.h"
#include "oslayer/fd.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"

namespace kos {

// ---------------------------------------------------------------- logging

namespace {

std::mutex& loggerMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& loggerSlot() {
    static std::function<void(const std::string&)> f;
    return f;
}

void busLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(loggerMutex());
    if (loggerSlot())
        loggerSlot()(text);
    else
        std::fprintf(stderr, "kivo-bus: %s\n", text.c_str());
}

}  // namespace

void setBusLogger(std::function<void(const std::string&)> logger) {
    std::lock_guard<std::mutex> lock(loggerMutex());
    loggerSlot() = std::move(logger);
}

// ---------------------------------------------------------------- names

namespace {

constexpr size_t kMaxFileName = 255;
constexpr int kListenBacklog = 128;
constexpr size_t kMaxConnections = 256;
// A peer says what it wants at once; one silent this long is dropped.
constexpr uint64_t kIdleConnectionMs = 2000;
constexpr int kSweepIntervalMs = 250;

// UTF-8 stays as it is (a CJK title costs 3 bytes a character, not 9);
// only what a file name cannot hold, or the name format uses, is escaped.
bool keptInName(unsigned char c) {
    return c >= 0x20 && c != 0x7F && c != '%' && c != '/' && c != KIVO_BUS_NAME_SEPARATOR;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The number a window's tag (hex digits, at most 16) stands for.
uint64_t tagValue(std::string_view tag) {
    uint64_t v = 0;
    for (char c : tag)
        v = v << 4 | static_cast<uint64_t>(hexValue(c));
    return v;
}

struct EndpointName {
    int pid = 0;
    uint64_t id = 0;
    std::wstring className;
    std::wstring title;
};

// "w<pid>-<tag>~<class>~<title>"
bool parseEndpoint(std::string_view name, EndpointName& out) {
    if (name.size() < 4 || name[0] != 'w')
        return false;
    size_t i = 1;
    long long pid = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 12)
        pid = pid * 10 + (name[i++] - '0');
    if (i == 1 || i >= name.size() || name[i] != '-' || pid <= 0 || pid > 0x7fffffff)
        return false;
    size_t tagStart = ++i;
    while (i < name.size() && hexValue(name[i]) >= 0 && !(name[i] >= 'A' && name[i] <= 'F'))
        ++i;
    if (i == tagStart || i - tagStart > 16 || i >= name.size() || name[i] != KIVO_BUS_NAME_SEPARATOR)
        return false;
    out.id = tagValue(name.substr(tagStart, i - tagStart));
    std::string_view rest = name.substr(i + 1);
    size_t sep = rest.find(KIVO_BUS_NAME_SEPARATOR);
    if (sep == std::string_view::npos)
        return false;
    if (!busNameDecode(rest.substr(0, sep), out.className) || !busNameDecode(rest.substr(sep + 1), out.title))
        return false;
    out.pid = static_cast<int>(pid);
    return true;
}

std::string hexTag(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A tag that no other window of this process and, most likely, no earlier
// process with the same id has used.
std::string newTag() {
    static const uint64_t base = [] {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
            r = tickCount() * 2654435761u;
        return r & 0xffffffffffffull;
    }();
    static std::atomic<uint64_t> counter{0};
    return hexTag(base + (counter.fetch_add(1) << 8));
}

std::string endpointName(const std::string& tag, std::wstring_view cls, std::wstring_view title) {
    return "w" + std::to_string(::getpid()) + "-" + tag + KIVO_BUS_NAME_SEPARATOR + busNameEncode(cls) +
           KIVO_BUS_NAME_SEPARATOR + busNameEncode(title);
}

// ---------------------------------------------------------------- sockets

// A Unix socket address for a path that may be longer than sun_path: such a
// path is reached through /proc/self/fd of a descriptor held meanwhile.
class UnixAddress {
public:
    UnixAddress() = default;
    ~UnixAddress() {
        if (m_held >= 0)
            ::close(m_held);
    }
    UnixAddress(const UnixAddress&) = delete;
    UnixAddress& operator=(const UnixAddress&) = delete;

    // An existing socket file, for connect. errno is set on failure.
    bool forExisting(const std::string& path) {
        if (setPath(path))
            return true;
        m_held = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        return m_held >= 0 && setPath("/proc/self/fd/" + std::to_string(m_held));
    }

    // A new name in a folder, for bind.
    bool forNew(const std::string& dir, const std::string& name) {
        if (setPath(dir + "/" + name))
            return true;
        m_held = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_held < 0)
            return false;
        if (setPath("/proc/self/fd/" + std::to_string(m_held) + "/" + name))
            return true;
        errno = ENAMETOOLONG;
        return false;
    }

    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t length() const { return m_len; }

private:
    bool setPath(const std::string& p) {
        if (p.size() >= sizeof(m_addr.sun_path))
            return false;
        std::memset(&m_addr, 0, sizeof m_addr);
        m_addr.sun_family = AF_UNIX;
        std::memcpy(m_addr.sun_path, p.data(), p.size());
        m_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
        return true;
    }

    sockaddr_un m_addr{};
    socklen_t m_len = 0;
    int m_held = -1;
};

using detail::Fd;

// Renames without replacing an existing name; where the file system lacks
// that kind of rename, a hard link does the same.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

enum class ConnectResult { Connected, Busy, Missing, Stale, Failed };

// Non-blocking connect to a window's socket; a refusing socket is removed.
ConnectResult connectEndpoint(const std::string& path, Fd& out) {
    UnixAddress a;
    if (!a.forExisting(path))
        return errno == ENOENT ? ConnectResult::Missing : ConnectResult::Failed;
    Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
        return ConnectResult::Failed;
    int rc;
    do {
        rc = ::connect(s.get(), a.addr(), a.length());
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        out.reset(s.release());
        return ConnectResult::Connected;
    }
    switch (errno) {
    case EAGAIN: return ConnectResult::Busy;
    case ENOENT: return ConnectResult::Missing;
    case ECONNREFUSED: ::unlink(path.c_str()); return ConnectResult::Stale;
    default: return ConnectResult::Failed;
    }
}

std::atomic<uint64_t> g_sequence{1};

std::string encodeFrame(uint32_t kind, uint64_t sequence, const BusMessage& m) {
    kivo_bus_header h{};
    h.magic = KIVO_BUS_MAGIC;
    h.kind = kind;
    h.sequence = sequence;
    h.message = m.message;
    h.wparam = m.wParam;
    h.lparam = m.lParam;
    h.dwdata = m.dwData;
    h.data_length = static_cast<uint32_t>(m.data.size());
    std::string frame(KIVO_BUS_HEADER_SIZE, '\0');
    kivo_bus_encode_header(reinterpret_cast<unsigned char*>(frame.data()), &h);
    frame += m.data;
    return frame;
}

bool sendFrame(int fd, const std::string& frame) {
    ssize_t n;
    do {
        n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(frame.size());
}

// One frame; size is the frame's real size (larger than the buffer when it
// was cut). Returns false at end of stream or on error, errno kept.
bool receiveFrame(int fd, std::vector<unsigned char>& buf, size_t& size) {
    ssize_t n;
    do {
        n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n == 0)
            errno = 0;
        return false;
    }
    size = static_cast<size_t>(n);
    return true;
}

bool peerAllowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

}  // namespace

std::string busNameEncode(std::wstring_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : wideToUtf8(text)) {
        if (keptInName(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

bool busNameDecode(std::string_view name, std::wstring& text) {
    std::string bytes;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '%') {
            if (i + 2 >= name.size())
                return false;
            int hi = hexValue(name[i + 1]);
            int lo = hexValue(name[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (keptInName(c)) {
            bytes.push_back(static_cast<char>(c));
        } else {
            return false;
        }
    }
    text = utf8ToWide(bytes);
    return true;
}

BusMessage copyDataMessage(uint64_t code, std::string_view bytes, uint64_t wParam) {
    BusMessage m;
    m.message = kMsgCopyData;
    m.wParam = wParam;
    m.dwData = code;
    m.data.assign(bytes.data(), bytes.size());
    return m;
}

uint32_t registerWindowMessage(std::wstring_view name) {
    std::string utf8 = wideToUtf8(name);
    return kivo_bus_register_message(utf8.data(), utf8.size());
}

// ---------------------------------------------------------------- folder

namespace {

// Whether dir is (or, made now, becomes) a folder of this user's alone;
// why not is logged when report is set.
bool usableBusFolder(const std::string& dir, bool report = true) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (report)
            busLog("cannot create the bus folder " + dir + ": " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (report)
            busLog("the bus folder " + dir + " is not a folder of this user");
        return false;
    }
    if ((st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    return true;
}

std::string withoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

}  // namespace

std::string busDirectory() {
    // The folder set for the bus is the bus's folder, or none.
    const char* bus = std::getenv("KIVO_BUS_DIR");
    if (bus && *bus) {
        const std::string dir = withoutTrailingSlashes(bus);
        return usableBusFolder(dir) ? dir : std::string();
    }
    const std::string runtime = specialFolder(SpecialFolder::Runtime);
    const std::string shared = withoutTrailingSlashes(
        !runtime.empty() ? runtime + "/kivo-bus" : "/tmp/kivo-bus-" + std::to_string(::geteuid()));
    // Every use of the bus asks for its folder: a move is told once.
    static std::atomic<bool> told{false};
    if (usableBusFolder(shared, !told))
        return shared;
    // Someone else holds that name (in /tmp anyone may take it first): the
    // user's own cache folder, which nobody else can write, serves instead.
    const std::string cache = specialFolder(SpecialFolder::Cache);
    const std::string own = cache + "/kivo-bus";
    if (cache.empty() || !makeDirectories(cache) || !usableBusFolder(own))
        return {};
    if (!told.exchange(true))
        busLog("the bus uses " + own + " instead");
    return own;
}

// ---------------------------------------------------------------- loop

struct BusWindow::Impl {
    std::shared_ptr<BusLoop::Impl> loop;
    std::string dir;
    std::string tag;
    std::string endpoint;
    std::wstring className;
    std::wstring title;
    BusHandler handler;
    int listenFd = -1;
    uint64_t sourceId = 0;
    bool alive = false;

    WindowRef ref() const {
        WindowRef r;
        if (alive) {
            r.endpoint = endpoint;
            r.pid = ::getpid();
            r.id = tagValue(tag);
            r.className = className;
            r.title = title;
        }
        return r;
    }
};

struct BusLoop::Impl {
    enum class Mode { All, SentOnly };
    struct Source {
        bool listener = false;
        int fd = -1;
        std::weak_ptr<BusWindow::Impl> window;
        uint64_t since = 0;  // accepted at (tick count)
    };
    static constexpr uint64_t kSweepId = UINT64_MAX;
    struct Post {
        std::weak_ptr<BusWindow::Impl> window;
        BusMessage message;
    };

    int epfd = -1;
    int wakefd = -1;
    int sweepfd = -1;  // ticks while connections are open
    bool sweeping = false;
    uint64_t nextId = 1;  // 0 is the wake-up descriptor
    size_t connections = 0;
    std::unordered_map<uint64_t, Source> sources;
    std::unordered_map<std::string, std::weak_ptr<BusWindow::Impl>> windows;
    std::deque<Post> posts;
    bool quitting = false;
    int quitCode = 0;

    Impl() {
        epfd = ::epoll_create1(EPOLL_CLOEXEC);
        wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        if (epfd >= 0 && wakefd >= 0)
            ::epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev);
        sweepfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        ev.data.u64 = kSweepId;
        if (epfd >= 0 && sweepfd >= 0)
            ::epoll_ctl(epfd, EPOLL_CTL_ADD, sweepfd, &ev);
    }

    ~Impl() {
        for (auto& [id, s] : sources)
            ::close(s.fd);
        if (wakefd >= 0)
            ::close(wakefd);
        if (sweepfd >= 0)
            ::close(sweepfd);
        if (epfd >= 0)
            ::close(epfd);
    }

    uint64_t addSource(int fd, bool listener, const std::shared_ptr<BusWindow::Impl>& w) {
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

    void armSweep(bool on) {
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
    void sweep(bool keepRoom = false) {
        uint64_t ticks;
        while (::read(sweepfd, &ticks, sizeof ticks) > 0) {
        }
        const uint64_t now = tickCount();
        std::vector<uint64_t> stale;
        uint64_t oldestId = 0, oldestSince = UINT64_MAX;
        for (const auto& [id, src] : sources) {
            if (src.listener)
                continue;
            if (now - src.since >= kIdleConnectionMs)
                stale.push_back(id);
            else if (src.since < oldestSince)
                oldestId = id, oldestSince = src.since;
        }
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
    int takeSource(uint64_t id) {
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

    void wake() {
        uint64_t one = 1;
        if (::write(wakefd, &one, sizeof one) < 0) {
            // the counter is already non-zero: the loop wakes anyway
        }
    }

    void drainWake() {
        uint64_t v;
        while (::read(wakefd, &v, sizeof v) > 0) {
        }
    }

    std::shared_ptr<BusWindow::Impl> ownWindow(const std::string& endpoint) {
        auto it = windows.find(endpoint);
        if (it == windows.end())
            return nullptr;
        auto w = it->second.lock();
        return (w && w->alive) ? w : nullptr;
    }

    static int64_t call(const std::shared_ptr<BusWindow::Impl>& w, const BusMessage& m) {
        try {
            return w->handler ? w->handler(m) : 0;
        } catch (const std::exception& e) {
            busLog(std::string("a window handler failed: ") + e.what());
        } catch (...) {
            busLog("a window handler failed");
        }
        return 0;
    }

    void drainPosts() {
        while (!posts.empty()) {
            Post p = std::move(posts.front());
            posts.pop_front();
            if (auto w = p.window.lock(); w && w->alive)
                call(w, p.message);
        }
    }

    void accept(uint64_t id) {
        auto it = sources.find(id);
        if (it == sources.end())
            return;
        int lfd = it->second.fd;
        auto window = it->second.window.lock();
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

    void serveConnection(uint64_t id, Mode mode) {
        auto it = sources.find(id);
        if (it == sources.end())
            return;
        int fd = it->second.fd;
        auto window = it->second.window.lock();
        std::vector<unsigned char> buf(KIVO_BUS_HEADER_SIZE + KIVO_BUS_MAX_DATA + 1);
        size_t size = 0;
        if (!receiveFrame(fd, buf, size)) {
            if (errno == EAGAIN)
                return;
            ::close(takeSource(id));
            return;
        }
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
                posts.push_back(Post{window, std::move(m)});
            }
            return;
        }
        BusMessage reply;
        reply.message = h.message;
        reply.lParam = call(window, m);
        sendFrame(conn.get(), encodeFrame(KIVO_BUS_KIND_REPLY, h.sequence, reply));
    }

    // One round over what is ready now; false when nothing was.
    bool dispatch(Mode mode, int timeoutMs = 0) {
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
    void afterWait() {
        if (!posts.empty())
            wake();
    }
};

namespace {

std::shared_ptr<BusLoop::Impl>& threadLoop() {
    thread_local std::shared_ptr<BusLoop::Impl> loop;
    return loop;
}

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
        if (!owner || owner == m_impl)
            mine.push_back(id);
    }
    for (uint64_t id : mine)
        ::close(w.loop->takeSource(id));
    w.listenFd = -1;
}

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
        if (!cls.empty() && !equalsNoCase(std::wstring_view(n.className), cls))
            continue;
        if (!title.empty() && !equalsNoCase(std::wstring_view(n.title), title))
            continue;
        // The calling thread's own windows need no probe (nor would their
        // loop, busy with this very call, accept one now).
        auto& own = threadLoop();
        if (!own || !own->ownWindow(e->d_name)) {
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
    if (loop && (p[loopAt].revents & POLLIN))
        loop->dispatch(BusLoop::Impl::Mode::SentOnly);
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
    if (!sendFrame(conn.get(), encodeFrame(KIVO_BUS_KIND_SEND, seq, message)))
        return failure(errno == EPIPE || errno == ECONNRESET ? BusStatus::NoWindow : BusStatus::Failed);

    std::vector<unsigned char> buf(KIVO_BUS_HEADER_SIZE + 1);
    for (;;) {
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
            loop->posts.push_back(BusLoop::Impl::Post{own, message});
            loop->wake();
            return BusStatus::Ok;
        }
    }
    std::string dir = busDirectory();
    if (dir.empty())
        return BusStatus::Failed;
    Fd conn;
    ConnectResult cr = connectWaiting(dir + "/" + window.endpoint, conn, nullptr,
                                      tickCount() + static_cast<uint64_t>(scaled(1000).count()));
    if (cr != ConnectResult::Connected)
        return statusOf(cr);
    if (!sendFrame(conn.get(), encodeFrame(KIVO_BUS_KIND_POST, g_sequence.fetch_add(1), message)))
        return BusStatus::Failed;
    return BusStatus::Ok;
}

}  // namespace kos
