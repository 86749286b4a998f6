// The game page against a game that records what it is asked: events from
// the game's threads and what they change on the page, the listener bridge,
// the page leaving its games, and the run button's road.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>

#include "fakechild.h"
#include "gamefixtures.h"
#include "gamepagetest.h"
#include "oslayer/clock.h"
#include "oslayer/ini.h"
#include "oslayer/job.h"
#include "oslayer/text.h"

using namespace gamepagetest;

namespace {

// The values index kCtlNames and give std::set its order, so a new control needs its name at the
// same position and an entry in visibleControls.
enum Ctl { Run, Download, Update, Server, Pause, Stop, OpenWeb, Installing, Progress };

const char* const kCtlNames[] = {"Run",  "Download", "Update",     "Server",  "Pause",
                                 "Stop", "OpenWeb",  "Installing", "Progress"};

// A control missing from this table could never be in the result, so a row that expects it hidden
// would pass without testing anything.
std::set<Ctl> visibleControls(const GameDetailWidget& page) {
    const Ui_GameDetailWidget& ui = page.form();
    // clang-format off
    const std::pair<Ctl, QWidget*> all[] = {{Run, ui.btnRun},         {Download, ui.btnDownload},
                                            {Update, ui.btnUpdate},   {Server, ui.btnServerSetting},
                                            {Pause, ui.btnPause},     {Stop, ui.btnStop},
                                            {OpenWeb, ui.btnOpenKivoWeb}, {Installing, ui.lbInstalling},
                                            {Progress, ui.progressBar}};
    // clang-format on
    std::set<Ctl> out;
    for (const auto& [ctl, w] : all)
        if (shown(w))
            out.insert(ctl);
    return out;
}

// Comparing the joined names makes a failure readable: {Run, Server} becomes "Run Server " instead
// of two numbers. The set is sorted, so equal sets give equal strings.
std::string names(const std::set<Ctl>& controls) {
    std::string out;
    for (Ctl c : controls)
        out += std::string(kCtlNames[c]) + " ";
    return out;
}

// The operations of the game that show what the page started.
std::vector<std::string> actionsOf(const FakeGame& game, size_t from) {
    // Calls outside this list, such as GetServerList or SetClientMode0, are skipped, so a row does
    // not depend on how often the page merely asks the game something.
    static const std::set<std::string> kActions = {"StartDownload", "StartUpdate", "RunGame", "CheckInstalled",
                                                   "SetStatus0",    "SetStatus2",  "Stop"};
    std::vector<std::string> out;
    // One list is taken up front and walked from the caller's mark; what the game was asked before
    // that mark does not count.
    const std::vector<std::string> calls = game.calls();
    for (size_t i = from; i < calls.size(); ++i)
        if (kActions.count(calls[i]))
            out.push_back(calls[i]);
    return out;
}

class GameDetailTest : public GamePageTest {
protected:
    // The game exists before any page does, so a test can set its status, servers and name first
    // and then call makePage. The folder is really created because some tests put a launcher in it
    // or expect a file to be copied there.
    void SetUp() override {
        kos::setTimeScale(0.01);  // the page's own waits (restart, stop)
        game = std::make_unique<FakeGame>(82);
        game->installRoot = kos::utf8ToWide(sandbox.path("games/Vek/"));
        std::filesystem::create_directories(sandbox.path("games/Vek"));
    }
    // The page takes itself off its game's listener list when it is destroyed, so it has to go
    // while the game still exists. The time scale is shared by the whole process and must return
    // to 1.0 for other tests.
    void TearDown() override {
        page.reset();
        kos::setTimeScale(1.0);
    }

    // The id is written into the existing fake game, so a second call in a test binds a new page
    // to the same game, along with its status and recorded calls.
    void makePage(int id) {
        game->id = id;
        page = std::make_unique<ProbePage>();
        page->InitGameDetail(game.get());
        handled = std::make_unique<QSignalSpy>(page.get(), &GameDetailWidget::sigEventReturn);
        // Queued after the page's own handler, so it counts handled events.
        QObject::connect(
            page.get(), &GameDetailWidget::sigEventReturn, page.get(), [this] { ++done; }, Qt::QueuedConnection);
    }

    // Sends an event from a thread of the game and waits until the page
    // has handled it (message boxes answered by the watcher).
    void fire(int type, int code, const std::string& info = "") {
        // The counter is never set back, so the wait is for growth and not for a fixed value. A
        // failed ASSERT leaves just this helper, and the test goes on after it.
        const int before = done;
        game->fireFromThread(type, code, info);
        ASSERT_TRUE(spinUntil([&] { return done > before; })) << "event " << type << " was not handled";
    }

    // Stores a moment ms before now on the process clock: with the clock at 500000 and ms at
    // 302000, RunTime becomes 198000. The tests below rely on 200000 being too recent for an
    // update check before a run and on 302000 being due.
    void setLauncherRunAgo(int64_t ms) {
        ASSERT_TRUE(kos::iniWriteString(programDir + "settings.cfg", L"Launcher", std::wstring_view(L"RunTime"),
                                        std::wstring_view(std::to_wstring(kos::processMillis() - ms))));
    }

