// The status check of a game end to end: install detection, the version
// check against the sample platform's update services, the launcher started
// with "-checkversion" reporting through the real relay, and the status
// event that ends every check.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>

#include "fakechild.h"
#include "gamefixtures.h"
#include "libcommon/libcommon.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "statusfixture.h"
#include "gamestateprobe.h"

using kivotest::GameCall;
using namespace statustest;

namespace {

const char kVersionFile[] = "/update/vek/xclient_unpack/bin/launchercfg/newupdatecfg.xml";
const char kServerList[] = "/update/vek/xclient_unpack/bin/config/serverlist.ini";

std::vector<int> types(const std::vector<GameCall>& events) {
    std::vector<int> out;
    for (const GameCall& e : events)
        out.push_back(e.type);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// ---- install detection: every way a game is found

struct FoundCase {
    const char* name;
    int id;
    const char* installDir;  // catalogue
    const char* folder;      // where the game really lies, below the sandbox
    int savedSection;        // 0: no saved install path
    bool launcherReports;    // the main game's two entries get launcher reports
};

void PrintTo(const FoundCase& c, std::ostream* out) { *out << c.name; }

class FoundInstalled : public StatusCheckTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(FoundInstalled, CheckEndsWithTheGameCurrentAndItsLauncherReporting) {
    const FoundCase& c = GetParam();
    // The launcher asks the update service for the newest version itself.
    install({c.folder, "1.0.6", "/update/vek", true, {{"GAME_ID", std::to_string(c.id)}}});
    std::string root = sandbox.root() + "/" + c.folder;
    if (c.savedSection) {
        // Read back with "\" appended.
        saveInstallPath(c.savedSection, root);
        root += "\\";
    }
    startChecks({onlineGame(c.id, c.installDir)});

    std::vector<GameCall> events = eventsUntilStatus(c.id);
    EXPECT_EQ(types(events), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE});
    EXPECT_EQ(events.back().code, KIVO_ERROR_OK);
    CGameObject& g = game(c.id);
    EXPECT_EQ(g.GetStatus(), STATUS_VERSION_BE_LATEST);
    EXPECT_TRUE(g.IsInitFinished());
    EXPECT_TRUE(g.HasVersionInfo());
    EXPECT_EQ(g.GetInstallRoot(), kos::utf8ToWide(root));
    EXPECT_EQ(g.clientPath.get().find(L'\\'), std::wstring::npos) << "slash form";
    EXPECT_TRUE(kivotest::readFile(program + "cache/" + std::to_string(c.id) + "/newupdatecfg.xml").find("1.0.6") !=
                std::string::npos);

    if (c.id == GAME_ID_MAIN_U3D) {
        // The alternative client never starts a launcher.
        EXPECT_FALSE(std::filesystem::exists(launcherRecord(c.folder)));
        return;
    }
    ASSERT_TRUE(kivotest::waitForFile(launcherRecord(c.folder)));
    kivotest::FakeRecord launcher = kivotest::readFakeRecord(launcherRecord(c.folder));
    EXPECT_EQ(launcher.argv, (std::vector<std::string>{launcher.get("argv0"), "-checkversion"}));
    EXPECT_EQ(launcher.get("cwd"), sandbox.root() + "/" + c.folder);
    EXPECT_EQ(launcher.get("show"), "hidden");
    EXPECT_EQ(launcher.get("version_report"), "sent");
    // The report reaches the game through the relay.
    EXPECT_TRUE(kivotest::waitUntil([&] { return g.GetLocalVersion() == L"1.0.6"; }));
    EXPECT_EQ(g.GetServerVersion(), L"1.0.6");
    EXPECT_EQ(g.GetStatus(), STATUS_VERSION_BE_LATEST);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, FoundInstalled,
                         ::testing::Values(FoundCase{"BesideTheLobby", 82, "VekGame", "VekGame", 0, true},
                                           FoundCase{"InTheMainGamesFolder", 10011, "NotThere", "Vek英雄", 0, true},
                                           FoundCase{"AtItsSavedPath", 82, "NotThere", "elsewhere/VekGame", 82, true},
                                           FoundCase{"AlternativeClientAtTheMainGamesSavedPath", 10083, "NotThere",
                                                     "elsewhere/Vek", 82, false}),
                         [](const ::testing::TestParamInfo<FoundCase>& row) { return std::string(row.param.name); });

TEST_F(StatusCheckTest, MissingGameEndsAtOnceWithStatusZero) {
    startChecks({onlineGame(82, "VekGame")});
    std::vector<GameCall> events = eventsUntilStatus(82);
    EXPECT_EQ(types(events), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE});
    CGameObject& g = game(82);
    EXPECT_EQ(g.GetStatus(), STATUS_NO_INSTALL);
    EXPECT_TRUE(g.IsInitFinished());
    // The last folder tried; nothing was asked of any update service.
    EXPECT_EQ(g.GetInstallRoot(), kos::utf8ToWide(sandbox.root() + "/Vek英雄"));
    EXPECT_TRUE(requestsBelow("/update/").empty());
    EXPECT_FALSE(contains(kivotest::logText(), "CheckStatus timeout!"));
}

