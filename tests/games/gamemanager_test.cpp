// The game library page over the real game service (catalogue loaded, no
// status checks running): the order of its pages, its switching, the web
// pages' clicks, the main window reached by names, and the pages leaving
// their games.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QStackedWidget>
#include <QSignalSpy>

#include <filesystem>
#include <memory>
#include <ostream>

#include "gamefixtures.h"
#include "games/gamemanagerwidget.h"
#include "gamepagetest.h"

using namespace gamepagetest;

namespace {

// Makes a catalogue with one small game per id: 82 becomes "Game82", installed in "G82". They all
// support choosing a server, which the visitor test relies on: without that, its expectation of no
// server choice would hold from the start.
std::string catalogue(const std::vector<int>& ids) {
    std::vector<std::string> games;
    for (int id : ids)
        games.push_back(kivotest::gameXml(std::to_string(id), "<Name>Game" + std::to_string(id) +
                                                                  "</Name><InstallDir>G" + std::to_string(id) +
                                                                  "</InstallDir><ClientExeName>g.exe</ClientExeName>"
                                                                  "<SupportServerSelect>1</SupportServerSelect>"));
    return kivotest::catalogueXml(games);
}

// Returns a copy of the game's listeners at this moment. The id must be one the test's catalogue
// holds, because the game is used without a check.
std::vector<IGameListener*> listenersOf(int id) {
    auto* game = static_cast<CGameObject*>(GetGameManager()->GetGame(id));
    // Held until the list has been copied, so the copy cannot catch a change half done.
    std::lock_guard<RankedMutex> hold(game->lock);
    return game->listeners;
}

// A test calls prepare() first and then build(), as the pages are made from the files found at
// that time. Files written after build() add no pages, which
// ChangedOrderFileAddsPositionsButNoPages shows.
class GameManagerTest : public GamePageTest {
protected:
    // Writes the catalogue; the order file when given (nullptr: none).
    void prepare(const std::vector<int>& ids, const char* order) {
        kivotest::writeCatalogue(programDir, catalogue(ids));
        // No file and an unusable file are different cases: without a file the built-in order
        // applies, while one that cannot be read gives no pages.
        if (order)
            kivotest::writeFile(programDir + "Config/Sequence.txt", order);
    }
    // The main window is optional. Tests that pass one must create it before this call, because
    // InitViews() connects to it by the names of its signals and slots.
    void build(QWidget* mainWindow = nullptr) {
        library = std::make_unique<GameManagerWidget>();
        library->InitViews(mainWindow);
    }
    // Lists the games by page index, so a game with two pages appears twice.
    std::vector<int> pageIds() const {
        std::vector<int> out;
        for (int i = 0; i < library->pageCount(); ++i)
            out.push_back(library->pageAt(i)->GameId());
        return out;
    }

