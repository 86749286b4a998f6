// The player's download and game folders may lie where other users can
// write too (a shared disk, a sticky folder such as /tmp): what another user
// made there first is never taken for the game's, unpacked or installed
// into, and the player is told which folder it is.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "installfixture.h"

namespace {

using namespace installtest;
using kivotest::GameCall;
using kivotest::readFile;
using kivotest::Sandbox;
using kivotest::writeFile;

// The path given to another local user, as if that user had made it.
void giveToOtherUser(const std::string& path) {
    // lchown changes the owner of a link itself and leaves its target alone; the scene of a link
    // placed by another user depends on that. A failed ASSERT here ends this helper but not the
    // test that called it, and changing an owner needs root, hence the skip in the fixture.
    ASSERT_EQ(::lchown(path.c_str(), Sandbox::kOtherUser, Sandbox::kOtherUser), 0) << path;
}

// Looks at the path itself, without following a link. A path that cannot be looked up gives uid
// -1, which is no user's id and so cannot equal the player's.
uid_t ownerOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

bool hasEvent(const std::vector<GameCall>& events, int type) {
    for (const GameCall& e : events)
        if (e.type == type)
            return true;
    return false;
}

// Gives the tests a sticky folder open to all users and a ready-made hostile package. The player
// is the user running the tests, which has to be root so that files can be handed to a second
// user.
class OwnFolders : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        if (!Sandbox::otherUserIsReal())
            GTEST_SKIP() << "only root can play another user here";
        // Open to every user, as /tmp: each may remove only what is its own.
        shared = sandbox.path("shared");
        // The mode is set by a separate chmod because folders are created under the umask, which
        // would take write permission away from the other users.
        fs::create_directories(shared);
        ::chmod(shared.c_str(), 01777);
        // The package of another user's making: its launcher would run.
        writeZip(sandbox.path("planted.zip"), {{"launcher.exe", "#!/bin/sh\necho planted\n", 0755}});
        game.InstallDir.set(L"Vek");
        game.isInitFinished = true;  // no version check after an install
    }

    // Still empty when SetUp has skipped, since the path is set after the check for root.
    std::string shared;
};

// ---- the download folder

class SquattedDownload : public OwnFolders {
protected:
    void SetUp() override {
        OwnFolders::SetUp();
        // GTEST_SKIP in the base class returns from that SetUp alone, so a derived SetUp has to
        // ask for itself whether to go on.
        if (IsSkipped())
            return;
        // Nothing answers there: a package is found in the folder or not at all.
        for (GameText* url : {&game.SetupFileUrl, &game.SetupFileUrl2, &game.SetupFileUrl3})
            url->set(L"127.0.0.1:1/download/");
        // A package is looked for under this name in the subfolder 82 of the download folder, so
        // the tests plant theirs as 82/Vek.zip.
        game.GameFileName.set(L"Vek.zip");
    }

    // Collects the events up to the one that ends the run. StartDownload is expected to return
    // true even for a folder that will be refused: the refusal arrives as the code of that last
    // event, not as the return value.
    std::vector<GameCall> download(const std::string& folder) {
        EXPECT_TRUE(game.StartDownload(wide(sandbox.path("Games/Vek")), wide(folder)));
        return eventsUntil(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    }
};

// The download folder itself is acceptable here, being sticky; the fault lies one level down, in
// the 82 that another user made before the game could.
TEST_F(SquattedDownload, AFolderAnotherUserMadeForThePackageIsRefused) {
    const std::string folder = shared + "/82";
    fs::create_directories(folder);
    fs::copy_file(sandbox.path("planted.zip"), folder + "/Vek.zip");
    giveToOtherUser(folder);
    giveToOtherUser(folder + "/Vek.zip");

    const std::vector<GameCall> events = download(shared);
    // A single event means that the closing one came with no unzip start before it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, KIVO_ERROR_FOLDER_REFUSED);
    // The message has to hold the path with /82 at its end; naming just the shared folder would
    // not pass.
    EXPECT_NE(events[0].info.find(folder), std::string::npos) << events[0].info;
    EXPECT_FALSE(exists(sandbox.path("Games/Vek")));
    // The other user's file must stay as it was, neither removed nor overwritten.
    EXPECT_EQ(readFile(folder + "/Vek.zip"), readFile(sandbox.path("planted.zip")));
}

// Here the chosen download folder is itself another user's, so the refusal comes one level higher
// than in the test above and not even the subfolder 82 may appear.
TEST_F(SquattedDownload, ADownloadFolderOfAnotherUsersIsRefusedByItsName) {
    const std::string folder = shared + "/Downloads";
    fs::create_directories(folder);
    giveToOtherUser(folder);
    const std::vector<GameCall> events = download(folder);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, KIVO_ERROR_FOLDER_REFUSED);
    EXPECT_NE(events[0].info.find(folder), std::string::npos) << events[0].info;
    EXPECT_EQ(listing(folder), std::vector<std::string>{}) << "nothing is made in it";
}

