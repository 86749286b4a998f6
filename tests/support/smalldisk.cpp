#include "smalldisk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kivotest {

namespace {

struct MountNamespace {
    bool made = false;
    std::string error;
};

// The program's own mount namespace, in which nothing propagates back to
// the machine's. It is made as the program loads, before any thread of
// its own starts: a namespace belongs to the thread that makes it and to
// the threads started after, so the programs a test starts (through the
// OS layer's spawner thread) see the small disks too.
MountNamespace& ownMountNamespace() {
    static MountNamespace ns = [] {
        MountNamespace made;
        if (::unshare(CLONE_NEWNS) != 0)
            made.error = std::string("no mount namespace of our own: ") + std::strerror(errno);
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            made.error = std::string("mounts cannot be made private: ") + std::strerror(errno);
        else
            made.made = true;
        return made;
    }();
    return ns;
}

[[maybe_unused]] const bool g_madeAtLoad = ownMountNamespace().made;

}  // namespace

SmallDisk::SmallDisk(std::string folder, uint64_t bytes) : m_folder(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec) {
        m_error = "cannot make " + m_folder + ": " + ec.message();
        return;
    }
    if (!ownMountNamespace().made) {
        m_error = ownMountNamespace().error;
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("kivo-small-disk", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_error = "cannot mount a small disk on " + m_folder + ": " + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk() {
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

}  // namespace kivotest
