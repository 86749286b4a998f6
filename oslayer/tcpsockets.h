#pragma once
// The machine's TCP sockets as the kernel lists them, the user behind the
// other end of a local connection, and what waits to be read on a socket.
#include <cstdint>
#include <vector>

namespace kos {

// States as the system's TCP table numbers them.
enum TcpState : unsigned {
    kTcpClosed = 1,
    kTcpListening = 2,
    kTcpSynSent = 3,
    kTcpSynReceived = 4,
    kTcpEstablished = 5,
    kTcpFinWait1 = 6,
    kTcpFinWait2 = 7,
    kTcpCloseWait = 8,
    kTcpClosing = 9,
    kTcpLastAck = 10,
    kTcpTimeWait = 11,
};

struct TcpSocketInfo {
    unsigned localPort = 0;
    unsigned remotePort = 0;  // 0 for a listening socket
    unsigned state = 0;       // a TcpState
    unsigned uid = 0;         // the user that owns the socket
};

// Every IPv4 and IPv6 TCP socket of the machine, IPv4 first; empty when the
// kernel's tables cannot be read.
std::vector<TcpSocketInfo> listTcpSockets();

// The user that owns the socket at the other end of the connected TCP
// socket fd, when that end lies on this machine. Asked of the kernel for
// that one socket, else looked up in the tables; false when neither can
// tell (a peer elsewhere, a descriptor that is no TCP connection).
bool tcpPeerUserId(int fd, unsigned& uid);

// Bytes that have arrived on the socket fd and have not been read yet; 0
// when it cannot tell.
int64_t unreadBytes(int fd);

}  // namespace kos
