// The zip library's extraction and the setup-program road. Nothing in the
// lobby starts that road, but it must be as safe as the other.
#include <string>
#include <vector>

#include "installfixture.h"

namespace {

using namespace installtest;
using kivotest::GameCall;
using kivotest::readFile;
using kivotest::writeFile;

class ZipLibrary : public InstallTest {
protected:
    // Replaces a.zip each time, so a test can unpack several archives in turn. The result is false
    // as soon as one entry was refused, even though others were written.
    bool unzip(const std::vector<ZipEntry>& entries) {
        writeZip(sandbox.path("a.zip"), entries);
        return game.Installer().UnZipFile(wide(sandbox.path("a.zip")), wide(out));
    }
    // Two levels below the sandbox, so that an entry climbing out with .. lands in work, where a
    // test can look for it. Nothing creates the folder beforehand; unpacking has to.
    std::string out = sandbox.path("work/out");
};

TEST_F(ZipLibrary, ExtractsFoldersFilesAndTheirModes) {
    // A name ending in a slash is a folder. The third value is the file mode; entries without one
    // must not come out executable.
    ASSERT_TRUE(
        unzip({{"data/", ""}, {"data/level.pak", "level"}, {"bin/run.sh", "#!/bin/sh\n", 0755}, {"empty.txt", ""}}));
    EXPECT_EQ(readFile(out + "/data/level.pak"), "level");
    EXPECT_TRUE(isExecutable(out + "/bin/run.sh"));
    EXPECT_FALSE(isExecutable(out + "/data/level.pak"));
    EXPECT_EQ(readFile(out + "/empty.txt"), "");
    EXPECT_EQ(listing(out), (std::vector<std::string>{"bin", "data", "empty.txt"}));
}

TEST_F(ZipLibrary, EntriesOutsideTheFolderAndLinksAreRefused) {
    // An entry and the path that would exist if it had been followed.
    struct Case {
        ZipEntry entry;
        std::string mustNotExist;
    };
    const std::string work = sandbox.path("work");
    // A backslash has to count as a separator, or the third name would slip past a check for ../
    // alone. Here C: is an ordinary folder name, so that entry would land inside out and is looked
    // for there. The last row is a link, with its target as content.
    const Case cases[] = {
        {{"../escape.txt", "x"}, work + "/escape.txt"},
        {{"a/../../escape.txt", "x"}, work + "/escape.txt"},
        {{"..\\escape.txt", "x"}, work + "/escape.txt"},
        {{sandbox.path("absolute.txt"), "x"}, sandbox.path("absolute.txt")},
        {{"C:/escape.txt", "x"}, out + "/C:"},
        {{"link", sandbox.path("home"), 0777, true}, out + "/link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        // Otherwise good.txt from the case before would satisfy the check below.
        fs::remove_all(out);
        // The refused entry comes first, which shows that unpacking goes on after it and still
        // reports the failure at the end.
        EXPECT_FALSE(unzip({c.entry, {"good.txt", "good"}})) << "a refused entry is a failure";
        EXPECT_FALSE(exists(c.mustNotExist));
        EXPECT_EQ(readFile(out + "/good.txt"), "good") << "the other entries still come";
    }
}

TEST_F(ZipLibrary, NothingIsWrittenThroughALinkInTheFolder) {
    fs::create_directories(out);
    fs::create_directories(sandbox.path("elsewhere"));
    fs::create_symlink(sandbox.path("elsewhere"), out + "/config");
    // The target does not exist. Opening file.txt for writing in the ordinary way would follow the
    // link and create it in the other folder.
    fs::create_symlink(sandbox.path("elsewhere/target.txt"), out + "/file.txt");
    EXPECT_FALSE(unzip({{"config/serverlist.ini", "x"}, {"file.txt", "x"}}));
    EXPECT_EQ(listing(sandbox.path("elsewhere")), std::vector<std::string>{});
}

TEST_F(ZipLibrary, ADamagedEntryLeavesNoFile) {
    writeZip(sandbox.path("a.zip"), {{"sound.txt", "the sound entry"}, {"damaged.txt", "the damaged entry"}});
    // Damages the content of the second entry after the archive was written. The first one is
    // still unpacked, but of the damaged one not even a partial file may remain.
    damage(sandbox.path("a.zip"), "the damaged entry");
    EXPECT_FALSE(game.Installer().UnZipFile(wide(sandbox.path("a.zip")), wide(out)));
    EXPECT_EQ(listing(out), std::vector<std::string>{"sound.txt"});

    writeFile(sandbox.path("b.zip"), "not a zip");
    EXPECT_FALSE(game.Installer().UnZipFile(wide(sandbox.path("b.zip")), wide(out)));
    EXPECT_FALSE(game.Installer().UnZipFile(wide(sandbox.path("missing.zip")), wide(out)));
}

class SetupProgram : public InstallTest {
protected:
    // A package holding a setup program (the fake child) that records its
    // start and ends with the exit code.
    std::string packageWithSetup(const std::string& exitCode) {
        // The fake program finds its orders in setup.exe.fake beside it: where to write its record
        // and which exit code to return. Both therefore have to be unpacked into the same folder.
        const std::string package = sandbox.path("dl/82/game.zip");
        writeZip(package, {{"readme.txt", "read me"},
                           {"setup.exe", readFile(kivotest::fakeChildPath()), 0755},
                           {"setup.exe.fake", "RECORD=" + record + "\nEXIT=" + exitCode + "\n"}});
        return package;
    }
    // Lies outside the folder the package is unpacked into, so a test can delete it between two
    // runs without touching the unpacked files.
    std::string record = sandbox.path("setup-record.txt");
};

TEST_F(SetupProgram, UnpacksBesideThePackageAndRunsTheSetupSilently) {
    const std::string package = packageWithSetup("0");
    std::wstring error;
    EXPECT_EQ(game.Installer().RunSetupFile(wide(package), L"/games/Vek", error), KIVO_ERROR_OK);
    // The folder is the package's path without its extension: dl/82/game.zip goes to dl/82/game.
    EXPECT_EQ(readFile(sandbox.path("dl/82/game/readme.txt")), "read me");
    kivotest::FakeRecord run = kivotest::readFakeRecord(record);
    ASSERT_TRUE(run.loaded);
    EXPECT_EQ(run.get("cmdline"), " /silent /DIR=expand:\"/games/Vek\"");
    EXPECT_EQ(run.get("show"), "hidden");

    // Without this, the record of the first run could pass for that of the second.
    fs::remove(record);
    EXPECT_EQ(game.Installer().RunSetupFile(wide(package), L"", error), KIVO_ERROR_OK);
    // An empty install path leaves out the /DIR switch altogether, so that no empty folder name is
    // passed.
    EXPECT_EQ(kivotest::readFakeRecord(record).get("cmdline"), " /silent");
}

TEST_F(SetupProgram, FailuresAndTheirTexts) {
    std::wstring error;
    // A setup that ends with a code other than 0, here 3, is reported as
    // KIVO_ERROR_VERSION_TIMEOUT; the text for the player speaks of a cancelled installation.
    EXPECT_EQ(game.Installer().RunSetupFile(wide(packageWithSetup("3")), L"", error), KIVO_ERROR_VERSION_TIMEOUT);
    EXPECT_EQ(error, L"安装被取消，请重新尝试进行安装！");

    // This archive is sound but holds no setup.exe, so the failure comes at the start of the
    // program and has another code than the broken archive below.
    writeZip(sandbox.path("dl/1/nosetup.zip"), {{"readme.txt", "read me"}});
    EXPECT_EQ(game.Installer().RunSetupFile(wide(sandbox.path("dl/1/nosetup.zip")), L"", error),
              KIVO_ERROR_RUN_SETUP_FAILED);
    EXPECT_EQ(error, L"运行安装包失败，请重新下载安装包。");

    writeFile(sandbox.path("dl/2/broken.zip"), "not a zip");
    EXPECT_EQ(game.Installer().RunSetupFile(wide(sandbox.path("dl/2/broken.zip")), L"", error),
              KIVO_ERROR_UNZIP_FAILED);
    EXPECT_EQ(error, L"解压失败，安装包可能损坏，请重新下载。");
}

TEST_F(SetupProgram, TheThreadReportsTheOutcome) {
    game.Installer().SetPackagePath(wide(packageWithSetup("0")));
    game.Installer().SetInstallPath(wide(sandbox.path("Games/Vek")));
    game.NeedCheckUpdate = false;
    // Set by hand so that the false expected further down shows the worker has cleared it.
    game.isDownloading = true;
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::RunSetupFileThread));
    std::optional<GameCall> event = listener.nextEvent(20000);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(event->code, KIVO_ERROR_OK);
    EXPECT_FALSE(game.IsInstalling());
    EXPECT_FALSE(game.IsDownloading());
    EXPECT_EQ(savedInstallPath(), wide(sandbox.path("Games/Vek")));

    game.Installer().SetPackagePath(wide(sandbox.path("dl/missing.zip")));
    // The same game object must accept a second worker after the first has reported its end, with
    // no JoinWorkers in between.
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::RunSetupFileThread));
    event = listener.nextEvent(20000);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->code, KIVO_ERROR_UNZIP_FAILED);
    // RunSetupFile hands its caller a text for this failure, but the event carries just the code.
    EXPECT_EQ(event->info, "");
    EXPECT_FALSE(game.IsInstalling());
}

}  // namespace
