/*
 * Carries whole messages and socket ends between processes over a Unix stream socket. send and
 * receive share one frame, a 4-byte length and then the bytes, while sendLink and receiveLink
 * exchange a single byte with a descriptor beside it. Nothing in the stream tells the two kinds
 * apart, so both sides must make matching calls in the same order. spawnLinked starts a child with
 * one end as descriptor 3, where linkFromStarter picks it up after checking who made it.
 */
#include "oslayer/msglink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kos {

namespace {

// All of size bytes sent (a peer gone is no signal) or received.
template <typename Transfer>
bool transferWhole(Transfer transfer, char* data, size_t size) {
    while (size > 0) {
        // One call may move fewer bytes than asked: of 10 bytes the first may take 4, and the next
        // then starts at data + 4 with 6 left.
        const ssize_t n = transfer(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from recv is the other end's close; it fails the transfer even when part of the
        // data has arrived.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAllTo(int fd, char* data, size_t size) {
    return transferWhole([fd](char* at, size_t n) { return ::send(fd, at, n, MSG_NOSIGNAL); }, data, size);
}

bool readAllFrom(int fd, char* data, size_t size) {
    return transferWhole([fd](char* at, size_t n) { return ::recv(fd, at, n, 0); }, data, size);
}

// One byte with room for one descriptor beside it.
struct DescriptorMessage {
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};

    // msg points into this same object, so a copy would still refer to the first one's byte and
    // control buffer; hence the deleted copies.
    DescriptorMessage() {
        msg.msg_iov = &part;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

bool peerOf(int fd, ucred& peer) {
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer;
}

// The descriptor a starter hands over.
constexpr int kStarterFd = 3;

}  // namespace

bool MessageLink::pair(MessageLink& a, MessageLink& b) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    a = MessageLink(fds[0]);
    b = MessageLink(fds[1]);
    return true;
}

bool MessageLink::send(std::string_view message) const {
    if (!valid() || message.size() > UINT32_MAX)
        return false;
    const uint32_t size = static_cast<uint32_t>(message.size());
    std::string whole(sizeof size, '\0');
    std::memcpy(whole.data(), &size, sizeof size);
    whole.append(message);
    return writeAllTo(m_fd.get(), whole.data(), whole.size());
}

bool MessageLink::receive(std::string& message, size_t limit) const {
    uint32_t size = 0;
    // The limit is checked before message grows, so a huge length reserves no memory. The refused
    // bytes stay in the stream, where a later receive would read them as a length.
    if (!valid() || !readAllFrom(m_fd.get(), reinterpret_cast<char*>(&size), sizeof size) || size > limit)
        return false;
    message.assign(size, '\0');
    return readAllFrom(m_fd.get(), message.data(), size);
}

bool MessageLink::sendLink(MessageLink end) const {
    if (!valid() || !end.valid())
        return false;
    DescriptorMessage m;
    // On a stream socket a descriptor needs at least one byte of data to travel with; receiveLink
    // counts this byte but does not look at its value.
    m.byte = 'L';
    msghdr& msg = m.msg;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int endFd = end.m_fd.get();
    std::memcpy(CMSG_DATA(c), &endFd, sizeof(int));
    ssize_t n;
    do {
        n = ::sendmsg(m_fd.get(), &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

MessageLink MessageLink::receiveLink() const {
    if (!valid())
        return MessageLink();
    DescriptorMessage m;
    msghdr& msg = m.msg;
    ssize_t n;
    do {
        // Close-on-exec is set as the descriptor arrives, so no exec in another thread can inherit
        // it in between.
        n = ::recvmsg(m_fd.get(), &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n != 1)
        return MessageLink();
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    }
    // A byte without a descriptor: the other side is not what it should be.
    if (fd < 0 || (msg.msg_flags & MSG_CTRUNC))
        return fd >= 0 ? (::close(fd), MessageLink()) : MessageLink();
    return MessageLink(fd);
}

int MessageLink::peerProcessId() const {
    ucred peer{};
    return valid() && peerOf(m_fd.get(), peer) ? static_cast<int>(peer.pid) : 0;
}

void MessageLink::close() { m_fd.reset(); }

SpawnResult spawnLinked(std::string_view program, std::string_view commandLine, MessageLink& link) {
    MessageLink theirs;
    if (!MessageLink::pair(link, theirs)) {
        SpawnResult failed;
        failed.error = errno ? errno : EMFILE;
        return failed;
    }
    detail::LaunchOptions options;
    options.dieWithParent = true;
    options.noInput = true;
    options.passFd = theirs.m_fd.get();
    SpawnResult started = detail::launch(program, commandLine, {}, ShowWindow::Normal, options);
    if (!started.ok())
        link.close();
    return started;
}

MessageLink linkFromStarter() {
    struct stat st {};
    if (::fstat(kStarterFd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return MessageLink();
    // Only the link our starter made: a socket pair whose other end is our
    // parent's, of our own user (not a socket some other program left us).
    ucred peer{};
    // For a socket pair the kernel reports the process that created it, here the starter, as
    // spawnLinked makes the pair before the launch. Once that starter has ended, getppid names
    // another process and the link is refused.
    if (!peerOf(kStarterFd, peer) || peer.pid != ::getppid() || peer.uid != ::geteuid())
        return MessageLink();
    ::fcntl(kStarterFd, F_SETFD, FD_CLOEXEC);
    return MessageLink(kStarterFd);
}

// The umask holds for the whole process and its children: a file asked for with 0666 comes out as
// 0600.
void keepNewFilesPrivate() { ::umask(0077); }

}  // namespace kos