    // Empty until build(). The listening test resets it early to see what the pages leave behind.
    std::unique_ptr<GameManagerWidget> library;
};

// ---- the order of the pages

struct OrderCase {
    const char* name;
    std::vector<int> catalogued;
    // Each line is a position, a comma and a game id. The position decides, not the place in the
    // file: "1,10083" before "0,82" still puts 82 first.
    const char* order;  // nullptr: no order file
    // The ids by page index. Positions without a page are closed up: with 999 unknown at position
    // 0, game 82 from position 1 becomes the first page.
    std::vector<int> pages;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// Being in the catalogue gives a game no page by itself: in the first row 10083 and 5000 are
// catalogued but not shown. Where two lines claim a position the earlier one wins, and an
// unreadable number counts as 0, which is a valid position but no game here.
const OrderCase kOrders[] = {
    {"DefaultOrderLessWhatIsNotCatalogued", {10083, 83, 1002, 82, 5000, 10013}, nullptr, {82, 1002, 83, 10013}},
    {"FileOrderByPosition", {82, 10083}, "1,10083\n0,82\n", {82, 10083}},
    {"FirstLineForAPositionCounts", {82, 1001, 1002}, "0,82\n0,1001\n1,1002\n", {82, 1002}},
    {"LetterPositionCountsAsZero", {82, 1001}, "a,1001\n1,82\n", {1001, 82}},
    {"UnusableLinesAreSkipped", {82, 1001}, "\n5\n,82\n3,\n2,1001,extra\n", {1001}},
    {"SameGameTwiceMakesTwoPages", {82}, "0,82\n1,82\n", {82, 82}},
    {"UnknownGameLeavesNoGap", {82, 1001}, "0,999\n1,82\n2,1001\n", {82, 1001}},
    {"WindowsLineEnds", {82, 1001}, "0,82\r\n1,1001\r\n", {82, 1001}},
    {"NotANumberIsGameZero", {82}, "0,x82\n1,82\n", {82}},
};

// GameManagerTest already brings googletest's Test base, so the parameter comes from
// WithParamInterface. TestWithParam would add that base a second time.
class PageOrder : public GameManagerTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PageOrder, PagesFollowTheOrderList) {
    prepare(GetParam().catalogued, GetParam().order);
    build();
    EXPECT_EQ(pageIds(), GetParam().pages);
}

INSTANTIATE_TEST_SUITE_P(Orders, PageOrder, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase>& row) { return std::string(row.param.name); });

TEST_F(GameManagerTest, OrderFileThatCannotBeReadGivesNoPage) {
    prepare({82}, nullptr);
    // A directory with the order file's name is there but cannot be read as a file, which sets
    // this case apart from a missing file.
    std::filesystem::create_directories(programDir + "Config/Sequence.txt");
    build();
    EXPECT_EQ(library->pageCount(), 0);
    EXPECT_TRUE(library->sequence().empty());
}

TEST_F(GameManagerTest, GameButtonsSwitchPages) {
    prepare({82, 10083}, "0,82\n1,10083\n");
    FakeMainWindow main;
    build(&main);
    // The second page is chosen first, so that the return to index 0 is a real change.
    emit main.sigGameU3D();
    EXPECT_EQ(library->currentIndex(), 1);
    emit main.sigGameVek();
    EXPECT_EQ(library->currentIndex(), 0);
}

TEST_F(GameManagerTest, AlternativeClientButtonNeedsASecondPage) {
    prepare({82}, nullptr);
    build();
    library->on_slot_gameu3d();
    EXPECT_EQ(library->currentIndex(), 0);
}

// ---- the web pages' clicks

TEST_F(GameManagerTest, WebClickOpensItsAddressAndGameClickChangesNoPage) {
    prepare({82, 1001}, "0,82\n1,1001\n");
    build();
    QSignalSpy pushes(CGlobal::instance(), &CGlobal::sigGWebPush);
    emit CGlobal::instance()->sigKivoClick(QStringLiteral("web"), QString());
    EXPECT_EQ(pushes.count(), 0);
    emit CGlobal::instance()->sigKivoClick(QStringLiteral("web"), QStringLiteral("http://127.0.0.1/news"));
    // Stops the test unless there is exactly one push, since the next line reads the first entry.
    ASSERT_EQ(pushes.count(), 1);
    EXPECT_EQ(pushes[0].at(0).toString(), QStringLiteral("http://127.0.0.1/news"));

    emit CGlobal::instance()->sigKivoClick(QStringLiteral("game"), QStringLiteral("1001"));
    // Game 1001 does have a page, at index 1, so staying at 0 shows that the click does not
    // switch.
    EXPECT_EQ(library->currentIndex(), 0);
    emit CGlobal::instance()->sigKivoClick(QStringLiteral("other"), QStringLiteral("x"));
    EXPECT_EQ(pushes.count(), 1);
}

