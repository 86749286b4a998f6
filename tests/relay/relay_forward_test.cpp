// What the relay forwards to the lobby, byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "relayfixture.h"

using namespace relaytest;

namespace {

// Values run from 1 to 255, starting at 4 for seed 3. A text field filled with them has no
// terminator, which forces the relay to cut it.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(((i * 7 + seed) % 255) + 1);  // never zero
    return s;
}

class RelayForward : public RelayTest {
protected:
    // The lobby window already exists at this point, as it is made with the fixture's members, so
    // the relay finds it without going through its search pauses.
    void SetUp() override {
        RelayTest::SetUp();
        relay = std::make_unique<RelayProcess>();
        ASSERT_TRUE(relay->started());
        ASSERT_TRUE(waitForRelayWindow());
    }
    void TearDown() override {
        // Still alive after everything the test sent.
        EXPECT_TRUE(sendToRelay(kos::kMsgClose).ok());
        EXPECT_EQ(relay->waitExit(), 0);
    }

    // Sends as the launcher and returns what reached the lobby.
    kos::BusMessage relayed(uint64_t code, const std::string& bytes) {
        size_t before = lobby->received().size();
        kos::SendResult r = sendRecord(code, bytes, 12345);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(lobby->waitForCount(before + 1, 10000));
        auto all = lobby->received();
        EXPECT_EQ(all.size(), before + 1);
        return all.empty() ? kos::BusMessage{} : all.back();
    }

    std::unique_ptr<RelayProcess> relay;
    std::unique_ptr<kivotest::ServedWindow> lobby = makeLobby();
};

}  // namespace

// This record is passed on whole and unread: even the pattern bytes between its fields must
// survive, unlike in the two records below, which are built anew.
TEST_F(RelayForward, VersionInfoArrivesByteForByte) {
    std::string record = pattern(sizeof(LauncherVersionInfo), 3);
    putInt(record, 0, 82);
    kos::BusMessage got = relayed(RELAY_CODE_VERSION_INFO, record);
    EXPECT_EQ(got.message, kos::kMsgCopyData);
    EXPECT_EQ(got.dwData, WM_COPYDATA_GAME_VERSION);
    EXPECT_EQ(got.wParam, 0u);
    EXPECT_EQ(got.data, record);
}

TEST_F(RelayForward, ProgressArrivesAsANewRecord) {
    std::string record = pattern(sizeof(UpdateProgressData), 5);  // texts without a zero
    putInt(record, 0, 10011);
    putInt(record, 4, 1000);
    putInt(record, 8, -2);  // 0xFFFFFFFE bytes in all
    kos::BusMessage got = relayed(RELAY_CODE_UPDATE_PROGRESS, record);

    // The expected record starts as zeros and gets just the three numbers and the text. Bytes 12
    // to 19 and all from 280 on held pattern in the original and must not arrive.
    std::string expected(sizeof(UpdateProgressData), '\0');
    putInt(expected, 0, 10011);
    putInt(expected, 4, 1000);
    putInt(expected, 8, -2);
    putText(expected, 20, record.substr(20, 259));  // cut, then a zero at 279
    EXPECT_EQ(got.dwData, LOBBY_CODE_UPDATE_PROGRESS);
    EXPECT_EQ(got.wParam, 1u);
    EXPECT_EQ(got.data, expected);

    // A terminated text is copied up to its zero.
    putText(record, 20, std::string("45%\0junk", 8));
    got = relayed(RELAY_CODE_UPDATE_PROGRESS, record);
    std::string expected2(sizeof(UpdateProgressData), '\0');
    putInt(expected2, 0, 10011);
    putInt(expected2, 4, 1000);
    putInt(expected2, 8, -2);
    putText(expected2, 20, "45%");
    EXPECT_EQ(got.data, expected2);
}

TEST_F(RelayForward, UpdateResultArrivesWithItsResultAsWParam) {
    std::string record = pattern(sizeof(LauncherUpdateResult), 9);
    putInt(record, 0, 82);
    putInt(record, 4, -5);
    putInt(record, 8, 7);
    putInt(record, 12, 8);
    // 27 counts the eleven letters, the zero, the fourteen characters after it and the literal's
    // own terminator. The lobby may see the eleven only.
    putText(record, 16, std::string("update done\0after the zero", 27));
    putText(record, 536, std::string("1.2.3\0", 6));
    // An empty text: the pattern after its zero must vanish, so the expected record has nothing at
    // 796.
    putText(record, 796, std::string("\0", 1));
    kos::BusMessage got = relayed(RELAY_CODE_UPDATE_RESULT, record);

    std::string expected(sizeof(LauncherUpdateResult), '\0');
    putInt(expected, 0, 82);
    putInt(expected, 4, -5);
    putInt(expected, 8, 7);
    putInt(expected, 12, 8);
    putText(expected, 16, "update done");
    // The five texts lie 260 bytes apart, from 16 to 1056, and end at 1316. With 259 bytes copied,
    // the last one of a field is left for the zero.
    putText(expected, 276, record.substr(276, 259));  // no zero in the field: cut at 259
    putText(expected, 536, "1.2.3");
    putText(expected, 1056, record.substr(1056, 259));
    EXPECT_EQ(got.dwData, WM_PLATFORM_UPDATE_GAME);
    EXPECT_EQ(static_cast<int32_t>(got.wParam), -5);
    // The wider comparison shows that the sign is extended to 64 bits. Filled up with zeros, -5
    // would arrive as 4294967291 and pass the 32-bit check alone.
    EXPECT_EQ(static_cast<int64_t>(got.wParam), -5);
    EXPECT_EQ(got.data, expected);

    putInt(record, 4, 1);
    EXPECT_EQ(relayed(RELAY_CODE_UPDATE_RESULT, record).wParam, 1u);
}

