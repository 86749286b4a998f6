// What a game page shows besides its buttons: its background or its web
// page by game and source, the main window's web tool bar on the visible
// page, the age-rating notice's place, and the assistant button.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QUrlQuery>

#include <memory>
#include <ostream>

#include "gamepagetest.h"
#include "oslayer/text.h"

using namespace gamepagetest;

namespace {

// makePage hands this to the fake game as mainWebUrl, so a row that expects kMain in mainUrlAfter
// says that the page left the game's own address alone.
const char kMain[] = "http://vek.example/";

class ContentsTest : public GamePageTest {
protected:
    // CGlobal is one object for the whole process, so a source, role or GUID left by one test
    // would reach the next. The fields that the tests here change get known values before a page
    // is built.
    void SetUp() override {
        SourceSetting& source = CGlobal::instance()->m_settings.m_source;
        source.SourceType = L"KivoNet";
        source.CustomUrl.clear();
        source.CustomMainUrl.clear();
        // Report loads this address as it stands when no role matches the chosen GUID. With a
        // matching role the page goes to list.html on the same host and adds the role's name.
        CGlobal::instance()->m_settings.m_webUrl.OfficialForum = L"http://forum.example/";
        CGlobal::instance()->m_account.Roles.clear();
        CGlobal::instance()->m_guid.SetGuid(QString());
    }
    // The opener set by a test captures that test's local vector by reference, so it must not stay
    // plugged in after the test.
    void TearDown() override {
        page.reset();
        GameDetailWidget::SetAssistDialogOpener(nullptr);
    }

    // The page keeps the bare pointer from game.get(), so an old page is dropped before its game
    // is replaced. Settings and mainWebUrl have to be in place before InitGameDetail, because the
    // first address is loaded in that call: the rows compare page->loaded with no further step.
    void makePage(int id) {
        page.reset();
        game = std::make_unique<FakeGame>(id);
        game->mainWebUrl = kos::utf8ToWide(kMain);
        page = std::make_unique<ProbePage>();
        page->InitGameDetail(game.get());
    }
    const Ui_GameDetailWidget& ui() const { return page->form(); }

