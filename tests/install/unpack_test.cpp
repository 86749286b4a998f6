/*
 * Checks the install worker, which unpacks a package into a folder beside the destination, merges
 * the files in, saves the install path and then has the game detected again. install() sets the
 * package, starts the worker and gathers events up to the download event that closes a run. A
 * success gives three events, a failed unpack two, and a refused destination just the closing one.
 * SamplePackage installs a package fetched from a local platform, while the plain Unpack tests
 * write their own archives or put a script or a recording program in 7-Zip's place.
 */
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "installfixture.h"
#include "oslayer/http.h"
#include "oslayer/paths.h"
#include "sampleplatform.h"
#include "gamestateprobe.h"

namespace {

using namespace installtest;
using kivotest::GameCall;
using kivotest::readFile;
using kivotest::writeFile;

std::vector<int> typesOf(const std::vector<GameCall>& events) {
    std::vector<int> types;
    for (const GameCall& e : events)
        types.push_back(e.type);
    return types;
}

class Unpack : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        dest = sandbox.path("Games/Vek");
        // The destination is set once for the test, while the package is set at each install(), so
        // one test can install several times into the same place.
        game.Installer().SetInstallPath(wide(dest));
    }

    // Runs the install thread on the package and returns its events up to
    // the final one.
    std::vector<GameCall> install(const std::string& package) {
        game.Installer().SetPackagePath(wide(package));
        // Puts the game in the state a finished download leaves it in. The worker has to clear
        // this mark, which the sample package's test checks through IsDownloading().
        game.isDownloading = true;
        EXPECT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::UnZipFileThread));
        return eventsUntil(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    }

    std::string dest;
};

// A 7z archive of a folder, made with the system's 7-Zip.
void write7z(const std::string& archive, const std::string& folder) {
    // Packs "." with the folder as working directory, so the entries are named game.bin and
    // bin/run.sh, without the folder's own name in front.
    kos::SpawnResult r = kos::spawnWithoutInput(kos::resolveProgram("7zz"),
                                                "a -t7z -bd -bso0 -bsp0 " + kos::quoteArgument(archive) + " .", folder);
    ASSERT_TRUE(r.ok());
    // Thirty seconds of the machine's time: the fixture's scale speeds the
    // game's waits up, and a process's wait follows it.
    ASSERT_TRUE(r.process.wait(std::llround(30000 / kos::timeScale()))) << "7-Zip did not finish the archive";
    ASSERT_EQ(r.process.exitCode(), 0);
}

// Holds a plain file, an explicit folder entry and a script with mode 0755, which lets a test see
// that the execute bit survives the unpack.
const std::vector<ZipEntry> kGameFiles = {
    {"game.bin", "payload"},
    {"bin/", ""},
    {"bin/run.sh", "#!/bin/sh\n", 0755},
};

// The main game's package from the sample platform.
class SamplePackage : public Unpack {
protected:
    void SetUp() override {
        Unpack::SetUp();
        // The platform has to run before its certificate file and address are asked for below. A
        // failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        // The installed launcher, started by the version check, has no relay
        // to report to here: it ends at once.
        sandbox.setEnv("KIVO_FAKE_VERSION_REPORT", "0");
        fs::create_directories(sandbox.path("Downloads/82"));
        kos::HttpRequest request;
        request.url = platform.url("/download/Zivoruv_full.zip");
        kos::HttpResult fetched = kos::httpFetchToFile(request, package);
        ASSERT_TRUE(fetched.ok) << fetched.message;

        // The main game as the catalogue has it; not beside the lobby.
        game.IsOnline = true;
        game.SupportServerSelect = true;
        game.InstallDir.set(L"Vek");
        // These names have to match the files inside the package, so they cannot be unique to the
        // test here. The uninstall test renames the programs after installing.
        game.ClientExeName.set(L"Vek.exe");
        game.LauncherExeName.set(L"launcher.exe");
        game.ServerList.set(L"config\\serverlist.ini");
    }

    kivotest::SamplePlatform platform;
    const std::string package = sandbox.path("Downloads/82/Zivoruv_full.zip");
};