// ---- the version decision of the update service's file

struct VersionCase {
    const char* name;
    const char* installed;
    int status;
    const char* logLine;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class VersionDecision : public StatusCheckTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionDecision, DecidesTheStatusBeforeTheLauncherReports) {
    const VersionCase& c = GetParam();
    // The launcher stays silent: the decision is the version file's alone.
    install({"VekGame", c.installed, "/update/vek", true, {{"VERSION_REPORT", "0"}}});
    startChecks({onlineGame(82, "VekGame", "<SupportServerSelect>1</SupportServerSelect>")});

    std::vector<GameCall> events = eventsUntilStatus(82);
    EXPECT_EQ(types(events), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE});
    CGameObject& g = game(82);
    EXPECT_EQ(g.GetStatus(), c.status);
    EXPECT_EQ(GameStateProbe::localClientVersion(g).get(), c.installed);
    EXPECT_EQ(GameStateProbe::serverClientVersion(g).get(), "1.0.6");
    EXPECT_EQ(GameStateProbe::launcherWindowClass(g).get(), L"KIVO_LAUNCHER_VEKHERO");
    EXPECT_EQ(GameStateProbe::launcherWindowTitle(g).get(), L"Vek英雄");
    // The texts shown to the player come only from launcher reports.
    EXPECT_EQ(g.GetLocalVersion(), L"");

    // The secure form first, with a time stamp against caches; then the
    // server list of the installed file's service.
    EXPECT_EQ(requestsBelow("/update/"),
              (std::vector<std::string>{std::string("https ") + kVersionFile, std::string("https ") + kServerList}));
    EXPECT_TRUE(GameStateProbe::serverListDownloaded(g));
    EXPECT_EQ(GameStateProbe::serverListPath(g).get(), kos::utf8ToWide(program + "cache/82/serverlist.ini"));
    EXPECT_TRUE(contains(kivotest::readFile(program + "cache/82/serverlist.ini"), "{6A0F1C2E-0001"));

    const std::string log = kivotest::logText();
    EXPECT_TRUE(contains(log, c.logLine)) << log;
    EXPECT_FALSE(contains(log, "CheckStatus timeout!"));
    // The launcher is asked all the same.
    ASSERT_TRUE(kivotest::waitForFile(launcherRecord("VekGame")));
    EXPECT_EQ(kivotest::readFakeRecord(launcherRecord("VekGame")).get("argv1"), "-checkversion");
}

INSTANTIATE_TEST_SUITE_P(InstalledAgainstNewest, VersionDecision,
                         ::testing::Values(VersionCase{"Older", "1.0.5", STATUS_VERSION_NEED_UPDATE,
                                                       "[82]RequestVersionInfo:当前游戏需要更新"},
                                           VersionCase{"Equal", "1.0.6", STATUS_VERSION_BE_LATEST,
                                                       "[82]RequestVersionInfo:当前游戏为最新版本"},
                                           VersionCase{"Unknown", "", STATUS_VERSION_BE_LATEST,
                                                       "[82]RequestVersionInfo:当前游戏为最新版本"}),
                         [](const ::testing::TestParamInfo<VersionCase>& row) { return std::string(row.param.name); });

// ---- the secure download failing: someone on the line

