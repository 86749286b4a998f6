#pragma once
// Files and folders. Every path passes through nativePath, so '\' and '/'
// both work. Walks never follow symbolic links.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kos {

bool pathExists(std::string_view path);     // file, folder or link (dangling links too)
bool isDirectory(std::string_view path);    // a real folder, not a link to one
bool isRegularFile(std::string_view path);  // a regular file or a link to one
// Size of a file, -1 when it cannot be read.
int64_t fileSize(std::string_view path);
// Last modification, seconds since the epoch; -1 on failure.
int64_t fileModifiedTime(std::string_view path);

// Reads a whole file; false when it cannot be opened or is larger than maxBytes.
bool readWholeFile(std::string_view path, std::string& out, uint64_t maxBytes = UINT64_MAX);
// The same for a file the caller has open (and perhaps locked), from the
// descriptor's position to the end; false for a folder.
bool readOpenFile(int fd, std::string& out, uint64_t maxBytes = UINT64_MAX);

// What the OS layer makes is never writable by group or others, whatever
// the umask: new files get kFileMode (a secret the owner-only mode it is
// written with), new folders kFolderMode, and a copy loses group's and
// others' write.
constexpr unsigned kFileMode = 0644;
constexpr unsigned kFolderMode = 0755;

// What a whole-file write does with a symbolic link at its path.
enum class AtLink {
    // Writes the file the link leads to when every link on the way and that
    // file belong to this user (for a secret, written owner-only, the file
    // must also lie in the link's own folder); else as Replace.
    FollowOwn,
    // Replaces the link itself: nothing is written through it. For files of
    // ours in folders where someone else may have planted the link.
    Replace,
};

// Writes a whole file safely: a temporary file in the same folder, flushed,
// then renamed over the old one. The folder must exist. Keeps the old
// file's mode, and its owner and group where the process may set them.
// A link is followed as atLink says (see writeTargetOf) and stays a link.
// The temporary file never holds data that others could read but the
// target's readers could not: it is made with its final owner and mode
// before anything is written into it.
bool writeFileAtomic(std::string_view path, std::string_view bytes);
// The same, with the file's mode given: a secret is written with 0600 and
// has that mode afterwards whatever mode the old file had.
bool writeFileAtomic(std::string_view path, std::string_view bytes, std::optional<unsigned> mode,
                     AtLink atLink = AtLink::FollowOwn);
// Whether a file name is one of the temporary names the whole-file writes
// use (".<target>.<process>.<n>.<n>.tmp").
bool isOwnTempFileName(std::string_view name);
// A new, empty file of such a temporary name beside target, opened for
// writing, made with mode (less the umask): what a write that a kill cuts
// off leaves, the start-up tidy removes. Returns the descriptor, -1 when
// none could be made; name receives the file's path.
int createTempFileFor(std::string_view target, unsigned mode, std::string& name);
// The file a whole-file write with this mode replaces (AtLink::FollowOwn):
// a link's target where the rule above allows it, else the path.
std::string writeTargetOf(std::string_view path, std::optional<unsigned> mode = std::nullopt);
// What a program puts right at its start, before it reads any of its
// files, after a kill or a power loss cut off its writes: the temporary
// files of whole-file writes that a process no longer running left go
// from each folder it writes into and from the folder of each secret file,
// every folder once and no folder below them; each secret file, when there
// is one, gets secretMode (0600: its owner's alone), whatever mode a kill
// or an older program left it in (a link that is not followed is left as it
// is). Nothing is made. Returns how many temporary files went.
int tidyFilesAtStart(const std::vector<std::string>& folders, const std::vector<std::string>& secretFiles,
                     unsigned secretMode = 0600);
// Takes write away from group and others on each folder of this user's and
// on this user's files in it (and, with wholeTree, on everything of the
// user's below it), as an older program made them under a umask that let
// them through. Links are never followed; a folder with the sticky bit is
// shared on purpose and keeps its mode.
void narrowOwnModes(const std::vector<std::string>& folders, bool wholeTree = false);
// Takes write for group and others out of the process's umask (what else
// it holds stays), so that what anything in the process makes from then
// on, libraries and the browser engine's processes included, is never
// others' to write. Called first thing in a program (or where a library
// starts a process of its own), before other threads make files.
void narrowUmask();

// Opens a file of ours for writing in a folder where someone else may once
// have put something in its place: flags (O_WRONLY or O_RDWR, perhaps
// O_APPEND) with O_CREAT, never through a link. A link, anything but a
// regular file, a file of another user or one with more than one name
// where the file belongs is removed and a new file (mode) made there. A
// file of ours found writable by others is narrowed. Returns the
// descriptor (close-on-exec), -1 with errno set.
int openOwnFile(std::string_view path, int flags, unsigned mode = kFileMode);
// Whether the path names a regular file (not a link) of this user with one
// name: a file that openOwnFile would keep.
bool isOwnFile(std::string_view path);