TEST_F(SamplePackage, InstallsAndTheGameIsFoundThere) {
    // The path as the download stores it may carry '\' and "..".
    std::vector<GameCall> events = install(sandbox.path("Downloads\\Other\\..\\82\\Zivoruv_full.zip"));
    for (const GameCall& e : events) {
        EXPECT_EQ(e.code, KIVO_ERROR_OK) << e.type;
        EXPECT_EQ(e.info, "");
    }
    // The order matters as well as the set: the closing event may come only after the unpack has
    // been reported as finished.
    ASSERT_EQ(typesOf(events), (std::vector<int>{EVENT_TYPE_UNZIP_START, EVENT_TYPE_UNZIP_FINISHED,
                                                 EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED}));
    EXPECT_TRUE(isExecutable(dest + "/Vek.exe"));
    EXPECT_TRUE(isExecutable(dest + "/launcher.exe"));
    EXPECT_TRUE(exists(dest + "/LauncherCfg/NewUpdateCfg.xml"));
    // The package was named by way of "Other\..", so the deletion has to reach the resolved path,
    // Downloads/82.
    EXPECT_FALSE(exists(package)) << "the package goes once it is installed";
    EXPECT_EQ(listing(sandbox.path("Games")), std::vector<std::string>{"Vek"}) << "no unpack folder is left";
    EXPECT_EQ(savedInstallPath(), wide(dest));
    EXPECT_FALSE(game.IsInstalling());
    EXPECT_FALSE(game.IsDownloading());

    // Found again at the saved path, and its version checked: the package
    // holds 1.0.5, the update service offers 1.0.6.
    EXPECT_TRUE(game.IsInitFinished());
    EXPECT_EQ(game.GetStatus(), STATUS_VERSION_NEED_UPDATE);
    // Both sides are normalised or built as paths, so a different spelling of the same place does
    // not fail the test.
    EXPECT_EQ(fs::path(kos::wideToUtf8(game.clientPath.get())).lexically_normal(), fs::path(dest + "/Vek.exe"));
    EXPECT_EQ(GameStateProbe::localClientVersion(game).get(), "1.0.5");

    // Its server list reads, from the downloaded copy as from the installed one.
    EXPECT_TRUE(GameStateProbe::serverListDownloaded(game));
    // The mark selects which copy is read. The install leaves it true, and setting it to false
    // makes the same calls read the installed file, which must give the same four servers.
    for (bool downloaded : {true, false}) {
        GameStateProbe::serverListDownloaded(game) = downloaded;
        std::vector<ServerItem> servers;
        std::string md5;
        game.GetServerList(servers, md5);
        ASSERT_EQ(servers.size(), 4u) << downloaded;
        EXPECT_EQ(ServerText(servers[0].col4), L"127.0.0.1");
        // The digest handed out with the list has to be accepted by IsMd5Same() for the same copy,
        // so the two methods must agree on their source.
        EXPECT_TRUE(game.IsMd5Same(md5));
    }
}

TEST_F(SamplePackage, AnInstalledGameUninstallsAndIsGone) {
    std::vector<GameCall> events = install(package);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().code, KIVO_ERROR_OK);
    ASSERT_EQ(game.GetStatus(), STATUS_VERSION_NEED_UPDATE);
    // A neighbour in the same parent folder, to show that the removal stops at the game's own
    // folder.
    writeFile(sandbox.path("Games/Other/save.dat"), "kept");
    // The launcher the version check started ends first.
    ASSERT_TRUE(kivotest::waitUntil([&] {
        // Looks for a program whose path begins with the destination. The added slash keeps a
        // folder such as Games/Vek2 from matching Games/Vek.
        for (const kos::ProcessInfo& p : kos::listProcesses())
            if (p.exePath.rfind(dest + "/", 0) == 0)
                return false;
        return true;
    }));
    // Other tests run programs of these names: the running client and
    // launcher are looked for under names of this test's own.
    for (const char* name : {"Vek.exe", "launcher.exe"})
        fs::rename(dest + "/" + name, dest + "/" + kivotest::uniqueProgramName(name));
    // The settings must follow the renamed files, or the folder would no longer be recognised as
    // the game's and its removal would be refused. This relies on uniqueProgramName() giving the
    // same result for the same name within a test.
    game.ClientExeName.set(wide(kivotest::uniqueProgramName("Vek.exe")));
    game.LauncherExeName.set(wide(kivotest::uniqueProgramName("launcher.exe")));

    // The package brings no uninstaller: its folder is removed.
    ASSERT_TRUE(game.Uninstall());
    std::optional<GameCall> done = listener.nextEvent(20000);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->type, EVENT_TYPE_UNINSTALL_BUTTON_CLICKED);
    EXPECT_EQ(done->code, KIVO_ERROR_OK);
    EXPECT_FALSE(exists(dest));
    EXPECT_EQ(listing(sandbox.path("Games")), std::vector<std::string>{"Other"});
    EXPECT_EQ(savedInstallPath(), L"");
    // The status was STATUS_VERSION_NEED_UPDATE before, so this shows that the game was looked for
    // again after the removal.
    EXPECT_EQ(game.GetStatus(), STATUS_NO_INSTALL);
    EXPECT_TRUE(game.IsInitFinished());
}

