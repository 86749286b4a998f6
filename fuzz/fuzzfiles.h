#pragma once
// What the fuzz targets share: a private folder for the files they hand to
// the readers, made once per process.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzzfiles {

inline const std::string& folder() {
    // Never destroyed: the exit handler removes the folder by this name.
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return new std::string(pattern);
    }();
    static const int removedAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*dir, ignored);
    });
    (void)removedAtExit;
    return *dir;
}

// Writes the bytes to the path as they are.
inline void writeAt(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

inline void writeAt(const std::string& path, const std::string& bytes) {
    writeAt(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Writes the bytes to a file of that name in the folder.
inline std::string write(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = folder() + "/" + name;
    writeAt(path, data, size);
    return path;
}

inline std::string write(const std::string& name, const std::string& bytes) {
    return write(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Puts the home folder (and so the SDK's log and user folder) inside the
// private folder.
inline void homeInFolder() {
    ::setenv("HOME", folder().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder() + "/.config").c_str(), 1);
}

}  // namespace fuzzfiles
