// The game pages over the real game service, with the sample platform as
// the games' update and analytics services and the sample game installed
// beside the lobby: the status check reaches the page, Run starts the
// client with its values while the main window steps aside, a changed
// server list stops the run, and the pages may go while game threads run.
#include <gtest/gtest.h>

#include <QPushButton>

#include <filesystem>
#include <memory>

#include "fakechild.h"
#include "gamefixtures.h"
#include "gamemanagerwidget.h"
#include "gamepagetest.h"
#include "httphelper.h"
#include "libcommon/libcommon.h"
#include "oslayer/clock.h"
#include "oslayer/ini.h"
#include "sampleplatform.h"
#include "testlistener.h"

using namespace gamepagetest;
namespace fs = std::filesystem;

namespace {

const char kSecondServer[] = "电信新二区";
const char kSecondGuid[] = "{6A0F1C2E-0002-4B6E-9C2A-000000000002}";

class GameServiceTest : public GamePageTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        site = platform.stateDir() + "/site/";
        // The lobby's files from the platform: its addresses and the
        // catalogue with the sample game.
        fs::copy(site + "lobby", programDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        client = sandbox.path("client.record");
        // Programs found and ended by name: names no other test uses.
        clientName = kivotest::uniqueProgramName("Vek.exe");
        launcherName = kivotest::uniqueProgramName("launcher.exe");
        std::string xml = kivotest::readFile(programDir + "Config/GameInfo.db");
        replaceAll(xml, ">Vek.exe<", ">" + clientName + "<");
        replaceAll(xml, ">launcher.exe<", ">" + launcherName + "<");
        kivotest::writeFile(programDir + "Config/GameInfo.db", xml);
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    void TearDown() override {
        library.reset();
        main.reset();
        UnInitLib();
    }

    // The sample game beside the lobby, current with the update service.
    void installSampleGame(const std::string& clientVersion = "1.0.6") {
        const std::string dir = sandbox.path("VekHero") + "/";
        fs::create_directories(dir + "LauncherCfg");
        fs::create_directories(dir + "config");
        kivotest::installFakeChild(dir, clientName, {{"ROLE", "client"}, {"RECORD", client}, {"SLEEP_MS", "300"}});
        kivotest::installFakeChild(dir, launcherName, {{"ROLE", "launcher"}, {"VERSION_REPORT", "0"}});
        kivotest::writeFile(dir + "LauncherCfg/NewUpdateCfg.xml",
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n  <Version>\n    <ClientVersion>" +
                                clientVersion + "</ClientVersion>\n  </Version>\n  <InternetUpdate>\n    <Netcom>\n" +
                                "      <UpdateInfoURL>" + platform.url("/update/vek") +
                                "</UpdateInfoURL>\n    </Netcom>\n  </InternetUpdate>\n</Root>\n");
        fs::copy_file(site + "update/vek/xclient_unpack/bin/config/serverlist.ini", dir + "config/serverlist.ini");
    }

    // The catalogue's game without the version check: its server list is
    // the installed one.
    void withoutVersionCheck() {
        const std::string path = programDir + "Config/GameInfo.db";
        std::string xml = kivotest::readFile(path);
        xml.insert(xml.find("</Game>"), "<NeedCheckUpdate>0</NeedCheckUpdate>\n  ");
        kivotest::writeFile(path, xml);
    }

    void logIn() {
        CGlobal* g = CGlobal::instance();
        g->m_account.m_token = QStringLiteral("tok");
        g->m_account.m_accountName = QStringLiteral("alice");
        g->m_account.m_loginType = QStringLiteral("Account");
        g->m_settings.m_kivoNet.GUID = L"DEV";
        ASSERT_TRUE(kos::iniWriteString(database(), L"82", std::wstring_view(L"LastLogin"),
                                        std::wstring_view(kos::utf8ToWide(kSecondServer))));
    }

    // The lobby's start: the main window, its library page, the game service.
    void startLobby() {
        main = std::make_unique<FakeMainWindow>();
        main->show();
        library = std::make_unique<GameManagerWidget>(main.get());
        library->InitViews(main.get());
        ASSERT_TRUE(InitLib(1));
    }

    GameDetailWidget* page() const { return library->detailOf(82); }

    // Until the status check has reached the page and shows Run.
    bool waitForRun() {
        return spinUntil([&] { return shown(page()->form().btnRun) && page()->form().btnRun->isEnabled(); }, 30000);
    }

    std::string analytics() const { return kivotest::readFile(platform.stateDir() + "/analytics.jsonl"); }

    kivotest::SamplePlatform platform;
    BoxWatcher boxes;
    std::string site, client, clientName, launcherName;
    std::unique_ptr<FakeMainWindow> main;
    std::unique_ptr<GameManagerWidget> library;
};

TEST_F(GameServiceTest, InstalledSampleGameRunsWhileTheMainWindowStepsAside) {
    installSampleGame();
    logIn();
    ASSERT_TRUE(CHttpHelper::GetInstance().StartSendLogThread());
    startLobby();
    ASSERT_TRUE(waitForRun());
    EXPECT_EQ(page()->form().btnServerSetting->serverName(), QString::fromUtf8(kSecondServer));
    EXPECT_TRUE(shown(page()->form().btnServerSetting));

    page()->form().btnRun->click();
    EXPECT_TRUE(main->isHidden());
    EXPECT_EQ(main->startups, 1);
    ASSERT_TRUE(kivotest::waitForFile(client));
    kivotest::FakeRecord run = kivotest::readFakeRecord(client);
    EXPECT_NE(run.get("cmdline").find("HOST=30 PARAM1=DEV|tok SERVER=1 NETBAR=0"), std::string::npos)
        << run.get("cmdline");
    EXPECT_EQ(run.get("cwd"), sandbox.path("VekHero"));

    // The client ends: the main window comes back, the buttons with it.
    ASSERT_TRUE(spinUntil([&] { return main->exits == 1; }, 20000));
    EXPECT_FALSE(main->isHidden());
    ASSERT_TRUE(waitForRun());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(CGlobal::instance()->m_guid.GetGuid(), QString::fromUtf8(kSecondGuid));

    // The run start and the client's start reached the analytics service.
    EXPECT_TRUE(CHttpHelper::GetInstance().WaitSendLog(10000));
    const std::string sent = analytics();
    EXPECT_NE(sent.find("\"dataType\":\"8\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"dataType\":\"100\""), std::string::npos) << sent;
}

TEST_F(GameServiceTest, ChangedServerListStopsTheRun) {
    installSampleGame();
    withoutVersionCheck();
    logIn();
    startLobby();
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(page()->form().btnServerSetting->serverName(), QString::fromUtf8(kSecondServer));

    // The list file changes under the page: the second server moves on.
    const std::string list = sandbox.path("VekHero/config/serverlist.ini");
    std::string text = kivotest::readFile(list);
    const size_t second = text.find('\n') + 1;
    text = text.substr(0, second) + text.substr(text.find('\n', second) + 1) +
           text.substr(second, text.find('\n', second) + 1 - second);
    kivotest::writeFile(list, text);

    page()->form().btnRun->click();
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("大区列表已更新，请重新选择大区再运行游戏")});
    EXPECT_FALSE(main->isHidden());
    EXPECT_EQ(main->startups, 0);
    spinFor(300);
    EXPECT_FALSE(fs::exists(client)) << "no client was started";
    EXPECT_TRUE(page()->form().btnRun->isEnabled());

    // The page holds the new list now: the next run goes, with the second
    // server at its new place.
    page()->form().btnRun->click();
    ASSERT_TRUE(kivotest::waitForFile(client));
    EXPECT_NE(kivotest::readFakeRecord(client).get("cmdline").find("SERVER=3 "), std::string::npos);
}

