// Install detection, the game's records in "Vavovuz.od", the launcher's
// update file and file version, the version file's verdict, and the
// launcher's start, each on a game object of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "fakechild.h"
#include "gamefixtures.h"
#include "httpfixture.h"
#include "libcommon/gameobject.h"
#include "libcommon/gameupdater.h"
#include "libcommon/xmlload.h"
#include "oslayer/clock.h"
#include "oslayer/ini.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/version.h"
#include "sandbox.h"
#include "testlistener.h"
#include "gamestateprobe.h"

namespace fs = std::filesystem;

namespace {

// Case-sensitive substring test. An empty part is found in any text, so a check through this
// helper needs a non-empty part to mean anything.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test a CGameObject whose catalogue fields are filled in by hand, inside a sandbox
// with no game folder yet. A test first lays out files or database records, then calls the game's
// methods directly on its own thread, so results can be checked as soon as a call returns.
class GameFiles : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        sandbox.useProgramDir();
        root = sandbox.root();
        // The ID is also the section name in the database and the "[82]" prefix of the log lines
        // checked below. A test that changes it must change both expectations too.
        game.ID = 82;
        game.InstallDir.set(L"Foo");
        game.ClientExeName.set(L"Foo.exe");
        game.LauncherExeName.set(L"launcher.exe");
        game.UninstallExeName.set(L"uninst.exe");
    }

    // A folder below the sandbox with the named files in it.
    std::string folderWith(const std::string& rel, const std::vector<std::string>& files) {
        // Creates missing parents and accepts a folder that already exists. With an empty file
        // list the result is an empty folder, which several tests rely on.
        fs::create_directories(sandbox.path(rel));
        for (const std::string& f : files)
            kivotest::writeFile(sandbox.path(rel + "/" + f), "x");
        return sandbox.path(rel);
    }
    std::string database() const { return sandbox.path("data/Kivo.net/Vavovuz.od"); }
    // Creates the folder first because a write into a missing one fails, as
    // WritesFailWithoutTheDatabaseFolder shows. A failed ASSERT here leaves only this helper: the
    // test is marked as failed but goes on.
    void saveInDatabase(const std::string& section, const std::string& key, const std::string& value) {
        fs::create_directories(sandbox.path("data/Kivo.net"));
        // The view of the converted value points into a temporary that lives until the end of this
        // expression. Splitting it out into a named view would leave it dangling.
        ASSERT_TRUE(kos::iniWriteString(database(), kos::utf8ToWide(section), kos::utf8ToWide(key),
                                        std::wstring_view(kos::utf8ToWide(value))));
    }
    // Expected paths are built as UTF-8 and widened here, so names such as "Vek英雄" compare equal
    // to the game's wide strings.
    static std::wstring W(const std::string& s) { return kos::utf8ToWide(s); }

    std::string root;
    CGameObject game;
};

// ---- install detection

TEST_F(GameFiles, FoundBesideTheLobbyWithPathsInSlashForm) {
    folderWith("Foo", {"Foo.exe", "launcher.exe"});
    // These versions and the two flags below are set to values a fresh game would not have.
    // Without them the later checks for empty texts and false flags would pass even if detection
    // reset nothing.
    game.localVersion.set(L"1.0");
    game.serverVersion.set(L"1.1");
    game.isInitFinished = true;
    game.versionObtained = true;

    ASSERT_TRUE(game.IsInstalled());
    EXPECT_EQ(game.GetStatus(), STATUS_HAVE_INSTALLED);
    EXPECT_EQ(game.GetInstallRoot(), W(root + "/Foo"));
    EXPECT_EQ(game.clientPath.get(), W(root + "/Foo/Foo.exe"));
    EXPECT_EQ(game.launcherPath.get(), W(root + "/Foo/launcher.exe"));
    // The uninstaller is named, not looked for.
    EXPECT_EQ(game.uninstallerPath.get(), W(root + "/Foo/uninst.exe"));
    // Detection starts the game afresh: the page sees it busy until the
    // version check ends.
    EXPECT_EQ(game.GetLocalVersion(), L"");
    EXPECT_EQ(game.GetServerVersion(), L"");
    EXPECT_FALSE(game.IsInitFinished());
    EXPECT_FALSE(game.versionObtained);
    // Sibling folder 1 is the one named by InstallDir; the shared folder "Vek英雄" is logged as
    // number 2, see MainGamesFolderServesEveryGame.
    EXPECT_TRUE(contains(kivotest::logText(), "[82]在同级目录1发现游戏"));
}

