#pragma once
// Shared libraries loaded at run time. "X.dll" loads as libX.so from the
// program folder, never from the working folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kos {

class Library {
public:
    Library();
    ~Library();  // unload()
    Library(Library&&) noexcept;
    Library& operator=(Library&&) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // From the program folder; a name holding a '/' (or '\') is a path and
    // loads as given.
    static Library load(std::string_view name);
    // From the given folder.
    static Library loadFrom(std::string_view folder, std::string_view name);

    bool loaded() const { return m_handle != nullptr; }
    void* handle() const { return m_handle; }
    // The file that was loaded, or that was tried.
    const std::string& path() const { return m_path; }
    // Why loading failed.
    const std::string& error() const { return m_error; }

    // An exported symbol, null when missing.
    void* symbol(const char* name) const;
    template <typename F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

    void unload();

private:
    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
};

// Full path of the file behind a loaded library's handle, or, for null, of
// the running program.
std::string modulePath(void* handle);
// Full path of the module (program or library) that holds this address.
std::string modulePathOf(const void* address);

// A module (the program or a library) loaded in the process, and the
// libraries it was linked with, by the names it gives them
// ("libQt5Widgets.so.5").
struct LoadedModule {
    std::string path;  // full; the program's own path for the program
    std::vector<std::string> needs;
    // The addresses its loaded segments span.
    uintptr_t start = 0, end = 0;
    bool holds(const void* address) const {
        const auto a = reinterpret_cast<uintptr_t>(address);
        return a >= start && a < end;
    }
};
// Every module loaded now, the program first.
std::vector<LoadedModule> loadedModules();

// Every library loaded now stays mapped until the process ends, whoever
// unloads it from now on (its own count of users, or an exit handler of
// another library letting go of it).
void keepLoadedLibrariesMapped();

}  // namespace kos
