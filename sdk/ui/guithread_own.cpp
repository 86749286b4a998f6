// The SDK's own GUI thread, where the host has no Qt: its start, and its
// end before the process's.
#include "guithread.h"
#include "guithread_internal.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/library.h"
#include "oslayer/process.h"
#include "oslayer/thread.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QOpenGLContext>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace portalkit::ui {

std::mutex g_lock;
bool g_ownThread = false;

namespace {

// The process is ending: the SDK's own GUI thread takes its windows down and
// ends; no window is made from then on.
std::atomic<bool> g_ending{false};
// Set by the own GUI thread once everything it made is gone.
std::mutex g_endedLock;
std::condition_variable g_endedCv;
bool g_ended = false;
// The own GUI thread, joined as the process ends: after it has said it
// ended, its per-thread data (Qt's among it) is still destroyed, which
// must be done before the exit destroys Qt's globals. Never destroyed
// itself: one held up past its limit is left to the process's end.
kos::TimedThread* g_guiThread = nullptr;
std::once_flag g_joined;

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
    if (!g_ending.exchange(true)) {
        // The exit's handlers that follow (the GL libraries' among them)
        // unload what they loaded, the game's GL driver too, while a
        // drawing thread of the game may still run in it.
        kos::keepLoadedLibrariesMapped();
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    bool ended = false;
    {
        std::unique_lock<std::mutex> hold(g_endedLock);
        ended = g_endedCv.wait_for(hold, limit, [] { return g_ended; });
    }
    // Every exit path goes on once the thread is wholly gone.
    if (ended)
        std::call_once(g_joined, [limit] { g_guiThread->joinWithin(limit); });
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

// The SDK's own application takes the X display when there is one and the
// host chose no platform: its windows stand over an X11 game only there,
// and Qt would otherwise follow a Wayland desktop's session type.
bool ownAppTakesX11() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* x = std::getenv("DISPLAY");
    return (!platform || !*platform) && x && *x;
}

// Keeps the X display's GL out of the SDK's own application while it is
// made. Nothing of it draws with GL, and a GL context made on this thread
// leaves the GL library's per-thread tables in this thread's heap, where
// the library's clean-up at the process's end found them corrupted (the
// game aborted after its own end, about one run in thirty beside a load).
// Qt reads the choice once, as the application object is made; the
// process's environment is put back after, for the game's own programs.
// The browser engine's shared context then cannot be made, as intended,
// and Qt's note that says so is not the game's to see.
class WithoutGl {
public:
    WithoutGl() {
        if (const char* was = std::getenv(kVariable))
            m_was = was;
        ::setenv(kVariable, "none", 1);
        s_previous = qInstallMessageHandler(&WithoutGl::say);
    }
    ~WithoutGl() { end(); }

    void end() {
        if (m_ended)
            return;
        m_ended = true;
        qInstallMessageHandler(s_previous);
        if (m_was)
            ::setenv(kVariable, m_was->c_str(), 1);
        else
            ::unsetenv(kVariable);
    }

private:
    static void say(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")))
            return;
        s_previous(type, context, text);
    }

    static constexpr const char* kVariable = "QT_XCB_GL_INTEGRATION";
    static inline QtMessageHandler s_previous = nullptr;
    std::optional<std::string> m_was;  // its value before, if it had one
    bool m_ended = false;
};

}  // namespace

bool startOwnGuiThread() {
    std::mutex readyLock;
    std::condition_variable readyCv;
    bool ready = false;
    g_makingOwn = true;
    // The process is the SDK's to set up: what the windows and the browser
    // engine make is never others' to write.
    kos::narrowUmask();
    g_guiThread = new kos::TimedThread([&] {
        kos::useAltSignalStack();
        // The browser engine asks for a GL context shared by all; it must be
        // asked for before the application object exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // The pages are drawn without GL: drawing with the game's GL driver
        // on this thread makes the driver (and its compiler) create global
        // objects at any frame, registered with the exit handlers after the
        // end of this thread, so that an exit on another thread would
        // destroy them first, under this thread's drawing.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "portalkit";
        static char platformOption[] = "-platform";
        static char x11[] = "xcb";
        static char* argv[] = {name, platformOption, x11, nullptr};
        if (ownAppTakesX11())
            argc = 3;
        {
            WithoutGl withoutGl;
            QApplication app(argc, argv);
            withoutGl.end();
            app.setQuitOnLastWindowClosed(false);
            // Made now, before the end is registered, Qt's global objects
            // that the windows use are destroyed after the end of this
            // thread: the pixmap cache (whose timer runs once a pixmap is
            // cached) and the store of each thread's current GL context,
            // which the application object asks as it goes (no context is
            // made).
            QPixmap none;
            QPixmapCache::find(QStringLiteral("portalkit"), &none);
            QOpenGLContext::currentContext();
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
    });
    if (!g_guiThread->started()) {
        g_makingOwn = false;
        return false;
    }
    std::unique_lock<std::mutex> hold(readyLock);
    readyCv.wait(hold, [&] { return ready; });
    g_makingOwn = false;
    return true;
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

}  // namespace portalkit::ui