// One layout of the sibling folder and whether it counts as an installed game. Despite the type's
// name, rows with found set to true belong here too.
struct NotFoundCase {
    const char* name;
    std::vector<std::string> files;  // in the sibling folder "Foo"
    const wchar_t* launcherName;
    bool found;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages instead of its raw bytes. It has to stay in the same namespace as the struct.
void PrintTo(const NotFoundCase& c, std::ostream* out) { *out << c.name; }

class SiblingFiles : public GameFiles, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(SiblingFiles, DecideWhetherTheGameIsThere) {
    const NotFoundCase& c = GetParam();
    folderWith("Foo", c.files);
    // Replaces the name set in SetUp. An empty name means the game needs no launcher, so the
    // client file alone decides.
    game.LauncherExeName.set(c.launcherName);
    EXPECT_EQ(game.IsInstalled(), c.found);
    EXPECT_EQ(game.GetStatus(), c.found ? STATUS_HAVE_INSTALLED : STATUS_NO_INSTALL);
    if (!c.found) {
        // The last folder tried, and no paths of a game that is not there.
        EXPECT_EQ(game.GetInstallRoot(), W(root + "/Vek英雄"));
        // The install root keeps the last folder tried, but the client and launcher paths must be
        // empty. Code that wants to know whether a game is there cannot go by the install root.
        EXPECT_EQ(game.clientPath.get(), L"");
        EXPECT_EQ(game.launcherPath.get(), L"");
    }
}

// Both named files must be present: "Foo.exe" alone fails while "launcher.exe" is expected, yet
// passes once the launcher's name is empty. The row names become part of the test names, so they
// must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiblingFiles,
    ::testing::Values(NotFoundCase{"ClientAndLauncher", {"Foo.exe", "launcher.exe"}, L"launcher.exe", true},
                      NotFoundCase{"LauncherMissing", {"Foo.exe"}, L"launcher.exe", false},
                      NotFoundCase{"ClientMissing", {"launcher.exe"}, L"launcher.exe", false},
                      NotFoundCase{"NoLauncherNeeded", {"Foo.exe"}, L"", true},
                      NotFoundCase{"EmptyFolder", {}, L"launcher.exe", false}),
    [](const ::testing::TestParamInfo<NotFoundCase>& row) { return std::string(row.param.name); });

// The catalogue's names may differ in case from the files on disk.
TEST_F(GameFiles, NamesFromTheCatalogueFindFilesThatDifferOnlyInCase) {
    // InstallDir is "Foo" and the client "Foo.exe", while the disk has "FOO/FOO.EXE". The paths
    // reported below carry the spelling on disk, which is what a case-sensitive file system needs
    // to open them.
    folderWith("FOO", {"FOO.EXE", "Launcher.Exe"});
    ASSERT_TRUE(game.IsInstalled());
    EXPECT_EQ(game.GetStatus(), STATUS_HAVE_INSTALLED);
    EXPECT_EQ(game.GetInstallRoot(), W(root + "/FOO"));
    EXPECT_EQ(game.clientPath.get(), W(root + "/FOO/FOO.EXE"));
    EXPECT_EQ(game.launcherPath.get(), W(root + "/FOO/Launcher.Exe"));

    // A saved path is data too.
    fs::remove_all(sandbox.path("FOO"));
    folderWith("games/Elsewhere", {"foo.exe", "LAUNCHER.EXE"});
    // The saved text says "elsewhere" where the folder is "Elsewhere". The sibling "FOO" is gone
    // by now, so only the saved path can lead to the game.
    saveInDatabase("82", "InstallPath", sandbox.path("games/elsewhere"));
    ASSERT_TRUE(game.IsInstalled());
    // Both sides are normalised first, so a doubled separator in the joined path does not count as
    // a difference.
    EXPECT_EQ(fs::path(kos::wideToUtf8(game.clientPath.get())).lexically_normal(),
              fs::path(sandbox.path("games/Elsewhere/foo.exe")).lexically_normal());
    EXPECT_TRUE(contains(kivotest::logText(), "[82]在Vavovuz.od发现游戏"));
}