TEST_F(SamplePackage, AVersionCheckThatNeverAnswersEndsTheInstallWithItsTimeOut) {
    // Shrinks the game's waits to a hundredth, so the version check's time-out comes quickly. It
    // has to be set before the install starts.
    kos::setTimeScale(0.01);
    // Requests under /update/ now fail. The package itself was already fetched in SetUp, so the
    // unpack is not affected.
    platform.setFaults("* /update/* status=404");
    std::vector<GameCall> events = install(package);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(events.back().code, KIVO_ERROR_VERSION_TIMEOUT);
    EXPECT_TRUE(exists(dest + "/Vek.exe")) << "installed all the same";
    EXPECT_EQ(savedInstallPath(), wide(dest));
    // The files are there and the path is saved, but without an answer to the version check the
    // status does not become an installed one.
    EXPECT_EQ(game.GetStatus(), STATUS_NO_INSTALL);
    EXPECT_EQ(game.GetLocalVersion(), L"");
    EXPECT_TRUE(game.IsInitFinished());
    EXPECT_FALSE(game.HasVersionInfo());
}

struct PackageCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    // Selects which set of results is expected. The info text below is compared for failures,
    // while a success must report an empty one.
    bool installs;
    const char* info;  // of a failure
};

TEST_F(Unpack, PackagesByKind) {
    const PackageCase cases[] = {
        {"setup.ZIP", [](const std::string& p) { writeZip(p, kGameFiles); }, true, ""},
        {"setup.7z",
         [](const std::string& p) {
             // The source folder lies beside the archive under Downloads, so it does not show up
             // when Games is listed.
             const std::string folder = p + ".src";
             writeFile(folder + "/game.bin", "payload");
             writeFile(folder + "/bin/run.sh", "#!/bin/sh\n");
             ::chmod((folder + "/bin/run.sh").c_str(), 0755);
             write7z(p, folder);
         },
         true, ""},
        {"setup.exe", [](const std::string& p) { writeFile(p, "MZ not an archive"); }, false,
         "not an archive:setup.exe"},
        // Event texts are UTF-8, whatever the names hold.
        {"安装包.exe", [](const std::string& p) { writeFile(p, "MZ not an archive"); }, false,
         "not an archive:安装包.exe"},
        {"garbage.zip", [](const std::string& p) { writeFile(p, std::string(4096, '\x5A')); }, false, "exitcode=2"},
        // The first file is sound, the second fails its CRC: nothing may
        // reach the destination.
        {"damaged.zip",
         [](const std::string& p) {
             writeZip(p, {{"first.txt", "the first file is sound"}, {"second.txt", "the second file is damaged"}});
             damage(p, "the second file is damaged");
         },
         false, "exitcode=2"},
    };
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case installed, so the destination holds nothing but old.txt
        // when the next one starts.
        fs::remove_all(sandbox.path("Games"));
        // Serves both outcomes: a success must merge around this file, and a failure must leave it
        // as the sole entry.
        writeFile(dest + "/old.txt", "kept");
        // A case that installs saves the path, which would otherwise still be there when a failing
        // case checks that none was saved.
        CIniFile(GameDatabasePath()).WriteString(L"82", L"InstallPath", L"");
        const std::string package = sandbox.path(std::string("Downloads/82/") + c.name);
        c.make(package);

        std::vector<GameCall> events = install(package);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().type, EVENT_TYPE_UNZIP_START);
        EXPECT_EQ(events.back().type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
        EXPECT_EQ(events.back().code, c.installs ? KIVO_ERROR_OK : KIVO_ERROR_UNZIP_FAILED);
        EXPECT_EQ(events.back().info, c.installs ? "" : c.info);
        EXPECT_FALSE(exists(package)) << "installed, or broken for ever";
        // The unpack folder would be listed here too, so this shows that it is removed after
        // failures as well as successes.
        EXPECT_EQ(listing(sandbox.path("Games")), std::vector<std::string>{"Vek"});
        if (c.installs) {
            EXPECT_EQ(events.size(), 3u);
            EXPECT_EQ(readFile(dest + "/game.bin"), "payload");
            EXPECT_TRUE(isExecutable(dest + "/bin/run.sh"));
            EXPECT_EQ(readFile(dest + "/old.txt"), "kept");
        } else {
            // The start and the closing event: a failed unpack does not report that it finished.
            EXPECT_EQ(events.size(), 2u);
            EXPECT_EQ(listing(dest), std::vector<std::string>{"old.txt"});
            EXPECT_EQ(savedInstallPath(), L"");
        }
    }
}

