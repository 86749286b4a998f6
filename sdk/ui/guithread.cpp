#include "guithread.h"
#include "oslayer/thread.h"

#include <QApplication>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

static void initSdkResources() {
    // The pages and images are linked in from a static library, whose
    // resource initialiser the linker would otherwise drop.
    Q_INIT_RESOURCE(sdkui);
}

namespace portalkit::ui {
namespace {

std::mutex g_lock;
bool g_ownThread = false;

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

bool startOwnGuiThread() {
    std::mutex readyLock;
    std::condition_variable readyCv;
    bool ready = false;
    std::thread([&] {
        kos::useAltSignalStack();
        // The browser engine shares GL contexts; it must be set before the
        // application object exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "portalkit";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        {
            // Notified under the lock: the caller's stack, where the lock
            // and the condition live, is gone as soon as it sees ready.
            std::lock_guard<std::mutex> hold(readyLock);
            ready = true;
            readyCv.notify_one();
        }
        app.exec();
    }).detach();
    std::unique_lock<std::mutex> hold(readyLock);
    readyCv.wait(hold, [&] { return ready; });
    return true;
}

}  // namespace

bool ensureGui() {
    std::lock_guard<std::mutex> hold(g_lock);
    static bool s_resources = (initSdkResources(), true);
    (void)s_resources;
    if (QCoreApplication::instance())
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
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
}

bool ownGuiThread() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_ownThread;
}

}  // namespace portalkit::ui
