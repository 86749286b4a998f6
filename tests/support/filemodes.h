#pragma once
// What a program made, by mode: the files, folders and sockets below a
// folder, read without following links, and among those made since an
// earlier look the ones that group or others may write (a folder with the
// sticky bit is shared on purpose).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kivotest {

// Path -> st_mode of everything below root but links and what lies in the
// folders skipped.
inline void collectModes(const std::filesystem::path& folder, const std::vector<std::string>& skipped,
                         std::map<std::string, unsigned>& modes) {
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        bool skip = false;
        for (const std::string& s : skipped)
            skip = skip || path == s;
        if (skip)
            continue;
        modes[path] = st.st_mode;
        if (S_ISDIR(st.st_mode))
            collectModes(entry.path(), skipped, modes);
    }
}

inline std::map<std::string, unsigned> modesBelow(const std::string& root,
                                                  const std::vector<std::string>& skipped = {}) {
    std::map<std::string, unsigned> modes;
    collectModes(root, skipped, modes);
    return modes;
}

// "path mode" of what now holds and before did not, where group or others
// may write it.
inline std::vector<std::string> madeOpenToOthers(const std::map<std::string, unsigned>& now,
                                                 const std::map<std::string, unsigned>& before) {
    std::vector<std::string> open;
    for (const auto& [path, mode] : now) {
        if (before.count(path) || !(mode & (S_IWGRP | S_IWOTH)) || (S_ISDIR(mode) && (mode & S_ISVTX)))
            continue;
        char octal[16];
        std::snprintf(octal, sizeof octal, " %04o", mode & 07777);
        open.push_back(path + octal);
    }
    return open;
}

// Whether any path made since before holds part.
inline bool madeAny(const std::map<std::string, unsigned>& now, const std::map<std::string, unsigned>& before,
                    const std::string& part) {
    for (const auto& [path, mode] : now)
        if (!before.count(path) && path.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace kivotest