// Under umask 000, from a package whose entries are open to all: nothing
// of the installed game is writable by anyone but its user, and neither is
// the file that says where the game is run from.
TEST_F(Unpack, UnderNoUmaskTheGameIsWritableByItsUserAlone) {
    const std::string package = sandbox.path("Downloads/82/setup.zip");
    writeZip(package, {{"game.bin", "payload", 0666}, {"bin/", "", 0777}, {"bin/run.sh", "#!/bin/sh\n", 0777}});
    // The folder and the database are removed so that both are created anew during the install.
    // Existing ones would keep the modes they were made with under the earlier umask.
    fs::remove_all(sandbox.path("Games"));
    fs::remove(kos::nativePath(GameDatabasePath()));
    // The umask belongs to the whole process, so it also applies to the worker thread and to the
    // 7-Zip it starts. It is put back right after the install, before an ASSERT can leave the
    // test.
    const mode_t oldMask = ::umask(0);
    std::vector<GameCall> events = install(package);
    ::umask(oldMask);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, KIVO_ERROR_OK) << events.back().info;
    EXPECT_TRUE(isExecutable(dest + "/bin/run.sh"));
    std::vector<std::string> made = {sandbox.path("Games"), dest, kos::nativePath(GameDatabasePath())};
    for (const auto& e : fs::recursive_directory_iterator(dest))
        made.push_back(e.path().string());
    for (const std::string& path : made) {
        // lstat() reports on the entry itself, so a link would not be judged by the mode of its
        // target.
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // 022 are the write bits of group and others. Mode 0755 gives 0 and passes, while 0777 or
        // 0666 as stored in the package would give 022.
        EXPECT_EQ(st.st_mode & 022, 0u) << path << " is " << std::oct << (st.st_mode & 07777);
    }
}

TEST_F(Unpack, APackageThatFailedForAnotherReasonIsKept) {
    const std::string package = sandbox.path("Downloads/82/setup.zip");
    writeZip(package, kGameFiles);

    // The destination's parent is a file: no folder can be made there, and
    // the player is told so before anything is unpacked.
    writeFile(sandbox.path("Games"), "a file");
    std::vector<GameCall> events = install(package);
    // Just the closing event: the folder is tried before the unpack is announced, so no start
    // event precedes it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.back().code, KIVO_ERROR_FOLDER_REFUSED);
    // The text names the parent, which is the entry in the way, and not the destination below it.
    // It is searched for because the message may hold more around it.
    EXPECT_NE(events.back().info.find("“" + sandbox.path("Games") + "”不是可用的文件夹"), std::string::npos)
        << events.back().info;
    EXPECT_TRUE(exists(package));

    // 7-Zip is missing: the shell cannot start it either.
    fs::remove(sandbox.path("Games"));
    fs::remove(prog + "7z/7z");
    events = install(package);
    // The folder can be made this time, so the unpack is announced before starting 7-Zip fails.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back().code, KIVO_ERROR_UNZIP_FAILED);
    // prog ends in a slash, which is cut off before the Windows-style rest is added: "/a/b/"
    // becomes "/a/b\7z\7z.exe".
    const std::string program = "7zPath:" + prog.substr(0, prog.size() - 1) + "\\7z\\7z.exe";
    EXPECT_EQ(events.back().info, "[1]7z failed,GetLastErr=2 " + program + " [2]7z failed,GetLastErr=2 " + program);
    // Nothing was learned about the archive, so it is kept for another try. A package that 7-Zip
    // itself rejects is deleted instead, as PackagesByKind shows.
    EXPECT_TRUE(exists(package));
    EXPECT_FALSE(exists(dest));
}

