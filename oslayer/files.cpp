// Reading files, and writing them atomically: through a temporary file
// beside the target renamed over it, with the stale ones tidied at start;
// and the user's own files that logs append to.
#include "oslayer/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <optional>
#include <random>

#include "oslayer/fd.h"
#include "oslayer/files_internal.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"

namespace kos {
namespace {

using detail::Fd;

constexpr const char kTempSuffix[] = ".tmp";
constexpr size_t kTempSuffixLength = sizeof kTempSuffix - 1;

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Reads to the end, handing each chunk to sink; false on a read error or
// when sink refuses a chunk.
bool readAll(int fd, const std::function<bool(std::string_view)>& sink) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!sink(std::string_view(buf, static_cast<size_t>(n))))
            return false;
    }
}

// A new, empty temporary file beside the target, removed again unless it
// has been renamed into place.
class TempFile {
public:
    // The file is made with the mode the finished file will have, so that
    // nobody may read it who may not read the target: a file that replaces
    // another takes that one's owner and mode, a new file the given mode
    // (less the umask, as any new file). Nothing is written before that.
    TempFile(const std::string& target, std::optional<unsigned> mode) {
        struct stat old {};
        const bool replaces = !mode && lstatPath(target, old) && S_ISREG(old.st_mode);
        // Owner only until the final mode is set.
        const unsigned createMode = replaces ? 0600 : mode.value_or(kFileMode);
        m_fd = createTempFileFor(target, createMode, m_path);
        if (m_fd < 0)
            return;
        if (replaces) {
            // Only root may give the file to another user; otherwise it
            // becomes the writer's, as a new file would. The mode goes last:
            // a change of owner clears the set-id bits.
            if (::fchown(m_fd, old.st_uid, old.st_gid) != 0) {
            }
            ::fchmod(m_fd, old.st_mode & 07777);
        } else if (mode) {
            ::fchmod(m_fd, static_cast<mode_t>(*mode & 07777));
        }
    }
    ~TempFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed && !m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Flushes the data to disk and renames the file over the target.
    bool commit(const std::string& target) {
        if (m_fd < 0)
            return false;
        bool flushed = ::fsync(m_fd) == 0;
        flushed = ::close(m_fd) == 0 && flushed;
        m_fd = -1;
        if (!flushed || ::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_committed = true;
        // The rename itself reaches the disk with the folder.
        std::string dir = parentOf(target);
        Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (d.ok())
            ::fsync(d.get());
        return true;
    }

private:
    int m_fd = -1;
    std::string m_path;
    bool m_committed = false;
};

}  // namespace

bool pathExists(std::string_view path) {
    struct stat st {};
    return lstatPath(nativePath(path), st);
}

bool isDirectory(std::string_view path) {
    struct stat st {};
    return lstatPath(stripTrailingSlashes(nativePath(path)), st) && S_ISDIR(st.st_mode);
}

bool isRegularFile(std::string_view path) {
    struct stat st {};
    return statPath(nativePath(path), st) && S_ISREG(st.st_mode);
}

