// The game pages over the real game service, with the sample platform as
// the games' update and analytics services and the sample game installed
// beside the lobby: the status check reaches the page, Run starts the
// client with its values while the main window steps aside, a changed
// server list stops the run, and the pages may go while game threads run.
#include "gameservicefixture.h"

using namespace gamepagetest;

namespace {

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

// "开始游戏" while the game's version file hangs: the page was built while
// the status check ran, as the lobby builds it, and shows Run. The click
// says that the check still runs; no list is said to have changed, no
// update and no client start.
TEST_F(GameServiceTest, RunDuringAHungVersionFileSaysTheCheckStillRuns) {
    platform.setFaults("GET /update/vek/xclient_unpack/bin/launchercfg/* delay=120000\n");
    installSampleGame();
    logIn();
    ASSERT_TRUE(InitLib(1));
    IGameHandler* game = GetGameManager()->GetGame(82);
    // Found installed; the version file is on its way.
    ASSERT_TRUE(spinUntil([&] { return game->GetStatus() == STATUS_VERSION_BE_LATEST; }, 30000));
    main = std::make_unique<FakeMainWindow>();
    main->show();
    library = std::make_unique<GameManagerWidget>(main.get());
    library->InitViews(main.get());
    ASSERT_TRUE(shown(page()->form().btnRun));
    ASSERT_FALSE(game->IsInitFinished());

    page()->form().btnRun->click();
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("正在检查游戏版本，请稍候再开始游戏。")});
    EXPECT_EQ(main->startups, 0);
    EXPECT_FALSE(game->IsUpdating());
    spinFor(300);
    EXPECT_FALSE(fs::exists(client)) << "no client was started";
    EXPECT_TRUE(page()->form().btnRun->isEnabled());
}

// ---- closing while game threads still run

TEST_F(GameServiceTest, PagesGoWhileTheStatusCheckStillRuns) {
    // The version file comes late: the check is under way when the pages go.
    platform.setFaults("GET /update/vek/* delay=1500\n");
    installSampleGame();
    kivotest::writeFile(programDir + "Config/Sequence.txt", "0,82\n1,10083\n");
    std::string xml = kivotest::readFile(programDir + "Config/GameInfo.db");
    xml.insert(xml.find("</Root>"), kivotest::gameXml("10083",
                                                      "<Name>Vek U3D</Name><InstallDir>VekU3D</InstallDir>"
                                                      "<ClientExeName>Vekhero.exe</ClientExeName>"));
    kivotest::writeFile(programDir + "Config/GameInfo.db", xml);
    startLobby();
    ASSERT_EQ(library->pageCount(), 2);

    library.reset();  // the alternative client's page listened to game 82 too
    {
        auto* mainGame = static_cast<CGameObject*>(GetGameManager()->GetGame(82));
        std::lock_guard<RankedMutex> hold(mainGame->lock);
        EXPECT_TRUE(mainGame->listeners.empty()) << "a page that is gone must not be called";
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

// ---- a second game's page that listens to the main game

// The alternative client's page hears the main game as well. The launcher's
// update result comes to the main game on the GUI thread; both pages act on
// it, and the alternative client's page reads its own game's server list.
TEST_F(GameServiceTest, LauncherUpdateResultReachesThePageOfTheAlternativeClient) {
    installSampleGame();
    withoutVersionCheck();
    logIn();
    kivotest::writeFile(programDir + "Config/Sequence.txt", "0,82\n1,10083\n");
    std::string xml = kivotest::readFile(programDir + "Config/GameInfo.db");
    xml.insert(xml.find("</Root>"),
               kivotest::gameXml(
                   "10083",
                   "<Name>Vek U3D</Name><IsOnline>1</IsOnline><RegKey>VekHero</RegKey><InstallDir>VekHero</InstallDir>"
                   "<ClientExeName>" +
                       clientName + "</ClientExeName><ServerList>config/serverlist.ini" +
                       "</ServerList><SupportServerSelect>1</SupportServerSelect>"));
    kivotest::writeFile(programDir + "Config/GameInfo.db", xml);
    startLobby();
    ASSERT_EQ(library->pageCount(), 2);
    ASSERT_TRUE(waitForRun());
    GameDetailWidget* alternative = library->detailOf(10083);
    ASSERT_TRUE(spinUntil([&] { return GetGameManager()->GetInitFinishedCount() == 2; }, 30000));

    const LauncherUpdateResult update = kivotest::updateRecord(82, 1, "done", "1.0.6", "1.0.6");
    GetGameManager()->ProcessUpdateResult(&update, sizeof update);
    ASSERT_TRUE(spinUntil([&] {
        const std::string log = kivotest::logText();
        return log.find("[Handle_Result][82]type:3 code:0 info:done") != std::string::npos &&
               log.find("[Handle_Result][10083]type:3 code:0 info:done") != std::string::npos;
    }));
    EXPECT_EQ(GetGameManager()->GetGame(82)->GetStatus(), STATUS_VERSION_BE_LATEST);
    // The alternative client's page took its list from its own game.
    ASSERT_TRUE(spinUntil([&] { return alternative->ServerList().size() == page()->ServerList().size(); }));
    EXPECT_FALSE(alternative->ServerList().empty());
    EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