TEST_F(GameManagerTest, ChangedOrderFileAddsPositionsButNoPages) {
    prepare({82, 1001, 1002}, "0,82\n");
    build();
    kivotest::writeFile(programDir + "Config/Sequence.txt", "0,1002\n1,1001\n");
    // The click makes the library read the file again. Position 0 is already taken by 82, so
    // "0,1002" is dropped, while "1,1001" fills a free position. The pages themselves stay as they
    // were built.
    emit CGlobal::instance()->sigKivoClick(QStringLiteral("game"), QStringLiteral("1001"));
    EXPECT_EQ(library->sequence(), (std::map<int, int>{{0, 82}, {1, 1001}}));
    EXPECT_EQ(pageIds(), std::vector<int>{82});
}

// ---- the main window, reached by names

TEST_F(GameManagerTest, StartingAGameHidesTheMainWindowAndItsEndBringsItBack) {
    prepare({82, 1001}, "0,82\n1,1001\n");
    FakeMainWindow main;
    // A top-level widget counts as hidden until it is first shown, so without this the check after
    // the start would prove nothing.
    main.show();
    build(&main);
    GameDetailWidget* page = library->detailOf(1001);
    ASSERT_TRUE(page);

    emit page->sigGameStart(1001);
    EXPECT_EQ(main.startups, 1);
    EXPECT_TRUE(main.isHidden());
    emit page->sigGameExit(1001);
    EXPECT_EQ(main.exits, 1);
    EXPECT_FALSE(main.isHidden());

    // With the setting off the main window is still told of the start, so the count goes to 2, but
    // it stays visible.
    CGlobal::instance()->m_settings.m_general.MiniAfterGameRun = false;
    emit page->sigGameStart(1001);
    EXPECT_EQ(main.startups, 2);
    EXPECT_FALSE(main.isHidden());
}

TEST_F(GameManagerTest, PagesAndPanelReachTheMainWindowsSlots) {
    prepare({82}, nullptr);
    FakeMainWindow main;
    build(&main);
    GameDetailWidget* page = library->pageAt(0);
    emit page->sigCanGoBack(true);
    emit page->sigWebChanged();
    // The recorded list checks the number of calls and the value at once: one call, with true.
    EXPECT_EQ(main.canGoBack, std::vector<bool>{true});
    EXPECT_EQ(main.webChanges, 1);
    library->findChild<QPushButton*>(QStringLiteral("btnCustom"))->click();
    EXPECT_EQ(main.customerPages, 1);
}

TEST_F(GameManagerTest, MainWindowWithoutTheNamesIsOnlyLogged) {
    prepare({82}, nullptr);
    // A bare QWidget has none of the expected signals or slots. Connecting by name fails at run
    // time, which must leave a log line and a complete page rather than stop the build.
    QWidget plain;
    build(&plain);
    EXPECT_EQ(library->pageCount(), 1);
    EXPECT_NE(kivotest::logText().find("No connection: sigGameU3D()"), std::string::npos);
}

TEST_F(GameManagerTest, LauncherProgressReachesOnlyItsGamesPage) {
    prepare({82, 1001}, "0,82\n1,1001\n");
    build();
    for (int id : {82, 1001}) {
        // Both pages are put in the same state, bar shown and game marked as downloading, so the
        // id in the progress call is all that tells them apart.
        library->detailOf(id)->form().progressBar->show();
        static_cast<CGameObject*>(GetGameManager()->GetGame(id))->isDownloading = true;
    }
    library->EmitUpdateProgress(82, QStringLiteral("x"), 30, 100);
    EXPECT_EQ(library->detailOf(82)->form().progressBar->value(), 30);
    EXPECT_EQ(library->detailOf(1001)->form().progressBar->value(), 0);
}

TEST_F(GameManagerTest, RelayAbendRebuildsEveryPagesButtons) {
    prepare({82, 1001}, "0,82\n1,1001\n");
    build();
    // Hidden on both pages first, so that seeing the button again can only come from the rebuild.
    for (int i = 0; i < 2; ++i)
        library->pageAt(i)->form().btnDownload->hide();
    library->EmitCoreAbend();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(shown(library->pageAt(i)->form().btnDownload)) << i;
}

