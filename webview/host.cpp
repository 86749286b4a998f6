// The host side of the browser engine: loads libkivoweb.so once per process.
#include "webview/kivoweb.h"

#include "oslayer/library.h"
#include "oslayer/paths.h"

namespace kivoweb {
namespace {

struct Loaded {
    kos::Library library;
    IWebEngine* engine = nullptr;
    std::string error;
};

// The engine cannot be unloaded while Qt holds its objects: the library
// stays loaded to the end of the process.
Loaded& loaded() {
    static Loaded* s = [] {
        auto* l = new Loaded;
        l->library = kos::Library::load(kLibraryName);
        if (!l->library.loaded()) {
            l->error = l->library.error().empty() ? "cannot load " + l->library.path() : l->library.error();
            return l;
        }
        auto entry = l->library.function<EntryPoint>(kEntryPointName);
        if (!entry) {
            l->error = std::string(kEntryPointName) + " not found in " + l->library.path();
            return l;
        }
        l->engine = entry(kApiVersion);
        if (!l->engine)
            l->error = l->library.path() + " does not serve interface version " + std::to_string(kApiVersion);
        return l;
    }();
    return *s;
}

}  // namespace

IWebEngine* engine() { return loaded().engine; }

std::string engineError() { return loaded().error; }

std::string enginePath() { return kos::programDir() + kos::libraryFileName(kLibraryName); }

}  // namespace kivoweb
