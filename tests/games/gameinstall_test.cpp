// Installing the sample game from its page over the real game service and
// the sample platform: download, unpack and update on one bar, pause and
// resume, the low-disk stop, and the server dialog with the sample servers.
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>

#include <cstring>
#include <set>

#include "widgets/cprogressbar.h"
#include "gameservicefixture.h"
#include "oslayer/files.h"
#include "protocol/launcherrecords.h"

using namespace gamepagetest;

namespace {

const char kPackagePath[] = "/download/Zivoruv_full.zip";

class GameInstallTest : public GameServiceTest {
protected:
    void SetUp() override {
        GameServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        prepareDownloads();
    }
    void TearDown() override {
        watch.stop();
        GameServiceTest::TearDown();
        kos::setFreeDiskSpaceForTests(-1);
    }

    // Notes every bar value and the phase texts the page shows, looking
    // often enough to see each phase.
    void watchProgress() {
        QObject::connect(page()->form().progressBar, &QProgressBar::valueChanged, &watch,
                         [this](int v) { values.push_back(v); });
        QObject::connect(&watch, &QTimer::timeout, [this] {
            const QString percent = page()->form().lbPercent->text();
            for (const char* phase : {"(1/3已完成)", "(2/3已完成)", "(3/3已完成)"})
                if (percent.endsWith(QString::fromUtf8(phase)))
                    phases.insert(phase);
        });
        watch.start(1);
    }

    const Ui_GameDetailWidget& ui() const { return page()->form(); }
    std::string package() const { return programDir + "Download/82/Zivoruv_full.zip"; }

