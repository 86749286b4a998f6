#include "oslayer/library.h"

#include <dlfcn.h>
#include <link.h>

#include "oslayer/paths.h"

namespace kos {

Library::Library() = default;
Library::~Library() { unload(); }
Library::Library(Library&& o) noexcept
    : m_handle(o.m_handle), m_path(std::move(o.m_path)), m_error(std::move(o.m_error)) {
    o.m_handle = nullptr;
}
Library& Library::operator=(Library&& o) noexcept {
    if (this != &o) {
        unload();
        m_handle = o.m_handle;
        m_path = std::move(o.m_path);
        m_error = std::move(o.m_error);
        o.m_handle = nullptr;
    }
    return *this;
}

Library Library::load(std::string_view name) {
    std::string native = nativePath(name);
    if (native.find('/') != std::string::npos)
        return loadFrom({}, native);
    return loadFrom(programDir(), native);
}

Library Library::loadFrom(std::string_view folder, std::string_view name) {
    Library lib;
    std::string dir = nativePath(folder);
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    std::string path = libraryFileName(dir + nativePath(name));
    std::string found = resolveCase(path);
    lib.m_path = found;
    // A bare name would make dlopen search the system paths: always pass a path.
    if (found.find('/') == std::string::npos)
        found = "./" + found;
    dlerror();
    lib.m_handle = ::dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.m_handle) {
        const char* e = dlerror();
        lib.m_error = e ? e : "cannot load";
    }
    return lib;
}

void* Library::symbol(const char* name) const {
    if (!m_handle || !name)
        return nullptr;
    return ::dlsym(m_handle, name);
}

void Library::unload() {
    if (m_handle)
        ::dlclose(m_handle);
    m_handle = nullptr;
}

std::string modulePath(void* handle) {
    if (!handle)
        return programFilePath();
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return programFilePath();
    return map->l_name;
}

std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return programFilePath();
    std::string p = info.dli_fname;
    if (p.empty() || p[0] != '/')
        return programFilePath();
    return p;
}

}  // namespace kos
