// The game page's download, unpack and update display against a game that
// records what it is asked: the one bar through its three phases, the
// percent reports, the low-disk stop, pause and stop, the install folder,
// and the speed measurement behind the texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

#include "privatedisplay.h"
#include "sampleplatform.h"
#include "waituntil.h"
#include "gamefixtures.h"
#include "gamepagetest.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "widgets/tooltip.h"
#include "games/transferrate.h"

using namespace gamepagetest;

namespace {

// One binary gigabyte, unsigned and 64 bits wide so that products such as 6 * kGiB = 6442450944 do
// not overflow. The disk tests below rely on that exact byte count in the log.
constexpr qulonglong kGiB = 1ull << 30;

// Base of the page tests. Each test gets a fresh game that counts the calls made on it and a page
// bound to it. Reports are fed in by hand, so no transfer runs. Time scale, free disk space,
// install root and prompt are shared beyond one page, so what a test changes there can reach the
// next test.
class TransferTest : public GamePageTest {
protected:
    void SetUp() override {
        kos::setTimeScale(0.01);  // the stop's settling wait
        // Ample room by default: a download counts as too big when twice its total exceeds the
        // free space, and only the disk tests want that.
        kos::setFreeDiskSpaceForTests(100 * kGiB);
        // This is the root of all games. The page adds the game's own folder to it, which is why
        // the tests expect "games/Vek".
        CGlobal::instance()->m_settings.m_game.InstallPath = kos::utf8ToWide(sandbox.path("games"));
        game = std::make_unique<FakeGame>(1001);
        game->status = STATUS_NO_INSTALL;
        page = std::make_unique<ProbePage>();
        page->InitGameDetail(game.get());
    }
    void TearDown() override {
        // The page was given a plain pointer to the game, so it has to go first. The game itself
        // lives on until the fixture is destroyed.
        page.reset();
        kos::setFreeDiskSpaceForTests(-1);
        // A test's prompt captures that test's local variables by reference. Left in place, it
        // would refer to dead variables in the next test.
        GameDetailWidget::SetInstallPathPrompt(nullptr);
        kos::setTimeScale(1.0);
    }

    const Ui_GameDetailWidget& ui() const { return page->form(); }
    // Calls the slot directly rather than through a signal, so the bar and the labels can be
    // checked on the very next line, without an event loop.
    void report(qulonglong done, qulonglong total) { page->on_slot_update_progress(QString(), done, total); }
    int bar() const { return ui().progressBar->value(); }

