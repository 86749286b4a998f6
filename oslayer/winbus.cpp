// The window bus's names and sockets: the logger, window names and tags,
// Unix socket addresses, frames on the wire and the bus's folder.
#include "oslayer/winbus.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "oslayer/clock.h"
#include "oslayer/fd.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "oslayer/winbus_internal.h"

namespace kos {

// ---------------------------------------------------------------- logging

namespace {

// The mutex and the logger are made on first use, so logging already works while other files'
// statics are being set up.
std::mutex& loggerMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& loggerSlot() {
    static std::function<void(const std::string&)> f;
    return f;
}

}  // namespace

void busLog(const std::string& text) {
    // The logger runs with the lock held, so it must not call busLog or setBusLogger itself. In
    // return, once setBusLogger is back, the former logger is no longer running.
    std::lock_guard<std::mutex> lock(loggerMutex());
    if (loggerSlot())
        loggerSlot()(text);
    else
        std::fprintf(stderr, "kivo-bus: %s\n", text.c_str());
}

void setBusLogger(std::function<void(const std::string&)> logger) {
    std::lock_guard<std::mutex> lock(loggerMutex());
    loggerSlot() = std::move(logger);
}

// ---------------------------------------------------------------- names

namespace {

// UTF-8 stays as it is (a CJK title costs 3 bytes a character, not 9);
// only what a file name cannot hold, or the name format uses, is escaped.
bool keptInName(unsigned char c) {
    // busNameEncode and busNameDecode share this rule. '%' has to be escaped because it starts an
    // escape, and the separator because parseEndpoint splits at it.
    return c >= 0x20 && c != 0x7F && c != '%' && c != '/' && c != KIVO_BUS_NAME_SEPARATOR;
}

std::string hexTag(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Expects hexadecimal digits only and at most 16 of them, which parseEndpoint checks beforehand;
// "1f" gives 1 * 16 + 15 = 31.
uint64_t tagValue(std::string_view tag) {
    uint64_t v = 0;
    for (char c : tag)
        v = v << 4 | static_cast<uint64_t>(hexDigitValue(c));
    return v;
}

// Takes apart what endpointName builds: 'w', the process id, '-', the tag, then class and title,
// each after a separator. out counts only when the result is true, since a bad title is found
// after id and className may have been set.
bool parseEndpoint(std::string_view name, EndpointName& out) {
    if (name.size() < 4 || name[0] != 'w')
        return false;
    size_t i = 1;
    long long pid = 0;
    // At most 11 digits are taken, so pid cannot overflow before the range test below.
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 12)
        pid = pid * 10 + (name[i++] - '0');
    if (i == 1 || i >= name.size() || name[i] != '-' || pid <= 0 || pid > 0x7fffffff)
        return false;
    size_t tagStart = ++i;
    // hexTag prints lower-case digits, so upper-case ones are refused and a tag has one accepted
    // spelling of its letters.
    while (i < name.size() && hexDigitValue(name[i]) >= 0 && !(name[i] >= 'A' && name[i] <= 'F'))
        ++i;
    if (i == tagStart || i - tagStart > 16 || i >= name.size() || name[i] != KIVO_BUS_NAME_SEPARATOR)
        return false;
    out.id = tagValue(name.substr(tagStart, i - tagStart));
    std::string_view rest = name.substr(i + 1);
    size_t sep = rest.find(KIVO_BUS_NAME_SEPARATOR);
    if (sep == std::string_view::npos)
        return false;
    // A third separator ends up in the title part, where busNameDecode refuses it.
    if (!busNameDecode(rest.substr(0, sep), out.className) || !busNameDecode(rest.substr(sep + 1), out.title))
        return false;
    out.pid = static_cast<int>(pid);
    return true;
}

// Starts from a random 48-bit base fixed for the process and steps by 256 with each call: a base
// of 0x1000 gives "1000", "1100", "1200". The atomic counter keeps tags from concurrent calls
// apart.
std::string newTag() {
    static const uint64_t base = [] {
        uint64_t r = 0;
        // GRND_NONBLOCK makes the call fail instead of wait when the kernel has no randomness
        // ready yet; the clock then supplies the base.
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

using detail::Fd;

bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only a kernel or file system without this kind of rename goes on to the fallback; an
    // existing target is a final no.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // link also fails when the target exists, so nothing is replaced. For a moment both names
    // exist, but the file never lacks one.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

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
    // On a non-blocking Unix socket this means the listener's queue is full, so the endpoint is
    // there and may be tried again.
    case EAGAIN: return ConnectResult::Busy;
    case ENOENT: return ConnectResult::Missing;
    // The socket file exists but nobody listens behind it, so the leftover name is removed.
    case ECONNREFUSED: ::unlink(path.c_str()); return ConnectResult::Stale;
    default: return ConnectResult::Failed;
    }
}

std::string encodeFrame(uint32_t kind, uint64_t sequence, const BusMessage& m) {
    kivo_bus_header h{};
    h.magic = KIVO_BUS_MAGIC;
    h.kind = kind;
    h.sequence = sequence;
    h.message = m.message;
    h.wparam = m.wParam;
    h.lparam = m.lParam;
    h.dwdata = m.dwData;
    // The length travels in 32 bits, so the data must be shorter than 4 GiB.
    h.data_length = static_cast<uint32_t>(m.data.size());
    std::string frame(KIVO_BUS_HEADER_SIZE, '\0');
    kivo_bus_encode_header(reinterpret_cast<unsigned char*>(frame.data()), &h);
    frame += m.data;
    return frame;
}

bool sendFrame(int fd, const std::string& frame) {
    ssize_t n;
    do {
        // The bus's sockets are SOCK_SEQPACKET, so a frame goes out whole or not at all.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, and a full queue
        // returns false at once.
        n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(frame.size());
}

bool receiveFrame(int fd, std::vector<unsigned char>& buf, size_t& size) {
    ssize_t n;
    do {
        // buf must already have its full size. MSG_TRUNC reports the frame's real length even when
        // it did not fit, so the caller has to compare size with buf.size().
        n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Lets the caller tell the peer's close, errno 0, from a failure or an empty queue.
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
    // The kernel supplies these credentials, not the peer's messages: the same user and root are
    // let in.
    return cred.uid == ::geteuid() || cred.uid == 0;
}

std::string busNameEncode(std::wstring_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that c >> 4 is a valid index for those above 0x7F. "a/b"
    // becomes "a%2Fb".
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
            // Both digits must be there: "%2F" passes with i + 2 = 2 and size 3, "%2" does not.
            if (i + 2 >= name.size())
                return false;
            int hi = hexDigitValue(name[i + 1]);
            int lo = hexDigitValue(name[i + 2]);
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
    // Converted only once all bytes are collected, because a character may be spread over several
    // escapes. text stays untouched when decoding fails.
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
    // lstat does not follow a link, so a symbolic link under this name is refused even if it leads
    // to a folder of the user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (report)
            busLog("the bus folder " + dir + " is not a folder of this user");
        return false;
    }
    // The mode given to mkdir applies only to a new folder; one that was already there with 0755,
    // say, is narrowed here.
    if ((st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    return true;
}

std::string withoutTrailingSlashes(std::string dir) {
    // With a slash at the end, lstat would follow a symbolic link and the check in usableBusFolder
    // would see its target. A lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

}  // namespace

std::string busDirectory() {
    // The folder set for the bus is the bus's folder, or none.
    const char* bus = std::getenv("KIVO_BUS_DIR");
    if (bus && *bus) {
        // No fallback here: with a folder set explicitly, quietly moving elsewhere would part this
        // process from others given the same setting.
        const std::string dir = withoutTrailingSlashes(bus);
        return usableBusFolder(dir) ? dir : std::string();
    }
    const std::string runtime = specialFolder(SpecialFolder::Runtime);
    const std::string shared = withoutTrailingSlashes(
        !runtime.empty() ? runtime + "/kivo-bus" : "/tmp/kivo-bus-" + std::to_string(::geteuid()));
    // Every use of the bus asks for its folder: a move is told once.
    static std::atomic<bool> told{false};
    // Once the move has been told, later failures of the shared folder are no longer logged.
    if (usableBusFolder(shared, !told))
        return shared;
    // Someone else holds that name (in /tmp anyone may take it first): the
    // user's own cache folder, which nobody else can write, serves instead.
    const std::string cache = specialFolder(SpecialFolder::Cache);
    const std::string own = cache + "/kivo-bus";
    // The empty test comes first, as own would otherwise be "/kivo-bus" in the root. The cache
    // folder is made beforehand because usableBusFolder creates one level only.
    if (cache.empty() || !makeDirectories(cache) || !usableBusFolder(own))
        return {};
    // exchange lets one caller log the move even when several threads get here together.
    if (!told.exchange(true))
        busLog("the bus uses " + own + " instead");
    return own;
}

}  // namespace kos