// Only a file of the player's own, with one name, is a package a download
// of the player's left there.
TEST_F(SquattedDownload, OnlyThePlayersOwnFileIsTakenAsTheFinishedPackage) {
    // One way a Vek.zip can come to lie in the player's own 82 folder. The bytes are the same in
    // each case, so the outcome turns on whose file it is and how it is reached.
    struct Case {
        const char* name;
        std::function<void(const std::string& package)> plant;
        bool unpacked;
    };
    const std::string planted = sandbox.path("planted.zip");
    const std::vector<Case> cases = {
        {"the player's own", [&](const std::string& p) { fs::copy_file(planted, p); }, true},
        {"another user's",
         [&](const std::string& p) {
             fs::copy_file(planted, p);
             giveToOtherUser(p);
         },
         false},
        {"a link to another user's",
         [&](const std::string& p) {
             // Lies outside Downloads, which the loop empties. The link made below is the player's
             // own, so looking at the owner of the link alone would let the package through.
             const std::string theirs = sandbox.path("theirs.zip");
             fs::copy_file(planted, theirs, fs::copy_options::overwrite_existing);
             giveToOtherUser(theirs);
             fs::create_symlink(theirs, p);
         },
         false},
        {"a second name of another file",
         [&](const std::string& p) {
             // Both names belong to the player and lead to the same file; its link count of 2 is
             // what sets it apart from the first case.
             const std::string first = sandbox.path("first.zip");
             fs::copy_file(planted, first, fs::copy_options::overwrite_existing);
             fs::create_hard_link(first, p);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = sandbox.path("Downloads");
        fs::remove_all(folder);
        // The first case installs launcher.exe. Left in place, it would make the later cases look
        // unpacked.
        fs::remove_all(sandbox.path("Games"));
        fs::create_directories(folder + "/82");
        c.plant(folder + "/82/Vek.zip");

        const std::vector<GameCall> events = download(folder);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(hasEvent(events, EVENT_TYPE_UNZIP_START), c.unpacked);
        // No server answers, so a package that is not accepted cannot be fetched instead, and the
        // run has to end with an error.
        EXPECT_EQ(events.back().code == KIVO_ERROR_OK, c.unpacked) << events.back().code;
        EXPECT_EQ(exists(sandbox.path("Games/Vek/launcher.exe")), c.unpacked);
        // The worker must be done before the next round deletes its folders, and leftover events
        // must not be counted for the next case.
        game.JoinWorkers();
        listener.drain();
    }
}

// ---- the game folder

struct GameFolderCase {
    // Becomes the end of the test's name, so it may hold letters and digits but no spaces.
    const char* name;
    // Sets the scene in the sandbox; returns the install folder.
    std::function<std::string(const std::string& root, const std::string& shared)> scene;
    const char* refused;  // the folder the player is told of, below the sandbox; null: installs
};

// Makes GoogleTest show a row by its name; it would otherwise print the raw bytes of the struct.
void PrintTo(const GameFolderCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const GameFolderCase kGameFolderCases[] = {
    {"MadeFirstByAnotherUser", [](const std::string&, const std::string& shared) {
         fs::create_directories(shared + "/Vek");
         writeFile(shared + "/Vek/launcher.exe", "theirs");
         giveToOtherUser(shared + "/Vek/launcher.exe");
         giveToOtherUser(shared + "/Vek");
         return shared + "/Vek";
     }, "shared/Vek"},
    {"ThePlayersButOthersCanWrite", [](const std::string&, const std::string& shared) {
         // The owner is right and the mode is wrong: with 0777 and no sticky bit, other users
         // could replace files inside. The chmod is separate because of the umask.
         fs::create_directories(shared + "/Vek");
         ::chmod((shared + "/Vek").c_str(), 0777);
         return shared + "/Vek";
     }, "shared/Vek"},
    {"InAFolderOthersCanWrite", [](const std::string& root, const std::string&) {
         fs::create_directories(root + "/open");
         ::chmod((root + "/open").c_str(), 0777);  // no sticky bit: anyone may move Vek away
         return root + "/open/Vek";
     }, "open"},
    {"InAnotherUsersFolder", [](const std::string& root, const std::string&) {
         // Vek does not exist yet, so the folder to be named to the player is the parent, whose
         // owner could move or replace whatever is made in it.
         fs::create_directories(root + "/theirs");
         giveToOtherUser(root + "/theirs");
         return root + "/theirs/Vek";
     }, "theirs"},
    {"ALinkAnotherUserPlaced", [](const std::string& root, const std::string& shared) {
         // The target is the player's own and just the link is not. Its owner could point it
         // elsewhere later, so the link is what gets refused.
         fs::create_directories(root + "/mine/Vek");
         fs::create_symlink(root + "/mine/Vek", shared + "/Vek");
         giveToOtherUser(shared + "/Vek");
         return shared + "/Vek";
     }, "shared/Vek"},
    {"NewInASharedFolder", [](const std::string&, const std::string& shared) { return shared + "/Vek"; }, nullptr},
    {"ThePlayersOwnInASharedFolder", [](const std::string&, const std::string& shared) {
         // The same place as in ThePlayersButOthersCanWrite, but with the mode the umask leaves,
         // so it is the mode that decides between the two.
         fs::create_directories(shared + "/Vek");
         return shared + "/Vek";
     }, nullptr},
    {"ThePlayersLinkToAFolderOfHisOwn", [](const std::string& root, const std::string& shared) {
         // The counterpart of ALinkAnotherUserPlaced: the same kind of link in the same shared
         // folder, accepted because link and target are both the player's.
         fs::create_directories(root + "/disk2/Vek");
         fs::create_symlink(root + "/disk2/Vek", shared + "/Vek");
         return shared + "/Vek";
     }, nullptr},
};
// clang-format on

class GameFolder : public OwnFolders, public ::testing::WithParamInterface<GameFolderCase> {};

// Starts the unpacking worker directly, with both paths set by hand, so that the game folder is
// judged apart from the download.
TEST_P(GameFolder, NotThePlayersOwnIsRefusedBeforeAnythingIsUnpacked) {
    const GameFolderCase& c = GetParam();
    const std::string dest = c.scene(sandbox.root(), shared);
    const std::string package = sandbox.path("Downloads/82/Vek.zip");
    writeZip(package, {{"launcher.exe", "#!/bin/sh\necho ours\n", 0755}});
    game.Installer().SetInstallPath(wide(dest));
    game.Installer().SetPackagePath(wide(package));
    game.isDownloading = true;
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::UnZipFileThread));
    const std::vector<GameCall> events = eventsUntil(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    ASSERT_FALSE(events.empty());
    // The closing event can arrive while the worker is still running, so the disk is looked at
    // after the join.
    game.JoinWorkers();
    if (!c.refused) {
        EXPECT_EQ(events.back().code, KIVO_ERROR_OK) << events.back().info;
        EXPECT_EQ(readFile(dest + "/launcher.exe"), "#!/bin/sh\necho ours\n");
        EXPECT_EQ(ownerOf(dest + "/launcher.exe"), ::geteuid());
        return;
    }
    ASSERT_EQ(events.size(), 1u) << "unpacking started";
    EXPECT_EQ(events[0].code, KIVO_ERROR_FOLDER_REFUSED);
    const std::string folder = sandbox.path(c.refused);
    // The quotation marks pin the whole name: for “theirs” a message about “theirs/Vek” would not
    // do.
    EXPECT_NE(events[0].info.find("“" + folder + "”"), std::string::npos) << events[0].info;
    // Either there is no launcher.exe or it is the one from the first scene, with its content
    // unchanged.
    EXPECT_FALSE(exists(dest + "/launcher.exe") && readFile(dest + "/launcher.exe") != "theirs");
    EXPECT_TRUE(exists(package)) << "the package is kept for another folder";
    EXPECT_EQ(savedInstallPath(), L"");
    EXPECT_FALSE(game.IsInstalling());
    // Unpacking must not leave a temporary folder beside the destination either.
    for (const std::string& name : listing(kos::parentOf(dest)))
        EXPECT_EQ(name.find(".unpacking"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Folders, GameFolder, ::testing::ValuesIn(kGameFolderCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
