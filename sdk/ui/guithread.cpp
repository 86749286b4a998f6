#include "guithread.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/library.h"
#include "oslayer/process.h"
#include "oslayer/thread.h"
#include "uiservices.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// sanitizers too), and how long after a window first shows the globals its
// drawing makes are in place.
constexpr int64_t kEndTakesMs = 5000;
constexpr int64_t kFirstDrawnMs = 2000;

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

// What the display says of a window that is gone is not the game's to
// read: a window can go between a question about it and the answer (the
// window manager takes its frame down, the game or another client destroys
// a window, the SDK hides one of its own while an event about it is on its
// way), and Qt would report each such answer, an X error, on the standard
// error of the game. Once the end has begun, the display's events go
// nowhere: nothing is made of a window any more.
class QuietDisplay : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
        if (g_ending)
            return true;
        return type == "xcb_generic_event_t" && kos::isX11GoneWindowError(message);
    }
};

// Registers the end again a while after each window of the GUI thread was
// first shown, and once more right after it was first drawn (which a busy
// machine can put off past that while): showing and drawing it may have
// made global objects whose destructors would otherwise run before the
// end, while the thread still draws with them.
class ExitWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::Show && event->type() != QEvent::Paint) || !watched->isWidgetType() ||
            !static_cast<QWidget*>(watched)->isWindow())
            return false;
        if (event->type() == QEvent::Show && !watched->property(kWatched).toBool()) {
            watched->setProperty(kWatched, true);
            keepEndFirst();
        } else if (event->type() == QEvent::Paint && !watched->property(kDrawn).toBool()) {
            watched->setProperty(kDrawn, true);
            // Once the drawing has run.
            QTimer::singleShot(0, this, [] { std::atexit(endOwnGuiThread); });
        }
        return false;
    }

private:
    static constexpr const char* kWatched = "portalkitExitWatched";
    static constexpr const char* kDrawn = "portalkitExitDrawn";
};

// Draws a dialog's kinds of widgets once, off the screen, with a style sheet
// and Chinese text: what drawing makes of Qt's global objects (the painter's
// defaults, the fonts, the style's caches) is made before the end is
// registered, so it is destroyed after the end.
void drawOnce() {
    QWidget window;
    window.setStyleSheet(QStringLiteral("QLabel{color:#333;background:#fff;border:1px solid #ccc;}"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("防沉迷提醒"), &window));
    layout->addWidget(new QPushButton(QStringLiteral("确定"), &window));
    window.resize(160, 80);
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&image);
}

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

// The SDK's own application takes the X display when there is one and the
// host chose no platform: its windows stand over an X11 game only there,
// and Qt would otherwise follow a Wayland desktop's session type.
bool ownAppTakesX11() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* x = std::getenv("DISPLAY");
    return (!platform || !*platform) && x && *x;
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

// The host links Qt's GUI itself (its program or a library of its own, not
// the SDK's nor Qt's): it may make its own application object, and a second
// one would end it.
std::atomic<bool> g_windowsProcess{false};

bool hostUsesQtGui() {
    if (g_windowsProcess)
        return false;
    // The SDK's own module by where it lies, not by its name: a library
    // found through a relative path is named so by the loader.
    const auto* sdk = reinterpret_cast<const void*>(&hostUsesQtGui);
    auto named = [](const std::string& path, const char* prefix) {
        return path.rfind(prefix, path.rfind('/') + 1) == path.rfind('/') + 1;
    };
    for (const kos::LoadedModule& m : kos::loadedModules()) {
        if (m.holds(sdk) || named(m.path, "libQt5") || named(m.path, "libkivoweb"))
            continue;
        for (const std::string& need : m.needs)
            if (need.rfind("libQt5Gui", 0) == 0 || need.rfind("libQt5Widgets", 0) == 0)
                return true;
    }
    return false;
}

// ---- Waiting for the host's application ----

std::mutex g_waitingLock;
std::vector<std::function<void()>> g_waiting;  // guarded by g_waitingLock
// The SDK is making its own application object: its start-up routine is
// not the host's.
std::atomic<bool> g_makingOwn{false};

void runWaiting() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> hold(g_waitingLock);
        due.swap(g_waiting);
    }
    for (auto& fn : due)
        fn();
}

// Every application object made in the process comes here as it is made
// (on its thread, before it is whole): the host's takes what waited for it
// once its loop runs.
void applicationMade() {
    if (g_makingOwn || !QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                runWaiting();
        },
        Qt::QueuedConnection);
}

bool startOwnGuiThread() {
    std::mutex readyLock;
    std::condition_variable readyCv;
    bool ready = false;
    g_makingOwn = true;
    // The process is the SDK's to set up: what the windows and the browser
    // engine make is never others' to write.
    kos::narrowUmask();
    std::thread([&] {
        kos::useAltSignalStack();
        // The browser engine shares GL contexts; it must be set before the
        // application object exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "portalkit";
        static char platformOption[] = "-platform";
        static char x11[] = "xcb";
        static char* argv[] = {name, platformOption, x11, nullptr};
        if (ownAppTakesX11())
            argc = 3;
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
            drawOnce();
            std::atexit(endOwnGuiThread);
            ExitWatch watch;
            app.installEventFilter(&watch);
            QuietDisplay quietDisplay;
            app.installNativeEventFilter(&quietDisplay);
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
    g_makingOwn = false;
    return true;
}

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

Q_COREAPP_STARTUP_FUNCTION(applicationMade)

bool ensureGui() {
    std::lock_guard<std::mutex> hold(g_lock);
    static bool s_resources = (initSdkResources(), true);
    (void)s_resources;
    if (g_ending)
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
    if (g_ending)
        waitForTheEnd();
}

void whenHostApplication(std::function<void()> fn) {
    if (ownGuiThread())
        return;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
        return;
    }
    if (QCoreApplication::instance() || !hostUsesQtGui())
        return;
    {
        std::lock_guard<std::mutex> hold(g_waitingLock);
        g_waiting.push_back(std::move(fn));
    }
    // Made meanwhile: its start-up routine may have found nothing waiting.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QMetaObject::invokeMethod(QCoreApplication::instance(), runWaiting, Qt::QueuedConnection);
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
    if (g_ending)
        waitForTheEnd();
    return opened;
}

void keepEndFirst() {
    std::atexit(endOwnGuiThread);
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(guardLimit(kFirstDrawnMs, kFirstDrawnMs), app, [] { std::atexit(endOwnGuiThread); });
}

bool ownGuiThread() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_ownThread;
}

bool guiEnding() { return g_ending; }

void serveAsWindowsProcess() { g_windowsProcess = true; }

bool hostHasQt() { return !g_windowsProcess && (QCoreApplication::instance() || hostUsesQtGui()); }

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