    BoxWatcher boxes;
    std::unique_ptr<FakeGame> game;
    std::unique_ptr<ProbePage> page;
};

// ---- one bar, three phases

enum Phase { Downloading, Installing, Updating };

// One progress report and what the page must show after it. The bar runs from 0 to 300, a hundred
// steps for each phase.
struct ProgressCase {
    const char* name;
    Phase phase;
    // The bar's value before the report comes in. It matters because a download report behind the
    // bar is ignored, while an unpack report may move the bar back.
    int barBefore;
    qulonglong done, total;
    int bar;
    // The whole text of the label, compared exactly; an empty string means the label must still be
    // empty.
    const char* percent;
    const char* info;  // the start of lbDownloadInfo
};

// googletest finds this by argument type and prints the row's name in failures, instead of the raw
// bytes of the struct.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

// The bar is the phase's start (0, 100 or 200) plus done * 100 / total, held within that phase.
// The percent is the bar divided by three, rounded down: an unpack at 40 of 100 gives 140, and 140
// / 3 gives 46%. A total of zero counts as no progress. The unpack total is only an estimate, so
// 150 of 100 stays at 200 and the text moves on to the version check, without the phase suffix.
const ProgressCase kProgress[] = {
    {"DownloadFillsTheFirstThird", Downloading, 0, 45, 100, 45, "15%(1/3已完成)", "Downloading file, file size:"},
    {"DownloadDoneSaysInstalling", Downloading, 0, 100, 100, 100, "33%(1/3已完成)", "Installing..."},
    {"DownloadBeyondItsTotalStaysInItsThird", Downloading, 0, 300, 100, 100, "33%(1/3已完成)", "Installing..."},
    {"DownloadWithoutATotalIsAtZero", Downloading, 0, 4096, 0, 0, "0%(1/3已完成)", "Downloading file, file size:"},
    {"OlderDownloadReportKeepsTheBar", Downloading, 60, 30, 100, 60, "", ""},
    {"UnpackFillsTheSecondThird", Installing, 100, 40, 100, 140, "46%(2/3已完成)", "正在解压文件，请耐心等待..."},
    {"UnpackDone", Installing, 100, 100, 100, 200, "66%(2/3已完成)", "正在解压文件，请耐心等待..."},
    {"UnpackBeyondItsEstimateChecksTheVersion", Installing, 100, 150, 100, 200, "66%", "正在检测当前客户端版本..."},
    {"UnpackAfterAFullBarStartsAgain", Installing, 300, 10, 100, 110, "36%(2/3已完成)", "正在解压文件，请耐心等待..."},
    {"UpdateFillsTheLastThird", Updating, 200, 50, 100, 250, "83%(3/3已完成)", "Updating file, file size:"},
    {"UpdateDoneSaysInstalling", Updating, 200, 100, 100, 300, "100%(3/3已完成)", "Installing..."},
};

class ProgressPhase : public TransferTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressPhase, ShowsItsShareOfTheBar) {
    const ProgressCase& c = GetParam();
    // The bar has to be shown first, since the page drops reports while it is hidden.
    ui().progressBar->show();
    ui().progressBar->setValue(c.barBefore);
    // Exactly one of the three flags is true. They tell the page which third a report belongs to,
    // as the report itself carries only two numbers.
    game->downloading = c.phase == Downloading;
    game->installing = c.phase == Installing;
    game->updating = c.phase == Updating;

    report(c.done, c.total);

    EXPECT_EQ(bar(), c.bar);
    EXPECT_EQ(ui().lbPercent->text(), QString::fromUtf8(c.percent));
    const QString info = ui().lbDownloadInfo->text();
    // Only the start is compared, because sizes and other changing text may follow it. A row with
    // no text demands an empty label, which shows that an ignored report left it untouched.
    if (*c.info)
        EXPECT_TRUE(info.startsWith(QString::fromUtf8(c.info))) << info.toStdString();
    else
        EXPECT_TRUE(info.isEmpty()) << info.toStdString();
    if (c.phase == Installing) {
        EXPECT_FALSE(shown(ui().btnPause)) << "an unpack cannot be paused";
    }
}

// The row names become part of the test names, so each must be unique and made of letters, digits
// or underscores only.
INSTANTIATE_TEST_SUITE_P(Phases, ProgressPhase, ::testing::ValuesIn(kProgress),
                         [](const ::testing::TestParamInfo<ProgressCase>& row) { return std::string(row.param.name); });

TEST_F(TransferTest, ReportsWhileTheBarIsHiddenChangeNothing) {
    game->downloading = true;
    ASSERT_FALSE(shown(ui().progressBar));
    report(50, 100);
    EXPECT_EQ(bar(), 0);
    EXPECT_TRUE(ui().lbPercent->text().isEmpty());
    EXPECT_TRUE(page->reports.empty());
}

// Only a report that lands exactly on a multiple of ten counts. 0, 1, 5, 15 and 35 give nothing,
// the repeated 10 and 20 give one report each, and 30 is not made up for when the count jumps from
// 20 to 35.
TEST_F(TransferTest, EveryTenthPercentIsReportedOnce) {
    ui().progressBar->show();
    game->downloading = true;
    for (qulonglong done : {0, 1, 5, 10, 10, 15, 20, 20, 35, 40, 100})
        report(done, 100);
    // A report behind the bar still counts.
    report(30, 100);
    std::vector<QString> infos;
    for (const ProbePage::Report& r : page->reports) {
        EXPECT_EQ(r.event, 7);
        // Keeps the part before the first comma. The rest holds the speed, which depends on the
        // clock.
        infos.push_back(r.info.section(QLatin1Char(','), 0, 0));
    }
    EXPECT_EQ(infos, (std::vector<QString>{"10per", "20per", "40per", "100per", "30per"}));
    EXPECT_TRUE(page->reports[0].info.startsWith(QStringLiteral("10per,speed:")))
        << page->reports[0].info.toStdString();
}

