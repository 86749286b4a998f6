#include "waituntil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <thread>

#include "sandbox.h"

namespace kivotest {

namespace {

// Between looks at what a wait waits for.
constexpr int kLookMs = 5;

}  // namespace

void serveEventsFor(int ms) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // Waiting in the loop, not looking at what is queued between sleeps:
    // work handed on from one event to the next (the browser engine's steps
    // between its threads and page processes, hundreds to a page load) is
    // done as it comes, where each look would take one step and a sleep.
    // Not a loop of its own either, which would not run once the
    // application has been told to quit.
    bool over = false;
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, [&over] { over = true; });
    end.start(ms);
    while (!over)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int64_t stretchedMs(int64_t ms) { return ms * timeLimitStretch(); }

bool waitUntil(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(stretchedMs(ms));
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        serveEventsFor(kLookMs);
    }
    return true;
}

bool waitExposed(const QWindow* window, int ms) {
    return window && waitUntil([window] { return window->isExposed(); }, ms);
}

void waitForEffects(const std::vector<bool>& expected, const std::function<std::vector<bool>()>& happened,
                    int quietMs) {
    waitUntil([&] {
        const std::vector<bool> now = happened();
        for (size_t i = 0; i < now.size() && i < expected.size(); ++i)
            if (expected[i] && !now[i])
                return false;
        return true;
    });
    waitUntil([&] { return happened() != expected; }, quietMs);
}

}  // namespace kivotest