// ---- folders that keep what will be run

// Why a folder may not keep what the user will run.
enum class FolderFault {
    None,
    NotAFolder,  // something else stands at the path, or it cannot be looked at
    NotOwn,      // it belongs to another user (a folder above it or a link on the way: to neither this user nor root)
    OthersCanWrite,  // group or others may write into it (a folder above it: without the sticky bit)
    CannotMake,      // it does not exist and could not be made
};
struct FolderCheck {
    FolderFault fault = FolderFault::None;
    std::string folder;  // the folder at fault (the path or one above it), absolute
    bool file = false;   // what is at fault is the program itself (checkOwnProgram), named by folder
    bool ok() const { return fault == FolderFault::None; }
};
// Whether only this user (and root) can change what the folder holds, so
// that what the program puts there is still its own when it runs it: the
// folder is a real folder of this user's that neither group nor others may
// write; every folder above it belongs to this user or root and no one
// else may write into it, or it has the sticky bit (as /tmp, where an
// entry's owner alone may move it away); every link on the way belongs to
// this user or root, and where it leads passes the same. A folder that
// does not exist yet passes when the folders above it that exist do.
// Makes nothing.
FolderCheck checkOwnFolder(std::string_view path);
// The same for a folder the user makes folders of his own in (a shared
// folder with the sticky bit passes, as any folder above one does).
FolderCheck checkHoldingFolder(std::string_view path);
// Whether only this user (and root) can change the program at the path
// before it runs: the folder it lies in passes checkOwnFolder, and the file
// belongs to this user or root and neither group nor others may write it. A
// link there must be this user's or root's and what it leads to passes the
// same. A folder at the path is checked as checkOwnFolder does; where nothing
// is, nothing can run and the path passes.
FolderCheck checkOwnProgram(std::string_view path);
// Makes the folder and every missing level above it (kFolderMode) when
// checkOwnFolder lets it, then checks what is there: a folder that another
// user made first in the meantime is refused as well.
FolderCheck makeOwnFolder(std::string_view path);

// One level (kFolderMode); true when it exists afterwards.
bool makeDirectory(std::string_view path);
// Every missing level (kFolderMode); true when it exists afterwards.
bool makeDirectories(std::string_view path);

bool removeFile(std::string_view path);
bool removeEmptyDirectory(std::string_view path);
bool renamePath(std::string_view from, std::string_view to);
bool setMode(std::string_view path, unsigned mode);
// Atomic at the destination, with the source's mode less group's and others' write.
bool copyFile(std::string_view from, std::string_view to);

struct DirEntry {
    std::string name;    // the entry's own name, without folder
    bool isDir = false;  // a real folder (links to folders are not)
    bool isLink = false;
    bool isHidden = false;  // name starts with '.'
    uint64_t size = 0;      // bytes of a regular file
    int64_t modified = 0;   // seconds since the epoch
};
// The entries of a folder, "." and ".." left out, in the order the file
// system gives them. False when the folder cannot be read.
bool listDirectory(std::string_view path, std::vector<DirEntry>& out);

// True when deleting this folder would delete "/", the home folder, the
// program folder, or one of their parents.
bool isProtectedFolder(std::string_view path);

// Deletes the folder's contents (files, links and sub-folders; links are
// removed, never followed), read-only files and folders included. Refuses a
// protected folder, and a path that is itself a link. False when something
// could not be removed (the rest is removed all the same).
bool removeDirectoryContents(std::string_view path);
// removeDirectoryContents, then the folder itself; a link given here is
// removed as a link. True when nothing of the path is left afterwards (also
// when it did not exist).
bool removeDirectoryTree(std::string_view path);

// Bytes available to the user on the file system holding the path, from
// the deepest ancestor of the path that exists (statvfs f_bavail * f_frsize).
// -1 when even "/" cannot be read.
int64_t freeDiskSpace(std::string_view path);
// For tests only: from now on freeDiskSpace answers bytes for every path; a
// negative value brings back the real figure.
void setFreeDiskSpaceForTests(int64_t bytes);

// Folder part of a path, with its trailing '/'; empty when there is none.
std::string parentOf(std::string_view path);

// The path made absolute against the working directory, with "." and ".."
// steps and doubled separators removed (by text; links are not resolved).
std::string absolutePath(std::string_view path);

// A file opened for appending, shared with other processes. Each append is
// one write, so whole lines of several writers (threads or processes) never
// interleave.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates the file when missing (with mode, less the umask); the folder
    // must exist. A link or another user's file in its place is replaced
    // (openOwnFile).
    bool open(std::string_view path, unsigned mode = kFileMode);
    bool isOpen() const { return m_fd >= 0; }
    // Appends the bytes in one write; false when they did not all get out.
    bool append(std::string_view bytes);
    void close();

private:
    int m_fd = -1;
};

}  // namespace kos
