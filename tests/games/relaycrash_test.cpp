// The relay killed from outside while a game page is busy: the watchdog
// starts it again and the pages hear of its crash; a page with a download,
// an update or a running game keeps what it shows, an idle page is drawn
// again from its game's status. Over the real game service, the real relay
// and its watchdog, and the sample platform.
#include <QLabel>
#include <QSignalSpy>

#include "gameservicefixture.h"
#include "oslayer/files.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "services/monitorthread.h"

using namespace gamepagetest;

namespace {

const char kPackagePath[] = "/download/Zivoruv_full.zip";

class RelayCrashPageTest : public GameServiceTest {
protected:
    void SetUp() override {
        GameServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_TRUE(dist);
        fs::copy_file(std::string(dist) + "/KivoNetRender", programDir + "KivoNetRender");
    }
    void TearDown() override {
        watchdog.reset();
        GameServiceTest::TearDown();
    }

    // The lobby's start with its relay watchdog, whose crash reports reach
    // the library page as the main window hands them on.
    void startLobbyWithRelay() {
        ASSERT_NO_FATAL_FAILURE(startLobby());
        watchdog = std::make_unique<CMonitorThread>();
        QObject::connect(watchdog.get(), &CMonitorThread::sigCoreAbend, library.get(),
                         &GameManagerWidget::EmitCoreAbend);
        abends = std::make_unique<QSignalSpy>(library.get(), &GameManagerWidget::sigCoreAbend);
        watchdog->StartMonitor();
        ASSERT_TRUE(spinUntil([&] { return bool(relay()); }, 30000));
    }
    static kos::WindowRef relay() { return kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE); }

    // Kills the relay and waits until the pages have heard of it.
    void killRelay() {
        const kos::WindowRef running = relay();
        ASSERT_TRUE(running);
        const int before = abends->count();
        ASSERT_TRUE(kos::killProcess(running.pid));
        // The pages hear it before the spy, which was connected after them.
        ASSERT_TRUE(spinUntil([&] { return abends->count() > before; }, 30000)) << "the crash was not reported";
    }

    const Ui_GameDetailWidget& ui() const { return page()->form(); }
    std::string package() const { return programDir + "Download/82/Zivoruv_full.zip"; }

    std::unique_ptr<CMonitorThread> watchdog;
    std::unique_ptr<QSignalSpy> abends;
};

TEST_F(RelayCrashPageTest, ADownloadKeepsItsBarAndButtonsRunningAndPaused) {
    prepareDownloads();
    withoutVersionCheck();
    platform.setFaults(std::string("GET ") + kPackagePath + " stall=60000 stall_after=300000 times=1\n");
    startLobbyWithRelay();
    ASSERT_TRUE(spinUntil([&] { return kos::fileSize(package() + ".part") >= 300000; }, 30000));
    ASSERT_TRUE(spinUntil([&] { return ui().progressBar->value() > 0; }, 10000));
    const int bar = ui().progressBar->value();
    const QString info = ui().lbDownloadInfo->text();

    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "downloading");
        if (paused) {
            ui().btnPause->click();
            ASSERT_TRUE(spinUntil([&] { return !GetGameManager()->GetGame(82)->IsDownloading(); }, 10000));
        }
        killRelay();
        EXPECT_TRUE(shown(ui().progressBar));
        EXPECT_EQ(ui().progressBar->value(), bar);
        EXPECT_TRUE(shown(ui().btnPause));
        EXPECT_EQ(ui().btnPause->isChecked(), paused);
        EXPECT_FALSE(ui().lbDownloadInfo->text().isEmpty());
        EXPECT_FALSE(shown(ui().btnDownload)) << "install offered while the download goes on";
        EXPECT_FALSE(shown(ui().btnRun));
    }
    EXPECT_FALSE(info.isEmpty());
    // The download goes on to the end and the game is ready to run.
    ui().btnPause->click();
    EXPECT_TRUE(waitForRun());
}

TEST_F(RelayCrashPageTest, AnUpdateKeepsItsBarAndStopButton) {
    installSampleGame("1.0.3");
    startLobbyWithRelay();
    IGameHandler* game = GetGameManager()->GetGame(82);
    ASSERT_TRUE(spinUntil([&] { return game->IsUpdating() && shown(ui().btnStop); }, 60000))
        << ui().lbDownloadInfo->text().toStdString();
    const QString info = ui().lbDownloadInfo->text();

    killRelay();
    EXPECT_TRUE(shown(ui().btnStop));
    EXPECT_TRUE(shown(ui().progressBar));
    EXPECT_EQ(ui().lbDownloadInfo->text(), info);
    EXPECT_FALSE(shown(ui().btnUpdate)) << "an update offered while one goes on";
    EXPECT_FALSE(shown(ui().btnRun));
}

TEST_F(RelayCrashPageTest, ARunningGameKeepsItsRunButtonDisabledUntilItEnds) {
    installSampleGame();
    withoutVersionCheck();
    // The client runs until the test ends it.
    kivotest::installFakeChild(sandbox.path("VekHero") + "/", clientName,
                               {{"ROLE", "client"}, {"RECORD", client}, {"SLEEP_MS", "-1"}});
    logIn();
    startLobbyWithRelay();
    ASSERT_TRUE(waitForRun());
    ui().btnRun->click();
    ASSERT_TRUE(kivotest::waitForFile(client));
    const int pid = kivotest::readFakeRecord(client).pid();
    EXPECT_FALSE(ui().btnRun->isEnabled());

    killRelay();
    EXPECT_TRUE(shown(ui().btnRun));
    EXPECT_FALSE(ui().btnRun->isEnabled()) << "Run offered while the game runs";

    // The game's end gives the button back.
    ASSERT_TRUE(kos::killProcess(pid));
    EXPECT_TRUE(waitForRun());
}

// The Part's refresh stays for a page with nothing going on: it shows what
// the game's status says now.
TEST_F(RelayCrashPageTest, AnIdlePageIsDrawnAgainFromItsGamesStatus) {
    installSampleGame();
    withoutVersionCheck();
    startLobbyWithRelay();
    ASSERT_TRUE(waitForRun());
    GetGameManager()->GetGame(82)->SetStatus(STATUS_VERSION_NEED_UPDATE);

    killRelay();
    EXPECT_TRUE(shown(ui().btnUpdate));
    EXPECT_FALSE(shown(ui().btnRun));
}

}  // namespace
