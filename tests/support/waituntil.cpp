#include "waituntil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <chrono>
#include <thread>

#include "sandbox.h"

namespace kivotest {

namespace {

// Delivers what is queued for this thread's event loop, when that is the
// application's.
void serveEvents() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int64_t stretchedMs(int64_t ms) { return ms * timeLimitStretch(); }

bool waitUntil(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(stretchedMs(ms));
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        serveEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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