int64_t fileSize(std::string_view path) {
    struct stat st {};
    if (!statPath(nativePath(path), st) || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t fileModifiedTime(std::string_view path) {
    struct stat st {};
    if (!statPath(nativePath(path), st))
        return -1;
    return static_cast<int64_t>(st.st_mtime);
}

bool readWholeFile(std::string_view path, std::string& out, uint64_t maxBytes) {
    Fd fd(::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    return fd.ok() && readOpenFile(fd.get(), out, maxBytes);
}

bool readOpenFile(int fd, std::string& out, uint64_t maxBytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes)
        return false;
    std::string data;
    if (S_ISREG(st.st_mode))
        data.reserve(static_cast<size_t>(st.st_size));
    bool fits = readAll(fd, [&](std::string_view chunk) {
        // Files that grow while read (or report no size, as /proc does).
        if (data.size() + chunk.size() > maxBytes)
            return false;
        data.append(chunk);
        return true;
    });
    if (!fits)
        return false;
    out.swap(data);
    return true;
}

bool writeFileAtomic(std::string_view path, std::string_view bytes, std::optional<unsigned> mode, AtLink atLink) {
    std::string target = atLink == AtLink::Replace ? nativePath(path) : writeTargetOf(path, mode);
    if (target.empty() || target.back() == '/')
        return false;
    struct stat old {};
    if (lstatPath(target, old) && S_ISDIR(old.st_mode))
        return false;
    TempFile tmp(target, mode);
    if (!tmp.ok() || !writeAll(tmp.fd(), bytes))
        return false;
    const std::string name = target.substr(parentOf(target).size());
    seams::killPoint(("written:" + name).c_str());
    if (!tmp.commit(target))
        return false;
    seams::killPoint(("renamed:" + name).c_str());
    return true;
}

int createTempFileFor(std::string_view targetPath, unsigned mode, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string target = nativePath(targetPath);
    const std::string dir = parentOf(target);
    // Cut long names so that the temporary name stays within NAME_MAX.
    const std::string base = target.substr(dir.size(), 120);
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) +
                                "." + std::to_string(rd() % 1000000) + kTempSuffix;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return -1;
}

bool writeFileAtomic(std::string_view path, std::string_view bytes) {
    return writeFileAtomic(path, bytes, std::nullopt);
}

namespace {

// The writer's process id in one of our temp file names, or -1 when the name
// is not one of ours: "." + target name + "." + process id + "." + counter +
// "." + random + ".tmp".
long ownTempFileWriter(std::string_view name) {
    if (name.size() <= kTempSuffixLength + 1 || name.front() != '.' ||
        name.substr(name.size() - kTempSuffixLength) != kTempSuffix)
        return -1;
    std::string_view rest = name.substr(0, name.size() - kTempSuffixLength);
    std::string_view field;
    for (int i = 0; i < 3; ++i) {
        size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == rest.size())
            return -1;
        field = rest.substr(dot + 1);
        for (char c : field)
            if (c < '0' || c > '9')
                return -1;
        rest = rest.substr(0, dot);
    }
    if (rest.size() <= 1)  // the dot and at least one character of the target
        return -1;
    return std::strtol(std::string(field).c_str(), nullptr, 10);
}

}  // namespace

bool isOwnTempFileName(std::string_view name) { return ownTempFileWriter(name) >= 0; }

