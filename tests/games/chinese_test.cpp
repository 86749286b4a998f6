// The game page as a Chinese-speaking player meets it: with the Chinese
// catalogue the build stages, the page in each of its states, its pause
// tip, its message boxes and the server dialog read in Chinese.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

#include "gamefixtures.h"
#include "gamepagetest.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "screentexts.h"
#include "widgets/titlebarex.h"

using namespace gamepagetest;

namespace {

// Runs a ProbePage over a FakeGame with the Chinese translator installed, then collects the texts
// on show and checks that none is English. SetUp must come first, then makePage, then the events a
// test fires, because the page is built on the game and reads its id and status as it starts.
// Events come from another thread, and the counter done tells the test when the page has reported
// one. PageState runs one check over a table of states, while the last test covers the pause tip
// and the server dialog.
class ChinesePageTest : public GamePageTest {
protected:
    // A failed ASSERT here leaves before the game exists; the test body is then skipped, but
    // TearDown still runs.
    void SetUp() override {
        kos::setTimeScale(0.01);
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_TRUE(dist);
        ASSERT_TRUE(translator.load(QString::fromUtf8(dist) + QStringLiteral("/Locales/zh.qm")));
        QCoreApplication::installTranslator(&translator);
        game = std::make_unique<FakeGame>(82);
        game->name = L"Vek英雄";
        game->installRoot = kos::utf8ToWide(sandbox.path("games/Vek/"));
        std::filesystem::create_directories(sandbox.path("games/Vek"));
        game->servers = {server(11, u"电信一区", u"g-1"), server(12, u"网通一区", u"g-2", 2)};
    }
    // The page goes first, since it holds a bare pointer to the game. The translator and the time
    // scale outlast the fixture, so both are put back for the tests that follow.
    void TearDown() override {
        page.reset();
        QCoreApplication::removeTranslator(&translator);
        kos::setTimeScale(1.0);
    }
    void makePage(int id, int status) {
        game->id = id;
        game->status = status;
        page = std::make_unique<ProbePage>();
        page->resize(1000, 640);
        page->InitGameDetail(game.get());
        // Queued, with the page as context, so done rises on the page's own thread and only after
        // slots called directly by the signal have run.
        QObject::connect(
            page.get(), &GameDetailWidget::sigEventReturn, page.get(), [this] { ++done; }, Qt::QueuedConnection);
        page->show();
    }
    // The count is taken before the event is fired, so a quick answer isn't missed. A timeout ends
    // only this function; the calling test goes on, marked as failed.
    void fire(int type, int code, const std::string& info = "") {
        const int before = done;
        game->fireFromThread(type, code, info);
        ASSERT_TRUE(spinUntil([&] { return done > before; }));
    }
    QStringList texts() const {
        QStringList all = kivotest::screenTexts(page.get());
        for (const QString& t : boxes.texts)
            all << t;
        return all;
    }

