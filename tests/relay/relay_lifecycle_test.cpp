// Start-up rules and ends of the relay.
#include <gtest/gtest.h>

#include <future>

#include "oslayer/instancelock.h"
#include "relayfixture.h"

using namespace relaytest;

// The match is exact in case, spacing and count: a trailing space or an extra empty argument is
// enough for a refusal. The default start at the end shows that the refusals come from the
// arguments and not from a relay that cannot start at all.
TEST_F(RelayTest, OnlyTheExactOptionStartsIt) {
    const std::vector<std::vector<std::string>> refused = {
        {}, {"-RunCore"}, {"-runcore", "x"}, {"-runcore "}, {" -runcore"}, {"runcore"}, {""}, {"-runcore", ""},
    };
    for (const auto& args : refused) {
        RelayProcess relay(args);
        ASSERT_TRUE(relay.started());
        // waitExit turns the one-byte status 255 back into -1. A relay that is still running gives
        // an empty optional, which is unequal to -1 too, so a wrongly accepted argument list fails
        // here.
        EXPECT_EQ(relay.waitExit(), -1) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(relayWindowCount(), 0u);
    }
    RelayProcess relay;
    EXPECT_TRUE(waitForRelayWindow());
    EXPECT_TRUE(sendToRelay(kos::kMsgClose).ok());
    EXPECT_EQ(relay.waitExit(), 0);
}

TEST_F(RelayTest, ASecondRelayEndsAtOnceAndTheFirstGoesOn) {
    RelayProcess first;
    ASSERT_TRUE(waitForRelayWindow());
    // The first relay's window must be up before this one is spawned, or the two would race for
    // the lock and either could be the one refused.
    RelayProcess second;
    EXPECT_EQ(second.waitExit(), -1);
    // Refused before it looks at its command line.
    RelayProcess wrongToo({"-RunCore"});
    EXPECT_EQ(wrongToo.waitExit(), -1);
    EXPECT_EQ(relayWindowCount(), 1u);

    // The refused starts must not have disturbed the first relay: a record sent now still reaches
    // the lobby, exactly once.
    auto lobby = makeLobby();
    EXPECT_TRUE(sendRecord(RELAY_CODE_VERSION_INFO, std::string(1312, 'x')).ok());
    EXPECT_EQ(lobby->received().size(), 1u);
    EXPECT_TRUE(sendToRelay(kos::kMsgClose).ok());
    EXPECT_EQ(first.waitExit(), 0);
}

TEST_F(RelayTest, ItHoldsItsLockWhileItRuns) {
    // The probe is declared outside the block because it outlives the first relay: it fails to get
    // the lock while the relay runs, then takes it and keeps it to the end of the test.
    kos::InstanceLock probe;
    {
        RelayProcess relay;
        ASSERT_TRUE(waitForRelayWindow());
        EXPECT_EQ(probe.acquire(RELAY_INSTANCE_LOCK, 0), kos::LockResult::Busy);
        EXPECT_TRUE(sendToRelay(kos::kMsgClose).ok());
        EXPECT_EQ(relay.waitExit(), 0);
    }
    // waitExit has already collected the ended process, so the lock must be free by now without
    // further waiting.
    EXPECT_EQ(probe.acquire(RELAY_INSTANCE_LOCK, 0), kos::LockResult::Acquired);
    // Held by someone else, a relay does not start.
    RelayProcess relay;
    EXPECT_EQ(relay.waitExit(), -1);
}

// Each case needs a relay of its own, since the message under test ends it. A normal end means an
// answer of 0, exit code 0 and no window left on the bus.
TEST_F(RelayTest, MessagesThatEndIt) {
    struct Case {
        const char* name;
        uint32_t message;
        uint64_t wParam;
    } cases[] = {
        {"WM_CLOSE", kos::kMsgClose, 0},
        {"exit command", kos::kMsgCommand, RELAY_COMMAND_EXIT},
        {"exit command with a notification code", kos::kMsgCommand, (1u << 16) | RELAY_COMMAND_EXIT},
        {"WM_DESTROY", kos::kMsgDestroy, 0},
    };
    // WM_COMMAND carries the command id in the low 16 bits of wParam and a notification code in
    // the high ones. The third case sets the high half to 1, so a relay that compared the whole
    // wParam with the exit id would miss it.
    for (const Case& c : cases) {
        RelayProcess relay;
        ASSERT_TRUE(waitForRelayWindow()) << c.name;
        kos::SendResult r = sendToRelay(c.message, c.wParam);
        EXPECT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(relay.waitExit(), 0) << c.name;
        EXPECT_EQ(relayWindowCount(), 0u) << c.name;
    }
}