    QTimer watch;
    std::vector<int> values;
    std::set<std::string> phases;
};

// The launcher's part of an update, as the relay hands it to the lobby:
// its progress records, then its result.
void launcherUpdates(GameManagerWidget& library) {
    library.EmitUpdateProgress(82, QString(), 40, 100);
    spinFor(20);
    library.EmitUpdateProgress(82, QString(), 100, 100);
    spinFor(20);
    LauncherUpdateResult result{};
    result.gameId = 82;
    result.result = 1;
    std::strcpy(result.localVersion, "1.0.6");
    std::strcpy(result.serverVersion, "1.0.6");
    GetGameManager()->ProcessUpdateResult(&result, sizeof result);
}

TEST_F(GameInstallTest, SampleGameInstallsFromItsPageThroughThreePhases) {
    logIn();
    startLobby();
    watchProgress();
    // Not installed: the main game's page starts the download by itself.
    ASSERT_TRUE(spinUntil([&] { return shown(ui().progressBar); }, 30000));
    EXPECT_FALSE(shown(ui().btnDownload));

    // The installed client is older than the platform's: the page goes on
    // with the update, which the launcher does.
    IGameHandler* game = GetGameManager()->GetGame(82);
    ASSERT_TRUE(spinUntil([&] { return game->IsUpdating() && shown(ui().btnStop); }, 60000))
        << ui().lbDownloadInfo->text().toStdString();
    EXPECT_EQ(ui().lbDownloadInfo->text(), QStringLiteral("客户端有新版本，准备更新..."));
    EXPECT_TRUE(fs::exists(sandbox.path("VekHero/" + clientName)));
    EXPECT_FALSE(fs::exists(package())) << "the package goes once it is unpacked";
    launcherUpdates(*library);

    ASSERT_TRUE(waitForRun());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(phases, (std::set<std::string>{"(1/3已完成)", "(2/3已完成)", "(3/3已完成)"}));
    // The bar only grows within an operation, through each third in turn.
    auto third = [](int v) { return v <= 100 ? 0 : v <= 200 ? 1 : 2; };
    int lastThird = 0;
    for (int v : values) {
        if (v == 0)
            continue;  // the refresh between the install and the update
        EXPECT_GE(third(v), lastThird) << v;
        lastThird = third(v);
    }
    EXPECT_NE(std::find(values.begin(), values.end(), 300), values.end());

    // Runnable: the server choice is there and Run starts the client.
    EXPECT_TRUE(shown(ui().btnServerSetting));
    ui().btnRun->click();
    ASSERT_TRUE(kivotest::waitForFile(client));
    EXPECT_EQ(kivotest::readFakeRecord(client).get("cwd"), sandbox.path("VekHero"));
}

TEST_F(GameInstallTest, PauseAndResumeGoOnFromWhereTheyStopped) {
    withoutVersionCheck();
    platform.setFaults(std::string("GET ") + kPackagePath + " stall=20000 stall_after=300000 times=1\n");
    startLobby();
    ASSERT_TRUE(spinUntil([&] { return shown(ui().btnPause); }, 30000));
    ASSERT_TRUE(spinUntil([&] { return kos::fileSize(package() + ".part") >= 300000; }, 30000));

    ui().btnPause->click();
    EXPECT_TRUE(ui().btnPause->isChecked());
    IGameHandler* game = GetGameManager()->GetGame(82);
    ASSERT_TRUE(spinUntil([&] { return !game->IsDownloading(); }, 10000));
    spinFor(300);
    const int pausedAt = ui().progressBar->value();
    EXPECT_TRUE(shown(ui().progressBar)) << "a pause keeps the bar where it is";

    watchProgress();
    ui().btnPause->click();
    ASSERT_TRUE(spinUntil([&] { return !values.empty(); }, 30000));
    EXPECT_GE(values.front(), pausedAt) << "the bar goes on from where it stood";
    ASSERT_TRUE(waitForRun());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(fs::exists(sandbox.path("VekHero/" + clientName)));
    const std::string log = kivotest::readFile(platform.stateDir() + "/downloads.log");
    EXPECT_NE(log.find("range=bytes=300000-"), std::string::npos) << log;
    EXPECT_EQ(platform.countRequests(kPackagePath), 2) << "one request before the pause, one for the rest";
}

TEST_F(GameInstallTest, BytesBeforeAPauseOfTheServerShowOnThePage) {
    withoutVersionCheck();
    const auto whole = static_cast<qulonglong>(fs::file_size(site + "download/Zivoruv_full.zip"));
    ASSERT_GT(whole, 2400000u);
    // 1.2 MB come, then nothing for longer than the test looks.
    platform.setFaults(std::string("GET ") + kPackagePath + " stall=60000 stall_after=1200000 times=1\n");
    startLobby();
    ASSERT_TRUE(spinUntil([&] { return kos::fileSize(package() + ".part") == 1200000; }, 30000));

    // The text, the bar and its percent tell the bytes that came, and the
    // speed they came at.
    const int bar = static_cast<int>(1200000 * 100 / whole);
    auto info = [&] { return ui().lbDownloadInfo->text(); };
    const QString stopped = QStringLiteral(", 0.00bytes/s,");
    ASSERT_TRUE(spinUntil([&] { return info().contains(QStringLiteral(":1.14MB / ")) && !info().contains(stopped); }))
        << info().toStdString();
    EXPECT_EQ(ui().progressBar->value(), bar);
    EXPECT_EQ(ui().lbPercent->text(), QStringLiteral("%1%(1/3已完成)").arg(bar / 3));
    // Nothing comes: the speed falls to nothing, the bytes stay.
    ASSERT_TRUE(spinUntil([&] { return info().contains(stopped); })) << info().toStdString();
    EXPECT_TRUE(ui().lbDownloadInfo->text().contains(QStringLiteral(":1.14MB / ")));
    EXPECT_EQ(ui().progressBar->value(), bar);

    // The player pauses and resumes: the rest comes and the game installs.
    ui().btnPause->click();
    IGameHandler* game = GetGameManager()->GetGame(82);
    ASSERT_TRUE(spinUntil([&] { return !game->IsDownloading(); }, 10000));
    ui().btnPause->click();
    ASSERT_TRUE(waitForRun());
}

TEST_F(GameInstallTest, LowDiskStopsTheDownloadWithItsMessage) {
    kos::setFreeDiskSpaceForTests(100000);
    // The package halts part-way, so the stop comes before it is whole
    // however slow the machine.
    platform.setFaults(std::string("GET ") + kPackagePath + " stall=20000 stall_after=100000 times=1\n");
    ASSERT_TRUE(CHttpHelper::GetInstance().StartSendLogThread());
    startLobby();
    ASSERT_TRUE(spinUntil([&] { return !boxes.texts.empty(); }, 30000));
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("磁盘空间不足.")});
    ASSERT_TRUE(spinUntil([&] { return shown(ui().btnDownload); }, 10000));
    EXPECT_FALSE(shown(ui().progressBar));
    IGameHandler* game = GetGameManager()->GetGame(82);
    ASSERT_TRUE(spinUntil([&] { return !game->IsDownloading(); }, 10000));
    spinFor(500);
    EXPECT_FALSE(fs::exists(package()));
    EXPECT_FALSE(fs::exists(sandbox.path("VekHero/" + clientName)));
    EXPECT_EQ(boxes.texts.size(), 1u);
    // The stop was reported with the free space.
    EXPECT_TRUE(CHttpHelper::GetInstance().WaitSendLog(10000));
    EXPECT_NE(analytics().find("0.00 GB"), std::string::npos) << analytics();
}

TEST_F(GameServiceTest, ServerDialogListsTheSampleServersByAreaAndRunsTheChoice) {
    installSampleGame();
    withoutVersionCheck();
    logIn();
    startLobby();
    ASSERT_TRUE(waitForRun());

    boxes.serverChoice = QStringLiteral("网通一区");
    page()->form().btnServerSetting->click();
    ASSERT_EQ(boxes.serverDialogs.size(), 1u);
    const BoxWatcher::ServerDialogSeen& seen = boxes.serverDialogs[0];
    EXPECT_EQ(seen.areas[0], (std::vector<QString>{"电信一区", QString::fromUtf8(kSecondServer)}));
    EXPECT_EQ(seen.areas[1], (std::vector<QString>{"网通一区"}));
    EXPECT_EQ(seen.areas[2], (std::vector<QString>{"苍穹之境-跨服赛"}));
    EXPECT_EQ(seen.currentArea, 0) << "the last server's area";
    EXPECT_EQ(seen.checked, QString::fromUtf8(kSecondServer));
    EXPECT_EQ(page()->form().btnServerSetting->serverName(), QStringLiteral("网通一区"));
    EXPECT_EQ(kos::iniGetString(database(), L"82", L"LastLogin"), L"网通一区");

    page()->form().btnRun->click();
    ASSERT_TRUE(kivotest::waitForFile(client));
    EXPECT_NE(kivotest::readFakeRecord(client).get("cmdline").find("SERVER=2 "), std::string::npos)
        << kivotest::readFakeRecord(client).get("cmdline");
}

}  // namespace