    QTranslator translator;
    BoxWatcher boxes;
    std::unique_ptr<FakeGame> game;
    std::unique_ptr<ProbePage> page;
    int done = 0;
};

struct StateCase {
    const char* name;
    int gameId;
    // A plain function pointer, so the lambdas in the table can't capture and get all they need as
    // arguments.
    int status;
    // What brings the page there after it starts.
    void (*steps)(FakeGame& game, ChinesePageTest& test);
    // With nullptr only the search for English texts is made.
    const char* expected;  // a Chinese text that must show
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// Makes fire public for the table's lambdas, which stand outside the class. Their cast down from
// ChinesePageTest holds because the TEST_P object passed in is a PageState.
class PageState : public ChinesePageTest, public ::testing::WithParamInterface<StateCase> {
public:
    using ChinesePageTest::fire;
};

const StateCase kStates[] = {
    {"NotInstalled", 1001, STATUS_NO_INSTALL, [](FakeGame&, ChinesePageTest&) {}, nullptr},
    {"Downloading", 82, STATUS_NO_INSTALL,
     [](FakeGame& game, ChinesePageTest& test) {
         static_cast<PageState&>(test).fire(0, 0);
         game.downloading = true;
         // Sizes are in bytes: 10 << 20 is 10485760, or 10 MiB of 100.
         game.progressFromThread(10 << 20, 100 << 20);
         kos::sleepMs(200);
         game.progressFromThread(47 << 20, 100 << 20);
         // Runs the events waiting for this thread before the texts are read; unlike fire, this
         // step doesn't wait on done.
         QCoreApplication::processEvents();
     },
     "正在下载文件，文件大小："},
    {"DownloadedWaitsForInstall", 82, STATUS_NO_INSTALL,
     [](FakeGame& game, ChinesePageTest& test) {
         static_cast<PageState&>(test).fire(0, 0);
         game.downloading = true;
         // All 100 of 100 MiB are in while downloading is still set, and the page must already
         // speak of installing, not of downloading.
         game.progressFromThread(100 << 20, 100 << 20);
         QCoreApplication::processEvents();
     },
     "正在安装…"},
    {"Unpacking", 82, STATUS_NO_INSTALL,
     [](FakeGame& game, ChinesePageTest& test) {
         static_cast<PageState&>(test).fire(0, 0);
         game.downloading = false;
         game.installing = true;
         game.progressFromThread(30, 100);
         QCoreApplication::processEvents();
     },
     "正在解压文件，请耐心等待..."},
    {"Installed", 82, STATUS_VERSION_BE_LATEST, [](FakeGame&, ChinesePageTest&) {}, nullptr},
    {"NeedsUpdate", 1001, STATUS_VERSION_NEED_UPDATE, [](FakeGame&, ChinesePageTest&) {}, nullptr},
    {"Updating", 82, STATUS_VERSION_NEED_UPDATE,
     [](FakeGame& game, ChinesePageTest& test) {
         static_cast<PageState&>(test).fire(0, 0);
         game.updating = true;
         game.progressFromThread(5 << 20, 20 << 20);
         QCoreApplication::processEvents();
     },
     "正在更新文件，文件大小："},
    {"DownloadFailed", 82, STATUS_NO_INSTALL,
     [](FakeGame&, ChinesePageTest& test) {
         static_cast<PageState&>(test).fire(0, 0);
         // Both failure rows fire type 2; the code tells them apart, 5 for the download and 13 for
         // the install.
         static_cast<PageState&>(test).fire(2, 5, "[2]download given up,Url:u,Err:e");
     },
     "Vek英雄下载失败"},
    {"InstallFailed", 82, STATUS_NO_INSTALL,
     [](FakeGame&, ChinesePageTest& test) {
         static_cast<PageState&>(test).fire(0, 0);
         static_cast<PageState&>(test).fire(2, 13);
     },
     "Vek英雄安装失败"},
};

TEST_P(PageState, ReadsInChinese) {
    const StateCase& c = GetParam();
    makePage(c.gameId, c.status);
    c.steps(*game, *this);
    const QStringList all = texts();
    EXPECT_EQ(kivotest::englishTexts(all), QStringList()) << all.join(QStringLiteral(" | ")).toStdString();
    if (c.expected) {
        bool found = false;
        // A part of a text is enough, as the expected words may be followed by sizes that vary.
        for (const QString& t : all)
            found = found || t.contains(QString::fromUtf8(c.expected));
        EXPECT_TRUE(found) << c.expected << " not among: " << all.join(QStringLiteral(" | ")).toStdString();
    }
}

// Rows are named in the results, as in States/PageState.ReadsInChinese/Unpacking, so each name
// must be unique and fit for a test name.
INSTANTIATE_TEST_SUITE_P(States, PageState, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<StateCase>& row) { return std::string(row.param.name); });

TEST_F(ChinesePageTest, PauseTipAndServerDialogReadInChinese) {
    makePage(82, STATUS_NO_INSTALL);
    fire(0, 0);
    QPushButton* pause = page->form().btnPause;
    ASSERT_FALSE(pause->isHidden());
    QEvent enter(QEvent::Enter);
    // sendEvent delivers at once, so the tip can be read on the next line without a real mouse.
    // Here contains looks for a whole text in the list, not a part of one.
    QCoreApplication::sendEvent(pause, &enter);
    QStringList all = texts();
    EXPECT_TRUE(all.contains(QStringLiteral("暂停"))) << all.join(QStringLiteral(" | ")).toStdString();
    // The tip must change from pause to resume on the click itself, with no second Enter event.
    pause->click();
    all = texts();
    EXPECT_TRUE(all.contains(QStringLiteral("继续"))) << all.join(QStringLiteral(" | ")).toStdString();

    ServerSelectionDlg dialog;
    dialog.InitServerList(game->servers, QString(), QString());
    dialog.show();
    const QStringList dialogTexts = kivotest::screenTexts(&dialog);
    EXPECT_EQ(dialog.form().titleWidget->title(), QStringLiteral("选择服务器"));
    EXPECT_EQ(kivotest::englishTexts(dialogTexts), QStringList())
        << dialogTexts.join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