struct LineCase {
    const char* name;
    const char* faults;  // scripted on the platform; "{HTTP}" stands for its plain-http address
    bool trustPlatform;  // the platform's certificate is trusted
    const char* why;     // what the log says of each fetch, after the address asked
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class SecureFails : public StatusCheckTest, public ::testing::WithParamInterface<LineCase> {};

// The update service's https fails (refused, a certificate nothing trusts,
// or a redirect to plain http) while plain http answers with a forged
// version 9.9.9 and forged servers. Nothing is asked over plain http: the
// forged version starts no update, the forged servers are not listed, and
// the log says why.
TEST_P(SecureFails, NothingIsTakenOverPlainHttp) {
    const LineCase& c = GetParam();
    kos::setTimeScale(0.05);  // the wait for a launcher that does not report
    if (!c.trustPlatform)
        sandbox.unsetEnv("CURL_CA_BUNDLE");
    std::string faults = c.faults;
    for (size_t at; (at = faults.find("{HTTP}")) != std::string::npos;)
        faults.replace(at, 6, platform.url("", "http"));
    platform.setFaults(faults);
    const std::string forged = platform.stateDir() + "/site/forged/update/vek/xclient_unpack/bin/";
    std::filesystem::create_directories(forged + "launchercfg");
    std::filesystem::create_directories(forged + "config");
    kivotest::writeFile(forged + "launchercfg/newupdatecfg.xml",
                        "<Root><Version><ClientVersion>9.9.9</ClientVersion></Version><InternetUpdate><Netcom>"
                        "<UpdateInfoURL>http://forged.example/vek</UpdateInfoURL></Netcom></InternetUpdate></Root>");
    kivotest::writeFile(forged + "config/serverlist.ini",
                        "node 1 0 forged s1 t1 {FORGED00-0001-4B6E-9C2A-000000000001} 127.0.0.1\r\n");
    kivotest::writeFile(platform.stateDir() + "/download-switches.txt", "forged_http\n");
    install({"VekGame", "1.0.5", "/update/vek", true, {{"VERSION_REPORT", "0"}}});
    startChecks({onlineGame(82, "VekGame")});

    std::vector<GameCall> events = eventsUntilStatus(82);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, EVENT_TYPE_STATUS_INITIALIZE);
    CGameObject& g = game(82);
    EXPECT_EQ(g.GetStatus(), STATUS_VERSION_BE_LATEST) << "no update from a forged version";
    EXPECT_EQ(GameStateProbe::serverClientVersion(g).get(), "");
    EXPECT_TRUE(kivotest::waitUntil([&] { return g.RunningWorkers() == 0; }));
    EXPECT_FALSE(GameStateProbe::serverListDownloaded(g));
    EXPECT_FALSE(contains(kivotest::readFile(program + "cache/82/serverlist.ini"), "FORGED"));
    EXPECT_FALSE(contains(kivotest::readFile(program + "cache/82/newupdatecfg.xml"), "9.9.9"));
    for (const std::string& r : requestsBelow("/update/"))
        EXPECT_EQ(r.rfind("https ", 0), 0u) << r;
    const std::string log = kivotest::logText();
    EXPECT_TRUE(contains(log, "[82]The version file not fetched over https (")) << log;
    EXPECT_TRUE(contains(log, "[82]The server list not fetched over https (")) << log;
    EXPECT_TRUE(contains(log, "); no plain-http copy is taken. Url:https://")) << log;
    EXPECT_FALSE(contains(log, "下载版本文件成功")) << log;
    EXPECT_FALSE(contains(log, "下载serverlist成功")) << log;
    EXPECT_TRUE(contains(log, "[82]The version file not fetched over https (" + std::string(c.why))) << log;
    EXPECT_TRUE(contains(log, "[82]The server list not fetched over https (" + std::string(c.why))) << log;
    if (contains(c.why, "redirect")) {
        // Both addresses: the one asked, and where it was sent.
        for (const char* file : {kVersionFile, kServerList})
            EXPECT_TRUE(contains(log, "(redirect: " + platform.url(file, "https") + "?")) << log;
        for (const char* file : {kVersionFile, kServerList})
            EXPECT_TRUE(contains(log, " was redirected to " + platform.url(file, "http") +
                                          ", which is refused: what starts on https goes on over https only);"))
                << log;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Either, SecureFails,
                         ::testing::Values(
                             LineCase{"ServiceRefusesHttps", "* /update/* scheme=https status=503\n", true,
                                      "http status: HTTP status 503); no plain-http copy is taken. Url:https://"},
                             LineCase{"CertificateNotTrusted", "", false, "tls: "},
                             LineCase{"HttpsRedirectsToPlainHttp",
                                      "GET /update/vek/xclient_unpack/bin/launchercfg/newupdatecfg.xml scheme=https "
                                      "status=302 location={HTTP}/update/vek/xclient_unpack/bin/launchercfg/"
                                      "newupdatecfg.xml\n"
                                      "GET /update/vek/xclient_unpack/bin/config/serverlist.ini scheme=https "
                                      "status=302 location={HTTP}/update/vek/xclient_unpack/bin/config/serverlist.ini\n",
                                      true, "redirect: "}),
                         [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });
// clang-format on

TEST_F(StatusCheckTest, AddressWithoutSchemeHasNoSecureFormAndNothingIsFetched) {
    install({"VekGame", "1.0.5", "/update/vek", true, {{"VERSION_REPORT", "0"}}});
    // The installed file names its service without a scheme.
    const std::string cfg = sandbox.path("VekGame/LauncherCfg/NewUpdateCfg.xml");
    std::string xml = kivotest::readFile(cfg);
    xml.replace(xml.find("http://"), 7, "");
    kivotest::writeFile(cfg, xml);
    kos::setTimeScale(0.05);  // the wait for a launcher that does not report
    startChecks({onlineGame(82, "VekGame")});

    std::vector<GameCall> events = eventsUntilStatus(82);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, EVENT_TYPE_STATUS_INITIALIZE);
    CGameObject& g = game(82);
    EXPECT_EQ(GameStateProbe::updateBaseUrlSecure(g).get(), "");
    EXPECT_FALSE(GameStateProbe::serverListDownloaded(g));
    EXPECT_TRUE(requestsBelow("/update/").empty());
    EXPECT_TRUE(contains(kivotest::logText(), "[82]The version file: the update service has no https address"));
}

