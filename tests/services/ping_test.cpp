// The ping: a measured time for a host that answers, the failure value for
// one that cannot be reached or resolved.
#include <gtest/gtest.h>

#include <cstring>

#include "oslayer/icmp.h"
#include "services/ping.h"

namespace {

bool canPing() { return kos::icmpSocketKind() != kos::IcmpSocketKind::None; }

TEST(Ping, TheLocalHostAnswersWithAPositiveTime) {
    if (!canPing())
        GTEST_SKIP() << "no ICMP socket can be opened here";
    CPing ping;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        int ms = ping.Ping(host);
        EXPECT_GT(ms, 0) << host;
        EXPECT_LT(ms, CPing::kReplyTimeoutMs) << host;
    }
}

TEST(Ping, RepeatedPingsAreEachAnsweredOnce) {
    if (!canPing())
        GTEST_SKIP() << "no ICMP socket can be opened here";
    CPing ping;
    for (int i = 0; i < 20; ++i)
        ASSERT_GT(ping.Ping("127.0.0.1"), 0) << "ping " << i;
}

TEST(Ping, AnUnroutableAddressFailsWithinItsTimeOut) {
    if (!canPing())
        GTEST_SKIP() << "no ICMP socket can be opened here";
    CPing ping;
    // Documentation addresses, never routed to a host.
    EXPECT_EQ(ping.Ping("198.51.100.7"), CPing::PING_FAILED);
    EXPECT_EQ(ping.Ping("203.0.113.9"), CPing::PING_FAILED);
}

TEST(Ping, AHostWithoutAnAddressFails) {
    CPing ping;
    EXPECT_EQ(ping.Ping(""), CPing::PING_FAILED);
    EXPECT_EQ(ping.Ping(nullptr), CPing::PING_FAILED);
    EXPECT_EQ(ping.Ping("host.invalid"), CPing::PING_FAILED);
    EXPECT_EQ(ping.Ping("300.1.2.3"), CPing::PING_FAILED);
}

TEST(Ping, ChecksumIsStoredAsItComes) {
    // An echo request with its checksum field zero.
    unsigned char packet[kos::kEchoRequestSize];
    std::memset(packet, 'E', sizeof packet);
    packet[0] = 8;
    packet[1] = 0;
    packet[2] = packet[3] = 0;
    packet[4] = 0x12;
    packet[5] = 0x34;
    packet[6] = 0;
    packet[7] = 1;
    unsigned short words[kos::kEchoRequestSize / 2];
    std::memcpy(words, packet, sizeof packet);
    unsigned short sum = CPing::Checksum(words, sizeof packet);
    std::memcpy(packet + 2, &sum, 2);
    // With the checksum in place the whole message sums to zero.
    EXPECT_EQ(kos::internetChecksum(packet, sizeof packet), 0);
}

TEST(Ping, DecodeReplyTakesOnlyTheAwaitedReply) {
    // IP header (20 bytes, source 10.0.0.5) and an echo reply.
    unsigned char packet[20 + 8] = {};
    packet[0] = 0x45;
    const unsigned char source[4] = {10, 0, 0, 5};
    std::memcpy(packet + 12, source, 4);
    packet[20] = 0;  // echo reply
    packet[24] = 0x12;
    packet[25] = 0x34;
    packet[27] = 7;
    kos::EchoExpectation e;
    std::memcpy(&e.destination, source, 4);
    e.identifier = 0x1234;
    e.sequence = 7;
    const char* p = reinterpret_cast<const char*>(packet);
    EXPECT_TRUE(CPing::DecodeReply(p, sizeof packet, e));
    e.sequence = 6;
    EXPECT_FALSE(CPing::DecodeReply(p, sizeof packet, e)) << "a reply to an earlier request";
    e.sequence = 7;
    EXPECT_FALSE(CPing::DecodeReply(p, sizeof packet - 1, e)) << "cut short";
    EXPECT_FALSE(CPing::DecodeReply(nullptr, 0, e));
}

}  // namespace
