/*
 * Checks what removing an installed game does on disk, in the game's saved state and in the event
 * it reports. The fixture builds a three-file game in a sandbox and makes the game object, the
 * database entry and the folder agree. A test then disturbs one of these, or the uninstaller, and
 * calls uninstall(), which starts the work and blocks until its event arrives, so the checks after
 * it see the finished result. Afterwards the game is either forgotten, with saved path and root
 * empty, or left as it was.
 */
#include <functional>
#include <string>
#include <vector>

#include "installfixture.h"
#include "libcommon/md5checksum.h"
#include "libcommon/procutil.h"
#include "gamestateprobe.h"

namespace {

using namespace installtest;
using kivotest::GameCall;
using kivotest::readFile;
using kivotest::writeFile;

class Uninstall : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        root = sandbox.path("Games/Vek");
        // Found by name while they run: names no other test uses.
        client = kivotest::uniqueProgramName("Vek.exe");
        launcher = kivotest::uniqueProgramName("launcher.exe");
        game.ClientExeName.set(wide(client));
        game.LauncherExeName.set(wide("bin\\" + launcher));
        placeGame(root);
        game.installRoot.set(wide(root));
        CIniFile(GameDatabasePath()).WriteString(L"82", L"InstallPath", wide(root));
    }

    // Takes the folder as a parameter so that a complete game can also be put where deleting must
    // be refused. Calling it again restores a tree that an earlier round deleted.
    void placeGame(const std::string& folder) {
        writeFile(folder + "/" + client, "client");
        writeFile(folder + "/bin/" + launcher, "launcher");
        writeFile(folder + "/data/level.pak", "level");
    }

    // An uninstaller in the game's folder that records its start.
    std::string placeUninstaller(const std::string& exitCode, const std::string& sleepMs = "0") {
        return kivotest::installFakeChild(root, "unins000.exe",
                                          {{"RECORD", record}, {"EXIT", exitCode}, {"SLEEP_MS", sleepMs}});
    }

    // The work reports through the listener, so the result is the next event, awaited for up to 20
    // seconds. ASSERT macros need a void function, hence the explicit check: on a timeout the test
    // is marked failed and a default GameCall goes back instead of an empty optional being read.
    GameCall uninstall() {
        EXPECT_TRUE(game.Uninstall());
        std::optional<GameCall> event = listener.nextEvent(20000);
        EXPECT_TRUE(event.has_value());
        if (!event)
            return GameCall();
        EXPECT_EQ(event->type, EVENT_TYPE_UNINSTALL_BUTTON_CLICKED);
        EXPECT_EQ(event->info, "");
        return *event;
    }

    void expectForgotten() {
        EXPECT_EQ(savedInstallPath(), L"");
        EXPECT_EQ(game.GetInstallRoot(), L"");
    }
    void expectUntouched() {
        EXPECT_EQ(readFile(root + "/data/level.pak"), "level");
        EXPECT_EQ(savedInstallPath(), wide(root));
        EXPECT_EQ(game.GetInstallRoot(), wide(root));
    }

    std::string root, client, launcher;
    std::string record = sandbox.path("uninstaller-record.txt");
};

TEST_F(Uninstall, TheUninstallerRunsSilentlyAndItsExitCodeCounts) {
    struct Case {
        const char* exit;
        bool quoted;
        int code;
    };
    const Case cases[] = {
        {"0", false, KIVO_ERROR_OK}, {"0", true, KIVO_ERROR_OK}, {"1", false, KIVO_ERROR_UNINSTALL_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("exit ") + c.exit + (c.quoted ? ", quoted" : ""));
        // The previous round deleted the folder and emptied the root, so both are set up again
        // before the uninstaller is placed in the folder.
        placeGame(root);
        game.installRoot.set(wide(root));
        // A record left by the previous round would make an uninstaller that did not start look as
        // if it had run.
        fs::remove(record);
        const std::string program = placeUninstaller(c.exit);
        // The path is tried bare and in double quotes. The argv check below expects the bare
        // program in both rounds, so the quotes must not reach the started process.
        game.uninstallerPath.set(wide(c.quoted ? "\"" + program + "\"" : program));

        EXPECT_EQ(uninstall().code, c.code);
        kivotest::FakeRecord run = kivotest::readFakeRecord(record);
        ASSERT_TRUE(run.loaded);
        EXPECT_EQ(run.get("cmdline"), " /silent");
        EXPECT_EQ(run.argv, (std::vector<std::string>{program, "/silent"}));
        EXPECT_EQ(run.get("show"), "hidden");
        // A failing uninstaller's leftovers go all the same.
        EXPECT_FALSE(exists(root));
        expectForgotten();
        EXPECT_FALSE(game.IsUninstalling());
    }
}