    // Three servers; the last one used is the second, with index 12.
    void giveServers() {
        // The blanks in " g-2 " are deliberate test data: the GUID is kept with them in m_guid but
        // must be handed to the game without them.
        game->servers = {server(11, u"电信一区", u"g-1"), server(12, u"电信二区", u" g-2 "),
                         server(13, u"网通一区", u"g-3", 2)};
        // The page finds the last server by this name, so it has to match an entry of the list
        // exactly.
        game->lastLoginServer = L"电信二区";
    }

    // Declared first and therefore destroyed last, so the watcher is there for as long as a page
    // could open a box.
    BoxWatcher boxes;
    std::unique_ptr<FakeGame> game;
    std::unique_ptr<ProbePage> page;
    std::unique_ptr<QSignalSpy> handled;
    // Counts handled events over all pages of a test; fire compares it with its own starting
    // value.
    int done = 0;
};

// ---- every event and what it leaves on the page

struct EventCase {
    const char* name;
    int gameId;
    // As the rows use it: 0 is missing, 1 outdated, 2 current, 3 installed and 4 offline.
    int status;
    bool serverChoice;
    int type, code;
    // The text that comes with the event can decide the outcome. On a full disk it carries the
    // size and the folder: "1024 /data/down/82" becomes a box that asks for 1.00KB and names
    // /data/down/82.
    const char* info;
    std::set<Ctl> visible;
    // Compared whole and in order. {""} stands for one box with an empty text, which is different
    // from {}, no box at all.
    std::vector<const char*> boxes;
    // The numbers that the page reports, in order. {22, 7} is a failed unpacking followed by the
    // start of a new download.
    std::vector<int> reports;
    // Just the calls that actionsOf lets through, in order, so SetStatus0 before StartDownload
    // means that the status was corrected first.
    std::vector<std::string> actions;
    const char* downloadInfo;  // lbDownloadInfo afterwards
    int exits;                 // sigGameExit
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// The alternative client's page shows this as a second box where the main game's page would start
// a download.
const char kUnity[] = "Unity版本客户端文件缺失，请重新下载Vek英雄";

// clang-format off
const EventCase kEvents[] = {
    {"StatusCurrentWithServerChoice", 82, 2, true, 0, 0, "", {Run, Server}, {}, {}, {}, "", 0},
    {"StatusCurrentWithoutServerChoice", 82, 2, false, 0, 0, "", {Run}, {}, {}, {}, "", 0},
    {"StatusInstalled", 1001, 3, true, 0, 0, "", {Run, Server}, {}, {}, {}, "", 0},
    {"StatusMainGameMissingDownloads", 82, 0, true, 0, 0, "", {Pause, Installing, Progress}, {}, {7},
     {"StartDownload"}, "初始化下载...", 0},
    {"StatusOtherGameMissingWaits", 1001, 0, true, 0, 0, "", {Download}, {}, {}, {}, "", 0},
    {"StatusAlternativeClientMissing", 10083, 0, true, 0, 0, "", {}, {}, {}, {}, "", 0},
    {"StatusMainGameOutdatedUpdates", 82, 1, true, 0, 0, "", {Stop, Installing, Progress}, {}, {11},
     {"StartUpdate"}, "客户端有新版本，准备更新...", 0},
    {"StatusOtherGameOutdatedWaits", 1001, 1, true, 0, 0, "", {Update, Server}, {}, {}, {}, "", 0},
    {"StatusOffline", 1001, 4, true, 0, 0, "", {OpenWeb}, {}, {}, {}, "", 0},
    {"ConfigDownloadFailedOnlyCounts", 82, 2, true, 1, 5, "[newupdatecfg]x", {Run, Server}, {}, {21}, {}, "", 0},
    {"RunEnded", 82, 2, true, 5, 0, "", {Run, Server}, {}, {}, {}, "", 1},
    {"RunFailed", 82, 2, true, 5, 50, "", {Run, Server}, {"Run failed"}, {}, {}, "", 1},
    {"RunWithoutClientDownloads", 82, 2, true, 5, 51, "", {Pause, Installing, Progress}, {"Client not found"}, {7},
     {"SetStatus0", "StartDownload"}, "初始化下载...", 1},
    {"AlternativeRunWithoutClientTells", 10083, 2, true, 5, 51, "", {}, {"Client not found", kUnity}, {},
     {"SetStatus0"}, "", 1},
    {"ClientStartedCounts", 82, 2, true, 13, 0, "", {Run, Server}, {}, {15}, {}, "", 0},
    {"DownloadRetryIsSilent", 82, 0, true, 2, 5, "[3]times download error,Url:u,Err:e", {Download}, {}, {}, {}, "",
     0},
    {"DownloadGivenUp", 82, 0, true, 2, 5, "[6]download given up,Url:u,Err:e", {Download}, {"VekDownload failed"},
     {21}, {}, "", 0},
    {"FullDiskTellsTheFolder", 82, 0, true, 2, KIVO_ERROR_DISK_FULL, "1024 /data/down/82", {Download},
     {"磁盘空间不足，游戏安装包无法下载。\n下载目录：/data/down/82\n安装包需要 1.00KB 可用空间，请清理磁盘或更换下载目录后重试。"},
     {}, {}, "", 0},
    {"FirstUnpackFailureDownloadsAgain", 82, 0, true, 2, 8, "bad zip", {Pause, Installing, Progress}, {}, {22, 7},
     {"StartDownload"}, "初始化下载...", 0},
    {"InstalledCurrent", 82, 2, true, 2, 0, "", {Run, Server}, {}, {}, {}, "", 0},
    {"InstalledAlternativeClient", 10083, 3, true, 2, 0, "", {Run, Server}, {}, {}, {"CheckInstalled", "SetStatus2"},
     "", 0},
    {"InstalledOutdatedUpdates", 82, 1, true, 2, 0, "", {Stop, Installing, Progress}, {}, {11}, {"StartUpdate"},
     "客户端有新版本，准备更新...", 0},
    {"InstallFailed", 82, 0, true, 2, 13, "", {Download}, {"VekInstall failed"}, {}, {}, "", 0},
    {"UnpackFinishedCounts", 82, 0, true, 12, 0, "", {Download}, {}, {10}, {}, "", 0},
    {"UpdatedByTheUser", 82, 2, true, 3, 0, "", {Run, Server}, {}, {12}, {}, "", 0},
    {"UpdateFailed", 82, 1, true, 3, 21, "no", {Update, Server}, {"VekUpdate failed"}, {23}, {}, "", 0},
    {"UpdateWithoutLauncherDownloads", 82, 1, true, 3, 51, "", {Pause, Installing, Progress}, {"Client not found"},
     {23, 7}, {"SetStatus0", "StartDownload"}, "初始化下载...", 0},
    {"FolderRefused", 82, 0, true, 6, 45, "", {Download}, {"Invalid path"}, {}, {}, "", 0},
    {"UninstallFailed", 82, 2, true, 4, 34, "", {Run, Server}, {"Uninstall failed"}, {}, {}, "", 0},
    {"UnknownCodeShowsAnEmptyBox", 82, 2, true, 4, 99, "", {Run, Server}, {""}, {}, {}, "", 0},
};
// clang-format on

class PageEvent : public GameDetailTest, public ::testing::WithParamInterface<EventCase> {};

// The game's status is set before the page is made and read again when the event is handled, so
// one event can end in different ways. Type 2 with code 0 leaves Run and Server on the page at
// status 2, but at status 1 the page starts an update, reports 11 and shows Stop. Type 5 with code
// 51 on game 82 gives one box, then SetStatus0 and StartDownload, report 7 and one sigGameExit.
TEST_P(PageEvent, LeavesThePageAsTheRulesSay) {
    const EventCase& c = GetParam();
    game->status = c.status;
    game->supportSelect = c.serverChoice;
    makePage(c.gameId);
    QSignalSpy exits(page.get(), &GameDetailWidget::sigGameExit);
    // Marks the end of the calls made while the page was built, so that actionsOf sees what the
    // event caused and no more.
    const size_t from = game->calls().size();

    fire(c.type, c.code, c.info);

    EXPECT_EQ(names(visibleControls(*page)), names(c.visible));
    std::vector<QString> boxesWanted;
    for (const char* text : c.boxes)
        boxesWanted.push_back(QString::fromUtf8(text));
    EXPECT_EQ(boxes.texts, boxesWanted);
    EXPECT_EQ(page->reportedEvents(), c.reports);
    EXPECT_EQ(actionsOf(*game, from), c.actions);
    EXPECT_EQ(page->form().lbDownloadInfo->text(), QString::fromUtf8(c.downloadInfo));
    EXPECT_EQ(exits.count(), c.exits);
    // The first argument of the signal is the id of the game that ended. With no exits expected
    // the loop has nothing to check, and the count above does the work.
    for (const auto& args : exits)
        EXPECT_EQ(args.at(0).toInt(), c.gameId);
}

INSTANTIATE_TEST_SUITE_P(Events, PageEvent, ::testing::ValuesIn(kEvents),
                         [](const ::testing::TestParamInfo<EventCase>& row) { return std::string(row.param.name); });

TEST_F(GameDetailTest, DownloadFailureInfoIsReportedWhole) {
    game->status = 0;
    makePage(82);
    // The percent signs would be read as conversions if the text were ever used as a format
    // string, so the report must equal it character for character. The first letter after the
    // bracket matters as well: "[6]download given up" ends the download with a box, while
    // "[3]times download error" is a retry that stays silent.
    const std::string info = "[7]download given up,Url:http://h/a.zip?x=%d%s,Err:100% off";
    fire(2, 5, info);
    ASSERT_EQ(page->reports.size(), 1u);
    EXPECT_EQ(page->reports[0].info, QString::fromStdString(info));
    EXPECT_FALSE(shown(page->form().btnPause)) << "'d' after the bracket hides the pause button";
}

// One bad package is worth another try, two in a row are not. The first event starts a download
// without a box, the second shows the box and starts nothing, which gives the reports 22, 7, 22
// and a single StartDownload.
TEST_F(GameDetailTest, SecondUnpackFailureInARowTellsTheUser) {
    game->status = 0;
    makePage(82);
    fire(2, 8, "bad");
    EXPECT_TRUE(boxes.texts.empty());
    fire(2, 8, "bad");
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("Unzip file failed")});
    EXPECT_EQ(page->reportedEvents(), (std::vector<int>{22, 7, 22}));
    EXPECT_EQ(game->count("StartDownload"), 1);
    // A successful install starts the count afresh.
    game->status = 2;
    // The status has to be 2 before this event, because the page looks at it on success: with 1 it
    // would start an update.
    fire(2, 0);
    game->status = 0;
    fire(2, 8, "bad");
    // The count goes from 1 to 2 because the failure after the success is again treated as a first
    // one.
    EXPECT_EQ(game->count("StartDownload"), 2);
}

