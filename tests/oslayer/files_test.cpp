/*
 * Exercises the kos file functions on a real file system inside a sandbox folder, and judges the
 * outcome partly with raw POSIX calls, so a wrong answer from one kos function is not hidden by
 * another. Most tests build a small tree below the sandbox root, call one function, then look at
 * content, mode and the names left in the folder. Failing calls matter as much as good ones: they
 * must leave outputs and folders as they were. PlantedLinks builds on Files and adds a folder open
 * to all and a victim file that links point at. Relative paths in the tests count on the sandbox
 * root being the working directory.
 */
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <atomic>

#include <string>
#include <vector>

#include "oslayer/files.h"
#include "oslayer/ini.h"
#include "oslayer/paths.h"
#include "sandbox.h"

namespace {

using kivotest::readFile;
using kivotest::writeFile;

class Files : public kivotest::SandboxTest {
protected:
    std::string p(const std::string& rel) { return sandbox.path(rel); }
    // The target is stored as text and not looked up, so dangling and relative links can be made.
    // A failed ASSERT in here leaves this helper and not the calling test.
    void link(const std::string& target, const std::string& at) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }
    // Uses lstat, so for a link it reports the link and not what it points at. The mask drops the
    // file type and keeps the permission, setuid, setgid and sticky bits. A missing path gives 0,
    // which fails a comparison with any of the modes expected in these tests.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    }
    // Names in a folder, sorted.
    static std::vector<std::string> names(const std::string& dir) {
        std::vector<kos::DirEntry> entries;
        std::vector<std::string> out;
        // A folder that cannot be listed gives the same empty result as an empty one, so a test
        // that expects no names has to check separately that the folder is there.
        if (kos::listDirectory(dir, entries))
            for (auto& e : entries)
                out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Files, KindsOfEntriesAndBothSeparators) {
    writeFile(p("w/a.txt"), "12345");
    ASSERT_TRUE(kos::makeDirectory(p("w/sub")));
    link(p("w/sub"), p("w/dirlink"));
    link(p("w/a.txt"), p("w/filelink"));
    link(p("w/none"), p("w/dangling"));

    // Linux takes a backslash as an ordinary character of a name, so these calls succeed only if
    // the path is converted before it reaches the system.
    const std::string back = sandbox.root() + "\\w\\a.txt";
    EXPECT_TRUE(kos::pathExists(back));
    EXPECT_TRUE(kos::isRegularFile(back));
    EXPECT_EQ(kos::fileSize(back), 5);
    EXPECT_GT(kos::fileModifiedTime(back), 0);

    EXPECT_TRUE(kos::isDirectory(p("w/sub")));
    EXPECT_TRUE(kos::isDirectory(p("w/sub/")));
    EXPECT_FALSE(kos::isDirectory(p("w/dirlink")));  // a link to a folder is not a folder
    // A trailing slash normally makes the system follow the link to its folder. The answer must
    // stay false, so the slash may not change what the path is taken for.
    EXPECT_FALSE(kos::isDirectory(p("w/dirlink/")));
    // The two questions differ on links: existence is asked of the link itself, so a dangling one
    // exists, while being a regular file is asked of what it points at, so filelink passes and
    // dangling does not.
    EXPECT_TRUE(kos::pathExists(p("w/dangling")));
    EXPECT_FALSE(kos::isRegularFile(p("w/dangling")));
    EXPECT_TRUE(kos::isRegularFile(p("w/filelink")));
    EXPECT_FALSE(kos::isRegularFile(p("w/sub")));
    EXPECT_EQ(kos::fileSize(p("w/sub")), -1);
    EXPECT_EQ(kos::fileSize(p("w/missing")), -1);
    EXPECT_EQ(kos::fileModifiedTime(p("w/missing")), -1);
    EXPECT_FALSE(kos::pathExists(p("w/missing")));
}

TEST_F(Files, ReadWholeFile) {
    // The length is given because the literal holds a zero byte, where a plain conversion would
    // stop after "a". The zero, the CR and the LF must all come back unchanged.
    std::string bytes("a\0b\r\nc", 6);
    writeFile(p("r.bin"), bytes);
    std::string out = "old";
    ASSERT_TRUE(kos::readWholeFile(p("r.bin"), out));
    EXPECT_EQ(out, bytes);

    // A marker value shows that a refused read leaves the caller's string alone. The limit is
    // inclusive: the file has 6 bytes, so 5 refuses it and 6 lets it through.
    out = "kept";
    EXPECT_FALSE(kos::readWholeFile(p("r.bin"), out, 5));  // larger than allowed
    EXPECT_FALSE(kos::readWholeFile(p("missing"), out));
    EXPECT_FALSE(kos::readWholeFile(sandbox.root(), out));  // a folder
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(kos::readWholeFile(p("r.bin"), out, 6));
}

TEST_F(Files, ReadOpenFileFromItsPosition) {
    writeFile(p("r.txt"), "header;body");
    int fd = ::open(p("r.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string out = "kept";
    // "header;body" is 11 bytes, one more than the limit of 10. The refusal must come without
    // touching the output.
    EXPECT_FALSE(kos::readOpenFile(fd, out, 10));  // the file is larger than allowed
    EXPECT_EQ(out, "kept");
    // Offset 7 is just past "header;", so the read has to start at the descriptor's position and
    // return "body", not rewind to the beginning.
    ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    ASSERT_TRUE(kos::readOpenFile(fd, out));
    EXPECT_EQ(out, "body");
    ::close(fd);

    // Opening a folder for reading succeeds, so the refusal has to come from readOpenFile itself.
    // The output must still hold the text of the last good read.
    int dir = ::open(sandbox.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    EXPECT_FALSE(kos::readOpenFile(dir, out));
    EXPECT_FALSE(kos::readOpenFile(-1, out));
    ::close(dir);
    EXPECT_EQ(out, "body");
}

TEST_F(Files, AtomicWriteReplacesWholeFileAndKeepsMode) {
    ASSERT_TRUE(kos::makeDirectory(p("cfg")));
    ASSERT_TRUE(kos::writeFileAtomic(p("cfg\\settings.cfg"), "first"));
    EXPECT_EQ(readFile(p("cfg/settings.cfg")), "first");

    // 0640 is neither the 0644 a new file gets nor the 0600 of a secret, so finding it after the
    // write proves that the mode was taken over from the file being replaced.
    ASSERT_EQ(::chmod(p("cfg/settings.cfg").c_str(), 0640), 0);
    ASSERT_TRUE(kos::writeFileAtomic(p("cfg/settings.cfg"), "second, longer"));
    EXPECT_EQ(readFile(p("cfg/settings.cfg")), "second, longer");
    EXPECT_EQ(modeOf(p("cfg/settings.cfg")), 0640u);
    EXPECT_THAT(names(p("cfg")), testing::ElementsAre("settings.cfg"));  // no temporary left

    ASSERT_TRUE(kos::writeFileAtomic(p("cfg/settings.cfg"), ""));
    EXPECT_EQ(readFile(p("cfg/settings.cfg")), "");

    // Linux file systems commonly allow 255 bytes in a name. A temporary name that wrapped all 250
    // characters in a dot, a process id, two numbers and ".tmp" would exceed that, so long names
    // need to be shortened for it.
    const std::string longName = "cfg/" + std::string(250, 'n');  // near the longest name allowed
    ASSERT_TRUE(kos::writeFileAtomic(p(longName), "long"));
    EXPECT_EQ(readFile(p(longName)), "long");
}

TEST_F(Files, AtomicWriteFailuresLeaveNothingBehind) {
    // The missing parent must not be created as a side effect; callers make folders themselves
    // first.
    EXPECT_FALSE(kos::writeFileAtomic(p("nofolder/x.cfg"), "data"));
    EXPECT_FALSE(kos::pathExists(p("nofolder")));

    ASSERT_TRUE(kos::makeDirectory(p("d")));
    ASSERT_TRUE(kos::makeDirectory(p("d/isdir")));
    // A folder in the target's place and a path with no file name both have to fail, and the
    // listing below shows that neither attempt leaves a temporary file in d.
    EXPECT_FALSE(kos::writeFileAtomic(p("d/isdir"), "data"));
    EXPECT_FALSE(kos::writeFileAtomic(p("d/"), "data"));
    EXPECT_THAT(names(p("d")), testing::ElementsAre("isdir"));
}

TEST_F(Files, AtomicWriteThroughLinkKeepsTheLink) {
    writeFile(p("real/target.cfg"), "old");
    link(p("real/target.cfg"), p("alias.cfg"));
    ASSERT_TRUE(kos::writeFileAtomic(p("alias.cfg"), "new"));
    struct stat st {};
    ASSERT_EQ(::lstat(p("alias.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(p("real/target.cfg")), "new");
    // The expected path goes through realpath because the sandbox root may itself lie behind a
    // link. The buffer is allocated by realpath and has to be freed here.
    char* real = ::realpath(p("real/target.cfg").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(kos::writeTargetOf(sandbox.root() + "\\alias.cfg"), real);
    ::free(real);
    // With nothing there to resolve, the path comes back relative as it was given, with only its
    // separators changed.
    EXPECT_EQ(kos::writeTargetOf("cfg\\none.cfg"), "cfg/none.cfg");
}

// A write that is under way, seen from outside: its temporary file never
// has a wider mode than the file it is to become, even while data goes in.
TEST_F(Files, TemporaryFileHasTheTargetsModeBeforeAnyData) {
    struct Case {
        const char* what;
        // Empty means that the caller names no mode and the old file's mode is to be kept. A given
        // mode wins over the old one, as in the second case, where 0644 must become 0600.
        std::optional<unsigned> givenMode;
        unsigned oldMode;  // 0: no old file
        unsigned wanted;
    };
    const Case cases[] = {
        {"a secret written anew", 0600u, 0, 0600u},
        {"a secret over a file left 0644", 0600u, 0644u, 0600u},
        {"a file that keeps its 0600", std::nullopt, 0600u, 0600u},
    };
    // 8 MiB makes a single write last long enough for the polling loop below to catch the
    // temporary file partly filled.
    const std::string payload(8 << 20, 's');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The distance of c from the start of the array is its index, giving the folders w0, w1
        // and w2, so the cases do not see each other's files.
        const std::string dir = p(std::string("w") + std::to_string(&c - cases));
        ASSERT_TRUE(kos::makeDirectory(dir));
        const std::string target = dir + "/Account.db";
        if (c.oldMode) {
            writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.oldMode), 0);
        }
        // The flag is set from both sides: by the writer after its 40 writes, or by the watcher
        // once it has seen data. The first ends the polling, the second lets the writer stop after
        // its current write.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < 40 && !done; ++i)
                EXPECT_TRUE(kos::writeFileAtomic(target, payload, c.givenMode));
            done = true;
        });
        std::vector<unsigned> seenModes;
        bool sawData = false;
        while (!done) {
            std::vector<kos::DirEntry> entries;
            kos::listDirectory(dir, entries);
            for (const kos::DirEntry& e : entries) {
                struct stat st {};
                // The temporary file may be renamed or removed between the listing and the stat.
                // That is part of normal running, so such an entry is skipped and not counted as a
                // failure.
                if (!kos::isOwnTempFileName(e.name) || ::stat((dir + "/" + e.name).c_str(), &st) != 0)
                    continue;
                // Modes are collected for empty files too, so a file created wide and narrowed
                // before its first byte can also be caught. They are checked after the join, when
                // the writer has finished.
                seenModes.push_back(st.st_mode & 07777);
                if (st.st_size > 0) {
                    sawData = true;
                    done = true;
                }
            }
        }
        writer.join();
        // Without this check the test would pass with no sighting at all, since the loop over the
        // modes would then have nothing to compare.
        EXPECT_TRUE(sawData) << "no write was caught under way";
        for (unsigned mode : seenModes)
            EXPECT_EQ(mode, c.wanted);
        EXPECT_EQ(modeOf(target), c.wanted);
        EXPECT_THAT(names(dir), testing::ElementsAre("Account.db"));
    }
}

TEST_F(Files, StaleTemporaryFilesOfDeadWritersAreRemoved) {
    // The names are built as dot, target name, process id, two numbers and ".tmp". Whether the
    // process in the middle still runs decides between removal and keeping, so one id must belong
    // to no running process and the other is this test's own.
    const int dead = kivotest::endedProcessId();
    const std::string deadPid = std::to_string(dead), livePid = std::to_string(::getpid());
    // Target names may contain dots themselves, as ".a.b.c." shows, so the process id and the
    // numbers have to be found by counting fields from the end of the name.
    const std::vector<std::string> stale = {
        ".Account.db." + deadPid + ".0.123456.tmp",
        ".settings.cfg." + deadPid + ".17.9.tmp",
        ".a.b.c." + deadPid + ".1.2.tmp",
    };
    // Near misses that must survive. The last one has numbers in all the right places but an empty
    // target name, and the one with "x" has a letter where a number belongs.
    const std::vector<std::string> kept = {
        ".Account.db." + livePid + ".3.4.tmp",  // a write of a process that runs
        "Account.db",
        ".Account.db.tmp",                     // not one of our names
        "Account.db." + deadPid + ".0.1.tmp",  // no leading dot
        ".Account.db." + deadPid + ".x.1.tmp",
        "..0.1.2.tmp",
    };
    for (const std::string& name : stale)
        writeFile(p("prog/" + name), "secret");
    for (const std::string& name : kept)
        writeFile(p("prog/" + name), "kept");
    ASSERT_TRUE(kos::makeDirectory(p("prog/.x." + deadPid + ".1.2.tmp")));  // a folder is left alone

    for (const std::string& name : stale)
        EXPECT_TRUE(kos::isOwnTempFileName(name)) << name;
    // The result counts the removed files: the three stale ones. The folder with a matching name
    // is neither removed nor counted.
    EXPECT_EQ(kos::tidyFilesAtStart({p("prog")}, {}), 3);
    std::vector<std::string> expected = kept;
    expected.push_back(".x." + deadPid + ".1.2.tmp");
    // names() returns its list sorted, so the expected list needs the same order after the
    // folder's name was added at the end.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(p("prog")), expected);
    EXPECT_EQ(kos::tidyFilesAtStart({p("missing")}, {}), 0);
}

// Files shared by several users (the common data folder) keep their owner
// when root rewrites them.
TEST_F(Files, AtomicWriteKeepsTheOwnerWhereAllowed) {
    writeFile(p("shared.od"), "old");
    // Giving a file away needs root, so a normal user's run is reported as skipped and not as
    // passed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(::chown(p("shared.od").c_str(), 65534, 65534), 0);
    // An unusual mode, so that it cannot be mistaken for one a fresh file would get. Owner, group
    // and mode all have to survive, although the rewrite puts a new file in place.
    ASSERT_EQ(::chmod(p("shared.od").c_str(), 0604), 0);
    ASSERT_TRUE(kos::writeFileAtomic(p("shared.od"), "new"));
    struct stat st {};
    ASSERT_EQ(::stat(p("shared.od").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(readFile(p("shared.od")), "new");
}

TEST_F(Files, CopyFileKeepsContentAndMode) {
    // The size makes a copy in several blocks likely, and the single odd byte at 12345 would show
    // a block that was repeated or put in the wrong place.
    std::string big(300000, 'x');
    big[12345] = 'y';
    writeFile(p("src/tool"), big);
    ASSERT_EQ(::chmod(p("src/tool").c_str(), 0755), 0);
    ASSERT_TRUE(kos::makeDirectory(p("dst")));
    // An existing destination is replaced, and its mode with it: the copy takes 0755 from the
    // source, whereas writeFileAtomic without a given mode keeps the target's.
    writeFile(p("dst/tool"), "previous");
    ASSERT_TRUE(kos::copyFile(p("src\\tool"), p("dst\\tool")));
    EXPECT_EQ(readFile(p("dst/tool")), big);
    EXPECT_EQ(modeOf(p("dst/tool")), 0755u);
    EXPECT_THAT(names(p("dst")), testing::ElementsAre("tool"));

    EXPECT_FALSE(kos::copyFile(p("src/missing"), p("dst/other")));
    EXPECT_FALSE(kos::copyFile(p("src"), p("dst/other")));  // a folder is no file
    EXPECT_FALSE(kos::copyFile(p("src/tool"), p("nofolder/tool")));
    EXPECT_THAT(names(p("dst")), testing::ElementsAre("tool"));
}

TEST_F(Files, MakeDirectories) {
    // Doubled and trailing separators add no level: this path means a/b/c.
    EXPECT_TRUE(kos::makeDirectories(sandbox.root() + "\\a\\b\\\\c\\"));
    EXPECT_TRUE(kos::isDirectory(p("a/b/c")));
    EXPECT_TRUE(kos::makeDirectories(p("a/b/c")));  // exists already
    EXPECT_TRUE(kos::makeDirectories("rel/one"));   // against the working directory
    EXPECT_TRUE(kos::isDirectory(p("rel/one")));

    // A regular file in the way is a failure for both functions, unlike a folder that is already
    // there.
    writeFile(p("file"), "x");
    EXPECT_FALSE(kos::makeDirectories(p("file/sub")));
    EXPECT_FALSE(kos::makeDirectory(p("file")));
    EXPECT_FALSE(kos::makeDirectory(p("x/y/z")));  // one level only
    EXPECT_FALSE(kos::makeDirectories(""));
}

// The steps build on each other: e cannot be removed while g is in it, and after its removal
// setMode must fail because the path is gone.
TEST_F(Files, SmallOperations) {
    writeFile(p("f"), "x");
    ASSERT_TRUE(kos::makeDirectory(p("e")));
    EXPECT_TRUE(kos::renamePath(p("f"), p("e\\g")));
    EXPECT_EQ(readFile(p("e/g")), "x");
    EXPECT_TRUE(kos::setMode(p("e/g"), 0600));
    EXPECT_EQ(modeOf(p("e/g")), 0600u);
    EXPECT_FALSE(kos::removeEmptyDirectory(p("e")));  // not empty
    EXPECT_FALSE(kos::removeFile(p("e")));            // a folder
    EXPECT_TRUE(kos::removeFile(p("e/g")));
    EXPECT_FALSE(kos::removeFile(p("e/g")));
    EXPECT_TRUE(kos::removeEmptyDirectory(p("e")));
    EXPECT_FALSE(kos::setMode(p("e"), 0700));
}

TEST_F(Files, ListDirectoryDescribesEntriesWithoutFollowingLinks) {
    writeFile(p("l/file.bin"), std::string(10, 'a'));
    writeFile(p("l/.hidden"), "");
    ASSERT_TRUE(kos::makeDirectory(p("l/sub")));
    link(p("l/sub"), p("l/link"));

    std::vector<kos::DirEntry> entries;
    ASSERT_TRUE(kos::listDirectory(p("l"), entries));
    // A listing has no promised order. Sorted by byte value the dot comes before the letters, so
    // .hidden is first and the entries line up with the want table.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
    // Has to be an ASSERT, because the loop below indexes want by the position in entries and
    // would run past its four rows if more came back.
    ASSERT_EQ(entries.size(), 4u);
    struct Want {
        const char* name;
        bool isDir, isLink, isHidden;
        uint64_t size;
    };
    // The link row points at a folder, yet must show neither isDir nor a size; the entry describes
    // the link itself.
    const Want want[] = {
        {".hidden", false, false, true, 0},
        {"file.bin", false, false, false, 10},
        {"link", false, true, false, 0},
        {"sub", true, false, false, 0},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(entries[i].name, want[i].name);
        EXPECT_EQ(entries[i].isDir, want[i].isDir);
        EXPECT_EQ(entries[i].isLink, want[i].isLink);
        EXPECT_EQ(entries[i].isHidden, want[i].isHidden);
        EXPECT_EQ(entries[i].size, want[i].size);
    }
    // One entry is a count that neither a cleared list (0) nor the earlier listing (4) would have,
    // so finding it again proves that the failed call left the vector alone.
    entries.resize(1);
    EXPECT_FALSE(kos::listDirectory(p("missing"), entries));
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(Files, ProtectedFolders) {
    std::string prog = sandbox.useProgramDir();
    std::string home = kos::specialFolder(kos::SpecialFolder::Home);
    ASSERT_TRUE(kos::makeDirectories(home + "/Games/Foo"));
    ASSERT_TRUE(kos::makeDirectory(p("other")));
    link(home, p("homelink"));

    // The check must work on the resolved place and not on the text: "/usr/.." is "/", and
    // homelink is the home folder. Folders that hold a protected one are protected too, since
    // removing them would take it along, while folders below home, such as Games, stay removable.
    // A path that does not exist is not protected.
    const std::pair<std::string, bool> cases[] = {
        {"/", true},
        {"", true},
        {"/usr/..", true},
        {home, true},
        {home + "/", true},
        {home + "/Games/..", true},
        {sandbox.root(), true},  // holds the home folder
        {prog, true},
        {prog + "..", true},
        {p("homelink"), true},
        {kos::parentOf(kos::programFilePath()), true},
        {home + "/Games", false},
        {home + "\\Games\\Foo", false},
        {p("other"), false},
        {p("not/there"), false},
        {"other", false},
        {".", true},  // the working directory holds the home folder here
    };
    for (const auto& [path, isProtected] : cases)
        EXPECT_EQ(kos::isProtectedFolder(path), isProtected) << path;
}

// Runs fn where file modes count: as is for a normal user; as root, as
// another user that owns the sandbox's folder "work".
bool whereModesCount(const kivotest::Sandbox& sandbox, const std::function<bool()>& fn) {
    // Root passes over permission bits, so a removal run as root would prove nothing about
    // read-only entries. The tree is handed to the other user first because only an owner may
    // change modes.
    if (kivotest::Sandbox::otherUserIsReal()) {
        const uid_t other = kivotest::Sandbox::kOtherUser;
        std::string work = sandbox.path("work");
        ::lchown(work.c_str(), other, other);
        // The iterator does not descend into linked folders and lchown changes the link itself, so
        // the files the links point at keep their owner.
        for (auto& e : std::filesystem::recursive_directory_iterator(work))
            ::lchown(e.path().c_str(), other, other);
    }
    return sandbox.asOtherUser(fn);
}

TEST_F(Files, RemoveTreeTakesReadOnlyEntriesAndNeverFollowsLinks) {
    writeFile(p("keep/precious"), "keep me");
    writeFile(p("work/game/a.txt"), "a");
    writeFile(p("work/game/ro.txt"), "r");
    writeFile(p("work/game/deep/er/b.txt"), "b");
    writeFile(p("work/game/rodir/c.txt"), "c");
    writeFile(p("work/game/locked/d.txt"), "d");
    link(p("keep"), p("work/game/deep/keeplink"));
    link(p("keep/precious"), p("work/game/filelink"));
    // Modes are taken away after the tree is complete, as a normal user could not create anything
    // in a 0555 folder. Deleting needs write permission on the containing folder, and listing
    // needs read permission on it, so rodir, locked and game itself must be opened up by the
    // removal before it can empty them.
    ASSERT_EQ(::chmod(p("work/game/ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(p("work/game/rodir").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(p("work/game/locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(p("work/game").c_str(), 0555), 0);

    const std::string root = sandbox.root();
    EXPECT_TRUE(whereModesCount(sandbox, [&root] { return kos::removeDirectoryTree(root + "\\work\\game\\"); }));
    EXPECT_FALSE(kos::pathExists(p("work/game")));
    EXPECT_EQ(readFile(p("keep/precious")), "keep me");
    // A tree that is already gone counts as success, so removal can be repeated.
    // removeDirectoryContents differs and fails on a missing folder.
    EXPECT_TRUE(kos::removeDirectoryTree(p("work/game")));  // nothing left to remove
}

TEST_F(Files, RemoveContentsKeepsTheFolder) {
    writeFile(p("cache/x/y.bin"), "y");
    writeFile(p("cache/z.bin"), "z");
    EXPECT_TRUE(kos::removeDirectoryContents(p("cache/")));
    EXPECT_TRUE(kos::isDirectory(p("cache")));
    EXPECT_TRUE(names(p("cache")).empty());
    EXPECT_FALSE(kos::removeDirectoryContents(p("missing")));
}

TEST_F(Files, RemoveTreeOfALinkRemovesOnlyTheLink) {
    writeFile(p("keep/precious"), "keep me");
    link(p("keep"), p("gamelink"));
    // Emptying through a link is refused, since the contents belong to the real folder. Removing
    // the tree takes away the link, even with a trailing slash that would otherwise lead to keep.
    EXPECT_FALSE(kos::removeDirectoryContents(p("gamelink")));
    EXPECT_TRUE(kos::removeDirectoryTree(p("gamelink/")));
    EXPECT_FALSE(kos::pathExists(p("gamelink")));
    EXPECT_EQ(readFile(p("keep/precious")), "keep me");
}

TEST_F(Files, RemoveRefusesProtectedFolders) {
    // The folder comes back with its trailing separator, which the names appended below rely on.
    std::string prog = sandbox.useProgramDir();
    writeFile(prog + "settings.cfg", "s");
    std::string home = kos::specialFolder(kos::SpecialFolder::Home);
    writeFile(home + "/note", "n");
    for (const std::string& path : {prog, home, sandbox.root(), home + "/..", std::string("/")}) {
        EXPECT_FALSE(kos::removeDirectoryTree(path)) << path;
        EXPECT_FALSE(kos::removeDirectoryContents(path)) << path;
    }
    EXPECT_EQ(readFile(prog + "settings.cfg"), "s");
    EXPECT_EQ(readFile(home + "/note"), "n");
}

TEST_F(Files, FreeSpaceComesFromTheDeepestExistingAncestor) {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(sandbox.root().c_str(), &vfs), 0);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so the product
    // is in bytes.
    const int64_t direct = static_cast<int64_t>(vfs.f_bavail * vfs.f_frsize);
    const int64_t slack = 256ll << 20;  // other tests write to the same disk meanwhile
    writeFile(p("file"), "x");
    // The paths cover a folder that exists, levels not made yet, a regular file where a folder
    // would be needed, and a relative path with a backslash. All must lead back to the sandbox's
    // own file system.
    for (const std::string& path :
         {sandbox.root(), p("not/yet/there"), p("file/below/a/file"), std::string("rel\\x")}) {
        int64_t free = kos::freeDiskSpace(path);
        EXPECT_GT(free, 0) << path;
        EXPECT_NEAR(static_cast<double>(free), static_cast<double>(direct), static_cast<double>(slack)) << path;
    }
}

TEST_F(Files, AppendFileKeepsWritesOfTwoOpenersWhole) {
    // Two openers have separate file positions. If each wrote at its own, "two" would land at
    // offset 0 over "one", and "three" at offset 4, leaving "two\nthree\n". Each append must go to
    // the current end of the file.
    kos::AppendFile a, b;
    ASSERT_TRUE(a.open(p("log.txt")));
    ASSERT_TRUE(b.open(p("log.txt")));
    EXPECT_TRUE(a.append("one\n"));
    EXPECT_TRUE(b.append("two\n"));
    EXPECT_TRUE(a.append("three\n"));
    a.close();
    EXPECT_FALSE(a.isOpen());
    EXPECT_FALSE(a.append("lost\n"));
    EXPECT_EQ(readFile(p("log.txt")), "one\ntwo\nthree\n");
    kos::AppendFile c;
    EXPECT_FALSE(c.open(p("nofolder/log.txt")));
}

TEST(FilePaths, ParentAndAbsolute) {
    // The parent keeps its trailing separator, so a file name can be appended directly. A bare
    // name therefore gives an empty string, and a path that already ends in a separator is
    // returned whole.
    const std::pair<const char*, const char*> parents[] = {
        {"C:\\a\\b.exe", "C:/a/"}, {"/a/b", "/a/"}, {"/a", "/"}, {"name", ""}, {"dir/", "dir/"}, {"", ""},
    };
    for (const auto& [in, want] : parents)
        EXPECT_EQ(kos::parentOf(in), want) << in;

    // Dots and doubled separators are worked out on the text, so these paths need not exist. Going
    // up from the root stays at the root.
    const std::pair<const char*, const char*> absolutes[] = {
        {"/a/./b//c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"}, {"/", "/"}, {"\\x\\y", "/x/y"},
    };
    for (const auto& [in, want] : absolutes)
        EXPECT_EQ(kos::absolutePath(in), want) << in;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // At the root the working directory is left out, because "/" followed by "/y" would expect
    // "//y".
    EXPECT_EQ(kos::absolutePath("x/../y"), std::string(cwd == std::string("/") ? "" : cwd) + "/y");
}

// ---- links planted by others, modes whatever the umask

// A folder another user may write, as a lobby of old made them under umask
// 000, and beside it a file of the user's that no write of ours may touch.
class PlantedLinks : public Files {
protected:
    void SetUp() override {
        writeFile(p("victim/precious"), "keep me");
        // Modes are set by chmod because those given at creation are cut by the umask. 0644
        // differs from a secret's 0600, so a mode change that went through a link would show.
        ASSERT_EQ(::chmod(p("victim/precious").c_str(), 0644), 0);
        ASSERT_TRUE(kos::makeDirectory(p("shared")));
        ASSERT_EQ(::chmod(p("shared").c_str(), 0777), 0);
    }
    // A link at shared/name to the user's file, made by another user where
    // this test can be one.
    void plant(const std::string& name) {
        const std::string target = p("victim/precious"), at = p("shared/" + name);
        ASSERT_TRUE(sandbox.asOtherUser([&] { return ::symlink(target.c_str(), at.c_str()) == 0; }));
    }
    // Content and mode are checked separately: a chmod through the link would leave the text
    // intact and still have changed the file.
    void expectVictimUntouched() {
        EXPECT_EQ(readFile(p("victim/precious")), "keep me");
        EXPECT_EQ(modeOf(p("victim/precious")), 0644u);
    }
    // A missing path also gives false, so a test that wants a link replaced has to read the new
    // file as well.
    bool isLink(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

// The log appended to, a secret or a file of ours written whole, a secret's
// mode put right at start: none of them goes through the link; the link is
// replaced by the file (or, for the start-up tidy, left as it is).
TEST_F(PlantedLinks, AreReplacedNeverWrittenThrough) {
    struct Case {
        const char* what;
        const char* name;
        std::function<bool(const std::string&)> write;
        const char* written;  // what the path holds afterwards; null: it stays the link
        bool onlyWhenPlantedByAnotherUser;
    };
    const Case cases[] = {
        {"the log, appended to", "KivoNet-2026-1-2.log",
         [](const std::string& path) {
             kos::AppendFile log;
             return log.open(path) && log.append("a line\n");
         },
         "a line\n", false},
        {"a secret, written whole", "Account.db",
         [](const std::string& path) { return kos::writeFileAtomic(path, "accounts", 0600u); }, "accounts", false},
        {"a secret's mode, put right at start", "Account.db",
         [](const std::string& path) { return kos::tidyFilesAtStart({}, {path}) == 0; }, nullptr, false},
        {"a file of ours, written whole", "settings.cfg",
         [](const std::string& path) { return kos::writeFileAtomic(path, "[S]"); }, "[S]", true},
        {"a setting, written", "Vavovuz.od",
         [](const std::string& path) { return kos::iniWriteString(path, L"82", L"InstallPath", L"/home/x/Games"); },
         "[82]\r\nInstallPath=/home/x/Games\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onlyWhenPlantedByAnotherUser && !kivotest::Sandbox::otherUserIsReal())
            continue;  // a link of the user's own to a file of the user's is followed
        // Two cases use the name Account.db, and symlink fails on a name that is taken, so
        // whatever the previous case left there is removed before planting.
        const std::string path = p(std::string("shared/") + c.name);
        ::unlink(path.c_str());
        plant(c.name);
        EXPECT_TRUE(c.write(path));
        expectVictimUntouched();
        if (c.written) {
            EXPECT_FALSE(isLink(path));
            // The comparison is with the whole file, so the victim's text must not have been
            // carried over either, not even by the setting, which is put into an existing file
            // when there is one.
            EXPECT_EQ(readFile(path), c.written);
        } else {
            EXPECT_TRUE(isLink(path));
        }
    }
}

// A secret follows a link of the user's own only to a file of the user's in
// the same folder.
TEST_F(PlantedLinks, ASecretFollowsOnlyOwnLinksWithinItsFolder) {
    writeFile(p("prog/Account.real"), "old");
    ASSERT_EQ(::chmod(p("prog/Account.real").c_str(), 0644), 0);
    // The target is relative and so is resolved from the link's own folder, which keeps both names
    // in prog. The write must go through to Account.real and also narrow its 0644 to the given
    // 0600.
    link("Account.real", p("prog/Account.db"));
    ASSERT_TRUE(kos::writeFileAtomic(p("prog/Account.db"), "accounts", 0600u));
    EXPECT_TRUE(isLink(p("prog/Account.db")));
    EXPECT_EQ(readFile(p("prog/Account.real")), "accounts");
    EXPECT_EQ(modeOf(p("prog/Account.real")), 0600u);

    ::unlink(p("prog/Account.db").c_str());
    // This link leads to another folder. It has the same owner as before, so the place of its
    // target alone must decide that it is replaced.
    link(p("victim/precious"), p("prog/Account.db"));
    ASSERT_TRUE(kos::writeFileAtomic(p("prog/Account.db"), "accounts", 0600u));
    EXPECT_FALSE(isLink(p("prog/Account.db")));
    EXPECT_EQ(readFile(p("prog/Account.db")), "accounts");
    EXPECT_EQ(kos::tidyFilesAtStart({}, {p("prog/Account.db")}), 0);
    expectVictimUntouched();
}

// What the OS layer makes is never writable by group or others, whatever
// the umask: files 0644, secrets 0600, folders 0755.
TEST_F(Files, WhatIsMadeIsNeverWritableByOthersWhateverTheUmask) {
    writeFile(p("src/tool"), "#!/bin/sh\n");
    // The source is writable by all. The copy must lose the write bits of group and others, which
    // turns 0777 into 0755.
    ASSERT_EQ(::chmod(p("src/tool").c_str(), 0777), 0);
    struct Case {
        const char* what;
        const char* path;
        std::function<bool(const std::string&)> make;
        unsigned mode;
    };
    // Order matters: the first entry creates the folder made that the later ones write into. A row
    // without a function only checks the mode of something an earlier row has made.
    const Case cases[] = {
        {"folders, every level", "made/a/b", [](const std::string& path) { return kos::makeDirectories(path); }, 0755},
        {"their first level", "made/a", nullptr, 0755},
        {"one folder", "made/one", [](const std::string& path) { return kos::makeDirectory(path); }, 0755},
        {"a file written whole", "made/settings.cfg",
         [](const std::string& path) { return kos::writeFileAtomic(path, "x"); }, 0644},
        {"a secret", "made/Account.db", [](const std::string& path) { return kos::writeFileAtomic(path, "x", 0600u); },
         0600},
        {"a log", "made/KivoNet-2026-1-2.log",
         [](const std::string& path) {
             kos::AppendFile log;
             return log.open(path) && log.append("x");
         },
         0644},
        {"a log of its user's alone", "made/2026-01-02.log",
         [](const std::string& path) {
             kos::AppendFile log;
             return log.open(path, 0600) && log.append("x");
         },
         0600},
        {"a settings file", "made/Vavovuz.od",
         [](const std::string& path) { return kos::iniWriteString(path, L"82", L"InstallPath", L"/g"); }, 0644},
        {"a copy of a program open to all", "made/tool",
         [this](const std::string& path) { return kos::copyFile(p("src/tool"), path); }, 0755},
    };
    // With a umask of 0 the system removes no bits, so a correct mode can only come from the code
    // under test. The umask belongs to the whole process, so it is put back afterwards; the loop
    // uses EXPECT and not ASSERT so that a failure cannot skip that.
    const mode_t oldMask = ::umask(0);
    for (const Case& c : cases) {
        if (c.make) {
            EXPECT_TRUE(c.make(p(c.path))) << c.what;
        }
    }
    ::umask(oldMask);
    for (const Case& c : cases)
        EXPECT_EQ(modeOf(p(c.path)), c.mode) << c.what;
}

// A program narrows the umask it was given so that what anything in it
// makes is never others' to write; what else the umask held stays.
TEST(Umask, NarrowingTakesWriteFromGroupAndOthersAndKeepsTheRest) {
    // The expected value is the given mask with 022 added: 002 becomes 022, while 027 and 0137
    // already contain those bits and stay as they are.
    const struct {
        mode_t given, narrowed;
    } cases[] = {{0, 022}, {002, 022}, {020, 022}, {022, 022}, {027, 027}, {077, 077}, {0137, 0137}};
    const mode_t oldMask = ::umask(0);
    for (const auto& c : cases) {
        ::umask(c.given);
        kos::narrowUmask();
        // The umask can be read only by setting it, so this call fetches the narrowed value and
        // leaves 0 behind until the next round sets its own.
        EXPECT_EQ(::umask(0), c.narrowed) << std::oct << c.given;
    }
    ::umask(oldMask);
}

}  // namespace