TEST_F(Uninstall, WithoutAnUninstallerTheGamesFolderGoesAtOnce) {
    // A pair of quotes with nothing between them counts as no uninstaller. The folder is then
    // deleted directly and the result is OK, unlike a path that names an absent file.
    game.uninstallerPath.set(L"\"\"");
    EXPECT_EQ(uninstall().code, KIVO_ERROR_OK);
    EXPECT_FALSE(exists(root));
    EXPECT_TRUE(exists(sandbox.path("Games")));
    expectForgotten();
}

TEST_F(Uninstall, AMissingUninstallerTouchesNothing) {
    // A full path and a bare name, neither of which leads to a file. A named but absent
    // uninstaller is an error and must not fall back to deleting the folder.
    for (const std::string& path : {root + "/unins000.exe", std::string("unins000.exe")}) {
        game.uninstallerPath.set(wide(path));
        EXPECT_EQ(uninstall().code, KIVO_ERROR_UNINSTALLER_NOT_FOUND) << path;
        expectUntouched();
    }
}

// The detection leaves the last folder it looked at as the root, whether
// or not the game was there: only the game's own folder may be deleted.
TEST_F(Uninstall, NothingIsDeletedWhereTheGameIsNot) {
    const std::string home = sandbox.path("home");
    struct Case {
        const char* what;
        std::string root;
        // A file that has to survive the refused uninstall.
        std::string sentinel;
        std::function<void()> prepare;
    };
    const std::string other = sandbox.path("Games/Other");
    const std::string linked = sandbox.path("Games/Linked");
    const Case cases[] = {
        {"a folder without the game", other, other + "/save.dat", [&] { writeFile(other + "/save.dat", "s"); }},
        {"the game's client alone", other, other + "/save.dat",
         [&] {
             writeFile(other + "/save.dat", "s");
             writeFile(other + "/" + client, "client");
         }},
        {"the home folder", home, home + "/notes.txt",
         [&] {
             // The whole game is here, so the refusal cannot come from absent game files: it has
             // to come from which folder this is.
             placeGame(home);
             writeFile(home + "/notes.txt", "n");
         }},
        {"the program folder", prog, prog + "7z/7z", [&] { placeGame(prog); }},
        {"a link to the game", linked, root + "/data/level.pak", [&] { fs::create_symlink(root, linked); }},
        {"no folder at all", "", root + "/data/level.pak", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Prepared one case at a time, because the first two share a folder: the first needs it
        // without the client that the second adds.
        c.prepare();
        game.installRoot.set(wide(c.root));
        game.uninstallerPath.set(L"");
        EXPECT_EQ(uninstall().code, KIVO_ERROR_UNINSTALLER_NOT_FOUND);
        EXPECT_TRUE(exists(c.sentinel));
        EXPECT_TRUE(c.root.empty() || exists(c.root));
        EXPECT_EQ(savedInstallPath(), wide(root)) << "nothing to forget";
    }
    EXPECT_TRUE(fs::is_symlink(linked));
}

TEST_F(Uninstall, AfterTheUninstallerOnlyTheGamesFolderGoes) {
    // The uninstaller ran, but the root it left is not the game's folder.
    const std::string other = sandbox.path("Games/Other");
    writeFile(other + "/save.dat", "s");
    game.installRoot.set(wide(other));
    // The program lies in the real game folder while installRoot names the other one. Exit code 0
    // gives OK and the game is forgotten, yet the folder named by the root stays.
    game.uninstallerPath.set(wide(placeUninstaller("0")));
    EXPECT_EQ(uninstall().code, KIVO_ERROR_OK);
    EXPECT_EQ(readFile(other + "/save.dat"), "s");
    expectForgotten();
}

TEST_F(Uninstall, ARunningClientOrLauncherComesFirst) {
    game.uninstallerPath.set(wide(placeUninstaller("0")));
    struct Case {
        std::string program;
        int code;
    };
    const Case cases[] = {{client, KIVO_ERROR_CLIENT_RUNNING}, {launcher, KIVO_ERROR_LAUNCHER_RUNNING}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Started from a folder outside the game, so it is recognised by its program name and not
        // by its path. It has to stay alive until the kill below.
        const std::string running =
            kivotest::installFakeChild(sandbox.path("running"), c.program, {{"SLEEP_MS", "-1"}});
        kos::SpawnResult r = kos::spawn(running, "");
        ASSERT_TRUE(r.ok());
        // A spawned program may not be visible by name at once, and an uninstall begun too early
        // would find nothing running.
        ASSERT_TRUE(kivotest::waitUntil([&] { return IsProcessRunning(wide(c.program).c_str()); }));
        EXPECT_EQ(uninstall().code, c.code);
        // Ended and waited for before the next round, where a client still alive could be reported
        // in place of the launcher.
        r.process.kill();
        r.process.wait();
        expectUntouched();
        EXPECT_FALSE(exists(record)) << "the uninstaller did not run";
        EXPECT_FALSE(game.IsUninstalling());
    }
}

TEST_F(Uninstall, OnlyOneUninstallOfAGameRunsAtATime) {
    game.uninstallerPath.set(wide(placeUninstaller("0", "1000")));
    ASSERT_TRUE(game.Uninstall());
    // The record shows that the uninstaller has started. Its one-second sleep then keeps the first
    // uninstall busy while the second is tried.
    ASSERT_TRUE(kivotest::waitUntil([&] { return exists(record); }));
    EXPECT_TRUE(game.IsUninstalling());
    // The refusal overtakes the first uninstall's result, so uninstall() receives it first and the
    // next event belongs to the earlier call.
    EXPECT_EQ(uninstall().code, KIVO_ERROR_UNINSTALLING);
    std::optional<GameCall> first = listener.nextEvent(20000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->code, KIVO_ERROR_OK);
    EXPECT_FALSE(game.IsUninstalling());
    EXPECT_FALSE(exists(root));

    // Marked as running by someone else: refused, and the mark stays theirs.
    game.isUninstalling = true;
    EXPECT_EQ(uninstall().code, KIVO_ERROR_UNINSTALLING);
    EXPECT_TRUE(game.IsUninstalling());
}

// ---- the installed server list's digest

TEST_F(Uninstall, TheInstalledListStillHasItsDigest) {
    game.ServerList.set(L"config\\serverlist.ini");
    const std::string list = root + "/config/serverlist.ini";
    writeFile(list, "node 1 2 A a b g h\n");
    const std::string md5 = CMD5Checksum::ComputeHex(readFile(list));
    EXPECT_TRUE(game.IsMd5Same(md5));
    // One letter differs and the length is the same, so the content has to be compared and not the
    // size.
    writeFile(list, "node 1 2 B a b g h\n");
    EXPECT_FALSE(game.IsMd5Same(md5));

    fs::remove(list);
    EXPECT_FALSE(game.IsMd5Same(md5));
    EXPECT_TRUE(game.IsMd5Same("")) << "an unreadable list matches only an empty digest";

    // The list downloaded into the cache is the one in use.
    GameStateProbe::serverListDownloaded(game) = true;
    // The installed file is still deleted here, yet both digests match: with the mark set, the
    // answer no longer depends on that file.
    EXPECT_TRUE(game.IsMd5Same(md5));
    EXPECT_TRUE(game.IsMd5Same(""));
}

}  // namespace