// ---- starting, pausing, stopping

TEST_F(TransferTest, DownloadStartsOnceInTheGamesFolder) {
    page->form().btnDownload->click();
    EXPECT_EQ(game->count("StartDownload"), 1);
    ASSERT_EQ(game->installPaths().size(), 1u);
    EXPECT_EQ(game->installPaths()[0], kos::utf8ToWide(sandbox.path("games/Vek")));
    EXPECT_EQ(ui().lbDownloadInfo->text(), QStringLiteral("初始化下载..."));
    EXPECT_TRUE(shown(ui().progressBar));
    EXPECT_TRUE(shown(ui().btnPause));
    EXPECT_FALSE(shown(ui().btnDownload));
    EXPECT_EQ(page->reportedEvents(), std::vector<int>{7});

    // The button is hidden by now, so the slot is called directly: the page itself has to refuse
    // the second start, not just the missing button.
    page->on_btnDownload_clicked();
    EXPECT_EQ(game->count("StartDownload"), 1) << "one download per page";
}

// A game folder already there that every user may write into: the player
// is told which folder it is before anything is downloaded.
TEST_F(TransferTest, AGameFolderOthersCanWriteIsNamedBeforeAnyDownload) {
    const std::string folder = sandbox.path("games/Vek");
    // The mode is set in a separate step because the process's umask would take bits away from a
    // newly made folder, while chmod applies 0777 as given.
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    page->on_btnDownload_clicked();
    EXPECT_EQ(game->count("StartDownload"), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].startsWith(QString::fromStdString("其他用户可以修改文件夹“" + folder + "”。")))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(shown(ui().btnDownload));
    EXPECT_FALSE(shown(ui().progressBar));
}

TEST_F(TransferTest, WithoutAnInstallRootThePromptDecides) {
    CGlobal::instance()->m_settings.m_game.InstallPath.clear();
    int asked = 0;
    GameDetailWidget::SetInstallPathPrompt([&](QWidget*) {
        ++asked;
        // An empty string is the answer of a player who closes the prompt without choosing.
        return QString();
    });
    page->on_btnDownload_clicked();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(game->count("StartDownload"), 0) << "declined: nothing starts";
    EXPECT_TRUE(shown(ui().btnDownload));

    const QString chosen = QString::fromStdString(sandbox.path("elsewhere"));
    GameDetailWidget::SetInstallPathPrompt([&](QWidget*) { return chosen; });
    page->on_btnDownload_clicked();
    ASSERT_EQ(game->installPaths().size(), 1u);
    EXPECT_EQ(game->installPaths()[0], kos::utf8ToWide(sandbox.path("elsewhere/Vek")));
    // The chosen root is kept in the settings without the game's folder: "elsewhere" is stored,
    // while the game gets "elsewhere/Vek".
    EXPECT_EQ(CGlobal::instance()->m_settings.m_game.InstallPath, chosen.toStdWString());
}

TEST_F(TransferTest, DefaultPromptTakesTheFolderBesideTheLobby) {
    CGlobal::instance()->m_settings.m_game.InstallPath.clear();
    page->on_btnDownload_clicked();
    ASSERT_EQ(game->installPaths().size(), 1u);
    // programDir ends with a slash, so the first parent_path only strips that slash and the second
    // one goes up a folder: "/a/lobby/" becomes "/a/lobby", then "/a".
    const std::string lobbyParent = std::filesystem::path(programDir).parent_path().parent_path().string();
    EXPECT_EQ(game->installPaths()[0], kos::utf8ToWide(lobbyParent + "/Vek"));
}

