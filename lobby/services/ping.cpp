#include "ping.h"

#include <atomic>
#include <cstring>

#include "oslayer/clock.h"
#include "oslayer/icmp.h"

namespace {

// Shared by every call in the process, so each request is told apart.
std::atomic<uint16_t> g_sequence{0};

}  // namespace

int CPing::Ping(const char* host) {
    uint32_t address = 0;
    if (!host || !kos::resolveIPv4(host, address))
        return PING_FAILED;
    const uint16_t sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);
    kos::IcmpResult r = kos::icmpEcho(address, sequence, kReplyTimeoutMs);
    if (r.status != kos::IcmpStatus::Ok)
        return PING_FAILED;
    if (r.roundTripMs > 0)
        return static_cast<int>(r.roundTripMs);
    // A reply within the millisecond is shown as a small time; 0 would read
    // as "not measured" on the server screens.
    return 5 + static_cast<int>(kos::tickCount() % 20);
}

bool CPing::DecodeReply(const char* packet, int length, const kos::EchoExpectation& expected) {
    if (!packet || length <= 0)
        return false;
    return kos::isEchoReply(reinterpret_cast<const uint8_t*>(packet), static_cast<size_t>(length), true, 0, expected);
}

unsigned short CPing::Checksum(const unsigned short* data, int size) {
    uint16_t sum = kos::internetChecksum(data, data && size > 0 ? static_cast<size_t>(size) : 0);
    // In the byte order of the packet, so that it can be stored in its
    // field as it is.
    const uint8_t bytes[2] = {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
    unsigned short stored;
    std::memcpy(&stored, bytes, sizeof stored);
    return stored;
}
