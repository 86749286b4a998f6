#pragma once
// What the window bus's pieces share, inside the OS layer only: the names
// and sockets (winbus.cpp), the loop and its windows (winbus_loop.cpp),
// finding and sending (winbus_send.cpp).
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "oslayer/fd.h"
#include "oslayer/winbus.h"

namespace kos {

constexpr size_t kMaxFileName = 255;
constexpr int kListenBacklog = 128;
constexpr size_t kMaxConnections = 256;
// A peer says what it wants at once; one silent this long is dropped.
constexpr uint64_t kIdleConnectionMs = 2000;
constexpr int kSweepIntervalMs = 250;

// To the logger set with setBusLogger, else to stderr.
void busLog(const std::string& text);

// The number a window's tag (hex digits, at most 16) stands for.
uint64_t tagValue(std::string_view tag);

struct EndpointName {
    int pid = 0;
    uint64_t id = 0;
    std::wstring className;
    std::wstring title;
};

// "w<pid>-<tag>~<class>~<title>"
bool parseEndpoint(std::string_view name, EndpointName& out);
// A tag that no other window of this process and, most likely, no earlier
// process with the same id has used.
std::string newTag();
std::string endpointName(const std::string& tag, std::wstring_view cls, std::wstring_view title);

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

// Renames without replacing an existing name; where the file system lacks
// that kind of rename, a hard link does the same.
bool renameNoReplace(const std::string& from, const std::string& to);

enum class ConnectResult { Connected, Busy, Missing, Stale, Failed };

// Non-blocking connect to a window's socket; a refusing socket is removed.
ConnectResult connectEndpoint(const std::string& path, detail::Fd& out);

std::string encodeFrame(uint32_t kind, uint64_t sequence, const BusMessage& m);
bool sendFrame(int fd, const std::string& frame);
// One frame; size is the frame's real size (larger than the buffer when it
// was cut). Returns false at end of stream or on error, errno kept.
bool receiveFrame(int fd, std::vector<unsigned char>& buf, size_t& size);
// Whether the peer runs as this user (or as root).
bool peerAllowed(int fd);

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

    Impl();
    ~Impl();

    uint64_t addSource(int fd, bool listener, const std::shared_ptr<BusWindow::Impl>& w);
    void armSweep(bool on);
    void sweep(bool keepRoom = false);
    int takeSource(uint64_t id);
    void wake();
    void drainWake();
    std::shared_ptr<BusWindow::Impl> ownWindow(const std::string& endpoint);
    static int64_t call(const std::shared_ptr<BusWindow::Impl>& w, const BusMessage& m);
    void drainPosts();
    void accept(uint64_t id);
    void serveConnection(uint64_t id, Mode mode);
    bool dispatch(Mode mode, int timeoutMs = 0);
    void afterWait();
};

// The calling thread's loop: none until the thread first needs one.
std::shared_ptr<BusLoop::Impl>& threadLoop();

}  // namespace kos
