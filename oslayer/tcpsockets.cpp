#include "oslayer/tcpsockets.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oslayer/fd.h"
#include "oslayer/files.h"

namespace kos {

namespace {

// Linux's TCP states (1 established ... 11 closing) in the table's numbers.
unsigned tableState(unsigned linuxState) {
    static const unsigned states[] = {
        0,          kTcpEstablished, kTcpSynSent, kTcpSynReceived, kTcpFinWait1, kTcpFinWait2, kTcpTimeWait,
        kTcpClosed, kTcpCloseWait,   kTcpLastAck, kTcpListening,   kTcpClosing};
    return linuxState < sizeof states / sizeof states[0] ? states[linuxState] : 0;
}

// The port after the last ':' of "address:port" (hex), skipping the blanks
// before it.
bool portOf(const char*& p, const char* end, unsigned& port) {
    while (p < end && *p == ' ')
        ++p;
    const char* colon = nullptr;
    while (p < end && *p != ' ' && *p != '\n') {
        if (*p == ':')
            colon = p;
        ++p;
    }
    if (!colon)
        return false;
    port = static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 16));
    return true;
}

// The rows of one of /proc/net/tcp and tcp6. Columns: slot, local
// address:port, remote address:port, state, queues, timer, retransmits,
// uid, ... (numbers in hex but the uid).
void readTable(const char* table, std::vector<TcpSocketInfo>& rows) {
    std::string text;
    if (!readWholeFile(table, text))
        return;
    const char* p = text.c_str();
    const char* end = p + text.size();
    p = std::find(p, end, '\n');  // the heading
    while (p < end) {
        const char* lineEnd = std::find(++p, end, '\n');
        const char* q = std::find(p, lineEnd, ':');  // after the slot
        p = lineEnd;
        if (q == lineEnd)
            continue;
        ++q;
        TcpSocketInfo row;
        if (!portOf(q, lineEnd, row.localPort) || !portOf(q, lineEnd, row.remotePort))
            continue;
        const std::string rest(q, lineEnd);
        char* after = nullptr;
        row.state = tableState(static_cast<unsigned>(std::strtoul(rest.c_str(), &after, 16)));
        // Skip queues, timer and retransmits to the uid.
        const char* r = after;
        for (int field = 0; field < 3 && *r; ++field) {
            while (*r == ' ')
                ++r;
            while (*r && *r != ' ')
                ++r;
        }
        row.uid = static_cast<unsigned>(std::strtoul(r, nullptr, 10));
        rows.push_back(row);
    }
}

// One end of a TCP connection: family, address in network order, port.
struct Endpoint {
    int family = 0;
    uint32_t address[4] = {};
    uint16_t port = 0;  // network order
};

bool endpointOf(const sockaddr_storage& s, Endpoint& e) {
    if (s.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        e.family = AF_INET;
        e.address[0] = a.sin_addr.s_addr;
        e.port = a.sin_port;
        return true;
    }
    if (s.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
        e.port = a.sin6_port;
        // An IPv4 peer of an IPv6 socket is an IPv4 socket on its side.
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            e.family = AF_INET;
            std::memcpy(e.address, a.sin6_addr.s6_addr + 12, 4);
        } else {
            e.family = AF_INET6;
            std::memcpy(e.address, a.sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

// The owner of the socket bound to local and connected to remote, asked of
// the kernel for that one socket.
bool socketOwner(const Endpoint& local, const Endpoint& remote, unsigned& uid) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2& r = query.request;
    r.sdiag_family = static_cast<uint8_t>(local.family);
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    r.id.idiag_sport = local.port;
    r.id.idiag_dport = remote.port;
    std::memcpy(r.id.idiag_src, local.address, sizeof r.id.idiag_src);
    std::memcpy(r.id.idiag_dst, remote.address, sizeof r.id.idiag_dst);
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    detail::Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.ok() || ::send(fd.get(), &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query))
        return false;
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) || !NLMSG_OK(h, static_cast<size_t>(n)) ||
        h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return false;
    uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
    return true;
}

}  // namespace

std::vector<TcpSocketInfo> listTcpSockets() {
    std::vector<TcpSocketInfo> rows;
    readTable("/proc/net/tcp", rows);
    readTable("/proc/net/tcp6", rows);
    return rows;
}

bool tcpPeerUserId(int fd, unsigned& uid) {
    sockaddr_storage ours{}, theirs{};
    socklen_t oursSize = sizeof ours, theirsSize = sizeof theirs;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0)
        return false;
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return false;
    Endpoint local, remote;
    if (!endpointOf(ours, local) || !endpointOf(theirs, remote))
        return false;
    // The peer's socket is bound to its end and connected to ours.
    if (socketOwner(remote, local, uid))
        return true;
    // Without the kernel's socket queries: the peer's row in the tables,
    // whose local port is our peer port and the other way round.
    const unsigned peerPort = ntohs(remote.port);
    const unsigned ourPort = ntohs(local.port);
    for (const TcpSocketInfo& row : listTcpSockets()) {
        if (row.localPort == peerPort && row.remotePort == ourPort) {
            uid = row.uid;
            return true;
        }
    }
    return false;
}

int64_t unreadBytes(int fd) {
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? waiting : 0;
}

}  // namespace kos