// ---- closing while game threads still run

TEST_F(GameServiceTest, PagesGoWhileTheStatusCheckStillRuns) {
    // The version file comes late: the check is under way when the pages go.
    platform.setFaults("GET /update/vek/* delay=1500\n");
    installSampleGame();
    kivotest::writeFile(programDir + "Config/Sequence.txt", "0,82\n1,10083\n");
    std::string xml = kivotest::readFile(programDir + "Config/GameInfo.db");
    xml.insert(xml.find("</Root>"), kivotest::gameXml("10083", "<Name>Vek U3D</Name><InstallDir>VekU3D</InstallDir>"
                                                               "<ClientExeName>Vekhero.exe</ClientExeName>"));
    kivotest::writeFile(programDir + "Config/GameInfo.db", xml);
    startLobby();
    ASSERT_EQ(library->pageCount(), 2);

    library.reset();  // the alternative client's page listened to game 82 too
    {
        auto* main = static_cast<CGameObject*>(GetGameManager()->GetGame(82));
        std::lock_guard<std::recursive_mutex> hold(main->lock);
        EXPECT_TRUE(main->listeners.empty()) << "a page that is gone must not be called";
    }
    // Someone is still listening, so the check's events go out at once.
    kivotest::TestListener late;
    IGameHandler* game = GetGameManager()->GetGame(82);
    game->AddListener(&late);
    std::optional<kivotest::GameCall> status = late.nextEvent(30000);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->type, EVENT_TYPE_STATUS_INITIALIZE);
    EXPECT_TRUE(UnInitLib());
    game->RemoveListener(&late);
}

TEST_F(GameServiceTest, LobbyEndsWithAStatusCheckRunning) {
    platform.setFaults("GET /update/vek/* delay=5000\n");
    installSampleGame();
    startLobby();
    spinFor(200);
    // As the lobby ends: the service stops its games first, then the window
    // and its pages go; exit-time destructors follow.
    EXPECT_TRUE(UnInitLib());
    library.reset();
    main.reset();
}

}  // namespace
