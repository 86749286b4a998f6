// The host side of the browser engine: loads libkivoweb.so once per process.
#include "webview/kivoweb.h"

#include "oslayer/library.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "oslayer/sysinfo.h"

#include <QCoreApplication>
#include <QStringList>

#include <mutex>

namespace kivoweb {
namespace {

struct Loaded {
    kos::Library library;
    IWebEngine* engine = nullptr;
    std::string error;
    bool tried = false;
};

// The folder of the module this host is built into: a library that ships
// the engine beside itself (the SDK's, inside a game) finds it there.
std::string hostFolder() {
    const std::string path = kos::modulePathOf(reinterpret_cast<const void*>(&engineError));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? kos::programDir() : path.substr(0, slash + 1);
}

// The engine's sandbox is off: its own variable, or its switch among the
// engine's flags or the program's arguments, which the engine reads too.
bool sandboxOff() {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    const QString noSandbox = QStringLiteral("--no-sandbox");
    if (QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts)
            .contains(noSandbox))
        return true;
    return QCoreApplication::instance() && QCoreApplication::arguments().contains(noSandbox);
}

void load(Loaded& l) {
    l.error.clear();
    // The sandbox cannot start for root, and the engine then ends the whole
    // process (exit code 1) as it starts: the host goes on without it.
    if (kos::isRoot() && !sandboxOff()) {
        l.error =
            "running as root, where the browser engine's sandbox cannot start and the engine would end the "
            "process; QTWEBENGINE_DISABLE_SANDBOX=1 runs the engine without its sandbox";
        return;
    }
    std::string tried;
    for (const std::string& folder : {hostFolder(), kos::programDir()}) {
        if (!tried.empty() && folder == tried)
            continue;
        l.library = kos::Library::loadFrom(folder, kLibraryName);
        if (l.library.loaded())
            break;
        l.error += (l.error.empty() ? "" : "; ") +
                   (l.library.error().empty() ? "cannot load " + l.library.path() : l.library.error());
        tried = folder;
    }
    if (!l.library.loaded())
        return;
    l.error.clear();
    auto entry = l.library.function<EntryPoint>(kEntryPointName);
    if (!entry) {
        l.error = std::string(kEntryPointName) + " not found in " + l.library.path();
        return;
    }
    l.engine = entry(kApiVersion);
    if (!l.engine)
        l.error = l.library.path() + " does not serve interface version " + std::to_string(kApiVersion);
}

// The engine cannot be unloaded while Qt holds its objects: the library
// stays loaded to the end of the process. Under test, a case after one
// that found no engine looks for it again.
Loaded& loaded() {
    static std::mutex lock;
    static Loaded* s = [] {
        auto* l = new Loaded;
        kos::seams::onNextTestCase([l] {
            std::lock_guard<std::mutex> hold(lock);
            if (!l->engine)
                l->tried = false;
        });
        return l;
    }();
    std::lock_guard<std::mutex> hold(lock);
    if (!s->tried) {
        s->tried = true;
        load(*s);
    }
    return *s;
}

}  // namespace

IWebEngine* engine() { return loaded().engine; }

std::string engineError() { return loaded().error; }

std::string enginePath() { return loaded().library.path(); }

}  // namespace kivoweb