TEST_F(RelayForward, OtherCodesAndMessagesAreNotForwarded) {
    // The last code equals 10025 in its low 32 bits, so it catches a comparison that drops the
    // upper half. Unknown codes are still answered with 0, and the launcher sees no error.
    for (uint64_t code : {uint64_t{LOBBY_CODE_UPDATE_PROGRESS}, uint64_t{WM_PLATFORM_UPDATE_GAME}, uint64_t{0},
                          uint64_t{10028}, uint64_t{10029}, uint64_t{10025} + (uint64_t{1} << 32)}) {
        kos::SendResult r = sendRecord(code, pattern(1316, 1));
        EXPECT_TRUE(r.ok()) << code;
        EXPECT_EQ(r.result, 0) << code;
    }
    // A version code outside WM_COPYDATA is no record either.
    kos::BusMessage notCopyData;
    notCopyData.message = kos::kMsgUser;
    notCopyData.dwData = RELAY_CODE_VERSION_INFO;
    notCopyData.data = pattern(1312, 1);
    EXPECT_TRUE(kos::sendMessage(waitForRelayWindow(), notCopyData).ok());

    // Forwarding is synchronous: had any of them gone on, it would be here
    // before this marker.
    std::string marker(sizeof(LauncherVersionInfo), '\0');
    putInt(marker, 0, 4242);
    kos::BusMessage got = relayed(RELAY_CODE_VERSION_INFO, marker);
    EXPECT_EQ(got.data, marker);
    EXPECT_EQ(lobby->received().size(), 1u);
}

TEST_F(RelayForward, ShortAndLongRecordsNeverCarryForeignBytes) {
    // Every byte sent is 0xAB; what did not come must arrive as zero. A full
    // record goes first, so leftovers of it would show.
    const char ab = static_cast<char>(0xAB);
    // A number counts only if all four of its bytes came. With 6 bytes sent, the one at offset 0
    // is kept and the one at 4 stays zero.
    auto fieldInt = [&](std::string& out, size_t size, size_t off) {
        if (size >= off + 4)
            out.replace(off, 4, 4, ab);
    };
    // A text keeps whatever part of it came, up to 259 bytes. With 600 bytes sent, the field at
    // 536 gets 64 of them and the one at 796 none.
    auto fieldText = [&](std::string& out, size_t size, size_t off) {
        if (size > off) {
            size_t n = std::min<size_t>(size - off, 259);
            out.replace(off, n, n, ab);
        }
    };
    struct Case {
        uint64_t code;
        size_t size;
    } cases[] = {
        {RELAY_CODE_VERSION_INFO, 0},     {RELAY_CODE_VERSION_INFO, 3},      {RELAY_CODE_VERSION_INFO, 700},
        {RELAY_CODE_VERSION_INFO, 1311},  {RELAY_CODE_VERSION_INFO, 4000},   {RELAY_CODE_UPDATE_PROGRESS, 0},
        {RELAY_CODE_UPDATE_PROGRESS, 3},  {RELAY_CODE_UPDATE_PROGRESS, 6},   {RELAY_CODE_UPDATE_PROGRESS, 12},
        {RELAY_CODE_UPDATE_PROGRESS, 21}, {RELAY_CODE_UPDATE_PROGRESS, 279}, {RELAY_CODE_UPDATE_PROGRESS, 3000},
        {RELAY_CODE_UPDATE_RESULT, 0},    {RELAY_CODE_UPDATE_RESULT, 7},     {RELAY_CODE_UPDATE_RESULT, 8},
        {RELAY_CODE_UPDATE_RESULT, 17},   {RELAY_CODE_UPDATE_RESULT, 600},   {RELAY_CODE_UPDATE_RESULT, 1315},
    };
    for (const Case& c : cases) {
        relayed(c.code, std::string(1316, ab));
        kos::BusMessage got = relayed(c.code, std::string(c.size, ab));
        std::string expected;
        uint64_t wParam = 0;
        if (c.code == RELAY_CODE_VERSION_INFO) {
            expected.assign(1312, '\0');
            // The version record is copied as far as it goes and filled up with zeros: 700 bytes
            // leave 612 zeros, and of 4000 the first 1312 are kept.
            expected.replace(0, std::min<size_t>(c.size, 1312), std::min<size_t>(c.size, 1312), ab);
        } else if (c.code == RELAY_CODE_UPDATE_PROGRESS) {
            expected.assign(1060, '\0');
            for (size_t off : {0, 4, 8})
                fieldInt(expected, c.size, off);
            fieldText(expected, c.size, 20);
            wParam = 1;
        } else {
            expected.assign(1316, '\0');
            for (size_t off : {0, 4, 8, 12})
                fieldInt(expected, c.size, off);
            for (size_t off : {16, 276, 536, 796, 1056})
                fieldText(expected, c.size, off);
            // The result at offset 4 needs 8 bytes in all. With 7 it counts as 0; with 8 or more
            // 0xABABABAB is negative and gets its sign extended.
            wParam = c.size >= 8 ? 0xFFFFFFFFABABABABull : 0;
        }
        EXPECT_EQ(got.data, expected) << "code " << c.code << ", " << c.size << " bytes";
        EXPECT_EQ(got.wParam, wParam) << "code " << c.code << ", " << c.size << " bytes";
    }
}