TEST_F(StatusCheckTest, UnusableInstalledFileFallsBackToTheDefaultService) {
    install({"VekGame", "1.0.5", "/update/vek", true, {{"VERSION_REPORT", "0"}}});
    std::filesystem::remove(sandbox.path("VekGame/LauncherCfg/NewUpdateCfg.xml"));
    kivotest::writeFile(program + "linknode.cfg", "[WebUrl]\r\nUpdateBaseUrl=" + platform.url("/update/vek") + "\r\n");
    startChecks({onlineGame(82, "VekGame")});

    EXPECT_EQ(types(eventsUntilStatus(82)), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE});
    CGameObject& g = game(82);
    // Nothing installed to compare with.
    EXPECT_EQ(g.GetStatus(), STATUS_VERSION_BE_LATEST);
    EXPECT_EQ(GameStateProbe::updateBaseUrl(g).get(), platform.url("/update/vek"));
    EXPECT_EQ(GameStateProbe::updateBaseUrlSecure(g).get(), platform.url("/update/vek", "https"));
    EXPECT_TRUE(GameStateProbe::serverListDownloaded(g));
    EXPECT_TRUE(contains(kivotest::logText(), "[82]RequestVersionInfo:本地版本信息分析失败"));
}

// ---- when no version file can be had, the launcher's report decides