// A path GBK cannot hold is saved whole (never with '?') and found again.
TEST_F(GameFiles, InstallPathsBeyondTheCodePageAreSavedAndFoundAgain) {
    fs::create_directories(sandbox.path("data/Kivo.net"));
    for (const std::string folder : {"home/françois/Games", "home/Zoë/게임", "home/kivo🎮"}) {
        SCOPED_TRACE(folder);
        folderWith(folder, {"Foo.exe", "launcher.exe"});
        // Unlike the tests that fill the database themselves, this goes through the game's own
        // writer, so writing and reading must agree on how such names are stored.
        ASSERT_TRUE(game.WriteGamePath(W(sandbox.path(folder))));
        ASSERT_TRUE(game.IsInstalled());
        EXPECT_EQ(game.GetInstallRoot(), W(sandbox.path(folder) + "\\"));
        // Removes the whole tree so that the next round can only find its own folder. The saved
        // path needs no clearing, as the next WriteGamePath replaces it.
        fs::remove_all(sandbox.path("home"));
    }
}

// With both names empty there is no file left to look for, so the existence of the folder decides:
// false before "Foo" is created, true after.
TEST_F(GameFiles, EmptyClientNameCountsTheFolderItself) {
    game.ClientExeName.set(L"");
    game.LauncherExeName.set(L"");
    EXPECT_FALSE(game.IsInstalled());
    folderWith("Foo", {});
    EXPECT_TRUE(game.IsInstalled());
}

// "Foo" does not exist here, so the search moves on to the shared folder. The ID is changed to
// show that this folder is not reserved for game 82.
TEST_F(GameFiles, MainGamesFolderServesEveryGame) {
    folderWith("Vek英雄", {"Foo.exe", "launcher.exe"});
    game.ID = 1002;
    ASSERT_TRUE(game.IsInstalled());
    EXPECT_EQ(game.GetInstallRoot(), W(root + "/Vek英雄"));
    EXPECT_TRUE(contains(kivotest::logText(), "[1002]在同级目录2发现游戏"));
}

TEST_F(GameFiles, SavedPathIsReadCollapsedWithASeparatorAppended) {
    folderWith("games/Foo2", {"Foo.exe", "launcher.exe"});
    // The folder "games/old" never exists, so ".." has to be resolved in the text:
    // "games/old/../Foo2" becomes "games/Foo2", and then the backslash is appended. Left to the
    // file system, the path would fail at "old".
    saveInDatabase("82", "InstallPath", root + "/games/old/../Foo2");
    ASSERT_TRUE(game.IsInstalled());
    EXPECT_EQ(game.GetInstallRoot(), W(root + "/games/Foo2\\"));
    // The install root ends in a backslash, which is an ordinary character in a file name outside
    // Windows. This shows that the client path made from it still opens.
    EXPECT_TRUE(fs::exists(kos::wideToUtf8(game.clientPath.get())));
    const std::string log = kivotest::logText();
    EXPECT_TRUE(contains(log, "[82]ReadGamePath:" + root + "/games/Foo2\\"));
    EXPECT_TRUE(contains(log, "[82]在Vavovuz.od发现游戏"));

    // A saved path where the game is not (any more) is the last folder tried.
    fs::remove(sandbox.path("games/Foo2/Foo.exe"));
    EXPECT_FALSE(game.IsInstalled());
    EXPECT_EQ(game.GetInstallRoot(), W(root + "/games/Foo2\\"));
}

// Both folders hold a complete game, so the install root alone tells which record was read: 82's.
// Writing goes the other way, to section "10083", and must leave the main game's record as it was.
TEST_F(GameFiles, AlternativeClientReadsTheMainGamesPathAndWritesItsOwn) {
    folderWith("main", {"Foo.exe", "launcher.exe"});
    folderWith("own", {"Foo.exe", "launcher.exe"});
    saveInDatabase("82", "InstallPath", root + "/main");
    saveInDatabase("10083", "InstallPath", root + "/own");
    game.ID = GAME_ID_MAIN_U3D;
    ASSERT_TRUE(game.IsInstalled());
    EXPECT_EQ(game.GetInstallRoot(), W(root + "/main\\"));

    ASSERT_TRUE(game.WriteGamePath(W(root + "/moved")));
    EXPECT_EQ(kos::iniGetString(database(), L"10083", L"InstallPath", L"", 260), W(root + "/moved"));
    EXPECT_EQ(kos::iniGetString(database(), L"82", L"InstallPath", L"", 260), W(root + "/main"));
}

