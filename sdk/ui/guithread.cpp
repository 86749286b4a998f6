#include "guithread.h"
#include "oslayer/thread.h"

#include <QApplication>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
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
            std::lock_guard<std::mutex> hold(readyLock);
            ready = true;
        }
        readyCv.notify_one();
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
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn),
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

bool ownGuiThread() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_ownThread;
}

}  // namespace portalkit::ui