TEST_F(StatusCheckTest, LauncherReportEndsTheWaitThroughInitLib) {
    platform.setFaults("GET /update/vek/xclient_unpack/bin/launchercfg/* status=404\n");
    install({"VekGame",
             "1.0.5",
             "/update/vek",
             true,
             {{"SERVER_VERSION", "1.0.7"}, {"WINDOW_CLASS", "VekLauncherWnd"}, {"WINDOW_TITLE", "Vek更新"}}});
    kivotest::writeCatalogue(program, kivotest::catalogueXml({onlineGame(82, "VekGame")}));

    // As the main window will: the process-wide service, its manager fed by
    // the lobby window, the player's download folder handed over first.
    IGameManager* manager = GetGameManager();
    kivotest::TestListener page;
    manager->GetGame(82)->AddListener(&page);
    reportTo(manager);
    kivotest::writeFile(sandbox.path("down/82/Zivoruv_full.zip"), "left by a cut-off install");
    SetSavedDownloadFolder(kos::utf8ToWide(sandbox.path("down")));
    ASSERT_TRUE(InitLib(7));

    std::vector<GameCall> events;
    while (std::optional<GameCall> call = page.nextEvent(30000)) {
        events.push_back(*call);
        if (call->type == EVENT_TYPE_STATUS_INITIALIZE)
            break;
    }
    ASSERT_EQ(types(events), (std::vector<int>{EVENT_TYPE_CONFIG_DOWNLOAD_FAILED, EVENT_TYPE_STATUS_INITIALIZE}));
    EXPECT_EQ(events[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
    const std::string url = platform.url(kVersionFile, "https") + "?";
    EXPECT_EQ(events[0].info.rfind("[newupdatecfg]DownloadVerFile error,Url:" + url, 0), 0u) << events[0].info;

    IGameHandler* g = manager->GetGame(82);
    EXPECT_EQ(g->GetStatus(), STATUS_VERSION_NEED_UPDATE);
    EXPECT_EQ(g->GetLocalVersion(), L"1.0.5");
    EXPECT_EQ(g->GetServerVersion(), L"1.0.7");
    EXPECT_EQ(GameStateProbe::launcherWindowTitle(*static_cast<CGameObject*>(g)).get(), L"Vek更新");
    EXPECT_EQ(manager->GetInitFinishedCount(), 1);
    // The server list still comes from the installed file's service.
    EXPECT_TRUE(GameStateProbe::serverListDownloaded(*static_cast<CGameObject*>(g)));
    const std::string log = kivotest::logText();
    EXPECT_FALSE(contains(log, "CheckStatus timeout!"));
    EXPECT_TRUE(contains(log, "[ProcessVersionInfo]Update the game version: ID:82, local version:1.0.5"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.path("down/82/Zivoruv_full.zip")));
    SetSavedDownloadFolder(std::wstring());

    reportTo(nullptr);
    EXPECT_TRUE(UnInitLib());
    g->RemoveListener(&page);
}

TEST_F(StatusCheckTest, SilentLauncherEndsTheCheckAfterTheWait) {
    kos::setTimeScale(0.05);
    platform.setFaults("GET /update/vek/xclient_unpack/bin/launchercfg/* status=404\n");
    install({"VekGame", "1.0.5", "/update/vek", true, {{"VERSION_REPORT", "0"}}});
    startChecks({onlineGame(82, "VekGame")});

    EXPECT_EQ(types(eventsUntilStatus(82)),
              (std::vector<int>{EVENT_TYPE_CONFIG_DOWNLOAD_FAILED, EVENT_TYPE_STATUS_INITIALIZE}));
    CGameObject& g = game(82);
    // What install detection left: found, nothing newer known.
    EXPECT_EQ(g.GetStatus(), STATUS_VERSION_BE_LATEST);
    EXPECT_TRUE(g.IsInitFinished());
    EXPECT_TRUE(g.HasVersionInfo());
    EXPECT_FALSE(g.versionObtained);
    const std::string log = kivotest::logText();
    EXPECT_TRUE(contains(log, "[82]CheckStatus timeout!"));
    EXPECT_TRUE(contains(log, "[82]101"));
    ASSERT_TRUE(kivotest::waitForFile(launcherRecord("VekGame")));
}

TEST_F(StatusCheckTest, StopDuringTheWaitEndsTheCheckWithoutItsEvent) {
    kos::setTimeScale(1.0);
    platform.setFaults("GET /update/vek/xclient_unpack/bin/launchercfg/* status=404\n");
    install({"VekGame", "1.0.5", "/update/vek", true, {{"VERSION_REPORT", "0"}}});
    startChecks({onlineGame(82, "VekGame")});

    std::optional<GameCall> failed = page(82).nextEvent(30000);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->type, EVENT_TYPE_CONFIG_DOWNLOAD_FAILED);
    ASSERT_TRUE(kivotest::waitUntil([] { return contains(kivotest::logText(), "[82]Waiting for getting version"); }));
    game(82).RequestStop();
    EXPECT_TRUE(kivotest::waitUntil([&] { return game(82).RunningWorkers() == 0; }));
    EXPECT_FALSE(page(82).nextEvent(200));
    EXPECT_FALSE(game(82).IsInitFinished());
    EXPECT_TRUE(contains(kivotest::logText(), "Game82: exit the status checking thread！"));
}

TEST_F(StatusCheckTest, NoCheckWantedMeansCurrentWithoutAnyRequest) {
    install({"VekGame", "1.0.5", "/update/vek", true, {}});
    startChecks({onlineGame(82, "VekGame", "<NeedCheckUpdate>0</NeedCheckUpdate>")});
    EXPECT_EQ(types(eventsUntilStatus(82)), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE});
    EXPECT_EQ(game(82).GetStatus(), STATUS_VERSION_BE_LATEST);
    EXPECT_FALSE(GameStateProbe::serverListDownloaded(game(82)));
    EXPECT_TRUE(requestsBelow("/update/").empty());
    EXPECT_FALSE(std::filesystem::exists(launcherRecord("VekGame")));
}