TEST_F(TransferTest, UpdateStartsOnce) {
    game->status = STATUS_VERSION_NEED_UPDATE;
    page->on_btnUpdate_clicked();
    // The second call arrives while the first update is under way and must neither start another
    // nor report event 11 again.
    page->on_btnUpdate_clicked();
    EXPECT_EQ(game->count("StartUpdate"), 1);
    EXPECT_EQ(ui().lbDownloadInfo->text(), QStringLiteral("客户端有新版本，准备更新..."));
    EXPECT_TRUE(shown(ui().btnStop));
    EXPECT_FALSE(shown(ui().btnServerSetting));
    EXPECT_EQ(page->reportedEvents(), std::vector<int>{11});
}

TEST_F(TransferTest, PauseAndResumeGoToTheGameAndTheTipFollows) {
    page->show();
    page->on_btnDownload_clicked();
    ASSERT_TRUE(shown(ui().btnPause));
    // The event is sent straight to the button, so the tip can be tested without moving the real
    // pointer.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(ui().btnPause, &enter);
    ASSERT_TRUE(page->PauseTip()->isVisible());
    EXPECT_NE(page->PauseTip()->text().indexOf(QStringLiteral("Pause")), -1);

    ui().btnPause->click();
    EXPECT_EQ(game->count("Pause"), 1);
    EXPECT_FALSE(shown(ui().lbInstalling));
    EXPECT_NE(page->PauseTip()->text().indexOf(QStringLiteral("Continue")), -1);

    ui().btnPause->click();
    EXPECT_EQ(game->count("Resume"), 1);
    EXPECT_TRUE(shown(ui().lbInstalling));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ui().btnPause, &leave);
    EXPECT_FALSE(page->PauseTip()->isVisible());
}

// The player's pointer rests on the pause button while the busy animation
// beside it comes and goes: the button stays where it is, and its tip above
// it.
// On a display of the case's own: the tip follows the real pointer, which
// other cases on a shared display move as well.
TEST_F(TransferTest, PauseButtonStaysUnderThePointer) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    page->resize(1000, 640);
    page->show();
    ASSERT_TRUE(kivotest::waitExposed(page->windowHandle()));
    page->on_btnDownload_clicked();
    // Lets the layout settle before the button's place is measured; otherwise a late layout pass
    // would look like a moved button.
    QApplication::processEvents();
    ASSERT_TRUE(shown(ui().btnPause));
    ASSERT_TRUE(shown(ui().lbInstalling));
    QPushButton* pause = ui().btnPause;
    const QPoint place = pause->mapToGlobal(QPoint(0, 0));
    // mouseMove on a window takes that window's coordinates, so the button's centre is mapped to
    // the page first.
    QTest::mouseMove(page->windowHandle(), pause->mapTo(page.get(), pause->rect().center()));

    // The first click pauses and the second resumes. The place is compared with the one measured
    // before both, so a shift in either direction shows.
    for (bool paused : {true, false}) {
        ASSERT_TRUE(clickAsPlayer(pause));
        QApplication::processEvents();
        EXPECT_EQ(pause->isChecked(), paused);
        EXPECT_EQ(shown(ui().lbInstalling), !paused);
        EXPECT_EQ(pause->mapToGlobal(QPoint(0, 0)), place) << (paused ? "paused" : "resumed");
        ToolTip* tip = page->PauseTip();
        ASSERT_TRUE(tip->isVisible());
        EXPECT_NE(tip->text().indexOf(paused ? QStringLiteral("Continue") : QStringLiteral("Pause")), -1);
        const QPoint tipPlace = tip->mapToGlobal(QPoint(0, 0));
        // Compares the middles of tip and button, then the tip's lower edge with the button's
        // upper edge, so the tip touches the button without covering it.
        EXPECT_EQ(tipPlace.x() + tip->width() / 2, place.x() + pause->width() / 2) << "centred above the button";
        EXPECT_EQ(tipPlace.y() + tip->height(), place.y());
    }
    EXPECT_EQ(game->count("Pause"), 1);
    EXPECT_EQ(game->count("Resume"), 1);
}