TEST_F(RelayTest, MessagesThatDoNotEndIt) {
    RelayProcess relay;
    ASSERT_TRUE(waitForRelayWindow());
    const std::pair<uint32_t, uint64_t> kept[] = {
        {kos::kMsgCommand, RELAY_COMMAND_ABOUT},
        {kos::kMsgCommand, 106},
        {kos::kMsgPaint, 0},
        {kos::kMsgUser, 105},
    };
    for (const auto& [message, wParam] : kept) {
        kos::SendResult r = sendToRelay(message, wParam);
        EXPECT_TRUE(r.ok()) << message << "/" << wParam;
        EXPECT_EQ(r.result, 0);
    }
    // The check is on the optional and not on the code: an exit with code 0 would give a filled
    // optional and fail here. The messages have been answered by now, and 200 ms more are left for
    // a delayed end.
    EXPECT_FALSE(relay.waitExit(200));
    EXPECT_EQ(relayWindowCount(), 1u);
    EXPECT_TRUE(sendToRelay(kos::kMsgClose).ok());
    EXPECT_EQ(relay.waitExit(), 0);
}

TEST_F(RelayTest, CloseWhileForwardingIsServedAndEndsIt) {
    // The relay's send to the lobby must outlast the steps below, which a
    // loaded machine and the sanitizers slow down.
    RelayProcess relay({RELAY_RUN_OPTION}, kivotest::stretchedScale(0.5));
    ASSERT_TRUE(waitForRelayWindow());
    // The lobby's handler blocks on this promise, which keeps the relay inside its send until the
    // test lets go. A shared_future is used because the handler's lambda keeps its own copy, and a
    // plain future cannot be copied.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto lobby = makeLobby([released](const kos::BusMessage&) {
        released.wait();
        return 0;
    });
    // The send returns only when the relay has answered, and the relay is waiting for the lobby,
    // so it runs on another thread to leave this one free to send the close.
    auto launcher =
        std::async(std::launch::async, [&] { return sendRecord(RELAY_CODE_VERSION_INFO, std::string(1312, 'q')); });
    // Once the lobby has the record, the relay is known to be in the middle of forwarding; a close
    // sent earlier could end it before it had begun.
    ASSERT_TRUE(lobby->waitForCount(1, 10000));
    // The relay sits in its send to the lobby and still answers.
    kos::SendResult closed = sendToRelay(kos::kMsgClose);
    EXPECT_TRUE(closed.ok());
    EXPECT_EQ(closed.result, 0);
    // The close is answered at once but takes effect later: the relay stays alive until the
    // forwarding under way is done.
    EXPECT_FALSE(relay.waitExit(100));
    release.set_value();
    EXPECT_TRUE(launcher.get().ok());
    EXPECT_EQ(relay.waitExit(), 0);
    EXPECT_EQ(lobby->received().size(), 1u);
}

TEST_F(RelayTest, ACrashedRelayDoesNotBlockTheNextOne) {
    {
        RelayProcess crashed;
        ASSERT_TRUE(waitForRelayWindow());
        // SIGKILL gives the relay no chance to remove its window or release its lock itself, so
        // whatever it held has to be given up without its help.
        crashed.killHard();
    }
    RelayProcess next;
    // Counting asks for more than finding a window would: a leftover of the killed relay listed
    // beside the new one makes two and does not pass.
    ASSERT_TRUE(kivotest::waitUntil([&] { return relayWindowCount() == 1; }));
    EXPECT_FALSE(next.waitExit(100));
    auto lobby = makeLobby();
    EXPECT_TRUE(sendRecord(RELAY_CODE_VERSION_INFO, std::string(1312, 'n')).ok());
    EXPECT_EQ(lobby->received().size(), 1u);
    EXPECT_TRUE(sendToRelay(kos::kMsgClose).ok());
    EXPECT_EQ(next.waitExit(), 0);
}

TEST_F(RelayTest, TheProgramCarriesItsVersion) {
    // The program is searched as raw bytes and is not started. The line break in the pattern
    // belongs to the marker, so both parts must stand directly together.
    std::string bytes = kivotest::readFile(relayProgram());
    EXPECT_NE(bytes.find("KIVOVER1\nProductVersion="), std::string::npos);
}