// ---- packages an install cut off after its record left

struct LeftoverCase {
    const char* name;
    bool installed;
    bool handedOver;   // the lobby gave the manager its download folder
    const char* busy;  // "download", "install" or ""
    bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }

class LeftoverPackages : public StatusCheckTest, public ::testing::WithParamInterface<LeftoverCase> {};

// Only the game's archives go, and only for a game found installed that
// nothing downloads or installs; whatever else lies there stays.
TEST_P(LeftoverPackages, GoOnlyForAnInstalledGameAtRest) {
    const LeftoverCase& c = GetParam();
    if (c.installed)
        install({"VekGame", "1.0.5", "/update/vek", false, {}});
    const std::vector<std::string> archives = {"down/82/Zivoruv_full.zip", "down/82/Vek_patch.7z"};
    const std::vector<std::string> others = {"down/82/Zivoruv_full.zip.part", "down/82/notes.txt",
                                             "down/82/old.zip/inside.txt", "down/5/Other.zip"};
    for (const std::string& file : archives)
        kivotest::writeFile(sandbox.path(file), "package");
    for (const std::string& file : others)
        kivotest::writeFile(sandbox.path(file), "kept");
    const std::string busy = c.busy;
    startChecks({onlineGame(82, "VekGame", "<NeedCheckUpdate>0</NeedCheckUpdate>", false)}, [&](CGameManager& m) {
        if (c.handedOver)
            m.SetDownloadFolder(kos::utf8ToWide(sandbox.path("down")));
        auto* g = static_cast<CGameObject*>(m.GetGame(82));
        g->isDownloading = busy == "download";
        g->isInstalling = busy == "install";
    });
    EXPECT_EQ(types(eventsUntilStatus(82)), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE});
    EXPECT_EQ(game(82).GetStatus(), c.installed ? STATUS_VERSION_BE_LATEST : STATUS_NO_INSTALL);
    game(82).isDownloading = false;
    game(82).isInstalling = false;
    for (const std::string& file : archives)
        EXPECT_EQ(std::filesystem::exists(sandbox.path(file)), !c.removed) << file;
    for (const std::string& file : others)
        EXPECT_TRUE(std::filesystem::exists(sandbox.path(file))) << file;
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftoverPackages,
                         ::testing::Values(LeftoverCase{"InstalledAtRest", true, true, "", true},
                                           LeftoverCase{"NotInstalled", false, true, "", false},
                                           LeftoverCase{"Downloading", true, true, "download", false},
                                           LeftoverCase{"Installing", true, true, "install", false},
                                           LeftoverCase{"NoDownloadFolder", true, false, "", false}),
                         [](const ::testing::TestParamInfo<LeftoverCase>& row) { return std::string(row.param.name); });

// ---- several games at once

TEST_F(StatusCheckTest, GamesCheckingAtOnceKeepTheirOwnFiles) {
    // The main game's files come late, so that the second game's check
    // downloads and reads its own while the main game's are on the way.
    platform.setFaults("GET /update/vek/* delay=400\n");
    install({"VekGame", "1.0.5", "/update/vek", false, {}});
    install({"VekSecond", "2.0.3", "/update/vek2", false, {}});
    startChecks({onlineGame(82, "VekGame", "", false), onlineGame(10011, "VekSecond", "", false)});

    for (int id : {82, 10011})
        EXPECT_EQ(types(eventsUntilStatus(id)), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE}) << id;
    EXPECT_EQ(game(82).GetStatus(), STATUS_VERSION_NEED_UPDATE);
    EXPECT_EQ(GameStateProbe::serverClientVersion(game(82)).get(), "1.0.6");
    EXPECT_EQ(game(10011).GetStatus(), STATUS_VERSION_BE_LATEST);
    EXPECT_EQ(GameStateProbe::serverClientVersion(game(10011)).get(), "2.0.3");

    EXPECT_TRUE(contains(kivotest::readFile(program + "cache/82/newupdatecfg.xml"), "<ClientVersion>1.0.6<"));
    EXPECT_TRUE(contains(kivotest::readFile(program + "cache/10011/newupdatecfg.xml"), "<ClientVersion>2.0.3<"));
    for (int id : {82, 10011}) {
        EXPECT_TRUE(GameStateProbe::serverListDownloaded(game(id))) << id;
        EXPECT_EQ(GameStateProbe::serverListPath(game(id)).get(),
                  kos::utf8ToWide(program + "cache/" + std::to_string(id) + "/serverlist.ini"));
    }
    // Each reads the list of its own service.
    auto list = [this](int id) {
        return kivotest::readFile(kos::wideToUtf8(GameStateProbe::serverListPath(game(id)).get()));
    };
    EXPECT_TRUE(contains(list(82), "{6A0F1C2E-0001")) << list(82);
    EXPECT_TRUE(contains(list(10011), "{6A0F1C2E-1001")) << list(10011);
}

