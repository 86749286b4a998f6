/*
 * Checks that a BusNotifier lets Qt's event loop serve the bus windows of the GUI thread, both for
 * messages from other threads and for posts held back while that thread was itself sending.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <future>

#include "busfixtures.h"
#include "oslayer/qt/busnotifier.h"
#include "oslayer/winbus.h"
#include "sandbox.h"

namespace {

class BusNotifierTest : public kivotest::SandboxTest {
protected:
    // Runs the Qt event loop until done() or 10 s.
    bool spinUntil(const std::function<bool()>& done) {
        // done() is asked once more at the end, so a condition met just at the time limit still
        // counts.
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    }

    // QCoreApplication keeps references to argc and argv, so they are members declared before it.
    // The notifier comes last and is destroyed while the application still exists.
    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    kos::BusNotifier notifier;
};

}  // namespace

TEST_F(BusNotifierTest, MessagesAreServedOnTheGuiThreadByTheEventLoop) {
    std::vector<uint32_t> seen;
    QThread* handledOn = nullptr;
    auto w = kos::BusWindow::create(L"Qt5QWindowIcon", L"KivoNetPlatform", [&](const kos::BusMessage& m) {
        seen.push_back(m.message);
        handledOn = QThread::currentThread();
        return 33;
    });
    ASSERT_TRUE(w);
    kos::WindowRef ref = w->ref();
    // This send stays unanswered until the GUI thread spins its loop, so it needs a thread of its
    // own.
    auto sent = std::async(std::launch::async, [ref] {
        kos::BusMessage m;
        m.message = 9038;
        return kos::sendMessage(ref, m);
    });
    kos::BusMessage post;
    post.message = 12029;
    // The GUI thread is stuck in join() here, which shows that a post does not need its loop to
    // run.
    std::thread([ref, post] { kos::postMessage(ref, post); }).join();
    // Send and post may come in either order, so just the number is awaited.
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    auto r = sent.get();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 33);
    EXPECT_EQ(handledOn, app.thread());
}

TEST_F(BusNotifierTest, PostsKeptDuringASendReachTheEventLoop) {
    // The GUI thread sends; the other side posts back before it answers.
    std::vector<uint32_t> seen;
    auto w = kos::BusWindow::create(L"Main", L"KivoNetPlatform", [&](const kos::BusMessage& m) {
        seen.push_back(m.message);
        return 0;
    });
    kos::WindowRef mine = w->ref();
    kivotest::ServedWindow other(L"Other", L"", [mine](const kos::BusMessage&) {
        kos::BusMessage p;
        p.message = 9038;
        kos::postMessage(mine, p);
        return 1;
    });
    EXPECT_EQ(kos::sendMessage(other.ref(), kos::BusMessage{}).result, 1);
    // The post reached this thread during its wait, but its handler must not run inside
    // sendMessage.
    EXPECT_TRUE(seen.empty());
    // Nothing further is sent that could wake the loop, so the held post has to do it.
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{9038}));
}