// The line beside the pause button says the lobby waits for the network,
// then that the download is paused: the button stays where it is, and the
// line keeps saying "paused" while the last reports come in.
TEST_F(TransferTest, PauseButtonStaysPutWhateverTheLineSaysAndThePauseIsSaid) {
    page->resize(1000, 640);
    page->show();
    ASSERT_TRUE(kivotest::waitExposed(page->windowHandle()));
    page->on_btnDownload_clicked();
    game->downloading = true;
    report(1500000, 4000000);
    QApplication::processEvents();
    QPushButton* pause = ui().btnPause;
    // Measured within the page, not on the screen, so a window that is moved meanwhile makes no
    // difference.
    const QPoint place = pause->mapTo(page.get(), QPoint(0, 0));
    ASSERT_TRUE(kivotest::waitUntil([&] {
        // The text changes only when a report is handled, so the same count has to be sent again
        // and again until the page finds that it has stood still.
        report(1500000, 4000000);
        return ui().lbDownloadInfo->text().endsWith(QStringLiteral("等待网络…"));
    }));
    QApplication::processEvents();
    EXPECT_EQ(pause->mapTo(page.get(), QPoint(0, 0)), place) << "waiting";

    pause->click();
    QApplication::processEvents();
    // Sizes are in units of 1048576 bytes: 1500000 gives 1.43 and 4000000 gives 3.81.
    EXPECT_EQ(ui().lbDownloadInfo->text(), QStringLiteral("已暂停下载，已下载 1.43MB / 3.81MB"));
    report(1500000, 4000000);
    EXPECT_TRUE(ui().lbDownloadInfo->text().startsWith(QStringLiteral("已暂停下载")))
        << ui().lbDownloadInfo->text().toStdString();
    EXPECT_EQ(pause->mapTo(page.get(), QPoint(0, 0)), place) << "paused";

    pause->click();
    EXPECT_FALSE(ui().lbDownloadInfo->text().startsWith(QStringLiteral("已暂停下载")));
    EXPECT_EQ(pause->mapTo(page.get(), QPoint(0, 0)), place) << "resumed";
}

// A download that did not end kept its part: the page of the game not
// installed says how much is there and that the download button goes on.
TEST_F(TransferTest, AKeptPartIsSaidWithTheWayOn) {
    CGlobal::instance()->m_settings.m_game.SavePath = kos::utf8ToWide(sandbox.path("Download")) + L"/";
    page->UpdateGameDetail();
    EXPECT_TRUE(ui().lbDownloadInfo->text().isEmpty()) << "nothing kept";

    // Parts are looked up under the save path in a folder named by the game's ID, here 1001. 3 <<
    // 20 bytes are shown as 3.00MB.
    kivotest::writeFile(sandbox.path("Download/1001/Game_full.zip.part"), std::string(3 << 20, 'k'));
    // Belongs to another ID and must not be added; if it were, the text would say 4.00MB.
    kivotest::writeFile(sandbox.path("Download/1002/Other_full.zip.part"), std::string(1 << 20, 'o'));
    page->UpdateGameDetail();
    EXPECT_EQ(ui().lbDownloadInfo->text(), QStringLiteral("已保留上次下载的 3.00MB，点击“安装游戏”继续下载"));
    EXPECT_TRUE(shown(ui().btnDownload));
    EXPECT_FALSE(ui().lbDownloadInfo->isHidden());
}

TEST_F(TransferTest, StopEndsTheOperationAndRebuildsTheButtons) {
    page->on_btnDownload_clicked();
    page->form().btnStop->show();
    page->form().btnStop->click();
    EXPECT_EQ(game->count("Stop"), 1);
    EXPECT_TRUE(ui().btnStop->isEnabled());
    EXPECT_TRUE(shown(ui().btnDownload));
    EXPECT_FALSE(shown(ui().progressBar));
    // A new download may start at once.
    page->on_btnDownload_clicked();
    // The count includes the first start. The second one gets through only if the stop has also
    // cleared the page's guard against starting twice.
    EXPECT_EQ(game->count("StartDownload"), 2);
}

TEST_F(TransferTest, InstallFolderFollowsTheSettings) {
    // The trailing slash is deliberate: the game's path must come out as "other/Vek" with a single
    // slash, while the label shows the root exactly as set.
    const std::wstring root = kos::utf8ToWide(sandbox.path("other")) + L"/";
    CGlobal::instance()->m_settings.m_game.InstallPath = root;
    emit CGlobal::instance()->sigChangeInstallPath();
    ASSERT_EQ(game->installPaths().size(), 1u);
    EXPECT_EQ(game->installPaths()[0], kos::utf8ToWide(sandbox.path("other/Vek")));
    EXPECT_EQ(ui().lbInstallPath->text(), QString::fromStdWString(root));
}

