// Waiting for the host's application: where the host links Qt's GUI and has
// made no application object yet, the SDK's windows wait for it.
#include "guithread.h"
#include "guithread_internal.h"
#include "oslayer/library.h"

#include <QApplication>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace portalkit::ui {

std::atomic<bool> g_makingOwn{false};

namespace {

// serveAsWindowsProcess was called.
std::atomic<bool> g_windowsProcess{false};

std::mutex g_waitingLock;
std::vector<std::function<void()>> g_waiting;  // guarded by g_waitingLock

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

}  // namespace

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

Q_COREAPP_STARTUP_FUNCTION(applicationMade)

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

void serveAsWindowsProcess() {
    g_windowsProcess = true;
    // Its application object takes seconds on a busy machine: it is made
    // while the host's first call runs, and the first window waits for it
    // only if it comes before it is made.
    std::thread([] { ensureGui(); }).detach();
}

bool windowsProcess() { return g_windowsProcess; }

bool hostHasQt() { return !g_windowsProcess && (QCoreApplication::instance() || hostUsesQtGui()); }

}  // namespace portalkit::ui
