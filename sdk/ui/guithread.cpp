#include "guithread.h"
#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "oslayer/thread.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPixmapCache>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// The process is ending: the SDK's own GUI thread takes its windows down and
// ends; no window is made from then on.
std::atomic<bool> g_ending{false};
// Set by the own GUI thread once everything of it is gone.
std::mutex g_endedLock;
std::condition_variable g_endedCv;
bool g_ended = false;

// Never returns: a call whose window the ending process took away.
[[noreturn]] void waitForTheEnd() {
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
        never.wait(hold);
}

// A limit that guards against something held up, not a wait anybody sits
// through: ms as every wait is scaled (tests speed the clock up), but never
// below what the guarded step takes on a busy machine (takesMs), which a
// quicker clock does not make quicker.
std::chrono::milliseconds guardLimit(int64_t ms, int64_t takesMs) {
    return std::max(kos::scaled(ms), std::chrono::milliseconds(takesMs));
}

// What the end of the own GUI thread takes beside heavy work (under the
// sanitizers too).
constexpr int64_t kEndTakesMs = 5000;

// Runs as the process ends, on the exiting thread: the own GUI thread quits
// its event loops (the modal ones too), and this waits until it has
// destroyed what it made. It must run before the destructors of the global
// objects of Qt (and of the browser engine) that the GUI thread's windows
// still use: the main thread's end is seen first thing (its thread-local
// objects go before anything registered with atexit); an exit on another
// thread is seen through atexit, registered anew whenever the GUI thread
// may have made more of those objects.
void endOwnGuiThread() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_ownThread)
            return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return;
    // A GUI thread held up elsewhere does not keep the process from ending.
    const std::chrono::milliseconds limit = guardLimit(10000, kEndTakesMs);
    if (g_ending.exchange(true)) {
        std::unique_lock<std::mutex> hold(g_endedLock);
        g_endedCv.wait_for(hold, limit, [] { return g_ended; });
        return;
    }
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(g_endedLock);
    g_endedCv.wait_for(hold, limit, [] { return g_ended; });
}

// The main thread ends with the process (main returned, or it called exit).
struct MainThreadEnd {
    ~MainThreadEnd() { endOwnGuiThread(); }
};
thread_local MainThreadEnd t_mainThreadEnd;

// Made by the library's start-up, which runs on the main thread when the
// game links the library; a library loaded later by another thread leaves
// it to atexit.
const bool s_mainThreadWatched = [] {
    if (kos::currentThreadId() != kos::currentProcessId())
        return false;
    MainThreadEnd* volatile watched = &t_mainThreadEnd;
    return watched != nullptr;
}();

// Registers the end again a while after each window of the GUI thread was
// first shown: showing and drawing it may have made global objects whose
// destructors would otherwise run before the end.
class ExitWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow() ||
            watched->property(kWatched).toBool())
            return false;
        watched->setProperty(kWatched, true);
        keepEndFirst();
        return false;
    }

private:
    static constexpr const char* kWatched = "portalkitExitWatched";
};

// Every window of the thread and what its windows left for later, on the
// thread, before the application object goes.
void destroyWindows() {
    for (;;) {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!w->parentWidget())
                windows.append(w);
        if (windows.isEmpty())
            break;
        for (const QPointer<QWidget>& w : windows)
            delete w.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The other programs' windows the SDK's windows stood over.
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->type() == Qt::ForeignWindow)
            delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
        {
            QApplication app(argc, argv);
            app.setQuitOnLastWindowClosed(false);
            // Made now, before the end is registered, Qt's global objects
            // that the windows use are destroyed after the end of this
            // thread: the pixmap cache (whose timer runs once a pixmap is
            // cached) and the current GL context of each thread (the
            // pages draw with GL).
            QPixmap none;
            QPixmapCache::find(QStringLiteral("portalkit"), &none);
            {
                QOffscreenSurface surface;
                surface.create();
                QOpenGLContext gl;
                if (gl.create() && gl.makeCurrent(&surface))
                    gl.doneCurrent();
            }
            std::atexit(endOwnGuiThread);
            ExitWatch watch;
            app.installEventFilter(&watch);
            {
                // Notified under the lock: the caller's stack, where the lock
                // and the condition live, is gone as soon as it sees ready.
                std::lock_guard<std::mutex> hold(readyLock);
                ready = true;
                readyCv.notify_one();
            }
            app.exec();
            destroyWindows();
        }
        std::lock_guard<std::mutex> hold(g_endedLock);
        g_ended = true;
        g_endedCv.notify_all();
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
    if (g_ending)
        return false;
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
    hold.unlock();
    if (g_ending)
        waitForTheEnd();
}

void keepEndFirst() {
    std::atexit(endOwnGuiThread);
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(2000, app, [] { std::atexit(endOwnGuiThread); });
}

bool ownGuiThread() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_ownThread;
}

}  // namespace portalkit::ui
