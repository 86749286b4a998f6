#include "smalldisk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kivotest {

namespace {

// The calling thread's own mount namespace, in which nothing propagates
// back to the machine's; made once per thread.
bool ownMountNamespace(std::string& error) {
    thread_local bool made = false;
    if (made)
        return true;
    if (::unshare(CLONE_NEWNS) != 0) {
        error = std::string("no mount namespace of our own: ") + std::strerror(errno);
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return false;
    }
    made = true;
    return true;
}

}  // namespace

SmallDisk::SmallDisk(std::string folder, uint64_t bytes) : m_folder(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec) {
        m_error = "cannot make " + m_folder + ": " + ec.message();
        return;
    }
    if (!ownMountNamespace(m_error))
        return;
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