TEST_F(GameFiles, NothingSavedLeavesTheTextAsItWas) {
    std::wstring out = L"kept";
    EXPECT_FALSE(game.ReadGamePathFromCfgFile(out));
    // A key with an empty value counts as nothing saved: the call returns false and must not clear
    // the caller's text.
    saveInDatabase("82", "InstallPath", "");
    EXPECT_FALSE(game.ReadGamePathFromCfgFile(out));
    EXPECT_EQ(out, L"kept");
}

// ---- the records of "Vavovuz.od"

TEST_F(GameFiles, WritesFailWithoutTheDatabaseFolder) {
    EXPECT_FALSE(game.WriteGamePath(L"/games/Foo"));
    // The failure of this write is checked through the log line. The missing folder is not created
    // on the way, and the read that follows finds no mark.
    game.WriteLastCall();
    EXPECT_TRUE(contains(kivotest::logText(), "[82]WritePrivateProfileString LastCall Error."));
    EXPECT_FALSE(game.ReadLastCall());
}

struct LastCallCase {
    const char* name;
    // Keeps a missing key apart from a key with an empty value; both must read as not called by
    // the game.
    std::optional<std::string> value;  // none: no key
    bool gameLast;
};

void PrintTo(const LastCallCase& c, std::ostream* out) { *out << c.name; }

class LastCall : public GameFiles, public ::testing::WithParamInterface<LastCallCase> {};

TEST_P(LastCall, OnlyTheGamesOwnMarkCounts) {
    const LastCallCase& c = GetParam();
    // Written for each row, so the file and its section exist even when LastCall does not. The
    // "Missing" row thus tests a missing key, not a missing file.
    saveInDatabase("KivoNet", "Other", "1");
    if (c.value)
        saveInDatabase("KivoNet", "LastCall", *c.value);
    EXPECT_EQ(game.ReadLastCall(), c.gameLast);
}

