// The stop event and the waits that watch it beside their own object: a
// process, a reply on the window bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>

#include "busfixtures.h"
#include "fakechild.h"
#include "oslayer/clock.h"
#include "oslayer/event.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "sandbox.h"

namespace {

// Where a wait has to block, it runs in a std::async task while the test thread sets the event or
// ends the other object; the future then tells how the wait ended. A timeout of -1 means no limit,
// so a wake-up that got lost would show as a hang.
class EventTest : public kivotest::SandboxTest {};

TEST_F(EventTest, SetWakesEveryWaitAndStaysUntilReset) {
    kos::Event event;
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(0));
    auto first = std::async(std::launch::async, [&] { return event.wait(-1); });
    // With -1 for the descriptor, only the event can end this wait.
    auto second = std::async(std::launch::async, [&] { return kos::waitReadable(-1, &event, -1); });
    // The tasks may not be waiting yet at this point; that is fine because the event stays set and
    // a late wait returns at once.
    event.set();
    EXPECT_TRUE(first.get());
    EXPECT_EQ(second.get(), kos::WaitResult::Stopped);
    EXPECT_TRUE(event.wait(0)) << "a set event stays set";
    event.set();  // setting twice is harmless
    event.reset();
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(20));
}

TEST_F(EventTest, AReadableDescriptorIsReadyAndASetEventWinsOverIt) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    kos::Event stop;
    EXPECT_EQ(kos::waitReadable(pipe[0], &stop, 10), kos::WaitResult::Timeout);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    // The byte is never read, so the pipe stays readable for the waits below and the last one
    // finds both the data and the stop.
    EXPECT_EQ(kos::waitReadable(pipe[0], &stop, -1), kos::WaitResult::Ready);
    EXPECT_EQ(kos::waitReadable(pipe[0], nullptr, -1), kos::WaitResult::Ready);
    stop.set();
    EXPECT_EQ(kos::waitReadable(pipe[0], &stop, -1), kos::WaitResult::Stopped);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST_F(EventTest, AProcessWaitEndsWithTheProcessOrTheStop) {
    const std::string exe = kivotest::installFakeChild(sandbox.path("bin"), "sleeper", {{"SLEEP_MS", "-1"}});
    kos::SpawnResult child = kos::spawn(exe, "");
    ASSERT_TRUE(child.ok());
    kos::Event stop;
    auto waiting = std::async(std::launch::async, [&] { return child.process.waitUnless(&stop); });
    // Still blocked after 100 ms, so the false result below comes from the stop and not from an
    // early return.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    stop.set();
    EXPECT_FALSE(waiting.get()) << "stopped, the process still runs";
    EXPECT_TRUE(child.process.running());

    // Left set, the event would end the second wait before the process is killed.
    stop.reset();
    waiting = std::async(std::launch::async, [&] { return child.process.waitUnless(&stop); });
    ASSERT_TRUE(child.process.kill());
    EXPECT_TRUE(waiting.get());
    // An end by signal is reported as 128 plus the signal number, so SIGKILL gives 137.
    EXPECT_EQ(child.process.exitCode(), 128 + 9);
}

TEST_F(EventTest, WatchingAChildLeavesItsExitCodeToItsOwner) {
    const std::string exe = kivotest::installFakeChild(sandbox.path("bin"), "quick", {{"EXIT", "3"}});
    kos::SpawnResult child = kos::spawn(exe, "");
    ASSERT_TRUE(child.ok());
    kos::Process watched = kos::Process::watch(child.process.pid());
    // An invalid watch is accepted; then only the owner's own wait is checked.
    if (watched.valid()) {
        EXPECT_TRUE(watched.wait(10000));
    }
    // If the watcher had collected the child's exit status, the owner could no longer get the 3.
    EXPECT_TRUE(child.process.wait(10000));
    EXPECT_EQ(child.process.exitCode(), 3);
}

TEST_F(EventTest, ASendGivesUpItsReplyWhenStopped) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler holds back its reply until released. A shared future stays ready once fulfilled,
    // so the second message is answered without delay.
    kivotest::ServedWindow slow(L"KivoEventTest", L"Slow", [released](const kos::BusMessage&) {
        released.wait();
        return int64_t{7};
    });
    ASSERT_TRUE(slow.ref());
    kos::Event stop;
    kos::BusMessage message;
    message.message = kos::kMsgUser + 1;
    auto sent = std::async(std::launch::async, [&] { return kos::sendMessage(slow.ref(), message, 600000, &stop); });
    // The stop must come while the sender waits for its reply, so the test first waits until the
    // window has the message.
    ASSERT_TRUE(slow.waitForCount(1, 10000));
    stop.set();
    // A stopped send has the same status as one that ran out of time, though the limit of ten
    // minutes is far off.
    EXPECT_EQ(sent.get().status, kos::BusStatus::Timeout);
    release.set_value();
    // Without a stop the same send waits for the answer.
    EXPECT_EQ(kos::sendMessage(slow.ref(), message, 600000, nullptr).result, 7);
}

}  // namespace