// The busy spinner beside the install button turns only while the page is
// busy: whatever ends a download or an update without a new one hides it.
struct SpinnerCase {
    const char* name;
    int status;                               // the game's status when the page starts (0: it downloads)
    std::vector<std::pair<int, int>> events;  // (type, code) after the start
    bool spinning;
};

void PrintTo(const SpinnerCase& c, std::ostream* os) { *os << c.name; }

// Code 8 shows why a row needs a list of events: once, it leads to a new download and the spinner
// goes on; twice, it ends with the spinner hidden.
const SpinnerCase kSpinners[] = {
    {"WhileDownloading", 0, {}, true},
    {"DownloadGivenUp", 0, {{2, 5}}, false},
    {"InstallFailed", 0, {{2, 13}}, false},
    {"BadZip", 0, {{2, 7}}, false},
    {"SetupFailed", 0, {{2, 9}}, false},
    {"FirstUnpackFailureDownloadsAgain", 0, {{2, 8}}, true},
    {"SecondUnpackFailure", 0, {{2, 8}, {2, 8}}, false},
    {"Installed", 0, {{2, 0}}, false},
    {"WhileUpdating", 1, {}, true},
    {"UpdateFailed", 1, {{3, 21}}, false},
};

class Spinner : public GameDetailTest, public ::testing::WithParamInterface<SpinnerCase> {};

