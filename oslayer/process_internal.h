#pragma once
// What the process sources share, inside the OS layer only: command lines
// (process_cmdline.cpp), process objects (process.cpp), starting
// (process_spawn.cpp), and finding and ending (process_find.cpp).
#include <string_view>

#include "oslayer/process.h"
#include "oslayer/text.h"

namespace kos {

// The Process of a child just started, whose pidfd is fd.
struct ProcessAccess {
    static Process make(int pid, int fd);
};

inline bool endsWithExe(std::string_view p) {
    return p.size() > 4 && equalsNoCase(p.substr(p.size() - 4), std::string_view(".exe"));
}

}  // namespace kos