TEST_F(GameManagerTest, LeftPanelByLoginSource) {
    prepare({82}, nullptr);
    build();
    EXPECT_TRUE(shown(library->findChild<QPushButton*>(QStringLiteral("btnCustom"))));
    for (const char* hidden : {"btnCoins", "btnInfo", "btnI", "btnSetting"})
        EXPECT_FALSE(shown(library->findChild<QPushButton*>(QString::fromLatin1(hidden)))) << hidden;
    for (const wchar_t* source : {L"Quix", L"KivoLogin"}) {
        // Set before the widget is made, because the panel's buttons are already chosen when the
        // constructor returns; InitViews() is not called here.
        CGlobal::instance()->m_settings.m_source.SourceType = source;
        GameManagerWidget other;
        EXPECT_FALSE(shown(other.findChild<QPushButton*>(QStringLiteral("btnCustom"))));
        EXPECT_FALSE(shown(other.findChild<QPushButton*>(QStringLiteral("btnCoins"))));
    }
}

TEST_F(GameManagerTest, VisitorPagesOfferNoServer) {
    prepare({82, 1001}, "0,82\n1,1001\n");
    build();
    CGlobal::instance()->m_account.IsRegistered = 0;
    // The account changed after the pages were built, so the library has to go over them again for
    // the change to reach the games.
    library->FindDetailWidget();
    for (int id : {82, 1001})
        EXPECT_FALSE(GetGameManager()->GetGame(id)->IsSupportServerSelect()) << id;
}

// ---- listening

TEST_F(GameManagerTest, AlternativeClientPageAlsoListensToTheMainGameAndLeavesBoth) {
    prepare({82, 10083}, "0,82\n1,10083\n");
    build();
    GameDetailWidget* main = library->detailOf(82);
    GameDetailWidget* alternative = library->detailOf(10083);
    // The alternative client's page hears the main game through a listener
    // of its own, which marks the events as the main game's.
    const std::vector<IGameListener*> hearingMain = listenersOf(82);
    // The size is checked with ASSERT because the entries are read by index below.
    ASSERT_EQ(hearingMain.size(), 2u);
    EXPECT_EQ(hearingMain[0], main);
    EXPECT_NE(hearingMain[1], main);
    EXPECT_NE(hearingMain[1], nullptr);
    EXPECT_EQ(listenersOf(10083), std::vector<IGameListener*>{alternative});

    // The games outlive the library, so a listener left in their lists would point to a destroyed
    // page. This covers the additional listener on the main game too.
    library.reset();
    EXPECT_TRUE(listenersOf(82).empty());
    EXPECT_TRUE(listenersOf(10083).empty());
}

}  // namespace

namespace {

// ---- the page's looks stay on the page

TEST_F(GameManagerTest, PageStyleStaysOffTheServerDialog) {
    prepare({82}, nullptr);
    build();
    library->resize(900, 600);
    library->show();
    ServerSelectionDlg* dlg = library->pageAt(0)->ServerDialog();
    ASSERT_NE(dlg, nullptr);
    dlg->show();
    // Lets the pending show and layout events run before the widgets are grabbed as images.
    QApplication::processEvents();
    // The dialog's body is light from the area tabs to the buttons; the
    // library page's own stack stays dark.
    const QImage body = dlg->form().stackedWidget->grab().toImage();
    const QColor centre = body.pixelColor(body.width() / 2, body.height() / 2);
    // Lightness runs from 0 to 255. The dialog's centre must be above 200 while a pixel near the
    // stack's lower left corner stays below 80, so neither style has spread to the other.
    EXPECT_GT(centre.lightness(), 200) << centre.name().toStdString();
    const QImage stack = library->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->grab().toImage();
    EXPECT_LT(stack.pixelColor(2, stack.height() - 3).lightness(), 80);
    dlg->hide();
}

}  // namespace
