/*
 * Opens real loopback connections and checks that the socket tables, the owner of a connection's
 * other end and the count of waiting bytes agree with what was just set up. Listener supplies the
 * server side, and hasRow looks for one exact row in a fresh listing. Mostly both ends live in one
 * thread: a connect completes in the listen queue, so accept can follow it. Cases that need a
 * second user fork a child that changes its ids, which takes root; the child reports back through
 * its exit code.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "oslayer/sysinfo.h"
#include "oslayer/tcpsockets.h"

namespace {

// A listening socket on the loopback address of family, on a free port.
struct Listener {
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. If a
    // step fails, fd ends as -1 and port stays 0, so a test must look at fd before it goes on.
    explicit Listener(int addressFamily) : family(addressFamily) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage s = address(0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 || ::listen(fd, 8) != 0) {
            close();
            return;
        }
        socklen_t size = sizeof s;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &size);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(s).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(s).sin6_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        // Lets the destructor call this again after a failed constructor step has already closed
        // the socket.
        fd = -1;
    }
    sockaddr_storage address(unsigned p) const {
        sockaddr_storage s{};
        if (family == AF_INET) {
            auto& a = reinterpret_cast<sockaddr_in&>(s);
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            auto& a = reinterpret_cast<sockaddr_in6&>(s);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(p));
            a.sin6_addr = in6addr_loopback;
        }
        return s;
    }
    // A client connected to the listener; -1 when it cannot connect.
    int connectClient() const {
        const int c = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage s = address(port);
        if (c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0)
            return c;
        if (c >= 0)
            ::close(c);
        return -1;
    }
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    // A client here never binds, so its port is known only by asking the kernel once it is
    // connected.
    unsigned localPort(int socket) const {
        sockaddr_storage s{};
        socklen_t size = sizeof s;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&s), &size);
        return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(s).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(s).sin6_port);
    }

    int family;
    int fd = -1;
    unsigned port = 0;
};

// All four values must match in one row, and the listing is taken anew at each call, so a change
// of state between two calls is seen.
bool hasRow(unsigned localPort, unsigned remotePort, unsigned state, unsigned uid) {
    for (const kos::TcpSocketInfo& row : kos::listTcpSockets())
        if (row.localPort == localPort && row.remotePort == remotePort && row.state == state && row.uid == uid)
            return true;
    return false;
}

TEST(TcpSockets, TheTablesListListeningAndConnectedSocketsWithTheirOwner) {
    const unsigned me = static_cast<unsigned>(::geteuid());
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        Listener listener(family);
        if (listener.fd < 0 && family == AF_INET6)
            continue;  // no IPv6 loopback here
        ASSERT_GE(listener.fd, 0);
        EXPECT_TRUE(hasRow(listener.port, 0, kos::kTcpListening, me));
        const int client = listener.connectClient();
        ASSERT_GE(client, 0);
        const int served = listener.accept();
        ASSERT_GE(served, 0);
        const unsigned clientPort = listener.localPort(client);
        // A loopback connection appears twice, once from each end, with the two ports swapped.
        EXPECT_TRUE(hasRow(clientPort, listener.port, kos::kTcpEstablished, me));
        EXPECT_TRUE(hasRow(listener.port, clientPort, kos::kTcpEstablished, me));
        ::close(client);
        // The side that closed first waits; the other has been told.
        EXPECT_TRUE(hasRow(listener.port, clientPort, kos::kTcpCloseWait, me));
        ::close(served);
    }
}

TEST(TcpSockets, ThePeerOfALoopbackConnectionIsItsOwner) {
    const unsigned me = static_cast<unsigned>(::geteuid());
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        Listener listener(family);
        if (listener.fd < 0 && family == AF_INET6)
            continue;
        ASSERT_GE(listener.fd, 0);
        const int client = listener.connectClient();
        const int served = listener.accept();
        ASSERT_GE(served, 0);
        // A starting value other than the expected one shows up a call that succeeds without
        // writing uid.
        unsigned uid = 12345;
        ASSERT_TRUE(kos::tcpPeerUserId(served, uid));
        EXPECT_EQ(uid, me);
        uid = 12345;
        ASSERT_TRUE(kos::tcpPeerUserId(client, uid));
        EXPECT_EQ(uid, me);
        ::close(client);
        ::close(served);
    }
}

TEST(TcpSockets, ThePeerOfAnotherUserIsThatUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can connect as another user";
    Listener listener(AF_INET);
    ASSERT_GE(listener.fd, 0);
    // The child waits on this pipe for end of file, which comes when the parent closes the write
    // end. The child therefore closes its own copy of that end first; with it open, the read would
    // never return.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(done[1]);
        // The group goes first, because once setuid has given up root the process may no longer
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int c = listener.connectClient();
        char byte;
        (void)!::read(done[0], &byte, 1);  // holds the connection until the parent has looked
        ::_exit(c >= 0 ? 0 : 4);
    }
    ::close(done[0]);
    const int served = listener.accept();
    ASSERT_GE(served, 0);
    // Starts as root's id, which is also the parent's, so 65534 can only come from the lookup.
    unsigned uid = 0;
    EXPECT_TRUE(kos::tcpPeerUserId(served, uid));
    EXPECT_EQ(uid, 65534u);
    ::close(done[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(served);
}

TEST(TcpSockets, DescriptorsThatAreNoTcpConnectionHaveNoPeer) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Listener listener(AF_INET);
    // Connecting the datagram socket gives it a peer address with the listener's port, so having a
    // peer is not enough: it must be a TCP one.
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage to = listener.address(listener.port);
    ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    for (int fd : {-1, pipeEnds[0], pair[0], listener.fd, udp}) {
        SCOPED_TRACE(fd);
        // A failed lookup must leave the caller's value as it was.
        unsigned uid = 777;
        EXPECT_FALSE(kos::tcpPeerUserId(fd, uid));
        EXPECT_EQ(uid, 777u);
    }
    // The listener's descriptor is left out, since its destructor closes it.
    for (int fd : {pipeEnds[0], pipeEnds[1], pair[0], pair[1], udp})
        ::close(fd);
}

TEST(TcpSockets, UnreadBytesAreWhatHasArrivedAndNotBeenRead) {
    Listener listener(AF_INET);
    const int client = listener.connectClient();
    const int served = listener.accept();
    ASSERT_GE(served, 0);
    EXPECT_EQ(kos::unreadBytes(served), 0);
    const char bytes[100] = {};
    ASSERT_EQ(::send(client, bytes, sizeof bytes, 0), 100);
    // Waits up to 10 seconds for the bytes to arrive; reading 40 of the 100 then leaves 60.
    pollfd p{served, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_EQ(kos::unreadBytes(served), 100);
    char got[40];
    ASSERT_EQ(::recv(served, got, sizeof got, 0), 40);
    EXPECT_EQ(kos::unreadBytes(served), 60);
    EXPECT_EQ(kos::unreadBytes(-1), 0);
    ::close(client);
    ::close(served);
}

TEST(TcpSockets, TheEffectiveUserIsTheOneWhoseRightsWeHave) {
    EXPECT_EQ(kos::effectiveUserId(), static_cast<unsigned>(::geteuid()));
    if (::geteuid() != 0)
        return;
    // A process that takes on another user's rights but keeps its real user.
    const pid_t child = ::fork();
    if (child == 0) {
        // Real and saved ids stay 0 and only the effective one changes, so a check of the real id
        // would still say root. This is done in a child so that the test process keeps its own
        // rights.
        if (::setresuid(0, 65534, 0) != 0)
            ::_exit(3);
        ::_exit(kos::effectiveUserId() == 65534u && !kos::isRoot() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