TEST_P(Spinner, TurnsOnlyWhileThePageIsBusy) {
    const SpinnerCase& c = GetParam();
    game->status = c.status;
    makePage(82);
    fire(0, 0);  // the main game downloads or updates at once
    // Proves that the spinner was on before the row's events, so a false at the end is a change
    // and not the initial state.
    ASSERT_TRUE(shown(page->form().lbInstalling));
    // A failed download (2, 5) needs a text with "download" after the bracket, because the wording
    // of a retry would not end it. The other events get a filler text.
    for (const auto& [type, code] : c.events)
        fire(type, code, type == 2 && code == 5 ? "[2]download given up,Url:u,Err:e" : "x");
    EXPECT_EQ(shown(page->form().lbInstalling), c.spinning);
}

INSTANTIATE_TEST_SUITE_P(Busy, Spinner, ::testing::ValuesIn(kSpinners),
                         [](const ::testing::TestParamInfo<SpinnerCase>& row) { return std::string(row.param.name); });

// The probe page counts the restarts it is asked for. Event type 14 must lead to exactly one,
// without a box.
TEST_F(GameDetailTest, UpdateProblemRestartsTheLobby) {
    makePage(82);
    fire(14, 0);
    EXPECT_EQ(page->restarts, 1);
    EXPECT_TRUE(boxes.texts.empty());
}

// "C:\Games\Vek\..\VekHero\" has to become "C:/Games/VekHero": the slashes are turned, "Vek\.."
// cancels out and the last slash goes. The test reads it from the log, and the line break at the
// end of the searched text proves that nothing follows the folder's name.
TEST_F(GameDetailTest, InstallFolderComesNormalisedFromTheGame) {
    game->installRoot = L"C:\\Games\\Vek\\..\\VekHero\\";
    makePage(82);
    fire(0, 0);
    EXPECT_NE(kivotest::logText().find("[Handle_Result][82]C:/Games/VekHero\n"), std::string::npos)
        << kivotest::logText();
}

// ---- the listener bridge

TEST_F(GameDetailTest, EventsOfWorkerThreadsAreHandledOnTheGuiThreadInOrder) {
    makePage(82);
    QThread* gui = QThread::currentThread();
    std::vector<QThread*> threads;
    // With the page as its context the lambda runs in the page's thread, even though the signal is
    // emitted in the worker.
    QObject::connect(page.get(), &GameDetailWidget::sigEventReturn, page.get(),
                     [&] { threads.push_back(QThread::currentThread()); });
    std::thread worker([&] {
        // The four types lead to four different reports, 8, 9, 10 and 15, so a changed order or a
        // lost event would show in the list.
        for (int type : {10, 11, 12, 13})
            static_cast<IGameListener*>(page.get())->OnEvent(type, 0, std::string(64, 'x'));
    });
    // After the join all four events have been sent, but this thread has not run its event loop
    // yet. That is what makes the next check independent of timing.
    worker.join();
    EXPECT_TRUE(page->reports.empty()) << "nothing is handled on the calling thread";
    ASSERT_TRUE(spinUntil([&] { return page->reports.size() == 4; }));
    EXPECT_EQ(page->reportedEvents(), (std::vector<int>{8, 9, 10, 15}));
    EXPECT_EQ(threads, std::vector<QThread*>(4, gui));
}

TEST_F(GameDetailTest, InfoTextIsCopiedIntoTheQueuedCall) {
    makePage(82);
    {
        std::string info = "[newupdatecfg]DownloadVerFile error,Url:http://h/v.xml?";
        std::thread worker([&] { static_cast<IGameListener*>(page.get())->OnEvent(1, 5, info); });
        worker.join();
        // Overwrites the worker's text after the event was sent and before it is handled, and the
        // string then goes out of scope. A queued call that merely referred to it would report '#'
        // characters or worse.
        info.assign(info.size(), '#');
    }
    ASSERT_TRUE(spinUntil([&] { return !page->reports.empty(); }));
    EXPECT_EQ(page->reports[0].info, QStringLiteral("[newupdatecfg]DownloadVerFile error,Url:http://h/v.xml?"));
}