// ---- low disk

TEST_F(TransferTest, LowDiskStopsTheDownloadOnce) {
    kos::setFreeDiskSpaceForTests(10 * kGiB);
    page->on_btnDownload_clicked();
    game->downloading = true;
    // Starting the download has already reported an event. Clearing it leaves only what the low
    // disk causes.
    page->reports.clear();

    report(kGiB, 6 * kGiB);  // 10 GB free < twice 6 GB
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("磁盘空间不足.")});
    EXPECT_EQ(game->count("Stop"), 1);
    ASSERT_EQ(page->reports.size(), 1u);
    EXPECT_EQ(page->reports[0].event, 17);
    // The report carries the free space, not the size that was asked for.
    EXPECT_EQ(page->reports[0].info, QStringLiteral("10.00 GB"));
    EXPECT_FALSE(shown(ui().progressBar));
    EXPECT_TRUE(shown(ui().btnDownload));
    const std::string log = kivotest::logText();
    EXPECT_NE(log.find("[Disk space size]10.00 GB"), std::string::npos) << log;
    EXPECT_NE(log.find("[Total target size]6442450944 byte"), std::string::npos) << log;

    // A late report of the same download does not stop it again.
    report(2 * kGiB, 6 * kGiB);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(game->count("Stop"), 1);
}

TEST_F(TransferTest, TwiceTheTotalIsRoomEnough) {
    // 12 GiB is the exact limit, twice the total of 6 GiB, and must still be enough; the check is
    // a strict "less than".
    for (int64_t free : {int64_t(12 * kGiB), int64_t(100 * kGiB)}) {
        kos::setFreeDiskSpaceForTests(free);
        // Each round needs a page that has not started a download yet. The game and the box list
        // stay the same, so the checks for zero cover both rounds.
        page.reset();
        page = std::make_unique<ProbePage>();
        page->InitGameDetail(game.get());
        page->on_btnDownload_clicked();
        game->downloading = true;
        report(kGiB, 6 * kGiB);
        EXPECT_TRUE(boxes.texts.empty()) << free;
        EXPECT_EQ(game->count("Stop"), 0) << free;
        EXPECT_TRUE(shown(ui().progressBar)) << free;
    }
}

TEST_F(TransferTest, UnpackEstimateNeverStopsTheInstall) {
    kos::setFreeDiskSpaceForTests(kGiB);
    page->on_btnDownload_clicked();
    game->installing = true;
    // By the download's rule this would need 200 GiB with 1 GiB free. The rule must not apply
    // while installing, where the total is only a guess.
    report(50, 100ull * kGiB);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(game->count("Stop"), 0);
}

// ---- speed and remaining time

// While the count stands still (a hung line), the time left is not known:
// the text says that the lobby waits for the network instead of nothing.
TEST_F(TransferTest, StalledDownloadSaysTheLobbyWaitsForTheNetwork) {
    ui().progressBar->show();
    game->downloading = true;
    const QString waiting = QStringLiteral("等待网络…");
    report(1500000, 4000000);
    EXPECT_FALSE(ui().lbDownloadInfo->text().contains(waiting)) << "a count that has just come";
    // The same count for 3 s of the lobby's time (30 ms here).
    EXPECT_TRUE(kivotest::waitUntil([&] {
        report(1500000, 4000000);
        return ui().lbDownloadInfo->text().endsWith(waiting);
    })) << ui().lbDownloadInfo->text().toStdString();
    // The waiting words are added at the end, so the sizes stay readable in front of them.
    EXPECT_TRUE(ui().lbDownloadInfo->text().startsWith(QStringLiteral("Downloading file, file size:1.43MB / 3.81MB")))
        << ui().lbDownloadInfo->text().toStdString();
    // Bytes again: the wait is over.
    report(1600000, 4000000);
    EXPECT_FALSE(ui().lbDownloadInfo->text().contains(waiting)) << ui().lbDownloadInfo->text().toStdString();
}

