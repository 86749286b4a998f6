// Folder trust: whether a folder (and each one above it) is the user's and
// nobody else may write there, making such a folder, and taking others'
// write from the user's own folders.
#include "oslayer/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "oslayer/fd.h"
#include "oslayer/files_internal.h"
#include "oslayer/paths.h"

namespace kos {

using detail::Fd;

namespace {

// Group's and others' write taken from the open folder dfd, when it is a
// folder of this user's without the sticky bit, and from the user's files
// in it; below it too with wholeTree.
void narrowAt(int dfd, bool wholeTree) {
    struct stat st {};
    const uid_t me = ::geteuid();
    if (::fstat(dfd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me || (st.st_mode & S_ISVTX))
        return;
    if (st.st_mode & kOthersWrite)
        ::fchmod(dfd, st.st_mode & 07777 & ~kOthersWrite);
    std::vector<std::string> names;
    namesAt(dfd, names);
    for (const std::string& name : names) {
        struct stat e {};
        if (::fstatat(dfd, name.c_str(), &e, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(e.st_mode) && wholeTree) {
            Fd sub(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.ok())
                narrowAt(sub.get(), wholeTree);
        } else if (S_ISREG(e.st_mode) && e.st_uid == me && (e.st_mode & kOthersWrite)) {
            changeModeNoFollow(dfd, name, e.st_mode & 07777 & ~kOthersWrite);
        }
    }
}

}  // namespace

void narrowOwnModes(const std::vector<std::string>& folders, bool wholeTree) {
    for (const std::string& folder : folders) {
        Fd dir(
            ::open(stripTrailingSlashes(nativePath(folder)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.ok())
            narrowAt(dir.get(), wholeTree);
    }
}

namespace {

bool ownerTrusted(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// The fault of one step of a path that exists: the folder itself (own) or
// one above it, or a link on the way.
FolderFault faultOfStep(const struct stat& st, bool own) {
    if (S_ISLNK(st.st_mode))
        return ownerTrusted(st) ? FolderFault::None : FolderFault::NotOwn;
    if (!S_ISDIR(st.st_mode))
        return FolderFault::NotAFolder;
    if (own ? st.st_uid != ::geteuid() : !ownerTrusted(st))
        return FolderFault::NotOwn;
    if ((st.st_mode & kOthersWrite) && (own || !(st.st_mode & S_ISVTX)))
        return FolderFault::OthersCanWrite;
    return FolderFault::None;
}

// Each step of an absolute path from "/" down, as it stands (links not
// followed), up to the first that does not exist.
FolderCheck checkSteps(const std::string& path, bool ownLast) {
    for (size_t end = 1;; end = path.find('/', end + 1)) {
        const bool last = end == std::string::npos || end >= path.size();
        const std::string step = last ? path : path.substr(0, end);
        struct stat st {};
        if (!lstatPath(step, st)) {
            if (errno == ENOENT)
                return {};  // made later, by this user
            // A folder above that this user may not even look into is not his.
            return {errno == EACCES ? FolderFault::NotOwn : FolderFault::NotAFolder, step};
        }
        const FolderFault fault = faultOfStep(st, ownLast && last);
        if (fault != FolderFault::None)
            return {fault, step};
        if (last)
            return {};
    }
}

FolderCheck checkFolder(std::string_view given, bool own) {
    const std::string path = stripTrailingSlashes(absolutePath(given));
    FolderCheck check = checkSteps(path, own);
    if (!check.ok())
        return check;
    // Where the links on the way lead: from the deepest level that exists.
    std::string existing = path;
    struct stat st {};
    while (existing != "/" && !lstatPath(existing, st))
        existing = stripTrailingSlashes(parentOf(existing));
    const std::string real = realPathOf(existing);
    if (real.empty())
        return {FolderFault::NotAFolder, existing};
    return real == existing ? check : checkSteps(real, own && existing == path);
}

}  // namespace

FolderCheck checkOwnFolder(std::string_view path) { return checkFolder(path, true); }

FolderCheck checkHoldingFolder(std::string_view path) { return checkFolder(path, false); }

FolderCheck checkOwnProgram(std::string_view given) {
    const std::string path = stripTrailingSlashes(absolutePath(given));
    struct stat st {};
    if (!lstatPath(path, st))
        return {};
    if (S_ISDIR(st.st_mode))
        return checkFolder(path, true);
    const FolderCheck folder = checkFolder(stripTrailingSlashes(parentOf(path)), true);
    if (!folder.ok())
        return folder;
    if (!ownerTrusted(st))
        return {FolderFault::NotOwn, path, true};
    if (S_ISLNK(st.st_mode)) {
        const std::string real = realPathOf(path);
        return real.empty() || real == path ? FolderCheck{} : checkOwnProgram(real);
    }
    if (st.st_mode & kOthersWrite)
        return {FolderFault::OthersCanWrite, path, true};
    return {};
}

FolderCheck makeOwnFolder(std::string_view path) {
    const std::string folder = stripTrailingSlashes(absolutePath(path));
    FolderCheck check = checkFolder(folder, true);
    if (!check.ok())
        return check;
    makeDirectories(folder);
    check = checkFolder(folder, true);
    struct stat st {};
    if (check.ok() && !(statPath(folder, st) && S_ISDIR(st.st_mode)))
        check = {FolderFault::CannotMake, folder};
    return check;
}

}  // namespace kos