TEST_F(Unpack, SevenZipGetsItsSwitchesTheUnpackFolderAndTheNormalisedPackage) {
    // Makes room for a program of the same name that records how it was started and unpacks
    // nothing.
    fs::remove(prog + "7z/7z");
    const std::string record = sandbox.path("7z-record.txt");
    kivotest::installFakeChild(prog + "7z", "7z", {{"RECORD", record}});
    writeFile(sandbox.path("dl/82/a.zip"), "not read by the stand-in");

    // The folder dl/x does not exist, so the path has to be resolved as text, giving dl/82/a.zip.
    // Left to the file system, the step through x would fail.
    std::vector<GameCall> events = install(sandbox.path("dl\\x\\..\\82\\a.zip"));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back().code, KIVO_ERROR_OK);
    kivotest::FakeRecord run = kivotest::readFakeRecord(record);
    ASSERT_TRUE(run.loaded);
    // The unpack folder shares the destination's parent and is named after it: Games/Vek gives
    // Games/.Vek.unpacking.
    const std::string staging = sandbox.path("Games/.Vek.unpacking");
    const std::string package = sandbox.path("dl/82/a.zip");
    // The quotes belong to the command line and are gone in argv, where the switch and its folder
    // form one argument. They keep a path with blanks in one piece.
    EXPECT_EQ(run.get("cmdline"), " -y -o\"" + staging + "\" x \"" + package + "\"");
    EXPECT_EQ(run.argv, (std::vector<std::string>{prog + "7z/7z", "-y", "-o" + staging, "x", package}));
    EXPECT_EQ(run.get("show"), "hidden");
    // Exit code 0 counts as success even though no file was unpacked, and the destination is still
    // created.
    EXPECT_TRUE(fs::is_directory(dest));
}

TEST_F(Unpack, ProgressShowsTheGrowingFilesAndSevenZipHasNoInput) {
    // The script takes its output folder from the -o argument, notes where its standard input
    // leads and writes 5000 bytes. The sleep leaves those bytes in place long enough for a
    // progress report to count them.
    useSevenZipScript(
        "for a; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
        "readlink /proc/self/fd/0 > \"$out/input.txt\"\n"
        "head -c 5000 /dev/zero > \"$out/part.bin\"\n"
        "sleep 1\n");
    writeFile(sandbox.path("dl/a.zip"), "x");
    game.Installer().SetPackagePath(wide(sandbox.path("dl/a.zip")));
    // Started without install(), because that returns the events and this test also needs the
    // progress calls between them.
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::UnZipFileThread));
    uint64_t most = 0;
    int progress = 0;
    for (;;) {
        std::optional<GameCall> call = listener.next(20000);
        ASSERT_TRUE(call.has_value());
        if (call->isEvent() && call->type == EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED) {
            EXPECT_EQ(call->code, KIVO_ERROR_OK);
            break;
        }
        if (!call->isEvent()) {
            ++progress;
            // The total does not come from the size of the package, which is a single byte here.
            EXPECT_EQ(call->total, 2391916197ull);
            most = std::max(most, call->done);
        }
    }
    EXPECT_GT(progress, 0);
    // A lower bound, because input.txt is counted too: its 10 bytes and the 5000 of part.bin make
    // 5010.
    EXPECT_GE(most, 5000u);
    // With /dev/null as input, a question from 7-Zip meets the end of the input at once instead of
    // waiting for an answer nobody can give.
    EXPECT_EQ(readFile(dest + "/input.txt"), "/dev/null\n");
    EXPECT_EQ(fs::file_size(dest + "/part.bin"), 5000u);
}

TEST_F(Unpack, OnlyOneUnpackOfAGameRunsAtATime) {
    useSevenZipScript("sleep 1\n");
    writeFile(sandbox.path("dl/a.zip"), "x");
    game.Installer().SetPackagePath(wide(sandbox.path("dl/a.zip")));
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::UnZipFileThread));
    // Starting the second worker succeeds. It is the worker itself that finds an unpack under way,
    // during the script's one-second sleep, and ends without a word.
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::UnZipFileThread));
    std::vector<GameCall> events = eventsUntil(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(typesOf(events), (std::vector<int>{EVENT_TYPE_UNZIP_START, EVENT_TYPE_UNZIP_FINISHED,
                                                 EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED}));
    // The second worker may outlive the first one's closing event, so both must have ended before
    // silence proves anything.
    game.JoinWorkers();
    for (const GameCall& call : listener.drain())
        EXPECT_FALSE(call.isEvent()) << "a second unpack reported event " << call.type;

    // An unpack that is marked as running already: no event at all.
    game.isInstalling = true;
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::UnZipFileThread));
    game.JoinWorkers();
    // Stricter than the check above: not even a progress call may come from a refused unpack.
    EXPECT_EQ(listener.drain().size(), 0u);
    // The worker did not set this mark, so it must not clear it either.
    EXPECT_TRUE(game.IsInstalling());
}