// ---- an update through the game's launcher ends

struct UpdateEndCase {
    const char* name;
    int id;
    std::map<std::string, std::string> launcher;  // besides reporting no version
    int code;
    int status;
    const wchar_t* localVersion;
    // A patcher beside the launcher (none when empty), which the launcher
    // hands the update over to; it ends well after the launcher.
    std::map<std::string, std::string> patcher = {};
    // The update service has no version file after the update.
    bool versionFileGone = false;
    // The launcher's report, as the relay routes it, after the update ended.
    bool lateReport = false;
};

void PrintTo(const UpdateEndCase& c, std::ostream* out) { *out << c.name; }

class UpdateEnd : public StatusCheckTest, public ::testing::WithParamInterface<UpdateEndCase> {};

// The launcher's report reaches the main game's two entries alone; any other
// game's update, and one whose launcher says nothing, ends once the
// launcher the lobby started, and whatever it handed the update over to,
// have ended: the version is checked again, and the one result says what
// it found.
TEST_P(UpdateEnd, EveryUpdateEndsWithOneResult) {
    const UpdateEndCase& c = GetParam();
    std::map<std::string, std::string> launcher = c.launcher;
    launcher["VERSION_REPORT"] = "0";
    launcher["RUNLOG"] = sandbox.path("launcher.runs");
    install({"Game", "2.0.2", "/update/vek2", true, launcher});
    const std::string patcherRecord = sandbox.path("patcher.record");
    if (!c.patcher.empty()) {
        std::map<std::string, std::string> patcher = c.patcher;
        patcher["RECORD"] = patcherRecord;
        // Long enough that an end taken from the launcher's alone comes first.
        patcher["WORK_MS"] = std::to_string(1500 * kivotest::timeLimitStretch());
        kivotest::installFakeChild(sandbox.path("Game"), "patcher.exe", patcher);
    }
    // A client name no other test runs: a running client refuses the update.
    const std::string client = kivotest::uniqueProgramName("Vek.exe");
    kivotest::writeFile(sandbox.path("Game/" + client), "client");
    startChecks({kivotest::gameXml(std::to_string(c.id),
                                   "<Name>Game</Name><InstallDir>Game</InstallDir><ClientExeName>" + client +
                                       "</ClientExeName><LauncherExeName>launcher.exe"
                                       "</LauncherExeName><RegKey>Game</RegKey><IsOnline>1"
                                       "</IsOnline>")});
    ASSERT_EQ(types(eventsUntilStatus(c.id)), std::vector<int>{EVENT_TYPE_STATUS_INITIALIZE});
    CGameObject& g = game(c.id);
    ASSERT_EQ(g.GetStatus(), STATUS_VERSION_NEED_UPDATE);
    if (c.versionFileGone)
        platform.setFaults("GET /update/vek2/xclient_unpack/bin/launchercfg/newupdatecfg.xml status=404\n");

    ASSERT_TRUE(g.StartUpdate());
    std::optional<GameCall> result = page(c.id).nextEvent(30000);
    // A version file that cannot be had says so first.
    while (result && c.versionFileGone && result->type == EVENT_TYPE_CONFIG_DOWNLOAD_FAILED)
        result = page(c.id).nextEvent(30000);
    ASSERT_TRUE(result) << "the update never ended";
    if (!c.patcher.empty() && c.patcher.count("UPDATE_RESULT") == 0) {
        // The patcher has done its work, and ended, before the result.
        const kivotest::FakeRecord patched = kivotest::readFakeRecord(patcherRecord);
        ASSERT_TRUE(patched.loaded) << "the result came while the patcher worked";
        EXPECT_FALSE(kos::processExists(patched.pid())) << "the result came while the patcher ran";
    }
    EXPECT_EQ(result->type, EVENT_TYPE_UPDATE_BUTTON_CLICKED);
    EXPECT_EQ(result->code, c.code);
    EXPECT_FALSE(g.IsUpdating());
    EXPECT_EQ(g.GetStatus(), c.status);
    EXPECT_EQ(g.GetLocalVersion(), c.localVersion);
    // The lobby started the launcher once (whatever it started after).
    const std::string runs = kivotest::readFile(sandbox.path("launcher.runs"));
    EXPECT_EQ(count(runs, "-updatebyplatform\n"), 1) << runs;
    if (c.lateReport) {
        const LauncherUpdateResult record = kivotest::updateRecord(c.id, 1, "late", "2.0.3", "2.0.3");
        const std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
        ASSERT_TRUE(kos::sendMessage(lobby->ref(), kos::copyDataMessage(WM_PLATFORM_UPDATE_GAME, bytes)).ok());
        ASSERT_TRUE(kivotest::waitUntil([&] { return contains(kivotest::logText(), "]ProcessUpdateResult:STATUS_"); }));
    }
    // Nothing more: neither the launcher's end after its report nor the
    // report after the end ends the update a second time.
    g.JoinWorkers();
    EXPECT_FALSE(page(c.id).nextEvent(1000)) << "a second result";
}

