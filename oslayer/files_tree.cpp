// Folder trees: making folders, listing and removing them (never through
// a link, never a protected folder), and paths and free space.
#include "oslayer/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "oslayer/fd.h"
#include "oslayer/files_internal.h"
#include "oslayer/paths.h"

namespace kos {

using detail::Fd;

bool namesAt(int dfd, std::vector<std::string>& names) {
    // closedir also closes the descriptor handed to fdopendir, so a duplicate goes in and the
    // caller keeps dfd open. Both share one read position, which is why the stream is rewound: a
    // second listing of the same dfd would otherwise start at the end and find nothing.
    int dupFd = ::dup(dfd);
    if (dupFd < 0)
        return false;
    DIR* d = ::fdopendir(dupFd);
    if (!d) {
        ::close(dupFd);
        return false;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(d);
    return true;
}

namespace {

// Deletes every entry of the open folder dfd, never following links.
bool removeContentsAt(int dfd) {
    // The names are gathered in full before the first removal, because deleting entries while
    // readdir is running may or may not affect what it still returns.
    std::vector<std::string> names;
    if (!namesAt(dfd, names))
        return false;
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished in the meantime is already what the caller wants, so ENOENT
            // does not count as a failure here or at the unlinks below.
            if (errno != ENOENT)
                ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int subFd = ::openat(dfd, name.c_str(), flags);
            // A folder its owner may not read cannot be opened, so the owner's rights are added
            // once and the open is tried again: mode 0055 becomes 0755.
            if (subFd < 0 && errno == EACCES &&
                ::fchmodat(dfd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
                subFd = ::openat(dfd, name.c_str(), flags);
            Fd sub(subFd);
            if (!sub.ok()) {
                ok = false;
                continue;
            }
            // A read-only folder's entries can go only once it is writable.
            if ((st.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmod(sub.get(), (st.st_mode & 07777) | S_IRWXU);
            if (!removeContentsAt(sub.get()))
                ok = false;
            sub.close();
            // AT_REMOVEDIR takes only an empty folder, so anything left inside makes this fail
            // too. The loop still goes on with the remaining names and removes as much as it can.
            if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                ok = false;
        } else if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

// A comparison of text alone, so both paths must already be in absolutePath form. The slash test
// keeps siblings apart: "/a/b" is above "/a/b/c", but not above "/a/bc", where the character after
// the match is "c".
bool isSameOrParent(const std::string& parent, const std::string& child) {
    if (parent.empty() || child.empty())
        return false;
    if (parent == "/" || parent == child)
        return true;
    return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 && child[parent.size()] == '/';
}

}  // namespace

// The result of mkdir is ignored and the stat decides, so a folder that already exists, or a link
// to one, counts as success.
bool makeDirectory(std::string_view path) {
    std::string p = nativePath(path);
    if (p.empty())
        return false;
    ::mkdir(p.c_str(), kFolderMode);
    struct stat st {};
    return statPath(p, st) && S_ISDIR(st.st_mode);
}

bool makeDirectories(std::string_view path) {
    std::string p = nativePath(path);
    if (p.empty())
        return false;
    // The search starts behind the leading slash. For "/a/b/c" the loop makes "/a" and "/a/b", and
    // makeDirectory makes the last. Failures on the way are passed over, since most levels usually
    // exist; the final check tells whether the whole path is there.
    for (size_t i = p.find('/', 1); i != std::string::npos; i = p.find('/', i + 1))
        ::mkdir(p.substr(0, i).c_str(), kFolderMode);
    return makeDirectory(p);
}

bool removeFile(std::string_view path) { return ::unlink(nativePath(path).c_str()) == 0; }

bool removeEmptyDirectory(std::string_view path) { return ::rmdir(nativePath(path).c_str()) == 0; }

// An existing file at the target is replaced in one step. The call fails when the two paths lie on
// different file systems.
bool renamePath(std::string_view from, std::string_view to) {
    return ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

// Unlike changeModeNoFollow, this follows a link and changes what it points at.
bool setMode(std::string_view path, unsigned mode) {
    return ::chmod(nativePath(path).c_str(), static_cast<mode_t>(mode)) == 0;
}

// An empty path lists the current folder. Entries are collected aside and swapped in at the end,
// so out keeps its old content when the folder cannot be opened.
bool listDirectory(std::string_view path, std::vector<DirEntry>& out) {
    std::string p = nativePath(path);
    DIR* d = ::opendir(p.empty() ? "." : p.c_str());
    if (!d)
        return false;
    std::vector<DirEntry> entries;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are described as themselves, so a link to a folder has isLink set and isDir clear.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since the folder was read
        DirEntry entry;
        entry.name = std::move(name);
        entry.isDir = S_ISDIR(st.st_mode);
        entry.isLink = S_ISLNK(st.st_mode);
        entry.isHidden = entry.name[0] == '.';
        entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        entry.modified = static_cast<int64_t>(st.st_mtime);
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    out.swap(entries);
    return true;
}

// True for a guarded folder and for every folder above one, since removing either would take the
// guarded one along. With "/x/home" guarded, "/x" is protected but "/x/home/sub" is not. An empty
// path counts as protected, so the removers refuse it.
bool isProtectedFolder(std::string_view path) {
    std::string p = nativePath(path);
    if (p.empty())
        return true;
    // The path is tested both as written and with its links resolved, and the guarded folders are
    // listed both ways, so neither side can hide behind a link.
    std::vector<std::string> targets{absolutePath(p)};
    std::string real = realPathOf(targets[0]);
    if (!real.empty())
        targets.push_back(real);

    std::vector<std::string> guarded;
    auto guard = [&guarded](const std::string& folder) {
        if (folder.empty())
            return;
        guarded.push_back(absolutePath(folder));
        std::string r = realPathOf(guarded.back());
        if (!r.empty())
            guarded.push_back(r);
    };
    guard("/");
    guard(specialFolder(SpecialFolder::Home));
    guard(programDir());
    guard(parentOf(programFilePath()));

    for (const std::string& t : targets)
        for (const std::string& g : guarded)
            if (isSameOrParent(t, g))
                return true;
    return false;
}

bool removeDirectoryContents(std::string_view path) {
    // The slashes must go before the open: O_NOFOLLOW looks only at the last step, and "link/"
    // would be resolved to the folder behind the link.
    std::string p = stripTrailingSlashes(nativePath(path));
    if (p.empty() || isProtectedFolder(p))
        return false;
    Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok())
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
    return removeContentsAt(fd.get());
}

bool removeDirectoryTree(std::string_view path) {
    std::string p = stripTrailingSlashes(nativePath(path));
    if (p.empty() || isProtectedFolder(p))
        return false;
    struct stat st {};
    // A tree that does not exist counts as removed; other lstat errors are failures.
    if (!lstatPath(p, st))
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
        return ::unlink(p.c_str()) == 0;  // the link goes, never what it points at
    if (!S_ISDIR(st.st_mode))
        return false;
    // The rmdir is tried even after a failure inside, but success needs both results.
    bool ok = removeDirectoryContents(p);
    return ::rmdir(p.c_str()) == 0 && ok;
}

namespace {
std::atomic<int64_t> g_freeSpaceForTests{-1};
}

// A negative value switches back to measuring the real disk.
void setFreeDiskSpaceForTests(int64_t bytes) { g_freeSpaceForTests = bytes; }

int64_t freeDiskSpace(std::string_view path) {
    const int64_t given = g_freeSpaceForTests;
    if (given >= 0)
        return given;
    // A path not yet made has no free space of its own, so the loop climbs to the nearest level
    // statvfs can answer for. The absolute form makes sure the climb ends at "/"; if that fails
    // too, the result is -1.
    std::string p = absolutePath(nativePath(path));
    for (;;) {
        struct statvfs vfs {};
        if (::statvfs(p.c_str(), &vfs) == 0)
            return static_cast<int64_t>(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
        if (p == "/")
            return -1;
        size_t slash = p.rfind('/');
        p = slash == 0 || slash == std::string::npos ? std::string("/") : p.substr(0, slash);
    }
}

// The slash stays on: "/a/b" gives "/a/", "/a/" gives itself and "name" gives an empty text.
// Callers that climb level by level must strip the slash first.
std::string parentOf(std::string_view path) {
    std::string p = nativePath(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// Works on the text only and does not look at links, so "/a/link/../b" becomes "/a/b" wherever the
// link leads.
std::string absolutePath(std::string_view path) {
    std::string p = nativePath(path);
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        std::string base = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
        p = base + "/" + p;
    }
    // Steps are copied one by one; ".." takes back the last one copied.
    std::string out;
    std::string step;
    // The index runs one past the end so that the last step is handled like those before a slash.
    // For "/a/b/../c", out grows to "/a/b", shrinks to "/a" and ends as "/a/c". A ".." with
    // nothing left to take back erases nothing.
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') {
            step.push_back(p[i]);
            continue;
        }
        if (step == "..")
            out.erase(std::min(out.size(), out.rfind('/')));
        else if (!step.empty() && step != ".")
            out += "/" + step;
        step.clear();
    }
    return out.empty() ? std::string("/") : out;
}

}  // namespace kos