TEST_F(RelayForward, LobbyAndRelaySendingToEachOtherDoNotDeadlock) {
    // While the relay waits for the lobby, the lobby's handler sends to the
    // relay: each side's wait serves the other.
    std::promise<kos::SendResult> nested;
    // The first lobby goes before the new one is made, or the relay might find the old window,
    // whose handler sends nothing back.
    lobby.reset();
    lobby = makeLobby([&](const kos::BusMessage&) -> int64_t {
        kos::BusMessage about;
        about.message = kos::kMsgCommand;
        about.wParam = RELAY_COMMAND_ABOUT;
        // A promise can be set once, so this handler may run for one record only.
        nested.set_value(kos::sendMessage(kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE), about, 20000));
        return 0;
    });
    EXPECT_TRUE(sendRecord(RELAY_CODE_VERSION_INFO, std::string(1312, 'v')).ok());
    kos::SendResult r = nested.get_future().get();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 0);
}

TEST_F(RelayForward, ALobbyThatAppearsDuringTheWaitsGetsTheRecord) {
    // Restarted with waits long enough to start the lobby within them.
    lobby.reset();
    EXPECT_TRUE(sendToRelay(kos::kMsgClose).ok());
    ASSERT_EQ(relay->waitExit(), 0);
    // The scale shortens or stretches the relay's pauses. At 0.5 they must last longer in all than
    // the 300 ms after which the lobby appears.
    relay = std::make_unique<RelayProcess>(std::vector<std::string>{RELAY_RUN_OPTION}, 0.5);
    ASSERT_TRUE(waitForRelayWindow());

    std::string record = pattern(1312, 11);
    auto sent = std::async(std::launch::async, [&] { return sendRecord(RELAY_CODE_VERSION_INFO, record); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lobby = makeLobby();
    // The launcher's send returns only when the relay is done with the record, so the lobby can be
    // checked right after it without waiting.
    EXPECT_TRUE(sent.get().ok());
    ASSERT_EQ(lobby->received().size(), 1u);
    EXPECT_EQ(lobby->received()[0].data, record);
}

// Built on RelayTest because RelayForward would bring a lobby window along. The relay is therefore
// local and has to be closed at the end of the test.
TEST_F(RelayTest, WithoutALobbyTheLauncherWaitsOutTheSearchAndNothingIsDelivered) {
    const double scale = 0.02;
    RelayProcess relay({RELAY_RUN_OPTION}, scale);
    kos::WindowRef core;
    ASSERT_TRUE(kivotest::waitUntil(
        [&] { return static_cast<bool>(core = kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE)); }));

    auto start = std::chrono::steady_clock::now();
    kos::SendResult r =
        kos::sendMessage(core, kos::copyDataMessage(RELAY_CODE_UPDATE_RESULT, std::string(1316, 'r')), 60000);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 0);
    // The relay looked for the lobby through all its pauses before giving up.
    EXPECT_GE(waited, std::chrono::milliseconds(static_cast<int>(RELAY_LOBBY_WAITS * RELAY_LOBBY_WAIT_MS * scale)));

    // A lobby that comes later gets only what is sent from then on.
    kivotest::ServedWindow lobby(L"Qt5QWindowIcon", LOBBY_WINDOW_TITLE);
    std::string marker(1312, 'm');
    EXPECT_TRUE(kos::sendMessage(core, kos::copyDataMessage(RELAY_CODE_VERSION_INFO, marker), 60000).ok());
    // One message, the marker: the earlier record was given up with the search and not kept for a
    // later lobby.
    ASSERT_EQ(lobby.received().size(), 1u);
    EXPECT_EQ(lobby.received()[0].dwData, WM_COPYDATA_GAME_VERSION);
    EXPECT_EQ(lobby.received()[0].data, marker);

    kos::BusMessage close;
    close.message = kos::kMsgClose;
    EXPECT_TRUE(kos::sendMessage(core, close).ok());
    EXPECT_EQ(relay.waitExit(), 0);
}