TEST_F(GameDetailTest, ProgressCrossesForEveryGameButTheAlternativeClient) {
    makePage(82);
    QSignalSpy progress(page.get(), &GameDetailWidget::sigUpdateProgress);
    // The total, 2147483648, is one more than a signed 32-bit number can hold, so a narrowing on
    // the way to the signal would show as another value.
    game->progressFromThread(5, 1u << 31);
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress[0].at(1).toULongLong(), 5u);
    EXPECT_EQ(progress[0].at(2).toULongLong(), 1ull << 31);

    // The second page uses the same fake game under the id 10083. Its own spy stays empty although
    // the game sends progress in the same way as before.
    makePage(GAME_ID_MAIN_U3D);
    QSignalSpy silent(page.get(), &GameDetailWidget::sigUpdateProgress);
    game->progressFromThread(5, 10);
    EXPECT_EQ(silent.count(), 0);
}

TEST_F(GameDetailTest, RelayedProgressReachesOnlyItsGamesPage) {
    makePage(82);
    // The bar is shown and the game marked as downloading up front, so the two calls below differ
    // in nothing but the game id: 1001 leaves the bar at 0, and 82 with 50 of 100 moves it to 50.
    page->form().progressBar->show();
    game->downloading = true;
    page->on_slot_update_progress(1001, QString(), 50, 100);
    EXPECT_EQ(page->form().progressBar->value(), 0);
    page->on_slot_update_progress(82, QString(), 50, 100);
    EXPECT_EQ(page->form().progressBar->value(), 50);
}

// Two ListenTo calls with the same game must leave one entry in its list; a second entry would
// have each event handled twice.
TEST_F(GameDetailTest, PageLeavesEveryGameItListensTo) {
    FakeGame main(82);
    makePage(GAME_ID_MAIN_U3D);
    page->ListenTo(&main);
    page->ListenTo(&main);
    ASSERT_EQ(main.listenerList().size(), 1u);
    ASSERT_EQ(game->listenerList().size(), 1u);
    // The main game's events are handled as the page's own.
    main.fireFromThread(13, 0);
    ASSERT_TRUE(spinUntil([&] { return page->reports.size() == 1; }));

    // The second game is a local of this test while the page is a member of the fixture, so the
    // page is dropped here, before that game ends. Both lists must be empty afterwards, or a game
    // would later call a page that is gone.
    page.reset();
    EXPECT_TRUE(main.listenerList().empty());
    EXPECT_TRUE(game->listenerList().empty());
    main.fireFromThread(5, 0);  // reaches nobody
    // Gives a wrongly queued call the chance to run inside this test.
    spinFor(20);
}

// The main game's download fails: the main game's page says so, naming its
// game; the alternative client's page, which hears the main game too,
// adds no box of its own.
TEST_F(GameDetailTest, AFailureTwoPagesHearIsToldOnceNamingTheGameThatFailed) {
    FakeGame main(82);
    main.name = L"Vek英雄";
    // A missing client is the state in which a download can fail, and both games have it, so the
    // difference between the two pages does not come from their status.
    main.status = STATUS_NO_INSTALL;
    ProbePage mainPage;
    mainPage.InitGameDetail(&main);
    game->name = L"Vek英雄 U3D";
    game->status = STATUS_NO_INSTALL;
    makePage(GAME_ID_MAIN_U3D);
    page->ListenTo(&main);
    // The listening page goes before the game it listens to.
    struct DropPage {
        std::unique_ptr<ProbePage>& page;
        // This also runs when a failed ASSERT leaves the test early. Locals are destroyed in
        // reverse order, so the fixture's page goes before mainPage and before the game, instead
        // of living on until TearDown.
        ~DropPage() { page.reset(); }
    } dropPage{page};

    // A single event of the main game goes to both pages, because each is on its listener list.
    main.fireFromThread(2, KIVO_ERROR_DOWNLOAD_FAILED, "[6]download given up,Url:https://x/a.zip,Err:404");
    ASSERT_TRUE(spinUntil([&] { return !boxes.texts.empty(); }));
    // The log shows that the alternative client's page has handled the event too. Without this
    // wait its silence could merely mean that its turn had not come.
    ASSERT_TRUE(
        spinUntil([&] { return kivotest::logText().find("[Handle_Result][10083]type:2") != std::string::npos; }));
    // Time for a second box that might come late; the count is taken after it.
    spinFor(200);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Vek英雄"))) << boxes.texts[0].toStdString();
    // "Vek英雄" is also the beginning of "Vek英雄 U3D", so the check above would accept either name
    // and this one is needed to tell them apart.
    EXPECT_FALSE(boxes.texts[0].contains(QStringLiteral("U3D"))) << boxes.texts[0].toStdString();
    EXPECT_EQ(game->count("StartDownload"), 0);
}

