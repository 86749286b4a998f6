/*
 * A loopback TCP server that treats its clients in one chosen manner, from not accepting them to
 * cutting an answer short. The constructor opens the sockets and starts one thread, whose poll
 * loop watches the stop event, the listener and the accepted clients. That loop alone handles
 * client sockets, while the list of connections is shared with callers under m_lock. The
 * destructor wakes the loop and joins it before closing the other descriptors.
 */
#include "scriptedpeer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace kivotest {
namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Far more than the 1 or 1000 body bytes sent along with the head, so the client goes on expecting
// the rest.
constexpr int kAnnouncedBody = 1000000;

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
        // connection the client has closed would raise SIGPIPE and by default end the whole test
        // process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string head() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kAnnouncedBody) +
           "\r\n\r\n";
}

// One connection being served.
struct Client {
    int fd = -1;
    // Stays right after other clients leave, because entries are added to m_connections and not
    // removed.
    size_t index = 0;  // in the connections noted
    std::string request;
    bool answered = false;
    int64_t nextByteMs = 0;  // Trickle: when the next byte is due
};

}  // namespace

ScriptedPeer::ScriptedPeer(Manner manner, int trickleMs) : m_manner(manner), m_trickleMs(trickleMs) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Linux holds backlog + 1 connections for the taking; beyond that it
    // drops the client's handshake, which the client repeats until it gives up.
    const int backlog = manner == Manner::Unaccepting ? 0 : 16;
    // No port is set, so the kernel picks a free one; getsockname writes it back into a, which the
    // connect below also uses.
    if (m_listenFd >= 0 && ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(m_listenFd, backlog) == 0 && ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        m_port = ntohs(a.sin_port);
    if (manner == Manner::Unaccepting) {
        // A backlog of 0 leaves room for one connection. This one takes it, so a client's own
        // connect is left without an answer.
        m_fillFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fillFd >= 0 && ::connect(m_fillFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fillFd);
            m_fillFd = -1;
        }
    }
    m_thread = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    const uint64_t one = 1;
    // The loop does not read the event's counter, so the event stays readable and a stop written
    // while the loop is busy is still seen at its next poll.
    if (::write(m_stopFd, &one, sizeof one) != sizeof one)
        m_thread.detach();
    if (m_thread.joinable())
        m_thread.join();
    if (m_fillFd >= 0)
        ::close(m_fillFd);
    ::close(m_listenFd);
    ::close(m_stopFd);
}

std::string ScriptedPeer::url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<ScriptedPeer::Connection> ScriptedPeer::connections() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connections;
}

size_t ScriptedPeer::endedCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<size_t>(
        std::count_if(m_connections.begin(), m_connections.end(), [](const Connection& c) { return c.endedMs > 0; }));
}

void ScriptedPeer::serve() {
    std::vector<Client> clients;
    // The lock is held across the close, so a caller that sees the end noted finds the socket
    // already closed.
    const auto noteEnd = [this](Client& c) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_connections[c.index].endedMs = nowMs();
        ::close(c.fd);
        c.fd = -1;
    };
    // fds[0] is the stop event, fds[1] the listener and fds[i + 2] client i. poll skips a negative
    // descriptor, which is how the listener is left out.
    for (;;) {
        // An unaccepting peer only waits to be stopped.
        std::vector<pollfd> fds = {{m_stopFd, POLLIN, 0},
                                   {m_manner == Manner::Unaccepting ? -1 : m_listenFd, POLLIN, 0}};
        // -1 waits without limit; a trickling client replaces it with the time left to its next
        // byte, or 0 when that is overdue.
        int waitMs = -1;
        for (const Client& c : clients) {
            fds.push_back({c.fd, POLLIN, 0});
            if (m_manner == Manner::Trickle && c.answered)
                waitMs = static_cast<int>(std::max<int64_t>(0, c.nextByteMs - nowMs()));
        }
        if (::poll(fds.data(), fds.size(), waitMs) < 0)
            continue;
        if (fds[0].revents)
            break;
        // A client accepted below has no entry in fds before the next poll.
        const size_t polled = clients.size();
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Client c;
                c.fd = fd;
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    c.index = m_connections.size();
                    m_connections.push_back({nowMs(), 0});
                }
                clients.push_back(c);
            }
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            // With two clients polled, fds has four entries; one accepted this round has i = 2 and
            // would read past the end at fds[4].
            if (i < polled && fds[i + 2].revents) {
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    noteEnd(c);
                    continue;
                }
                c.request.append(buffer, static_cast<size_t>(n));
            }
            // A request may arrive in pieces, so the blank line ending its head is looked for in
            // all that was gathered so far.
            const bool requested = c.request.find("\r\n\r\n") != std::string::npos;
            if (m_manner == Manner::Reset && requested) {
                // Lingering for 0 seconds makes close send a reset instead of an orderly end.
                const linger abort{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                noteEnd(c);
            } else if (!c.answered && m_manner != Manner::Silent && requested) {
                c.answered = true;
                c.nextByteMs = nowMs() + m_trickleMs;
                const bool midBody = m_manner == Manner::StallMidBody || m_manner == Manner::CutMidBody;
                const std::string first = midBody ? std::string(1000, 'x') : "x";
                // The send is evaluated first, so a cut connection still delivers its 1000 bytes
                // before it closes; a stalled one gets the same bytes and stays open.
                if (!sendAll(c.fd, head() + first) || m_manner == Manner::CutMidBody)
                    noteEnd(c);
            } else if (c.answered && m_manner == Manner::Trickle && nowMs() >= c.nextByteMs) {
                // Counted from now, not from the missed due time, so a late round is not followed
                // by a burst of bytes.
                c.nextByteMs = nowMs() + m_trickleMs;
                if (!sendAll(c.fd, "x"))
                    noteEnd(c);
            }
        }
        // Closed clients go only after the loop, since removing one earlier would shift the others
        // away from their entries in fds.
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                      clients.end());
    }
    // Clients still open at the stop get an end time too.
    for (Client& c : clients)
        noteEnd(c);
}

}  // namespace kivotest
