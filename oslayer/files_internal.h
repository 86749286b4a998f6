#pragma once
// What the file calls share, inside the OS layer only: atomic writes and
// reads (files.cpp), folder trust (files_trust.cpp) and tree operations
// (files_tree.cpp).
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

namespace kos {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

inline bool lstatPath(const std::string& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }
inline bool statPath(const std::string& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

inline std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// chmod of an entry of folder dfd that never reaches through a link.
inline bool changeModeNoFollow(int dfd, const std::string& name, unsigned mode) {
    return ::fchmodat(dfd, name.c_str(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0;
}

inline std::string realPathOf(const std::string& p) {
    std::unique_ptr<char, decltype(&::free)> r(::realpath(p.c_str(), nullptr), &::free);
    return r ? std::string(r.get()) : std::string();
}

// The names in the open folder dfd, "." and ".." left out; false when it
// cannot be read.
bool namesAt(int dfd, std::vector<std::string>& names);

}  // namespace kos