// A failed update ends the game's launcher: the one in the game's own
// folder, never a program of the same name in another.
TEST_F(GameDetailTest, AFailedUpdateEndsTheGamesOwnLauncherOnly) {
    // A name of its own keeps programs outside this test from being taken for the launcher.
    const std::string name = kivotest::uniqueProgramName("launcher.exe");
    kos::Job programs = kos::Job::create();
    // The namesake starts first: an end of the oldest of the name would
    // take it.
    kos::SpawnResult foreign =
        programs.spawn(kivotest::installFakeChild(sandbox.path("other"), name, {{"SLEEP_MS", "-1"}}), "");
    // Started in the folder that SetUp gave the game as its installRoot.
    kos::SpawnResult launcher =
        programs.spawn(kivotest::installFakeChild(sandbox.path("games/Vek"), name, {{"SLEEP_MS", "-1"}}), "");
    ASSERT_TRUE(foreign.ok() && launcher.ok());
    // The game knows the launcher by its file name alone, and both programs have that name. What
    // separates them is the folder they were started from.
    game->launcherExe = kos::utf8ToWide(name);
    makePage(82);
    fire(EVENT_TYPE_UPDATE_BUTTON_CLICKED, KIVO_ERROR_UPDATE_FAILED, "launcher said no");
    // The launcher's end is awaited first, for up to 5 seconds. Once it is gone the page has done
    // its work, and the other program still running is a real result.
    EXPECT_TRUE(launcher.process.wait(5000)) << "the game's launcher runs on";
    EXPECT_TRUE(foreign.process.running()) << "a launcher of another folder was ended";
}

TEST_F(GameDetailTest, EventsQueuedBeforeThePageGoesAreDropped) {
    makePage(82);
    // Type 5 with code 50 would open the "Run failed" box if it were handled. The page is
    // destroyed before the event loop runs, and Qt discards calls still queued for a destroyed
    // object.
    game->fireFromThread(5, 50);
    page.reset();
    spinFor(50);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(GameDetailTest, UnboundPageStaysAsBuilt) {
    // The page is built by hand because makePage would bind the fixture's game. With no game the
    // slots and UpdateGameDetail must return without a report, and the stack stays at index 1.
    page = std::make_unique<ProbePage>();
    page->InitGameDetail(nullptr);
    EXPECT_EQ(page->Game(), nullptr);
    EXPECT_EQ(page->GameId(), 0);
    page->on_btnRun_clicked();
    page->on_btnDownload_clicked();
    page->UpdateGameDetail();
    EXPECT_TRUE(page->reports.empty());
    EXPECT_EQ(page->form().stackWidget->currentIndex(), 1);
}

// ApplyVisitorMode does two things: it hides the button and makes the game answer that it has no
// server choice. The second is what lasts.
TEST_F(GameDetailTest, VisitorsChooseNoServer) {
    makePage(82);
    fire(0, 0);
    ASSERT_TRUE(shown(page->form().btnServerSetting));
    CGlobal::instance()->m_account.IsRegistered = 0;
    page->ApplyVisitorMode();
    EXPECT_FALSE(shown(page->form().btnServerSetting));
    EXPECT_FALSE(game->IsSupportServerSelect());
    // The end of a run normally brings back both Run and the server button, so this event would
    // show the button again if it had merely been hidden.
    fire(5, 0);
    EXPECT_FALSE(shown(page->form().btnServerSetting));
}

// ---- the run button

class RunTest : public GameDetailTest {
protected:
    // The order matters: account, servers and RunTime must be there before the status check, which
    // looks up the last server. A start 200 seconds ago keeps the update check out of the way, so
    // a click goes straight to the run unless a test changes that. The spy comes last and counts
    // just what the test itself starts.
    void SetUp() override {
        GameDetailTest::SetUp();
        CGlobal* g = CGlobal::instance();
        g->m_account.Token = QStringLiteral("tok");
        g->m_account.AccountName = QStringLiteral("alice");
        g->m_account.AccountType = QStringLiteral("Account");
        g->m_account.NetbarSource = QStringLiteral("0");
        g->m_settings.m_kivoNet.GUID = L"DEV";
        giveServers();
        setLauncherRunAgo(200000);
        makePage(82);
        fire(0, 0);  // the status check: current, the last server found
        spy = std::make_unique<QSignalSpy>(page.get(), &GameDetailWidget::sigGameStart);
    }

    // QPushButton::click does nothing on a disabled button, so this behaves as a player's click
    // would. A test that has to get past a disabled button calls on_btnRun_clicked instead.
    void clickRun() { page->form().btnRun->click(); }

    std::unique_ptr<QSignalSpy> spy;
};

// The server goes in as the name "电信二区" and comes out as its index 12 and its GUID. The GUID still
// has its blanks in m_guid and has lost them in the values of the run.
TEST_F(RunTest, HandsTheSevenValuesAndRemembersTheServer) {
    EXPECT_EQ(page->form().btnServerSetting->serverName(), QStringLiteral("电信二区"));
    EXPECT_EQ(CGlobal::instance()->m_guid.GetGuid(), QStringLiteral(" g-2 "));
    clickRun();

    ASSERT_EQ(game->runs().size(), 1u);
    // Positions that other tests use: 1 is "30" or the name of an external login source, 4 the
    // server's index, 5 its GUID and 6 the net bar source. Position 3 joins the device GUID and
    // the account's token with a bar.
    EXPECT_EQ(game->runs()[0].values, (std::vector<std::wstring>{L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"0",
                                                                 L"DEV|tok", L"12", L"g-2", L"0"}));
    ASSERT_EQ(spy->count(), 1);
    EXPECT_EQ(spy->at(0).at(0).toInt(), 82);
    EXPECT_EQ(page->reportedEvents(), std::vector<int>{14});
    EXPECT_TRUE(boxes.texts.empty());
    // Both buttons stay disabled while the game runs, so no second click and no change of server
    // can come in between; event type 5 enables them again.
    EXPECT_FALSE(page->form().btnRun->isEnabled());
    EXPECT_FALSE(page->form().btnServerSetting->isEnabled());
    // The classic client for every game but the alternative one.
    const std::vector<std::string> calls = game->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetClientMode0"), calls.end());
    // The choice is stored in the section named after the game's id, as both name and index.
    EXPECT_EQ(kos::iniGetString(database(), L"82", L"LastLogin"), L"电信二区");
    EXPECT_EQ(kos::iniGetString(database(), L"82", L"Index"), L"12");

    // The game's end brings the buttons back.
    fire(5, 0);
    EXPECT_TRUE(page->form().btnRun->isEnabled());
    EXPECT_TRUE(shown(page->form().btnRun));
}

TEST_F(RunTest, ChangedServerListStopsTheRunWithItsMessage) {
    game->md5Same = false;
    // The status check in SetUp has already read the list, so the test compares with the count
    // before the click and not with a fixed number.
    const int lists = game->count("GetServerList");
    clickRun();
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("大区列表已更新，请重新选择大区再运行游戏")});
    EXPECT_TRUE(game->runs().empty());
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(game->count("GetServerList"), lists + 1) << "the new list is loaded before the box";
    EXPECT_TRUE(page->form().btnRun->isEnabled());
    EXPECT_TRUE(page->form().btnServerSetting->isEnabled());
    EXPECT_TRUE(page->reports.empty());
}

