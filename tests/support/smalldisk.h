#pragma once
// A disk that runs full for real: a file system of its own, of a few
// megabytes, mounted on a folder, so that writes there fail with "no space
// left" as they would on a full disk.
//
// The mount lives in a mount namespace of the calling thread's own, made on
// first use (the rest of the machine never sees it); threads and processes
// the calling thread starts afterwards see it too. Mounting needs the right
// to (root, as the tests run in CI); where it is refused, mounted() is false
// and error() says why, and the case skips.
#include <cstdint>
#include <string>

namespace kivotest {

class SmallDisk {
public:
    // Mounts a disk of `bytes` (rounded up to whole pages) on folder, which
    // is made when missing.
    SmallDisk(std::string folder, uint64_t bytes);
    // Unmounts it; its files go with it.
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace kivotest
