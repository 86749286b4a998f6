// Calls across threads: a GUI to call on, and the calls onto it and off it
// that wait for their answer.
#include "guithread.h"
#include "guithread_internal.h"
#include "uiservices.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

static void initSdkResources() {
    // The pages and images are linked in from a static library, whose
    // resource initialiser the linker would otherwise drop.
    Q_INIT_RESOURCE(sdkui);
}

namespace portalkit::ui {
namespace {

// Never returns: a call whose window the ending process took away.
[[noreturn]] void waitForTheEnd() {
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
        never.wait(hold);
}

// A queued call the caller waits for: released by the GUI thread once the
// call has run, or when the call is dropped unrun (the application ended
// first); either way the caller's wait ends. The wait is ours rather than a
// blocking queued connection so that what the call wrote is handed to the
// caller through a lock the race checker sees.
struct Awaited {
    struct State {
        std::mutex lock;
        std::condition_variable cv;
        bool released = false;
    };
    explicit Awaited(std::shared_ptr<State> s) : state(std::move(s)) {}
    Awaited(Awaited&&) = default;
    Awaited& operator=(Awaited&&) = delete;
    ~Awaited() {
        if (state)  // not moved from
            release();
    }
    // Once or more, from either thread: the pointer itself is never written
    // after the move that hands it to the queued call, so the GUI thread that
    // ran the call and the thread that drops it last may both come here.
    void release() {
        std::lock_guard<std::mutex> hold(state->lock);
        state->released = true;
        state->cv.notify_all();
    }
    std::shared_ptr<State> state;
};

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;  // the host chose a platform (offscreen included)
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // Without a display QApplication would end the process.
    return (x && *x) || (w && *w);
}

// Says a line once on the standard error and in the debug log.
void tellOnce(std::atomic<bool>& told, const std::string& line) {
    if (told.exchange(true))
        return;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    services().debugLog(QString::fromStdString(line));
}

std::atomic<bool> g_toldWaiting{false};
std::atomic<bool> g_toldNoWidgets{false};

// A wait that is ended once: a thread waits on the condition, the GUI
// thread in an event loop of its own (the application goes on meanwhile).
struct Latch {
    std::mutex lock;
    std::condition_variable cv;
    bool ended = false;          // guarded by lock
    QEventLoop* loop = nullptr;  // the GUI thread's own wait; GUI thread only

    // Any thread; later calls do nothing.
    void end() {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (ended)
                return;
            ended = true;
        }
        cv.notify_all();
    }

    // On the GUI thread: ends the wait, and the GUI thread's loop with it.
    void endOnGui() {
        end();
        if (loop)
            loop->quit();
    }

    bool hasEnded() {
        std::lock_guard<std::mutex> hold(lock);
        return ended;
    }

    // Any thread but the GUI thread.
    void wait() {
        std::unique_lock<std::mutex> hold(lock);
        cv.wait(hold, [&] { return ended; });
    }

    // On the GUI thread: runs start with the loop in place (what it starts
    // ends the wait by endOnGui, at once or later), then the loop until the
    // end or until the application's own loop ended.
    void loopUntilEnded(const std::function<void()>& start) {
        QEventLoop own;
        loop = &own;
        start();
        if (!hasEnded())
            own.exec(QEventLoop::DialogExec);
        loop = nullptr;
    }
};

// A wait for a window: ended once, on the GUI thread, or when the request
// that would have opened it is dropped unrun.
struct WindowWait : Latch {
    bool opened = false;  // guarded by lock
};

// Ends the wait when the queued request is dropped without running (the
// application ended first).
struct DroppedEnds {
    explicit DroppedEnds(std::shared_ptr<WindowWait> w) : wait(std::move(w)) {}
    DroppedEnds(DroppedEnds&&) = default;
    DroppedEnds& operator=(DroppedEnds&&) = delete;
    ~DroppedEnds() {
        if (wait)
            wait->end();
    }
    std::shared_ptr<WindowWait> wait;
};

}  // namespace

bool ensureGui() {
    std::lock_guard<std::mutex> hold(g_lock);
    static bool s_resources = (initSdkResources(), true);
    (void)s_resources;
    if (guiEnding())
        return false;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (qobject_cast<QApplication*>(app))
            return true;
        tellOnce(g_toldNoWidgets, std::string("portalkit: this program's application object is a ") +
                                      app->metaObject()->className() +
                                      ", which holds no widgets: the SDK's windows need a QApplication, so none is "
                                      "shown (a login reports \"\" at once)");
        return false;
    }
    if (hostUsesQtGui()) {
        tellOnce(g_toldWaiting,
                 "portalkit: this program links Qt and has no QApplication yet: the SDK makes none of its own (a "
                 "second one would end the program); its windows open on the program's QApplication once it is "
                 "made, and a window asked for before then is not shown (a login reports \"\")");
        return false;
    }
    if (!displayAvailable())
        return false;
    g_ownThread = startOwnGuiThread();
    return g_ownThread;
}

bool onGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnGui(std::function<void()> fn, bool wait) {
    if (!ensureGui())
        return;
    if (onGuiThread()) {
        fn();
        return;
    }
    if (!wait) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
        return;
    }
    auto state = std::make_shared<Awaited::State>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        // Released right after the call, on the GUI thread: the last
        // reference to the queued call may be the caller's own.
        [fn = std::move(fn), awaited = Awaited(state)]() mutable {
            fn();
            awaited.release();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(state->lock);
    state->cv.wait(hold, [&] { return state->released; });
    hold.unlock();
    if (guiEnding())
        waitForTheEnd();
}

bool awaitWindow(std::function<void(std::function<void()> ended)> open) {
    if (!ensureGui())
        return false;
    auto wait = std::make_shared<WindowWait>();
    // On the GUI thread.
    auto ended = [wait] { wait->endOnGui(); };
    if (onGuiThread()) {
        {
            std::lock_guard<std::mutex> hold(wait->lock);
            wait->opened = true;
        }
        wait->loopUntilEnded([&] { open(ended); });
        return wait->hasEnded();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [open = std::move(open), ended, dropped = DroppedEnds(wait)]() mutable {
            const std::shared_ptr<WindowWait> w = std::move(dropped.wait);
            {
                std::lock_guard<std::mutex> hold(w->lock);
                w->opened = true;
            }
            open(ended);
        },
        Qt::QueuedConnection);
    wait->wait();
    bool opened = false;
    {
        std::lock_guard<std::mutex> hold(wait->lock);
        opened = wait->opened;
    }
    if (guiEnding())
        waitForTheEnd();
    return opened;
}

void awaitOffGui(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    auto state = std::make_shared<Latch>();
    std::thread worker;
    state->loopUntilEnded([&] {
        worker = std::thread([state, app, work = std::move(work)] {
            work();
            state->end();
            QMetaObject::invokeMethod(
                app, [state] { state->endOnGui(); }, Qt::QueuedConnection);
        });
    });
    // The application's loop ended first: the answer is waited for here.
    state->wait();
    worker.join();
}

}  // namespace portalkit::ui