// "开始游戏" while the game's status check still runs (its version file
// hangs): the player hears that the check runs; neither an update nor the
// game starts, and no list is said to have changed.
TEST_F(RunTest, RunWhileTheStatusCheckRunsSaysSoAndStartsNothing) {
    // An update is due and the list differs as well, so either reason could win. The box about the
    // running check shows that the unfinished check is looked at before both of them.
    setLauncherRunAgo(302000);
    game->initFinished = false;
    game->md5Same = false;
    clickRun();
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("正在检查游戏版本，请稍候再开始游戏。")});
    EXPECT_TRUE(game->runs().empty());
    EXPECT_EQ(game->count("StartUpdate"), 0);
    EXPECT_EQ(spy->count(), 0);
    EXPECT_TRUE(page->form().btnRun->isEnabled());
    EXPECT_TRUE(page->form().btnServerSetting->isEnabled());
}

// A list the page never loaded a digest of (it came before the page had
// one, or the game's lists have none) cannot have changed: the run goes on.
TEST_F(RunTest, AListWithoutADigestHasNotChanged) {
    game->listMd5.clear();
    // The page took a digest during SetUp. It has to go over the list again after the digest was
    // emptied, or it would still compare with the old one.
    page->UpdateServerSelectCtrl();
    game->md5Same = false;
    clickRun();
    // The streamed text is evaluated only when the check fails, and then there is at least one
    // box, so front() is never called on an empty list.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front().toStdString();
    ASSERT_EQ(game->runs().size(), 1u);
    EXPECT_EQ(game->runs()[0].values[4], L"12");
}

// The click starts an update and the run waits for it: reports 11 for the update's start, 12 for
// its success and 14 for the run.
TEST_F(RunTest, DueUpdateRunsFirstAndTheGameStartsWhenItSucceeds) {
    setLauncherRunAgo(302000);
    clickRun();
    EXPECT_EQ(game->count("StartUpdate"), 1);
    EXPECT_TRUE(game->runs().empty());
    EXPECT_EQ(page->form().lbDownloadInfo->text(), QStringLiteral("运行游戏前检查更新，请耐心等待..."));

    // The success event does what the click put off; no second click is needed.
    fire(3, 0);
    ASSERT_EQ(game->runs().size(), 1u);
    EXPECT_EQ(page->reportedEvents(), (std::vector<int>{11, 12, 14}));
    EXPECT_TRUE(shown(page->form().btnRun));
    EXPECT_TRUE(shown(page->form().btnServerSetting));
    EXPECT_FALSE(shown(page->form().lbDownloadInfo));
    EXPECT_FALSE(shown(page->form().btnStop));

    // Checked until the game ends: the next run goes straight on (the
    // button itself stays disabled while the game runs).
    EXPECT_FALSE(page->form().btnRun->isEnabled());
    // Called directly, since a click on the disabled button would do nothing. The run count goes
    // to 2 while StartUpdate stays at 1.
    page->on_btnRun_clicked();
    EXPECT_EQ(game->runs().size(), 2u);
    EXPECT_EQ(game->count("StartUpdate"), 1);
    // The end of the game clears the mark that the update was checked. RunTime is still 302
    // seconds old, so the next click starts a second update and the runs stay at 2.
    fire(5, 0);
    clickRun();
    EXPECT_EQ(game->count("StartUpdate"), 2);
    EXPECT_EQ(game->runs().size(), 2u);
}

// The same success event as after a click on Run, but here the update was started by its own
// button. The page has to remember which of the two it was, or an update would start the game
// unasked.
TEST_F(RunTest, UpdateTheUserStartedDoesNotRunTheGame) {
    setLauncherRunAgo(302000);
    page->on_btnUpdate_clicked();
    fire(3, 0);
    EXPECT_TRUE(game->runs().empty());
}

