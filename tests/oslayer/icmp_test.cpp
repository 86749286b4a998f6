// ICMP echo: the checksum, the request's layout, which received packets
// count as the reply, and name resolution.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "oslayer/icmp.h"

namespace {

TEST(IcmpChecksum, KnownValues) {
    // The example of RFC 1071: 00 01 f2 03 f4 f5 f6 f7 sums to ddf2.
    const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // Big-endian words 0001 + f203 + f4f5 + f6f7 make 2ddf0. The carry 2 is added back to ddf0,
    // giving ddf2, and the checksum is its complement.
    EXPECT_EQ(kos::internetChecksum(rfc, sizeof rfc), static_cast<uint16_t>(~0xddf2));
    // A trailing odd byte counts as the high half of a word.
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    // 0102 + 0300 = 0402, the lone 03 being padded with a zero low byte.
    EXPECT_EQ(kos::internetChecksum(odd, sizeof odd), static_cast<uint16_t>(~0x0402));
    // An empty sum is 0 and its complement FFFF; with length 0 a null pointer is accepted.
    EXPECT_EQ(kos::internetChecksum(nullptr, 0), 0xFFFF);
}

TEST(IcmpRequest, LayoutAndChecksum) {
    // Left uninitialised on purpose or not, each byte checked below has to come from
    // buildEchoRequest.
    uint8_t p[kos::kEchoRequestSize];
    kos::buildEchoRequest(p, 0xBEEF, 0x0102);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0xBE);
    EXPECT_EQ(p[5], 0xEF);
    EXPECT_EQ(p[6], 0x01);
    EXPECT_EQ(p[7], 0x02);
    for (size_t i = 8; i < sizeof p; ++i)
        ASSERT_EQ(p[i], 'E');
    // Summing a message with its checksum in place gives FFFF, whose complement is 0. This covers
    // bytes 2 and 3, which have no check of their own above.
    EXPECT_EQ(kos::internetChecksum(p, sizeof p), 0);
}

// The result stays in network byte order, so it can be copied straight into a packet and compared
// with a socket address.
uint32_t addr(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// An IPv4 packet from source carrying an ICMP message.
std::vector<uint8_t> ipPacket(const char* source, uint8_t type, uint16_t id, uint16_t seq, size_t ipHeader = 20) {
    // Fields not set below stay 0, the ICMP checksum among them, so an accepted packet shows that
    // the match does not depend on them.
    std::vector<uint8_t> p(ipHeader + 8, 0);
    // Version 4 in the high half, header length in 32-bit words in the low half: 20 bytes give
    // 0x45, 24 give 0x46. ipHeader must be a multiple of 4.
    p[0] = static_cast<uint8_t>(0x40 | (ipHeader / 4));
    uint32_t s = addr(source);
    std::memcpy(&p[12], &s, 4);
    p[ipHeader] = type;
    p[ipHeader + 4] = static_cast<uint8_t>(id >> 8);
    p[ipHeader + 5] = static_cast<uint8_t>(id);
    p[ipHeader + 6] = static_cast<uint8_t>(seq >> 8);
    p[ipHeader + 7] = static_cast<uint8_t>(seq);
    return p;
}

struct ReplyCase {
    std::vector<uint8_t> packet;
    bool accepted;
    const char* why;
};

TEST(IcmpReply, OnlyTheAnswerToThisRequestCounts) {
    kos::EchoExpectation e;
    e.identifier = 0x4242;
    e.sequence = 9;
    e.destination = addr("10.1.2.3");
    std::vector<uint8_t> shortPacket = ipPacket("10.1.2.3", 0, 0x4242, 9);
    // 27 bytes are left: a whole IP header and 7 of the 8 ICMP header bytes.
    shortPacket.pop_back();
    const ReplyCase cases[] = {
        {ipPacket("10.1.2.3", 0, 0x4242, 9), true, "the reply"},
        {ipPacket("10.1.2.3", 0, 0x4242, 9, 24), true, "the reply, IP header with options"},
        {ipPacket("10.1.2.3", 0, 0x4242, 8), false, "a late reply to the previous request"},
        {ipPacket("10.1.2.3", 0, 0x4343, 9), false, "another process's reply"},
        {ipPacket("10.1.2.3", 8, 0x4242, 9), false, "our own request seen on the raw socket"},
        {ipPacket("10.9.9.9", 0, 0x4242, 9), false, "from another host"},
        {ipPacket("10.9.9.9", 11, 0x4242, 9), false, "a router's time exceeded"},
        {ipPacket("10.1.2.3", 3, 0x4242, 9), false, "destination unreachable"},
        {shortPacket, false, "cut short"},
        {std::vector<uint8_t>(10, 0x45), false, "no room for a header"},
    };
    // The sender argument is 0, so with the raw flag set the address must come from the packet's
    // own IP header.
    for (const ReplyCase& c : cases)
        EXPECT_EQ(kos::isEchoReply(c.packet.data(), c.packet.size(), true, 0, e), c.accepted) << c.why;
}

TEST(IcmpReply, DatagramSocketsCheckSequenceAndSender) {
    kos::EchoExpectation e;
    e.checkIdentifier = false;
    e.sequence = 3;
    e.destination = addr("127.0.0.1");
    std::vector<uint8_t> reply = ipPacket("127.0.0.1", 0, 0x0001, 3);
    // A datagram socket delivers no IP header, so the test skips its 20 bytes. The pointer is
    // valid only while reply lives.
    const uint8_t* icmp = reply.data() + 20;
    EXPECT_TRUE(kos::isEchoReply(icmp, 8, false, addr("127.0.0.1"), e)) << "any identifier";
    EXPECT_FALSE(kos::isEchoReply(icmp, 8, false, addr("127.0.0.2"), e));
    e.sequence = 4;
    EXPECT_FALSE(kos::isEchoReply(icmp, 8, false, addr("127.0.0.1"), e));
}

TEST(IcmpResolve, NumbersAndNames) {
    uint32_t a = 0;
    ASSERT_TRUE(kos::resolveIPv4("192.0.2.44", a));
    EXPECT_EQ(a, addr("192.0.2.44"));
    ASSERT_TRUE(kos::resolveIPv4("localhost", a));
    // Only the 127 network is checked, since a hosts file may map localhost to another address in
    // it.
    EXPECT_EQ(ntohl(a) >> 24, 127u);
    EXPECT_FALSE(kos::resolveIPv4("", a));
    EXPECT_FALSE(kos::resolveIPv4("name.invalid", a));
}

TEST(IcmpEcho, LoopbackAnswersWhenASocketCanBeOpened) {
    // Opening an ICMP socket can need rights the test user lacks, so that is a skip and not a
    // failure.
    if (kos::icmpSocketKind() == kos::IcmpSocketKind::None)
        GTEST_SKIP() << "no ICMP socket can be opened here";
    kos::IcmpResult r = kos::icmpEcho(addr("127.0.0.1"), 77, 1000);
    EXPECT_EQ(r.status, kos::IcmpStatus::Ok);
    EXPECT_GE(r.roundTripMs, 0);
}

}  // namespace
