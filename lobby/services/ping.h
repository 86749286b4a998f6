#pragma once
// Round-trip time to a game server: one ICMP echo request per call.
#include <cstdint>

namespace kos {
struct EchoExpectation;
}

class CPing {
public:
    // What Ping returns when no time could be measured: the host has no
    // address, no ICMP socket can be opened, the request cannot be sent, or
    // no reply came within a second. Never a latency: a real time is > 0.
    static constexpr int PING_FAILED = -1;
    // Time a reply may take, ms.
    static constexpr int kReplyTimeoutMs = 1000;

    // The round-trip time to host (dotted IPv4 or a name, UTF-8) in
    // milliseconds; a reply within the same millisecond gives 5 to 24.
    // PING_FAILED when nothing was measured. Safe on several threads at
    // once; every call sends its own sequence number, so a late reply to an
    // earlier call is never taken for this one.
    int Ping(const char* host);

    // Whether packet (received on a raw socket, with its IP header) is the
    // echo reply the record expects.
    static bool DecodeReply(const char* packet, int length, const kos::EchoExpectation& expected);
    // The Internet checksum over size bytes, ready to be stored in the
    // packet's checksum field as it is.
    static unsigned short Checksum(const unsigned short* data, int size);
};