namespace {

int removeStaleTempFiles(const std::string& folder) {
    std::vector<DirEntry> entries;
    if (!listDirectory(folder, entries))
        return 0;
    std::string dir = nativePath(folder);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    int removed = 0;
    for (const DirEntry& e : entries) {
        const long pid = e.isDir || e.isLink ? -1 : ownTempFileWriter(e.name);
        if (pid < 0)
            continue;
        // A write still under way is left alone.
        if (pid > 0 && pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            continue;
        if (::unlink((dir + e.name).c_str()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace

int tidyFilesAtStart(const std::vector<std::string>& folders, const std::vector<std::string>& secretFiles,
                     unsigned secretMode) {
    std::vector<std::string> swept;  // by their real paths: each folder once
    int removed = 0;
    auto sweep = [&swept, &removed](std::string_view folder) {
        const std::string real = realPathOf(nativePath(folder));
        if (real.empty() || std::find(swept.begin(), swept.end(), real) != swept.end())
            return;
        swept.push_back(real);
        removed += removeStaleTempFiles(real);
    };
    for (const std::string& folder : folders)
        sweep(folder);
    for (const std::string& file : secretFiles) {
        const std::string target = writeTargetOf(file, secretMode);
        sweep(parentOf(target));
        struct stat st {};
        if (lstatPath(target, st) && S_ISREG(st.st_mode) && (st.st_mode & 07777) != secretMode)
            changeModeNoFollow(AT_FDCWD, target, secretMode);
    }
    return removed;
}

std::string writeTargetOf(std::string_view path, std::optional<unsigned> mode) {
    const std::string p = nativePath(path);
    struct stat st {};
    if (!lstatPath(p, st) || !S_ISLNK(st.st_mode))
        return p;
    // Every link on the way must be the user's: one that someone else made
    // is replaced, never followed.
    const uid_t me = ::geteuid();
    std::string at = p;
    for (int hop = 0; lstatPath(at, st) && S_ISLNK(st.st_mode); ++hop) {
        if (st.st_uid != me || hop == 40)
            return p;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size())
            return p;
        to.resize(static_cast<size_t>(n));
        at = to[0] == '/' ? to : parentOf(at) + to;
    }
    // So must the file it leads to; a link that leads nowhere is replaced.
    const std::string real = realPathOf(p);
    if (real.empty() || !lstatPath(real, st) || !S_ISREG(st.st_mode) || st.st_uid != me)
        return p;
    // A secret stays in its folder.
    const bool secret = mode && (*mode & 077) == 0;
    const std::string folder = parentOf(p);
    if (secret && realPathOf(folder.empty() ? "." : folder) + "/" != parentOf(real))
        return p;
    return real;
}

bool copyFile(std::string_view from, std::string_view to) {
    Fd src(::open(nativePath(from).c_str(), O_RDONLY | O_CLOEXEC));
    if (!src.ok())
        return false;
    struct stat st {};
    if (::fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string target = writeTargetOf(to);
    if (target.empty() || target.back() == '/' || isDirectory(target))
        return false;
    TempFile tmp(target, static_cast<unsigned>(st.st_mode & 0777 & ~kOthersWrite));
    if (!tmp.ok())
        return false;
    if (!readAll(src.get(), [&tmp](std::string_view chunk) { return writeAll(tmp.fd(), chunk); }))
        return false;
    return tmp.commit(target);
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(std::string_view path, unsigned mode) {
    close();
    m_fd = openOwnFile(path, O_WRONLY | O_APPEND, mode);
    return m_fd >= 0;
}

namespace {

// Whether what st describes is a file that a write of ours may go into.
bool isOwnFileStat(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

}  // namespace

bool isOwnFile(std::string_view path) {
    struct stat st {};
    return lstatPath(nativePath(path), st) && isOwnFileStat(st);
}

int openOwnFile(std::string_view path, int flags, unsigned mode) {
    const std::string p = nativePath(path);
    // Without blocking: a pipe planted there would hold the open for ever.
    flags |= O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(p.c_str(), flags, static_cast<mode_t>(mode & 0777));
        struct stat st {};
        if (fd >= 0) {
            if (::fstat(fd, &st) == 0 && isOwnFileStat(st)) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                if (st.st_mode & kOthersWrite)
                    ::fchmod(fd, st.st_mode & 07777 & ~kOthersWrite);
                return fd;
            }
            ::close(fd);
        } else {
            const int error = errno;
            // No file at all, or a file of ours that cannot be opened: a
            // failure like any other.
            if (!lstatPath(p, st) || isOwnFileStat(st)) {
                errno = error;
                return -1;
            }
        }
        // Something else stands where our file belongs: it goes, and a new
        // file of ours is made in its place (or none, when another writer
        // is quicker).
        if (attempt > 0 || ::unlink(p.c_str()) != 0) {
            errno = EEXIST;
            return -1;
        }
        flags |= O_EXCL;
    }
    return -1;
}

void narrowUmask() {
    // Read without setting it where the kernel tells it: setting it to read
    // it would let a file made meanwhile by another thread through wider.
    mode_t mask = 0;
    bool known = false;
    std::string status;
    if (readWholeFile("/proc/self/status", status)) {
        const size_t at = status.find("\nUmask:");
        if (at != std::string::npos) {
            mask = static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8));
            known = true;
        }
    }
    if (!known) {
        mask = ::umask(0077);
        ::umask(mask);
    }
    ::umask(mask | kOthersWrite);
}

bool AppendFile::append(std::string_view bytes) { return m_fd >= 0 && writeAll(m_fd, bytes); }

void AppendFile::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}  // namespace kos
