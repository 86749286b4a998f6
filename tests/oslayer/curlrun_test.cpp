// The limits of one transfer run by kos::curlRun, against servers gone wrong
// on loopback: the stall limit, and the deadline for the whole transfer that
// a server sending a byte now and then never lets the stall limit reach.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "oslayer/curlpolicy.h"
#include "scriptedpeer.h"
#include "waituntil.h"

namespace {

using kivotest::ScriptedPeer;

struct RunCase {
    const char* name;
    ScriptedPeer::Manner manner;
    int64_t stallMs;
    int64_t deadlineMs;
    kos::CurlRunResult::End end;
    CURLcode code;
    int64_t endsAfterMs;  // what ends the transfer
};

// clang-format off
const RunCase kRunCases[] = {
    {"StallLimitEndsASilentServer",   ScriptedPeer::Manner::Silent,  600,  0,    kos::CurlRunResult::End::Stalled,  CURLE_OK,                 600},
    {"DeadlineComesBeforeTheStall",   ScriptedPeer::Manner::Silent,  5000, 600,  kos::CurlRunResult::End::Finished, CURLE_OPERATION_TIMEDOUT, 600},
    {"DeadlineEndsATrickle",          ScriptedPeer::Manner::Trickle, 600,  1200, kos::CurlRunResult::End::Finished, CURLE_OPERATION_TIMEDOUT, 1200},
};
// clang-format on

// Printed by name in the test list.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class CurlRun : public testing::TestWithParam<RunCase> {};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

TEST_P(CurlRun, EndsWhereItsLimitStrikes) {
    const RunCase& c = GetParam();
    ScriptedPeer peer(c.manner, 50);
    kos::curlInit();
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    const std::string url = peer.url();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    kos::applyCurlPolicy(easy, url, kos::CurlPolicy());
    kos::CurlRunControl control;
    control.stallMs = c.stallMs;
    control.deadlineMs = c.deadlineMs;
    const auto start = std::chrono::steady_clock::now();
    // A limit that does not strike ends in a failure, not in a hang: the
    // trickle never stalls and never finishes.
    control.stopRequested = [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(10); };
    const kos::CurlRunResult run = kos::curlRun(easy, control);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(easy);

    EXPECT_EQ(c.end, run.end);
    EXPECT_EQ(c.code, run.code) << curl_easy_strerror(run.code);
    // The limits count whole milliseconds of the tick count, which can
    // strike up to one millisecond early against this clock.
    EXPECT_GE(tookMs + 1, c.endsAfterMs);
    // Well before any other limit would have struck.
    EXPECT_LT(tookMs, c.endsAfterMs * 2);
    ASSERT_TRUE(kivotest::waitUntil([&] { return peer.endedCount() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Servers, CurlRun, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& row) { return row.param.name; });

}  // namespace