    std::unique_ptr<FakeGame> game;
    std::unique_ptr<ProbePage> page;
};

struct ContentsCase {
    const char* name;
    int gameId;
    const wchar_t* source;
    const wchar_t* customUrl;
    const wchar_t* customMainUrl;
    // Index 1 of the stack holds the web view, index 0 the background.
    int stackPage;
    bool ageHint;
    // Addresses in the order in which the page loaded them while it was built. An empty list means
    // that nothing was loaded, even where the web view is the current page, as for game 1001.
    std::vector<QString> loaded;
    // The page can change the game: with both custom addresses set, CustomMainUrl replaces
    // mainWebUrl while CustomUrl is what gets loaded. CustomUrl without CustomMainUrl changes
    // neither.
    const char* mainUrlAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure where
// it would otherwise dump the bytes of the struct.
void PrintTo(const ContentsCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const ContentsCase kContents[] = {
    {"MainGameShowsItsWebPage", 82, L"KivoNet", L"", L"", 1, false, {kMain}, kMain},
    {"PublisherClientShowsTheBackground", 82, L"Quix", L"", L"", 0, true, {}, kMain},
    {"CustomPagesReplaceTheMainPage", 82, L"KivoNet", L"http://c.example/p", L"http://c.example/", 1, false,
     {"http://c.example/p"}, "http://c.example/"},
    {"CustomPageAloneIsIgnored", 82, L"KivoNet", L"http://c.example/p", L"", 1, false, {kMain}, kMain},
    {"AlternativeClientAsTheMainGame", 10083, L"KivoNet", L"", L"", 1, false, {kMain}, kMain},
    {"AlternativeClientOfThePublisher", 10083, L"Quix", L"", L"", 0, true, {}, kMain},
    {"AppsPage", 10023, L"KivoNet", L"", L"", 1, false,
     {"https://apps.kivogame.com/appinfo/apps.html?gameid=10023&channelid=jt_kivo&adid=1"}, kMain},
    {"OtherGameHasAnEmptyView", 1001, L"Quix", L"", L"", 1, false, {}, kMain},
};
// clang-format on

class PageContents : public ContentsTest, public ::testing::WithParamInterface<ContentsCase> {};

// The source is written before makePage, since the page picks its stack index and address while it
// is initialised. For example, game 82 under KivoNet gives index 1 and one load of kMain, and the
// same game under Quix gives index 0, the age notice and no load.
TEST_P(PageContents, FollowGameAndSource) {
    const ContentsCase& c = GetParam();
    SourceSetting& source = CGlobal::instance()->m_settings.m_source;
    source.SourceType = c.source;
    source.CustomUrl = c.customUrl;
    source.CustomMainUrl = c.customMainUrl;
    makePage(c.gameId);
    EXPECT_EQ(ui().stackWidget->currentIndex(), c.stackPage);
    EXPECT_EQ(shown(ui().btnAgeHint), c.ageHint);
    EXPECT_EQ(page->loaded, c.loaded);
    EXPECT_EQ(game->mainWebUrl, kos::utf8ToWide(c.mainUrlAfter));
    // The background comes when the page is styled (at the latest when it
    // is first shown).
    page->ensurePolished();
    // indexOf returns -1 for a missing text, so this asks that the style names the background of
    // this very game id. It holds for the rows that show the web view too.
    EXPECT_NE(ui().widget->styleSheet().indexOf(QStringLiteral("url(ui/games/%1/background.jpg)").arg(c.gameId)), -1);
}

// The row's name becomes part of the test's name, so it must be unique within the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Contents, PageContents, ::testing::ValuesIn(kContents),
                         [](const ::testing::TestParamInfo<ContentsCase>& row) { return std::string(row.param.name); });

// The web tool bar reaches every page; only the visible page of a listed
// game acts.
struct ToolBarCase {
    const char* name;
    int gameId;
    // False leaves the page built but never shown, which is the state of a page behind another
    // one.
    bool visible;
    int backs, refreshes;
    std::vector<QString> loaded;  // after home, then report
};

void PrintTo(const ToolBarCase& c, std::ostream* os) { *os << c.name; }

// Each row gets the same four calls. For 10083 back and refresh emit nothing, home loads kMain and
// report adds no address, hence 0, 0 and a single entry.
const ToolBarCase kToolBar[] = {
    {"MainGame", 82, true, 1, 1, {kMain, "http://forum.example/"}},
    {"MainGameHidden", 82, false, 0, 0, {}},
    {"AlternativeClientOnlyGoesHome", 10083, true, 0, 0, {kMain}},
    {"OtherGame", 1001, true, 0, 0, {}},
};

class ToolBar : public ContentsTest, public ::testing::WithParamInterface<ToolBarCase> {};

// Under Quix the listed games load nothing while the page is built, so page->loaded holds just
// what the four tool bar calls add and needs no clearing.
TEST_P(ToolBar, ActsOnTheVisiblePageOfItsGames) {
    const ToolBarCase& c = GetParam();
    CGlobal::instance()->m_settings.m_source.SourceType = L"Quix";  // nothing loaded at the start
    makePage(c.gameId);
    if (c.visible)
        page->show();
    QSignalSpy backs(page.get(), &GameDetailWidget::sigGoBack);
    QSignalSpy refreshes(page.get(), &GameDetailWidget::sigRefresh);
    page->on_slot_webbrowser_back();
    page->on_slot_webbrowser_refresh();
    page->on_slot_webbrowser_home();
    page->on_slot_webbrowser_report();
    EXPECT_EQ(backs.count(), c.backs);
    EXPECT_EQ(refreshes.count(), c.refreshes);
    EXPECT_EQ(page->loaded, c.loaded);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ToolBar, ::testing::ValuesIn(kToolBar),
                         [](const ::testing::TestParamInfo<ToolBarCase>& row) { return std::string(row.param.name); });

TEST_F(ContentsTest, ReportNamesTheRoleOnTheChosenServer) {
    RoleInfo role;
    // The role counts as chosen because its GUID equals the one set in m_guid below.
    role.GUID = "{G-7}";
    // The name goes in as ANSI bytes and has to come out as the right Chinese characters, and its
    // '&' is the character that separates values in a query.
    role.RoleName = kos::wideToAnsi(L"剑客&1");
    CGlobal::instance()->m_account.Roles = {role};
    CGlobal::instance()->m_guid.SetGuid(QStringLiteral("{G-7}"));
    makePage(82);
    page->show();
    // The KivoNet source has already loaded the main address during makePage; without this the
    // size would be 2.
    page->loaded.clear();
    page->on_slot_webbrowser_report();
    ASSERT_EQ(page->loaded.size(), 1u);
    const QUrl address(page->loaded[0]);
    EXPECT_EQ(address.host(), QStringLiteral("forum.example"));
    EXPECT_EQ(address.path(), QStringLiteral("/list.html"));
    // If the '&' went into the address unescaped, the value would end there and read "剑客", with
    // "1" taken as another key.
    EXPECT_EQ(QUrlQuery(address).queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("剑客&1"))
        << "the role is one value, whatever it holds";
}

// The notice is on the page under the Quix source, so that is set first. Its right edge must be 50
// pixels from the right side of the widget, and its bottom edge 50 pixels above a strip of
// controlWidget's height.
TEST_F(ContentsTest, AgeNoticeSitsAboveTheControlStrip) {
    CGlobal::instance()->m_settings.m_source.SourceType = L"Quix";
    makePage(82);
    page->resize(1231, 604);
    page->show();
    ASSERT_TRUE(spinUntil([&] { return page->isVisible(); }));
    const QWidget* hint = ui().btnAgeHint;
    EXPECT_EQ(hint->x(), ui().widget->width() - 50 - hint->width());
    EXPECT_EQ(hint->y(), ui().widget->height() - 50 - ui().controlWidget->height() - hint->height());
}

// The opener must receive the page itself as the dialog's parent. The single entry in the list
// also shows that the click made before plugging in was not kept for later.
TEST_F(ContentsTest, AssistantButtonOpensThePluggedDialog) {
    makePage(82);
    ui().btnAssistant->click();  // nothing plugged in: nothing happens
    std::vector<QWidget*> parents;
    GameDetailWidget::SetAssistDialogOpener([&](QWidget* parent) { parents.push_back(parent); });
    page->on_btnAssistant_clicked();
    EXPECT_EQ(parents, std::vector<QWidget*>{page.get()});
}

TEST_F(ContentsTest, ReportButtonShowsTheBackground) {
    makePage(82);
    // Without this start on the web view the check after the click could pass on a page that never
    // moved.
    ASSERT_EQ(ui().stackWidget->currentIndex(), 1);
    page->on_btnReport_clicked();
    EXPECT_EQ(ui().stackWidget->currentIndex(), 0);
}

}  // namespace