// The time runs from the first sample with the present count to the newest one: 500 bytes from
// 1000 to 4000 ms gives 3000. A changed count starts it again at zero, and so does Reset.
TEST(TransferRateTest, TellsHowLongTheCountHasStoodStill) {
    TransferRate rate;
    EXPECT_EQ(rate.StillMs(), 0u);
    rate.Add(1000, 500);
    EXPECT_EQ(rate.StillMs(), 0u);
    rate.Add(1500, 500);
    rate.Add(4000, 500);
    EXPECT_EQ(rate.StillMs(), 3000u);
    rate.Add(4100, 600);
    EXPECT_EQ(rate.StillMs(), 0u);
    rate.Add(5100, 600);
    EXPECT_EQ(rate.StillMs(), 1000u);
    rate.Reset();
    EXPECT_EQ(rate.StillMs(), 0u);
}

TEST(TransferRateTest, SteadyTransferGivesItsSpeedAndTime) {
    TransferRate rate;
    // Eleven samples, one second and 2000 bytes apart. With 30000 in total, 10000 bytes left take
    // 5 s, 9999 still round up to 5, and 10001 need 6.
    for (uint64_t s = 0; s <= 10; ++s)
        rate.Add(1000 + s * 1000, s * 2000);
    EXPECT_EQ(rate.BytesPerSecond(), 2000u);
    EXPECT_EQ(rate.RemainSeconds(20000, 30000), 5u);
    EXPECT_EQ(rate.RemainSeconds(20001, 30000), 5u);
    EXPECT_EQ(rate.RemainSeconds(19999, 30000), 6u) << "rounded up";
}

TEST(TransferRateTest, UnknownUntilASecondHasPassed) {
    TransferRate rate;
    rate.Add(100, 0);
    rate.Add(600, 5000);
    // Only 500 ms lie between the two samples, so the speed is given as 0, which here means
    // unknown; the remaining time is then 0 as well. At 1100 ms exactly one second has passed, and
    // that is enough.
    EXPECT_EQ(rate.BytesPerSecond(), 0u);
    EXPECT_EQ(rate.RemainSeconds(5000, 10000), 0u);
    rate.Add(1100, 10000);
    EXPECT_EQ(rate.BytesPerSecond(), 10000u);
}

TEST(TransferRateTest, OnlyTheRecentWindowCounts) {
    TransferRate rate;
    // Fast at first, then slow for longer than the window.
    rate.Add(0, 0);
    rate.Add(1000, 1000000);
    // Adds 100 bytes in each of nine seconds. An average over all ten seconds would be 100090
    // bytes per second; getting 100 shows that the fast first second has left the window.
    for (uint64_t s = 2; s <= 10; ++s)
        rate.Add(s * 1000, 1000000 + (s - 1) * 100);
    EXPECT_EQ(rate.BytesPerSecond(), 100u);
}

TEST(TransferRateTest, CountOrClockGoingBackStartsAfreshNeverNegative) {
    TransferRate rate;
    rate.Add(0, 0);
    rate.Add(2000, 4000);
    ASSERT_EQ(rate.BytesPerSecond(), 2000u);
    // The count drops from 4000 to 100, so the older samples are dropped. One sample alone gives
    // no speed; the next, 1000 bytes and one second later, gives 1000.
    rate.Add(3000, 100);  // a new pass
    EXPECT_EQ(rate.BytesPerSecond(), 0u);
    rate.Add(4000, 1100);
    EXPECT_EQ(rate.BytesPerSecond(), 1000u);
    // The count still rises here, from 1100 to 2000, so it is the clock falling from 4000 to 10 ms
    // that forces the fresh start.
    rate.Add(10, 2000);  // a clock from another origin
    EXPECT_EQ(rate.BytesPerSecond(), 0u);
    EXPECT_EQ(rate.RemainSeconds(3000, 2000), 0u) << "nothing left when done passed the total";
}