TEST_F(Unpack, AStopEndsTheUnpackAtOnceAndKeepsThePackage) {
    // exec replaces the shell with sleep, so the process that was started is the one to be stopped
    // and no child of a shell is left running.
    useSevenZipScript("exec sleep 60\n");
    const std::string package = sandbox.path("dl/a.zip");
    writeZip(package, kGameFiles);
    game.Installer().SetPackagePath(wide(package));
    ASSERT_TRUE(game.StartWorker(game.Installer(), &CGameInstaller::UnZipFileThread));
    // Waiting for the start event makes the stop arrive during the unpack and not before it.
    std::optional<GameCall> start = listener.nextEvent();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->type, EVENT_TYPE_UNZIP_START);

    game.RequestStop();
    // Ten seconds is well short of the script's sixty, so an event in this time means that the
    // unpack was cut off.
    std::optional<GameCall> end = listener.nextEvent(10000);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(end->code, KIVO_ERROR_UNZIP_CANCELLED);
    // The worker can still be finishing after it has sent its last event.
    EXPECT_TRUE(kivotest::waitUntil([&] { return game.RunningWorkers() == 0; }));
    EXPECT_TRUE(exists(package));
    EXPECT_EQ(listing(sandbox.path("Games")), std::vector<std::string>{});
}

TEST_F(Unpack, FilesMergeIntoAnExistingFolderAndNeverThroughItsLinks) {
    writeFile(dest + "/old.txt", "kept");
    writeFile(dest + "/game.bin", "old");
    fs::create_directories(sandbox.path("elsewhere"));
    fs::create_symlink(sandbox.path("elsewhere"), dest + "/config");
    // The link's target does not exist. Writing through the link would create outside.txt, which
    // the listing at the end would show.
    fs::create_symlink(sandbox.path("elsewhere/outside.txt"), dest + "/notes.txt");
    const std::string package = sandbox.path("dl/a.zip");
    writeZip(package, {{"game.bin", "new"}, {"config/serverlist.ini", "node"}, {"notes.txt", "notes"}});

    std::vector<GameCall> events = install(package);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back().code, KIVO_ERROR_OK);
    EXPECT_EQ(readFile(dest + "/old.txt"), "kept");
    EXPECT_EQ(readFile(dest + "/game.bin"), "new");
    // The link has been replaced by a real folder, so the server list lies inside the game and not
    // in the folder the link named.
    EXPECT_FALSE(fs::is_symlink(dest + "/config"));
    EXPECT_EQ(readFile(dest + "/config/serverlist.ini"), "node");
    EXPECT_FALSE(fs::is_symlink(dest + "/notes.txt"));
    EXPECT_EQ(readFile(dest + "/notes.txt"), "notes");
    EXPECT_EQ(listing(sandbox.path("elsewhere")), std::vector<std::string>{});
}

TEST_F(Unpack, AnInstallIntoALinkedFolderLandsInItsTarget) {
    fs::create_directories(sandbox.path("disk2/Vek"));
    fs::create_directories(sandbox.path("Games"));
    // Here the destination itself is the link. Unlike links inside the game's folder it is kept
    // and followed.
    fs::create_symlink(sandbox.path("disk2/Vek"), dest);
    const std::string package = sandbox.path("dl/a.zip");
    writeZip(package, kGameFiles);
    std::vector<GameCall> events = install(package);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back().code, KIVO_ERROR_OK);
    EXPECT_TRUE(fs::is_symlink(dest));
    EXPECT_EQ(readFile(sandbox.path("disk2/Vek/game.bin")), "payload");
    // No unpack folder may be left beside the link's target either.
    EXPECT_EQ(listing(sandbox.path("disk2")), std::vector<std::string>{"Vek"});
}

}  // namespace
