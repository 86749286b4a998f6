#pragma once
// ICMP echo (ping) over IPv4, and host-name resolution for it.
//
// An echo goes out on an unprivileged ICMP datagram socket when the system
// allows one (net.ipv4.ping_group_range), else on a raw socket (root or
// CAP_NET_RAW), else it fails with NoSocket. Each request carries the
// caller's sequence number, and only a reply that answers exactly that
// request counts: replies to earlier requests, our own outgoing request
// seen on a raw socket, and errors relayed by routers are passed over.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kos {

// The Internet checksum: 16-bit one's-complement sum of the bytes read as
// big-endian words (a trailing odd byte padded with zero), carries folded
// in, complemented. Stored as two big-endian bytes it makes the message
// sum to zero.
uint16_t internetChecksum(const void* data, size_t size);

// The echo request the system sends: type 8, code 0, checksum, identifier,
// sequence (both big-endian), then 32 bytes of 'E'.
constexpr size_t kEchoRequestSize = 40;
void buildEchoRequest(uint8_t (&packet)[kEchoRequestSize], uint16_t identifier, uint16_t sequence);

// What a received packet must answer.
struct EchoExpectation {
    uint16_t identifier = 0;  // ignored for datagram sockets (the kernel owns it)
    bool checkIdentifier = true;
    uint16_t sequence = 0;
    uint32_t destination = 0;  // the address pinged, network byte order
};

// True when the packet is the echo reply (type 0) to the expected request,
// sent by the pinged address. withIpHeader: the packet starts with its IPv4
// header (raw sockets), whose source address is then checked; otherwise
// `source` (network byte order) is. Short or malformed packets are false.
bool isEchoReply(const uint8_t* packet, size_t length, bool withIpHeader, uint32_t source,
                 const EchoExpectation& expected);

enum class IcmpSocketKind { None, Datagram, Raw };
// Which kind of ICMP socket this process can open now.
IcmpSocketKind icmpSocketKind();

enum class IcmpStatus {
    Ok,
    NoSocket,    // neither socket kind can be opened
    SendFailed,  // the request could not be sent (no route, ...)
    Timeout,     // no matching reply in time, or the network reported an error
};

struct IcmpResult {
    IcmpStatus status = IcmpStatus::NoSocket;
    int64_t roundTripMs = 0;  // whole milliseconds, when Ok (0 for a reply within one)
};

// One echo request to address (network byte order), waiting at most
// timeoutMs (through the time seam) for its reply. TTL 64.
IcmpResult icmpEcho(uint32_t address, uint16_t sequence, int64_t timeoutMs);

// The IPv4 address of a host given as dotted numbers or a name, in network
// byte order. Dotted numbers are taken as they stand; names are looked up
// through the system's resolver. False when there is none.
bool resolveIPv4(std::string_view host, uint32_t& address);

}  // namespace kos