TEST(TransferRateTest, DenseReportsFoldIntoOneSample) {
    TransferRate rate;
    // 301 samples, 10 ms apart, at 3 bytes per ms. Folding close samples together must lose
    // neither bytes nor time, or the speed would differ from 3000.
    for (uint64_t ms = 0; ms <= 3000; ms += 10)
        rate.Add(ms, ms * 3);
    EXPECT_EQ(rate.BytesPerSecond(), 3000u);
}

// ---- the page against a real download

// The page of a game that really downloads, from the sample platform's
// download service and the download library in the program folder.
class RealDownloadPage : public GamePageTest {
protected:
    void SetUp() override {
        kos::setTimeScale(0.01);
        sandbox.setEnv("KIVO_TIME_SCALE", "0.1");
        const char* dist = std::getenv("KIVO_DIST_DIR");
        // Stops here when the variable is not set, since building a std::string from a null
        // pointer is undefined.
        ASSERT_TRUE(dist);
        std::filesystem::copy_file(std::string(dist) + "/libwebfetch.so", programDir + "libwebfetch.so");
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        kos::setFreeDiskSpaceForTests(100 * kGiB);
        CGlobal::instance()->m_settings.m_game.InstallPath = kos::utf8ToWide(sandbox.path("games"));
        CGlobal::instance()->m_settings.m_game.SavePath = kos::utf8ToWide(sandbox.path("down"));
        game = std::make_unique<CGameObject>();
        game->ID = 82;
        game->Name.set(L"Vek");
        game->InstallDir.set(L"Vek");
        // The port is known only once the platform has started, so the game is set up after it.
        game->SetupFileUrl.set(L"127.0.0.1:" + std::to_wstring(platform.port()) + L"/download/");
        game->GameFileName.set(L"Zivoruv_full.zip");
        game->status = STATUS_NO_INSTALL;
        page = std::make_unique<ProbePage>();
        page->InitGameDetail(game.get());
        // What the page showed after each progress report it handled.
        QObject::connect(
            page.get(), &GameDetailWidget::sigUpdateProgress, page.get(),
            [this] {
                // The connection is queued, so this runs from the event loop and not inside the
                // emit, even when a worker thread emits. The page is its context object: once the
                // page is gone, no late call can touch the list.
                seen.push_back(page->form().lbPercent->text() + QStringLiteral(" ") +
                               page->form().lbDownloadInfo->text());
            },
            Qt::QueuedConnection);
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp failed, so both pointers may still be empty;
        // reset allows that. The page goes before the game it points to.
        page.reset();
        game.reset();
        kos::setFreeDiskSpaceForTests(-1);
        kos::setTimeScale(1.0);
    }

    kivotest::SamplePlatform platform;
    BoxWatcher boxes;
    std::unique_ptr<CGameObject> game;
    std::unique_ptr<ProbePage> page;
    std::vector<QString> seen;
};

// A missing package: every pass fails, the player is told once, and the
// page never took the error answer for a finished download.
TEST_F(RealDownloadPage, FailedDownloadTellsOnceAndNeverSaysInstalling) {
    platform.setFaults("GET /download/Zivoruv_full.zip status=404\n");
    page->on_btnDownload_clicked();
    ASSERT_TRUE(kivotest::waitUntil([&] { return !boxes.texts.empty(); }, 60000));
    // Keeps the event loop running for another second and expects the wait to fail: a second box
    // from a later pass would end it early.
    EXPECT_FALSE(kivotest::waitUntil([&] { return boxes.texts.size() > 1; }, 1000));
    // The text is the game's name directly followed by the message, with no space between.
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("VekDownload failed")});
    EXPECT_FALSE(game->IsDownloading());
    for (const QString& text : seen) {
        EXPECT_FALSE(text.contains(QStringLiteral("Installing..."))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("33%"))) << text.toStdString();
    }
    // 100 is the end of the download's third. Reaching it would mean that the body of the 404
    // answer was counted as the package.
    EXPECT_LT(page->form().progressBar->value(), 100);
    // Waits for the game's worker threads, so none is still running when TearDown releases the
    // page and the game.
    game->JoinWorkers();
}

}  // namespace
