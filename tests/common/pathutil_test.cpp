/*
 * Checks the path helpers on two levels: plain string work on separators, names and "..", and
 * calls that read or change the disk. The string tests run tables of input and expected output.
 * The folder tests build small trees inside a sandbox, whose root and environment variables take
 * the place of the user's own folders, so that deleting is confined to it. Inputs mix slashes and
 * backslashes because both forms have to reach the same file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "libcommon/pathutil.h"
#include "sandbox.h"

namespace {

using kivotest::readFile;
using kivotest::writeFile;

std::wstring W(const std::string& s) { return kos::utf8ToWide(s); }

struct StringCase {
    std::wstring in, want;
};

TEST(PathStrings, FileDirAndName) {
    // The directory part keeps its last separator. Without any separator both functions return the
    // whole input, so "bare.txt" is its own directory; with one at the end the name is empty.
    const std::wstring cases[][3] = {
        // path, GetFileDir, GetFileName
        {L"C:\\a\\b.exe", L"C:\\a\\", L"b.exe"},
        {L"C:/a/b.exe", L"C:/a/", L"b.exe"},
        {L"C:\\a/b\\c", L"C:\\a/b\\", L"c"},
        {L"/home/u/lobby", L"/home/u/", L"lobby"},
        {L"bare.txt", L"bare.txt", L"bare.txt"},
        {L"dir\\", L"dir\\", L""},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileDir(c[0]), c[1]) << c[0];
        EXPECT_EQ(GetFileName(c[0]), c[2]) << c[0];
        // The narrow forms run on the same table through UTF-8 and have to agree with the wide
        // ones.
        EXPECT_EQ(GetFileDirA(kos::wideToUtf8(c[0])), kos::wideToUtf8(c[1]));
        EXPECT_EQ(GetFileNameA(kos::wideToUtf8(c[0])), kos::wideToUtf8(c[2]));
    }
}

TEST(PathStrings, SlashFormAndDotDot) {
    // The first character is left as it is: "\\srv\share" becomes "\/srv/share", and a lone
    // backslash stays.
    const StringCase slashes[] = {
        {L"C:\\a\\b", L"C:/a/b"},
        {L"\\\\srv\\share", L"\\/srv/share"},
        {L"\\", L"\\"},
        {L"", L""},
    };
    for (const auto& c : slashes) {
        EXPECT_EQ(ToForwardSlashes(c.in), c.want) << c.in;
        EXPECT_EQ(ToForwardSlashesA(kos::wideToUtf8(c.in)), kos::wideToUtf8(c.want));
    }
    // Each ".." step takes the step before it along: "C:/a/b/../../c" loses b, then a. At the root
    // there is nothing to take, so "/../a" gives "/a", and a relative path may shrink to nothing.
    // In "C:/a/b/..x" the part "/b/.." goes and the "x" joins on to "C:/a".
    const StringCase dots[] = {
        {L"C:/a/b/../c", L"C:/a/c"},
        {L"C:/a/b/../../c", L"C:/c"},
        {L"C:/a/b/..x", L"C:/ax"},  // any step that begins with ".."
        {L"C:/a/b/..", L"C:/a"},
        {L"/home/u/Games/../Lobby", L"/home/u/Lobby"},
        {L"/a/..", L"/"},
        {L"/../a", L"/a"},
        {L"a/../b", L"b"},
        {L"a/..", L""},
        {L"C:/a/./b", L"C:/a/./b"},  // only ".." steps go
        {L"", L""},
    };
    for (const auto& c : dots)
        EXPECT_EQ(CollapseDotDot(c.in), c.want) << c.in;
    EXPECT_EQ(NormalizePath(L"C:\\a\\b\\..\\c"), L"C:/a/c");
}

TEST(PathStrings, TrailingSeparatorAndParent) {
    // At most one separator is cut, so "C:/a//" still ends in one.
    const StringCase trailing[] = {
        {L"C:/a/", L"C:/a"}, {L"C:\\a\\", L"C:\\a"}, {L"C:/a//", L"C:/a/"}, {L"C:/a", L"C:/a"}, {L"", L""},
    };
    for (const auto& c : trailing)
        EXPECT_EQ(RemoveTrailingSeparator(c.in), c.want) << c.in;
    // The path is normalized before its last step is cut: "C:/a/b/../c" becomes "C:/a/c" and then
    // "C:/a". A path with nothing above it, such as "C:" or "name", comes back unchanged, while
    // "/home" gives the root.
    const StringCase parents[] = {
        {L"C:/a/b/", L"C:/a"},     {L"C:\\a\\b", L"C:/a"},          {L"C:", L"C:"},   {L"C:\\", L"C:"},
        {L"C:/a/b/../c", L"C:/a"}, {L"/home/u/Lobby/", L"/home/u"}, {L"/home", L"/"}, {L"name", L"name"},
    };
    for (const auto& c : parents)
        EXPECT_EQ(GetParentDir(c.in), c.want) << c.in;
}

TEST(PathStrings, EqualsNoCase) {
    // Both sides are normalized first, so "c:/games/x/../foo" is compared as "c:/games/foo". A
    // trailing slash still makes a difference.
    EXPECT_TRUE(EqualsNoCase(L"C:\\Games\\Foo", L"c:/games/x/../foo"));
    EXPECT_TRUE(EqualsNoCase(L"", L""));
    EXPECT_FALSE(EqualsNoCase(L"C:/Games/Foo", L"C:/Games/Foo/"));
    EXPECT_FALSE(EqualsNoCase(L"C:/Spiel/Ä", L"C:/Spiel/ä"));  // letters a-z only
}

TEST(PathTime, WholeDaysSinceATime) {
    const int64_t now = kos::unixTime();
    const int64_t day = 86400;
    struct Case {
        int64_t time;
        int days;
        bool older;
    };
    // The age is counted in whole days and has to reach the limit. At now - day + 60 it is 86340
    // seconds, which is zero days and short of 1. The margins of 60 seconds keep a clock tick
    // during the test from changing a result. The last case is 3,153,600,000 seconds, more than a
    // signed 32-bit value holds, or 36500 days.
    const Case cases[] = {
        {now, 0, true},
        {now - day + 60, 1, false},
        {now - day - 60, 1, true},
        {now - 30 * day - 60, 30, true},
        {now - 30 * day - 60, 31, false},
        {now + 3600, 0, true},  // a moment ahead still counts as zero days
        {now + 2 * day, 0, false},
        {now - 100ll * 365 * day, 36000, true},  // no 32-bit overflow
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFileTimeOlderThanDays(c.time, c.days), c.older) << c.time - now << " s, " << c.days << " d";
}

class PathFolders : public kivotest::SandboxTest {
protected:
    std::string p(const std::string& rel) { return sandbox.path(rel); }
};

TEST_F(PathFolders, ProgramFolderAndItsPaths) {
    // The folder comes back with its trailing separator, so names can be appended directly, as in
    // prog + "cache".
    std::string prog = sandbox.useProgramDir();
    EXPECT_EQ(GetModuleDir(), W(prog));
    EXPECT_EQ(GetModuleDirA(), prog);
    std::wstring exe = GetModuleFilePath();
    EXPECT_EQ(GetFileDir(exe), W(prog));
    EXPECT_EQ(GetFileName(exe), L"common_tests");
    EXPECT_EQ(GetSpecialPath(0), W(prog));
    EXPECT_EQ(GetSpecialPath(1), exe);
    EXPECT_EQ(GetSpecialPath(2), W(prog + "cache"));
}

TEST_F(PathFolders, SpecialFolderKinds) {
    const std::string root = sandbox.root();
    // Kinds without a folder give an empty path and no error. Kinds 10 and 16 share one folder, as
    // do 11 and 15.
    const std::pair<int, std::string> kinds[] = {
        {3, ""},
        {6, root + "/home/Games"},
        {7, root + "/tmp/"},
        {8, root + "/config"},
        {10, root + "/data/applications"},
        {11, root + "/config/autostart"},
        {12, root + "/data"},
        {15, root + "/config/autostart"},
        {16, root + "/data/applications"},
        {17, ""},
        {-1, ""},
    };
    for (const auto& [kind, want] : kinds)
        EXPECT_EQ(GetSpecialPath(kind), W(want)) << kind;
    // These kinds only have to give some path; which one is not compared.
    for (int kind : {4, 5, 9, 13, 14})
        EXPECT_FALSE(GetSpecialPath(kind).empty()) << kind;

    // The variable changes after kind 12 was already asked for, so an answer remembered from the
    // loop above would fail. The folder name also has to survive the change from UTF-8 to wide
    // text.
    sandbox.setEnv("XDG_DATA_HOME", root + "/其他/share");
    EXPECT_EQ(GetSpecialPath(12) + L"/Kivo.net/Vavovuz.od", W(root) + L"/其他/share/Kivo.net/Vavovuz.od");
}

TEST_F(PathFolders, GameDatabaseIsTheSharedFileInTheCommonDataFolder) {
    const std::string root = sandbox.root();
    EXPECT_EQ(NormalizePath(GameDatabasePath()), W(root) + L"/data/Kivo.net/Vavovuz.od");
    // The new value names the same folder by a detour, so the database must stay the same file.
    // The last check looks at the raw result, which has to be free of ".." before NormalizePath
    // touches it.
    sandbox.setEnv("XDG_DATA_HOME", root + "/other/../data");
    EXPECT_EQ(NormalizePath(GameDatabasePath()), W(root) + L"/data/Kivo.net/Vavovuz.od");
    EXPECT_EQ(GameDatabasePath().find(L".."), std::wstring::npos);
}

TEST_F(PathFolders, FileExistsInBothForms) {
    writeFile(p("a/file.txt"), "x");
    // A link whose target is missing still counts as existing: the question is about the entry
    // itself, not about what it points to.
    ASSERT_EQ(::symlink("nowhere", p("a/dangling").c_str()), 0);
    EXPECT_TRUE(FileExists(W(p("a/file.txt"))));
    EXPECT_TRUE(FileExists(W(sandbox.root()) + L"\\a\\file.txt"));
    // The c_str() call selects the pointer form, which also accepts null. A folder counts as
    // existing, just like a file.
    EXPECT_TRUE(FileExists(W(p("a")).c_str()));
    EXPECT_TRUE(FileExists(W(p("a/dangling"))));
    EXPECT_FALSE(FileExists(W(p("a/other.txt"))));
    EXPECT_FALSE(FileExists(static_cast<const wchar_t*>(nullptr)));
    EXPECT_FALSE(FileExists(L""));
}

TEST_F(PathFolders, CreateDirectories) {
    EXPECT_FALSE(CreateDirectories(L""));
    // A folder that is already there is a success, so callers need not check first.
    EXPECT_TRUE(CreateDirectories(W(sandbox.root())));
    EXPECT_TRUE(CreateDirectories(W(sandbox.root()) + L"\\x/y\\z"));
    EXPECT_TRUE(FileExists(W(p("x/y/z"))));
    writeFile(p("blocker"), "x");
    EXPECT_FALSE(CreateDirectories(W(p("blocker/sub"))));  // reported, not hidden
}

TEST_F(PathFolders, CommonDataFolderIsCreatedWithItsParents) {
    sandbox.setEnv("XDG_DATA_HOME", p("fresh/share"));
    std::wstring folder = EnsureCommonDataFolder(L"Kivo.net");
    // The returned folder ends in a slash, ready for a file name, and a second call on the
    // existing folder gives the same text.
    EXPECT_EQ(folder, W(p("fresh/share/Kivo.net/")));
    EXPECT_TRUE(FileExists(folder));
    EXPECT_EQ(EnsureCommonDataFolder(L"Kivo.net"), folder);
}

TEST_F(PathFolders, MakeWritable) {
    writeFile(p("f"), "x");
    EXPECT_TRUE(MakeWritable(0644, W(p("f"))));
    struct stat st {};
    ASSERT_EQ(::stat(p("f").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(MakeWritable(0644, W(p("missing"))));
}

TEST_F(PathFolders, DeleteDirectoryInEitherForm) {
    // The first round deletes the tree, so each round builds it again. The 0444 file must not stop
    // the deletion, and the neighbour "Other" has to survive it.
    for (const std::wstring& form : {W(p("Games/Foo")), W(sandbox.root()) + L"\\Games\\Foo\\"}) {
        writeFile(p("Games/Foo/game.bin"), "g");
        writeFile(p("Games/Foo/data/ro.pak"), "r");
        ::chmod(p("Games/Foo/data/ro.pak").c_str(), 0444);
        writeFile(p("Games/Other/keep"), "k");
        DeleteDirectory(form);
        EXPECT_FALSE(FileExists(W(p("Games/Foo")))) << form;
        EXPECT_TRUE(FileExists(W(p("Games/Other/keep"))));
    }
}

TEST_F(PathFolders, DeleteContentsKeepsTheFolderAndSparesLinkedData) {
    writeFile(p("keep/precious"), "k");
    writeFile(p("cache/a/b"), "b");
    // The link has to be removed as a link. Following it would empty "keep", which lies outside
    // the folder being cleared.
    ASSERT_EQ(::symlink(p("keep").c_str(), p("cache/link").c_str()), 0);
    DeleteDirectoryContents(W(p("cache")) + L"\\");
    EXPECT_TRUE(FileExists(W(p("cache"))));
    EXPECT_FALSE(FileExists(W(p("cache/a"))));
    EXPECT_FALSE(FileExists(W(p("cache/link"))));
    EXPECT_EQ(readFile(p("keep/precious")), "k");
}

TEST_F(PathFolders, DeleteRefusesHomeAndProgramFolder) {
    std::string prog = sandbox.useProgramDir();
    writeFile(prog + "settings.cfg", "s");
    writeFile(p("home/note"), "n");
    // The refusal gives no result to test, so the proof is that the files are still readable.
    // "home/Games/.." leads back to home, so the guard has to judge the resolved path and not the
    // text it was given.
    DeleteDirectory(W(prog));
    DeleteDirectoryContents(W(p("home")));
    DeleteDirectory(W(p("home/Games/..")));
    EXPECT_EQ(readFile(prog + "settings.cfg"), "s");
    EXPECT_EQ(readFile(p("home/note")), "n");
}

TEST_F(PathFolders, FindFile) {
    const std::wstring base = W(p("game"));
    // A file fits when its name ends in the wanted text, whatever the case, so "my_setup.exe"
    // answers to "setup.exe". In game2 two files fit, and "Setup.EXE" is the one expected.
    writeFile(p("game/my_setup.exe"), "");
    writeFile(p("game2/sub/my_setup.exe"), "");
    writeFile(p("game2/sub/Setup.EXE"), "");
    writeFile(p("game3/sub/.hidden/setup.exe"), "");  // hidden below the top
    writeFile(p("game3/a/b/c/setup.exe"), "");        // three levels down: too deep
    writeFile(p("game4/a/b/setup.exe"), "");          // two levels down: found
    writeFile(p("game5/setup.exesetup.exe"), "");

    EXPECT_EQ(FindFileInDirectory(base, L"setup.exe"), base + L"\\my_setup.exe");
    EXPECT_EQ(FindFileInDirectory(base, L"SETUP.exe"), base + L"\\my_setup.exe");
    EXPECT_EQ(FindFileInDirectory(W(p("game2")), L"setup.exe"), W(p("game2")) + L"\\sub\\Setup.EXE");
    EXPECT_EQ(FindFileInDirectory(W(p("game3")), L"setup.exe"), L"");
    EXPECT_EQ(FindFileInDirectory(W(p("game4")), L"setup.exe"), W(p("game4")) + L"\\a\\b\\setup.exe");
    // The first hit is at position 0 and ends at 9, while the name has 18 characters. Later hits
    // are not tried, so the file is passed over although its name ends in the wanted text.
    EXPECT_EQ(FindFileInDirectory(W(p("game5")), L"setup.exe"), L"");  // first occurrence not at the end
    EXPECT_EQ(FindFileInDirectory(W(p("missing")), L"setup.exe"), L"");
    EXPECT_EQ(FindFileInDirectory(base, L""), L"");
    // The last argument counts the levels already used. From "game4/a" a start at 0 still allows
    // the step down to b, and a start at 1 allows none.
    EXPECT_EQ(FindFileRecursive(W(p("game4/a")), L"setup.exe", 1), L"");
    EXPECT_EQ(FindFileRecursive(W(p("game4/a")), L"setup.exe", 0), W(p("game4/a")) + L"\\b\\setup.exe");

    // The path found opens as it is.
    EXPECT_TRUE(FileExists(FindFileInDirectory(W(p("game2")), L"setup.exe")));
}

TEST_F(PathFolders, FolderSizes) {
    writeFile(p("size/a.bin"), std::string(1000, 'a'));
    writeFile(p("size/.hidden/b.bin"), std::string(24, 'b'));
    writeFile(p("elsewhere/big"), std::string(5000, 'c'));
    ASSERT_EQ(::symlink(p("elsewhere").c_str(), p("size/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(p("elsewhere/big").c_str(), p("size/filelink").c_str()), 0);
    // The result is a sum of bytes: 1000 plus 24 from the hidden folder. The 5000 bytes behind the
    // two links are left out, since counting them would charge this folder for data stored
    // elsewhere. A missing folder sums to 0.
    EXPECT_EQ(ListFilesRecursive(W(p("size"))), 1024u);
    EXPECT_EQ(ListFilesRecursive(W(sandbox.root()) + L"\\size"), 1024u);
    EXPECT_EQ(ListFilesRecursive(W(p("missing"))), 0u);
    EXPECT_EQ(ListFilesRecursive(L""), 0u);
}

}  // namespace