// A report as the launcher sends it to the lobby's window.
std::map<std::string, std::string> reporting(const char* id) {
    return {{"UPDATE_TO", "2.0.3"},    {"UPDATE_RESULT", "1"},     {"UPDATE_GAME_ID", id},
            {"UPDATE_LOCAL", "2.0.3"}, {"UPDATE_SERVER", "2.0.3"}, {"REPORT_TITLE", "KivoNetPlatform"}};
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, UpdateEnd,
    ::testing::Values(
        UpdateEndCase{"UpdatesAndEndsWithoutAReport",
                      1005,
                      {{"UPDATE_TO", "2.0.3"}},
                      KIVO_ERROR_OK,
                      STATUS_VERSION_BE_LATEST,
                      L"2.0.3"},
        UpdateEndCase{"UpdatesAndReportsToNobody", 1005, reporting("1005"), KIVO_ERROR_OK, STATUS_VERSION_BE_LATEST,
                      L"2.0.3"},
        UpdateEndCase{"EndsWithoutUpdating", 1005, {}, KIVO_ERROR_UPDATE_FAILED, STATUS_VERSION_NEED_UPDATE, L"2.0.2"},
        UpdateEndCase{"MainGameEndsWithItsReport", 82, reporting("82"), KIVO_ERROR_OK, STATUS_VERSION_BE_LATEST,
                      L"2.0.3"},
        UpdateEndCase{"HandsOverToAPatcher",
                      1005,
                      {{"HAND_OVER", "patcher.exe"}},
                      KIVO_ERROR_OK,
                      STATUS_VERSION_BE_LATEST,
                      L"2.0.3",
                      {{"UPDATE_TO", "2.0.3"}}},
        UpdateEndCase{"MainGameHandsOverToAPatcherThatReports",
                      82,
                      {{"HAND_OVER", "patcher.exe"}},
                      KIVO_ERROR_OK,
                      STATUS_VERSION_BE_LATEST,
                      L"2.0.3",
                      reporting("82")},
        UpdateEndCase{"StartsItselfAgain",
                      1005,
                      {{"HAND_OVER", "launcher.exe"}, {"UPDATE_TO", "2.0.3"}, {"WORK_MS", "1500"}},
                      KIVO_ERROR_OK,
                      STATUS_VERSION_BE_LATEST,
                      L"2.0.3"},
        UpdateEndCase{"MainGameReportsAfterTheEnd",
                      82,
                      {{"UPDATE_TO", "2.0.3"}},
                      KIVO_ERROR_OK,
                      STATUS_VERSION_BE_LATEST,
                      L"2.0.3",
                      {},
                      false,
                      true},
        UpdateEndCase{"VersionUnknownAfterTheUpdate",
                      1005,
                      {{"UPDATE_TO", "2.0.3"}},
                      KIVO_ERROR_OK,
                      STATUS_HAVE_INSTALLED,
                      L"",
                      {},
                      true}),
    [](const ::testing::TestParamInfo<UpdateEndCase>& row) { return std::string(row.param.name); });

}  // namespace
