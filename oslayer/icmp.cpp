/*
 * Sends one ICMP echo over IPv4 and waits for its answer, and turns host names into the addresses
 * this takes. icmpEcho opens a socket, fills the packet through buildEchoRequest, then alternates
 * poll and recvfrom, passing what arrives to isEchoReply until one packet matches or the deadline
 * passes. The socket kind found on opening decides whether received packets begin with an IP
 * header and whether their identifier is compared. Addresses stay in network byte order
 * throughout, and nothing is kept between calls.
 */
#include "icmp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "clock.h"

namespace kos {

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kReceiveBufferSize = 1024;

uint16_t readBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Copied bytewise because the address may sit unaligned in the receive buffer.
uint32_t readAddress(const uint8_t* p) {
    uint32_t a;
    std::memcpy(&a, p, 4);  // stays in network byte order
    return a;
}

// A socket that closes itself.
class Socket {
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, perhaps after its number had been reused.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Sets kind on every path, None together with a negative descriptor; the caller owns the
// descriptor returned.
int openIcmpSocket(IcmpSocketKind& kind) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        kind = IcmpSocketKind::Datagram;
        return fd;
    }
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    kind = fd >= 0 ? IcmpSocketKind::Raw : IcmpSocketKind::None;
    return fd;
}

}  // namespace

uint16_t internetChecksum(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (; size >= 2; p += 2, size -= 2)
        sum += readBigEndian16(p);
    if (size == 1)
        sum += static_cast<uint32_t>(p[0]) << 8;
    // One fold can carry again: 0x2FFFE becomes 0x10000, then 1, so the result is 0xFFFE.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void buildEchoRequest(uint8_t (&packet)[kEchoRequestSize], uint16_t identifier, uint16_t sequence) {
    // Fills the whole packet first; the header then overwrites bytes 0 to 7 and the payload keeps
    // its letters.
    std::memset(packet, 'E', sizeof packet);
    packet[0] = kEchoRequest;
    packet[1] = 0;
    // The checksum is computed over its own field too, which must be zero until the sum is stored.
    packet[2] = packet[3] = 0;
    packet[4] = static_cast<uint8_t>(identifier >> 8);
    packet[5] = static_cast<uint8_t>(identifier);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence);
    uint16_t sum = internetChecksum(packet, sizeof packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
}

bool isEchoReply(const uint8_t* packet, size_t length, bool withIpHeader, uint32_t source,
                 const EchoExpectation& expected) {
    if (!packet)
        return false;
    if (withIpHeader) {
        if (length < 20)
            return false;
        // The low four bits count 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24 with options,
        // so the ICMP part has no fixed offset.
        size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
        if (headerLength < 20 || length < headerLength + kIcmpHeaderSize)
            return false;
        source = readAddress(packet + 12);
        packet += headerLength;
        length -= headerLength;
    } else if (length < kIcmpHeaderSize) {
        return false;
    }
    if (packet[0] != kEchoReply || packet[1] != 0)
        return false;
    if (expected.checkIdentifier && readBigEndian16(packet + 4) != expected.identifier)
        return false;
    // A router's answer carries its own address, never the one pinged.
    return readBigEndian16(packet + 6) == expected.sequence && source == expected.destination;
}

IcmpSocketKind icmpSocketKind() {
    IcmpSocketKind kind;
    Socket s(openIcmpSocket(kind));
    return kind;
}

IcmpResult icmpEcho(uint32_t address, uint16_t sequence, int64_t timeoutMs) {
    IcmpResult result;
    IcmpSocketKind kind;
    Socket s(openIcmpSocket(kind));
    if (s.fd() < 0)
        return result;

    int ttl = 64;
    ::setsockopt(s.fd(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

    EchoExpectation expected;
    // Only the low 16 bits fit the field: process 70000 sends 4464.
    expected.identifier = static_cast<uint16_t>(::getpid());
    // A datagram socket's identifier is its port, set and filtered by the
    // kernel.
    expected.checkIdentifier = kind == IcmpSocketKind::Raw;
    expected.sequence = sequence;
    expected.destination = address;

    uint8_t request[kEchoRequestSize];
    buildEchoRequest(request, expected.identifier, sequence);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;

    const auto start = std::chrono::steady_clock::now();
    ssize_t sent;
    do {
        sent = ::sendto(s.fd(), request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) {
        result.status = IcmpStatus::SendFailed;
        return result;
    }

    // Set before the loop, so that every return below without a match reports it.
    result.status = IcmpStatus::Timeout;
    // Fixed once, so packets that don't match use up the wait and never extend it.
    const auto deadline = start + scaled(timeoutMs);
    uint8_t buffer[kReceiveBufferSize];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return result;
        pollfd pfd{s.fd(), POLLIN, 0};
        // The cast drops fractions: 0.4 ms left counts as 0, and the added millisecond makes poll
        // sleep instead of spinning.
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return result;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Readiness does not guarantee a packet; without MSG_DONTWAIT this call could block past
        // the deadline.
        ssize_t got =
            ::recvfrom(s.fd(), buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        auto now = std::chrono::steady_clock::now();
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            // An error the network sent back (unreachable, ...): no reply will come.
            return result;
        }
        if (isEchoReply(buffer, static_cast<size_t>(got), kind == IcmpSocketKind::Raw, from.sin_addr.s_addr,
                        expected)) {
            result.status = IcmpStatus::Ok;
            result.roundTripMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            return result;
        }
    }
}

bool resolveIPv4(std::string_view host, uint32_t& address) {
    // The view may lack the terminating null that the C calls below need.
    std::string name(host);
    if (name.empty())
        return false;
    in_addr numeric{};
    if (::inet_pton(AF_INET, name.c_str(), &numeric) == 1) {
        address = numeric.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_RAW;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list)
        return false;
    bool found = false;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            // The first IPv4 entry wins; address stays untouched when the function returns false.
            address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

}  // namespace kos