// The value is compared exactly: "VekGame" counts and "vekgame" does not. Keys, in contrast, match
// in any case, as the next test shows.
INSTANTIATE_TEST_SUITE_P(Marks, LastCall,
                         ::testing::Values(LastCallCase{"GameLauncher", std::string("VekGame"), true},
                                           LastCallCase{"OtherCase", std::string("vekgame"), false},
                                           LastCallCase{"Lobby", std::string("PLATFORM"), false},
                                           LastCallCase{"Empty", std::string(""), false},
                                           LastCallCase{"Missing", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<LastCallCase>& row) { return std::string(row.param.name); });

TEST_F(GameFiles, LobbyMarksItselfAsLastCaller) {
    saveInDatabase("KivoNet", "LASTCALL", "VekGame");
    EXPECT_TRUE(game.ReadLastCall());
    game.WriteLastCall();
    // One entry, whatever the case of its key.
    EXPECT_EQ(kos::iniGetString(database(), L"KivoNet", L"lastcall", L"", 260), L"PLATFORM");
    EXPECT_FALSE(game.ReadLastCall());
}

TEST_F(GameFiles, CustomInstallPathIsOneOtherThanTheLobbysParent) {
    const std::string settings = sandbox.path("prog/settings.cfg");
    EXPECT_FALSE(game.HasCustomInstallPath());
    // The saved path is compared as text with the lobby's parent folder. The same folder with a
    // slash added therefore counts as custom, while an empty or absent setting does not.
    for (const auto& [path, custom] : std::vector<std::pair<std::string, bool>>{
             {root, false}, {root + "/", true}, {root + "/Games", true}, {"", false}}) {
        kos::iniWriteString(settings, L"GameSetting", std::wstring_view(L"InstallPath"),
                            std::wstring_view(kos::utf8ToWide(path)));
        EXPECT_EQ(game.HasCustomInstallPath(), custom) << path;
    }
}

// ---- the launcher's update file

struct UpdateCfgCase {
    const char* name;
    std::string xml;
    bool usable;
    std::string version, plain, secure;  // after the parse; outputs start as "old"
};

void PrintTo(const UpdateCfgCase& c, std::ostream* out) { *out << c.name; }

// Passing an empty string for either part leaves that element out, which is how the rows for
// incomplete files are built.
std::string updateCfg(const std::string& version, const std::string& internet) {
    return "<?xml version=\"1.0\"?>\n<Root>" + version + internet + "</Root>\n";
}
// The second address is there to show that the first one is taken.
std::string netcom(const std::string& url) {
    return "<InternetUpdate><Netcom><UpdateInfoURL>" + url +
           "</UpdateInfoURL><UpdateInfoURL>http://second</UpdateInfoURL></Netcom></InternetUpdate>";
}
const std::string kVersion = "<Version><ClientVersion>1.0.5</ClientVersion></Version>";

class UpdateCfg : public kivotest::SandboxTest, public ::testing::WithParamInterface<UpdateCfgCase> {};

TEST_P(UpdateCfg, GivesVersionAndBothAddressForms) {
    const UpdateCfgCase& c = GetParam();
    kivotest::writeFile(sandbox.path("NewUpdateCfg.xml"), c.xml);
    // The outputs start as "old" so that untouched and emptied can be told apart: the "EmptyTexts"
    // row writes "" to all three, while "NotXml" leaves "old".
    std::string version = "old", plain = "old", secure = "old";
    EXPECT_EQ(CGameUpdater::ParseUpdateCfg("NewUpdateCfg.xml", version, plain, secure), c.usable);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(secure, c.secure);
}

// The rows also fix the order of the parse. Without InternetUpdate even the version stays "old",
// but with only Netcom missing it is already "1.0.5" although the result is false. A secure form
// exists only for a leading http or https scheme in any case, so "up.example/http/vek" gives an
// empty one.
INSTANTIATE_TEST_SUITE_P(
    Files, UpdateCfg,
    ::testing::Values(
        UpdateCfgCase{"PlainAddress", updateCfg(kVersion, netcom("http://up.example/vek")), true, "1.0.5",
                      "http://up.example/vek", "https://up.example/vek"},
        UpdateCfgCase{"UpperCaseScheme", updateCfg(kVersion, netcom("HTTP://up.example/vek")), true, "1.0.5",
                      "HTTP://up.example/vek", "https://up.example/vek"},
        UpdateCfgCase{"SecureAddressStays", updateCfg(kVersion, netcom("https://up.example/vek")), true, "1.0.5",
                      "https://up.example/vek", "https://up.example/vek"},
        UpdateCfgCase{"NoSchemeNoSecureForm", updateCfg(kVersion, netcom("up.example/http/vek")), true, "1.0.5",
                      "up.example/http/vek", ""},
        UpdateCfgCase{"OtherSchemeNoSecureForm", updateCfg(kVersion, netcom("ftp://http.example")), true, "1.0.5",
                      "ftp://http.example", ""},
        UpdateCfgCase{"EmptyTexts", updateCfg("<Version><ClientVersion/></Version>", netcom("")), true, "", "", ""},
        UpdateCfgCase{"NoInternetUpdateKeepsNothingRead", updateCfg(kVersion, ""), false, "old", "old", "old"},
        UpdateCfgCase{
            "NoNetcomKeepsTheVersion",
            updateCfg(kVersion,
                      "<InternetUpdate><Telecom><UpdateInfoURL>http://t</UpdateInfoURL></Telecom></InternetUpdate>"),
            false, "1.0.5", "old", "old"},
        UpdateCfgCase{"NoClientVersion", updateCfg("<Version/>", netcom("http://up")), false, "old", "old", "old"},
        UpdateCfgCase{"OtherRoot", "<Top>" + kVersion + netcom("http://up") + "</Top>", false, "old", "old", "old"},
        UpdateCfgCase{"NotXml", "version 1.0.5", false, "old", "old", "old"}),
    [](const ::testing::TestParamInfo<UpdateCfgCase>& row) { return std::string(row.param.name); });

TEST_F(GameFiles, ScrambledUpdateFileIsRead) {
    // Only the ".eml" file is written, yet the parser is asked for the ".xml" name, so it has to
    // find the scrambled form by itself.
    kivotest::writeFile(sandbox.path("NewUpdateCfg.eml"),
                        ScrambleXmlBytes(updateCfg(kVersion, netcom("http://up/vek"))));
    std::string version, plain, secure;
    ASSERT_TRUE(CGameUpdater::ParseUpdateCfg("NewUpdateCfg.xml", version, plain, secure));
    EXPECT_EQ(version, "1.0.5");
    EXPECT_EQ(secure, "https://up/vek");
}

struct UrlChangeCase {
    const char* name;
    std::string internet;  // the InternetUpdate element
    bool changed;
};

void PrintTo(const UrlChangeCase& c, std::ostream* out) { *out << c.name; }

class UpdateUrlChange : public GameFiles, public ::testing::WithParamInterface<UrlChangeCase> {};

TEST_P(UpdateUrlChange, ComparesTheFirstTelecomAddress) {
    const UrlChangeCase& c = GetParam();
    // The address the game is already using, against which the installed file's address is
    // compared.
    game.NewUpdateUrl.set(L"http://up/vek");
    kivotest::writeFile(folderWith("Foo/LauncherCfg", {}) + "/NewUpdateCfg.xml", updateCfg(kVersion, c.internet));
    EXPECT_EQ(game.Updater().IsUpdateUrlChanged(W(root + "/Foo")), c.changed);
}

// The Netcom address and the second Telecom address both differ from the one in use. If either
// were compared, the "Same" row would report a change.
std::string telecom(const std::string& first) {
    return "<InternetUpdate><Netcom><UpdateInfoURL>http://n</UpdateInfoURL></Netcom><Telecom><UpdateInfoURL>" + first +
           "</UpdateInfoURL><UpdateInfoURL>http://other</UpdateInfoURL></Telecom></InternetUpdate>";
}

INSTANTIATE_TEST_SUITE_P(Files, UpdateUrlChange,
                         ::testing::Values(UrlChangeCase{"Same", telecom("http://up/vek"), false},
                                           UrlChangeCase{"TestService", telecom("http://up/vek/test"), false},
                                           UrlChangeCase{"Moved", telecom("http://new/vek"), true},
                                           UrlChangeCase{"NoTelecom", netcom("http://new/vek"), false},
                                           UrlChangeCase{"NoInternetUpdate", "", false}),
                         [](const ::testing::TestParamInfo<UrlChangeCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- the version file's verdict: the service's newest version against the
// installed one, without the launcher

using Verdict = CGameUpdater::VersionFileResult;

struct VerdictCase {
    const char* name;
    int statusBefore;    // as install detection left it
    const char* served;  // the service's version file; null: none (404)
    Verdict verdict;
    int statusAfter;
    bool decided;  // init, version info and version obtained set, the launcher's names known
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class VersionVerdict : public GameFiles, public ::testing::WithParamInterface<VerdictCase> {};

// Skips install detection by setting the install root and status by hand, then makes one
// CheckVersionFile call against a local service. The installed file says 1.0.5 and names that
// service; the row says what the service answers.
TEST_P(VersionVerdict, SetsTheStatusOnlyFromAReadableFile) {
    const VerdictCase& c = GetParam();
    const std::string filePath = "/vek/xclient_unpack/bin/launchercfg/newupdatecfg.xml";
    // The service over https with a certificate the test trusts: the file
    // is never taken over plain http.
    std::string cert, key;
    ASSERT_TRUE(kivotest::makeLoopbackCertificate(sandbox.root(), cert, key));
    // Must be set before the check makes its request, or the certificate made for this test would
    // not be trusted and the rows that expect a decision would fail.
    sandbox.setEnv("CURL_CA_BUNDLE", cert);
    kivotest::ScriptedHttpServer service(cert, key);
    // With a null entry nothing is registered under the path, so the service answers 404.
    if (c.served) {
        kivotest::HttpFile file;
        file.block = c.served;
        service.put(filePath, file);
    }
    kivotest::writeFile(folderWith("Foo/LauncherCfg", {}) + "/NewUpdateCfg.xml",
                        updateCfg(kVersion, netcom(service.url("/vek"))));
    game.installRoot.set(W(root + "/Foo"));
    game.status = c.statusBefore;
    kivotest::TestListener page;
    game.AddListener(&page);

    EXPECT_EQ(game.Updater().CheckVersionFile(L"Check"), c.verdict);
    EXPECT_EQ(game.GetStatus(), c.statusAfter);
    EXPECT_EQ(game.IsInitFinished(), c.decided);
    EXPECT_EQ(game.HasVersionInfo(), c.decided);
    EXPECT_EQ(game.versionObtained, c.decided);
    EXPECT_EQ(GameStateProbe::launcherWindowClass(game).get(), c.decided ? L"KIVO_LAUNCHER_VEKHERO" : L"");
    // Exactly one request for each checked row: a 404 or an unreadable answer is not tried again.
    // For a game not installed or offline the service is not asked at all, although it has a newer
    // file ready.
    EXPECT_EQ(service.requests(filePath).size(), c.verdict == Verdict::NotChecked ? 0u : 1u);

    // Only a file that could not be had at all is reported.
    std::vector<kivotest::GameCall> events = page.drain();
    if (c.served || c.verdict == Verdict::NotChecked) {
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, EVENT_TYPE_CONFIG_DOWNLOAD_FAILED);
        EXPECT_EQ(events[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
        // A search from the end limited to position 0 is a test for a prefix. The text after "?"
        // changes from run to run, so only the part before it is compared.
        EXPECT_EQ(events[0].info.rfind("[newupdatecfg]DownloadVerFile error,Url:" + service.url(filePath) + "?", 0), 0u)
            << events[0].info;
    }
    // The listener is a local of this test while the game belongs to the fixture and outlives it,
    // so it is taken off before it goes out of scope.
    game.RemoveListener(&page);
}

// These two strings live at namespace scope because the rows below keep only their c_str()
// pointers. They must stay below kVersion, since globals of one file are initialised from top to
// bottom.
const std::string kNewest = updateCfg("<Version><ClientVersion>1.0.6</ClientVersion></Version>", netcom("http://up"));
const std::string kSame = updateCfg(kVersion, netcom("http://up"));

// "Newer" compares 1.0.6 with the installed 1.0.5 and overrides a status that said up to date.
// "SameAfterAManualPath" compares 1.0.5 with 1.0.5 and moves the status on from merely installed.
// In the other rows the status before the check must survive.
INSTANTIATE_TEST_SUITE_P(Files, VersionVerdict,
                         ::testing::Values(VerdictCase{"Newer", STATUS_VERSION_BE_LATEST, kNewest.c_str(),
                                                       Verdict::Decided, STATUS_VERSION_NEED_UPDATE, true},
                                           VerdictCase{"SameAfterAManualPath", STATUS_HAVE_INSTALLED, kSame.c_str(),
                                                       Verdict::Decided, STATUS_VERSION_BE_LATEST, true},
                                           VerdictCase{"Unreadable", STATUS_VERSION_BE_LATEST, "not a version file",
                                                       Verdict::Undecided, STATUS_VERSION_BE_LATEST, false},
                                           VerdictCase{"NoneServed", STATUS_VERSION_BE_LATEST, nullptr,
                                                       Verdict::Undecided, STATUS_VERSION_BE_LATEST, false},
                                           VerdictCase{"NotInstalled", STATUS_NO_INSTALL, kNewest.c_str(),
                                                       Verdict::NotChecked, STATUS_NO_INSTALL, false},
                                           VerdictCase{"Offline", STATUS_OFFLINE, kNewest.c_str(), Verdict::NotChecked,
                                                       STATUS_OFFLINE, false}),
                         [](const ::testing::TestParamInfo<VerdictCase>& row) { return std::string(row.param.name); });

// ---- the launcher

TEST_F(GameFiles, LauncherFileVersionDecidesWhetherItIsOld) {
    const std::string dir = folderWith("Foo", {});
    struct Case {
        const char* version;  // null: a file without a version record
        bool old;
    };
    for (const Case c : {Case{"1.0.1.0", false}, Case{"1.0.2.0", true}, Case{"1.0.1", true}, Case{nullptr, true}}) {
        // Installed anew in each round, so that no version record from the round before is left in
        // the file.
        const std::string launcher = kivotest::installFakeChild(dir, "launcher.exe");
        if (c.version) {
            kos::VersionInfo info;
            info.fileVersionText = c.version;
            ASSERT_TRUE(kos::writeVersionInfo(launcher, info));
        } else {
            kivotest::writeFile(launcher, "#!/bin/sh\n");
        }
        game.launcherPath.set(W(launcher));
        // Starts from the opposite of the expected answer, so detection has to write the flag in
        // both directions and cannot pass by leaving it alone.
        GameStateProbe::isOldLauncher(game) = !c.old;
        game.Updater().DetectLauncherVersion();
        EXPECT_EQ(game.IsOldLauncher(), c.old) << (c.version ? c.version : "none");
    }
    EXPECT_TRUE(contains(kivotest::logText(), "[82]DetectLauncherVersion:1.0.2.0"));
}

TEST_F(GameFiles, LauncherStartsHiddenInItsFolderWithTheVersionOption) {
    const std::string dir = folderWith("Foo", {});
    const std::string record = sandbox.path("launcher.record");
    const std::string launcher = kivotest::installFakeChild(dir, "launcher.exe", {{"RECORD", record}});
    // The folder is passed with a trailing slash, but the child must report its working directory
    // without one.
    ASSERT_TRUE(game.Updater().RunGameLauncher(W(launcher), W(dir + "/")));
    // RunGameLauncher does not wait for the launcher, so the record may not exist yet when it
    // returns.
    ASSERT_TRUE(kivotest::waitForFile(record));
    kivotest::FakeRecord run = kivotest::readFakeRecord(record);
    EXPECT_EQ(run.get("argv1"), "-checkversion");
    EXPECT_EQ(run.get("argc"), "2");
    EXPECT_EQ(run.get("cwd"), dir);
    EXPECT_EQ(run.get("show"), "hidden");
    // The launcher's run is remembered for the update-first rule.
    EXPECT_NE(kos::iniGetString(sandbox.path("prog/settings.cfg"), L"Launcher", L"RunTime", L"", 260), L"");
    EXPECT_TRUE(contains(kivotest::logText(), "[82]RunGameLauncher:Run Launcher success."));
}

// Each failed start must leave two log lines, one for each way of starting a program. The empty
// path goes through the same steps and logs "launcher()" with nothing between the brackets.
TEST_F(GameFiles, LauncherThatCannotStartIsReportedBothWays) {
    for (const std::wstring& path : {W(sandbox.path("Foo/missing.exe")), std::wstring()}) {
        EXPECT_FALSE(game.Updater().RunGameLauncher(path, W(sandbox.path("Foo"))));
        const std::string log = kivotest::logText();
        const std::string text = "Failed to run launcher(" + kos::wideToUtf8(path) + "), error code:2";
        EXPECT_TRUE(contains(log, text + "[createprocess]")) << log;
        EXPECT_TRUE(contains(log, text + "[ShellExecuteEx]")) << log;
    }
    EXPECT_FALSE(contains(kivotest::logText(), "Run Launcher success"));
    // The run time is saved only for a launcher that did start. A failed start must not even
    // create the settings file, or the update-first rule would count a run that never happened.
    EXPECT_FALSE(fs::exists(sandbox.path("prog/settings.cfg")));
}

TEST_F(GameFiles, UpdateAndWaitEndsWithTheLauncherOrAStop) {
    const std::string dir = folderWith("Foo", {});
    const std::string record = sandbox.path("launcher.record");
    // The exit code 3 is deliberate: the call below still returns true, so its result does not
    // tell whether the launcher succeeded.
    const std::string launcher =
        kivotest::installFakeChild(dir, "launcher.exe", {{"RECORD", record}, {"SLEEP_MS", "300"}, {"EXIT", "3"}});
    game.launcherPath.set(W(launcher));
    EXPECT_TRUE(game.Updater().RunLauncherUpdateAndWait());
    kivotest::FakeRecord run = kivotest::readFakeRecord(record);
    EXPECT_EQ(run.get("argv1"), "-updatebyplatform");
    EXPECT_EQ(run.get("show"), "hidden");
    // The launcher sleeps for 300 ms, so finding its process gone right after the call shows that
    // the call waited for its end.
    EXPECT_FALSE(kos::processExists(run.pid()));

    // A launcher that never ends lets go of the game only on a stop.
    fs::remove(record);
    kivotest::setFakeChildSettings(launcher, {{"RECORD", record}, {"SLEEP_MS", "-1"}});
    // The stop has to come from another thread because RunLauncherUpdateAndWait blocks this one.
    // It waits for the new record, the old one having been removed, so that the stop arrives while
    // the launcher is running and not before it starts.
    std::thread stopper([&] {
        kivotest::waitForFile(record);
        game.RequestStop();
    });
    EXPECT_TRUE(game.Updater().RunLauncherUpdateAndWait());
    stopper.join();
    const int pid = kivotest::readFakeRecord(record).pid();
    // A stop ends only the waiting and leaves the launcher running, so the test has to kill the
    // process itself or it would outlive the run.
    EXPECT_TRUE(kos::processExists(pid));
    kos::killProcess(pid);

    // Without a launcher nothing starts.
    game.launcherPath.set(L"");
    // An empty launcher path also gives true, so a caller cannot take true as proof that an update
    // ran.
    EXPECT_TRUE(game.Updater().RunLauncherUpdateAndWait());
}

}  // namespace
