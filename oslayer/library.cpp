/*
 * Loads shared libraries by explicit path and tells which file a handle or an address belongs to.
 * Library owns one dlopen handle and closes it on unload, destruction or move assignment. The path
 * queries ask the loader first, and use the kernel's map of the process where the loader's name is
 * not a full path. The functions at the end walk the loader's list of modules, to describe them or
 * to pin them in memory.
 */
#include "oslayer/library.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "oslayer/paths.h"

namespace kos {

Library::Library() = default;
Library::~Library() { unload(); }
Library::Library(Library&& o) noexcept
    : m_handle(o.m_handle), m_path(std::move(o.m_path)), m_error(std::move(o.m_error)) {
    // Leaves the source empty, so that its destructor does not close the handle now owned here.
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
    // An empty folder gets no slash, which would turn a relative name into one under the root.
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    std::string path = libraryFileName(dir + nativePath(name));
    std::string found = resolveCase(path);
    // Stored before the attempt, so path() also names a file that failed to load, and before any
    // "./" is put in front.
    lib.m_path = found;
    // A bare name would make dlopen search the system paths: always pass a path.
    if (found.find('/') == std::string::npos)
        found = "./" + found;
    // Clears an older error, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded later.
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
    // Makes a second unload, or the destructor after it, do nothing. Path and error are kept.
    m_handle = nullptr;
}

namespace {

// The file mapped at an address, by its full name as the kernel keeps it;
// "" when none. The loader names a library found through a relative path
// ("./libx.so", LD_LIBRARY_PATH=.) as it was found, relative to the
// working folder of then.
std::string mappedFile(uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        // The end of a range is exclusive: in 1000-2000, address 0x1fff matches and 0x2000 belongs
        // to a later line.
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2 || address < from || address >= to)
            continue;
        // The fields before the path hold no slash, so the first one starts the full name.
        // Anonymous memory and entries such as [heap] have none and give "".
        const size_t slash = line.find('/');
        return slash == std::string::npos ? std::string() : line.substr(slash);
    }
    return {};
}

}  // namespace

std::string modulePath(void* handle) {
    if (!handle)
        return programFilePath();
    link_map* map = nullptr;
    // The loader keeps an empty name for the main program, so that case falls back to the
    // program's path, as does a failed query.
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return programFilePath();
    return map->l_name;
}

std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return programFilePath();
    std::string p = info.dli_fname;
    if (p[0] != '/')
        p = mappedFile(reinterpret_cast<uintptr_t>(address));
    return p.empty() ? programFilePath() : p;
}

}  // namespace kos

namespace kos {

namespace {

// Called by dl_iterate_phdr once per module; appends one LoadedModule to the vector behind out.
int noteModule(dl_phdr_info* info, size_t, void* out) {
    auto& modules = *static_cast<std::vector<LoadedModule>*>(out);
    LoadedModule m;
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + segment.p_vaddr);
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t from = info->dlpi_addr + segment.p_vaddr, to = from + segment.p_memsz;
        // An end of 0 means no segment has been seen yet; without that test the initial start of 0
        // would win every min. Segments 0x1000-0x1800 and 0x2000-0x2400 give 0x1000-0x2400, the
        // gap included.
        m.start = m.end == 0 ? from : std::min(m.start, from);
        m.end = std::max(m.end, to);
    }
    const std::string name = info->dlpi_name ? info->dlpi_name : "";
    if (name.empty())
        m.path = programFilePath();
    else if (name[0] == '/' || m.end == 0)
        m.path = name;
    else
        m.path = mappedFile(m.start);
    // Keeps the loader's name when no file is mapped there, as for the vDSO.
    if (m.path.empty())
        m.path = name;
    if (dynamic) {
        // DT_NEEDED values are offsets into the string table, whose address may come later in the
        // list, so they are collected first and resolved after the loop. A table address below the
        // load base is still relative: with base 0x7000, 0x300 becomes 0x7300, while 0x7300 stays.
        ElfW(Addr) strings = 0;
        std::vector<ElfW(Xword)> needed;
        for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_STRTAB)
                strings = d->d_un.d_ptr;
            else if (d->d_tag == DT_NEEDED)
                needed.push_back(d->d_un.d_val);
        }
        // The loader relocates the table's address in place, except in a
        // module it maps read-only (the kernel's vDSO).
        if (strings && strings < info->dlpi_addr)
            strings += info->dlpi_addr;
        if (strings)
            for (ElfW(Xword) offset : needed)
                m.needs.emplace_back(reinterpret_cast<const char*>(strings + offset));
    }
    modules.push_back(std::move(m));
    // Zero continues the walk; any other value would end it.
    return 0;
}

}  // namespace

std::vector<LoadedModule> loadedModules() {
    std::vector<LoadedModule> modules;
    ::dl_iterate_phdr(noteModule, &modules);
    return modules;
}

void keepLoadedLibrariesMapped() {
    // The names are copied during the walk and opened only after it, so no dlopen runs inside the
    // callback.
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // The main program has an empty name and is skipped; it is never unloaded anyway.
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // Only what is loaded already; the handle is kept, and with it a user.
    for (const std::string& name : names)
        (void)::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace kos