// The test gives the watcher no server to choose, so none is set when the run starts, and "-1"
// takes the place of both the index and the GUID.
TEST_F(RunTest, NoServerChosenStillRuns) {
    game->lastLoginServer.clear();
    fire(0, 0);
    EXPECT_EQ(page->form().btnServerSetting->serverName(), QStringLiteral("请选择区服"));
    clickRun();
    ASSERT_EQ(game->runs().size(), 1u);
    EXPECT_EQ(game->runs()[0].values[4], L"-1");
    EXPECT_EQ(game->runs()[0].values[5], L"-1");
}

// A game with a server choice and no server in its list, even after the
// list is read again: Run says so and starts nothing, and no empty server
// dialog opens.
TEST_F(RunTest, EmptyServerListTellsThePlayerAndStartsNothing) {
    // List and last server are emptied and the status check is repeated, so the page no longer
    // holds the servers it found in SetUp.
    game->servers.clear();
    game->lastLoginServer.clear();
    fire(0, 0);
    const int lists = game->count("GetServerList");
    clickRun();
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("暂时没有可选择的服务器，游戏无法开始。请稍后再试。")});
    EXPECT_TRUE(boxes.serverDialogs.empty());
    EXPECT_TRUE(game->runs().empty());
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(game->count("GetServerList"), lists + 1) << "the list is read again first";
    EXPECT_TRUE(page->form().btnRun->isEnabled());

    // Once the list has servers, Run asks for one as before.
    game->servers = {server(31, u"一区", u"g-31")};
    // No status check comes between the new list and the click, so the server can be found only
    // because Run reads the empty list again.
    boxes.serverChoice = QStringLiteral("一区");
    clickRun();
    ASSERT_EQ(boxes.serverDialogs.size(), 1u);
    ASSERT_EQ(game->runs().size(), 1u);
    EXPECT_EQ(game->runs()[0].values[4], L"31");
}

// Servers that name no network (every server of the games 1002 and 1005):
// with none chosen, Run opens the dialog on them and the player's click
// starts the game on that server.
TEST_F(RunTest, NoServerChosenAsksAmongServersOfNoNetwork) {
    // The last argument is the network, here 0 for both servers. The page must offer them although
    // they belong to none of the networks.
    game->servers = {server(21, u"一区", u"g-21", 0), server(22, u"二区", u"g-22", 0)};
    game->lastLoginServer.clear();
    fire(0, 0);
    EXPECT_EQ(page->form().btnServerSetting->serverName(), QStringLiteral("请选择区服"));
    boxes.serverChoice = QStringLiteral("二区");
    clickRun();
    ASSERT_EQ(boxes.serverDialogs.size(), 1u);
    // Both servers are visible as the dialog opens, and the next check confirms that no tab had to
    // be clicked to reach them.
    EXPECT_EQ(boxes.serverDialogs[0].visibleTiles, (std::vector<QString>{"一区", "二区"}));
    EXPECT_FALSE(boxes.serverDialogs[0].tabClicked);
    ASSERT_EQ(game->runs().size(), 1u);
    // The player's choice "二区" reaches the run as index 22 and GUID g-22, and its name replaces
    // the prompt on the server button.
    EXPECT_EQ(game->runs()[0].values[4], L"22");
    EXPECT_EQ(game->runs()[0].values[5], L"g-22");
    EXPECT_EQ(page->form().btnServerSetting->serverName(), QStringLiteral("二区"));
}

// The source's name is also the name of the file. The file must be in the game's folder, unchanged
// down to its line ends, and the name takes the place of "30" in the second value.
TEST_F(RunTest, ExternalLoginSourceTakesItsFileAlong) {
    CGlobal::instance()->m_settings.m_source.SourceType = L"KivoLogin";
    kivotest::writeFile(programDir + "KivoLogin.ini", "[Login]\r\nUser=alice\r\n");
    clickRun();
    EXPECT_EQ(kivotest::readFile(sandbox.path("games/Vek/KivoLogin.ini")), "[Login]\r\nUser=alice\r\n");
    ASSERT_EQ(game->runs().size(), 1u);
    EXPECT_EQ(game->runs()[0].values[1], L"KivoLogin");
}

TEST_F(RunTest, AlternativeClientRunsItsOwnClient) {
    // Replaces the page built in SetUp, so the spy made there no longer watches the page under
    // test and is not used here.
    makePage(GAME_ID_MAIN_U3D);
    CGlobal::instance()->m_account.NetbarSource = QStringLiteral("SW");
    fire(0, 0);
    const size_t from = game->calls().size();
    page->form().btnRun->click();
    const std::vector<std::string> calls = game->calls();
    // Reads the first two calls after the click: the client mode and the program to start are set
    // before anything else is asked of the game. Mode 1 is what sets this client apart, as the
    // other games get SetClientMode0.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + from, calls.begin() + from + 2),
              (std::vector<std::string>{"SetClientMode1", "SetLauncherGameExe"}));
    ASSERT_EQ(game->runs().size(), 1u);
    // The source "SW" gets a "u" in front for this client, where the main game passes its source
    // on as it is.
    EXPECT_EQ(game->runs()[0].values[6], L"uSW");
}

}  // namespace
