// The server tile and the server dialog on their own, and the game page's
// server choice: the last server on the button, the background pings, the
// dialog's result and what the page keeps of it.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "gamefixtures.h"
#include "gamepagetest.h"
#include "oslayer/clock.h"
#include "oslayer/ini.h"
#include "oslayer/text.h"
#include "libcommon/serverlist.h"
#include "services/ping.h"

using namespace gamepagetest;

namespace {

// A record whose host never answers: its ping fails at once.
ServerItem silent(int index, const std::u16string& name, int isp = 1) {
    // The name also gives the record's GUID, "g-" plus the name, which later tests look up as for
    // example "g-Beta". The default isp of 1 puts the tile in area 0 of the dialog.
    ServerItem item = server(index, name, u"g-" + name, isp);
    // Clears the whole array, not just its first character, so nothing of the host that server()
    // filled in stays behind.
    std::fill(std::begin(item.col4), std::end(item.col4), u'\0');
    return item;
}

// ---- the tile

struct StatusCase {
    // Milliseconds as handed to setStatus; 0 and CPing::PING_FAILED are special values, not
    // measured times.
    int latency;
    const char* text;
    const char* textColour;  // in the label's style sheet; empty: none checked
    // Expected colour of the dot, looked up from the latency the tile has stored.
    const char* dot;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing parameter, so
// it has to stay in the same namespace as StatusCase.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.latency; }

// Text and dot change colour at different limits, and the rows sit on both sides of them. At 99
// the text is still green while the dot has been amber since 50; at 200 the dot turns red while
// the text keeps the colour it took at 100. At 9999 the text is still a red number, but the dot is
// already the grey of a failed ping.
const StatusCase kStatus[] = {
    {0, "", "", "#00c500"},
    {35, "35ms", "green", "#00c500"},
    {50, "50ms", "green", "#ffab2e"},
    {99, "99ms", "green", "#ffab2e"},
    {100, "100ms", "#DB8C53", "#ffab2e"},
    {199, "199ms", "#DB8C53", "#ffab2e"},
    {200, "200ms", "#DB8C53", "#ff0000"},
    {300, "300ms", "red", "#ff0000"},
    {9999, "9999ms", "red", "#5b5b65"},
    {CPing::PING_FAILED, "超时", "#8a8f99", "#5b5b65"},
};

// The parameter interface is mixed into the ordinary fixture, so these cases run with the same
// set-up as the plain GamePageTest tests.
class TileStatus : public GamePageTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TileStatus, TextAndDotFollowTheLatency) {
    const StatusCase& c = GetParam();
    ServerButton tile(nullptr, ServerButton::TwoRows);
    tile.setStatus(c.latency);
    EXPECT_EQ(tile.statusLabel()->text(), QString::fromUtf8(c.text));
    // Tests the first character: the row for 0 has an empty colour and skips the check, since it
    // shows no text.
    if (*c.textColour) {
        // A plain substring search, so the tile's style sheet must write the colour with no space
        // after the colon, as in "color:green".
        EXPECT_NE(tile.statusLabel()->styleSheet().indexOf(QStringLiteral("color:") + QString::fromUtf8(c.textColour)),
                  -1)
            << tile.statusLabel()->styleSheet().toStdString();
    }
    // The colour is taken from tile.ping() and not from c.latency, so this also checks that
    // setStatus stored the value. In the row for 0 it checks that a tile which was never measured
    // gets a green dot.
    EXPECT_EQ(ServerButton::DotColour(tile.ping()), QColor(QString::fromUtf8(c.dot)));
}

INSTANTIATE_TEST_SUITE_P(Latencies, TileStatus, ::testing::ValuesIn(kStatus),
                         [](const ::testing::TestParamInfo<StatusCase>& row) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ from each other, so the failed ping gets a word and the
                             // others their number, such as "35ms".
                             return row.param.latency == CPing::PING_FAILED ? std::string("Failed")
                                                                            : std::to_string(row.param.latency) + "ms";
                         });

// Zero means there is no time to show: the text goes, but the stored 120 stays, and with it the
// colour of the dot.
TEST_F(GamePageTest, TileKeepsItsLatencyWhenZeroComes) {
    ServerButton tile;
    tile.setStatus(120);
    tile.setStatus(0);
    EXPECT_EQ(tile.ping(), 120);
    EXPECT_TRUE(tile.statusLabel()->text().isEmpty());
    // The position depends on nothing but the size and the layout passed in, so no tile is needed
    // to ask for it.
    EXPECT_EQ(ServerButton::DotPosition(QSize(165, 55), ServerButton::TwoRows), QPoint(20, 13));
    EXPECT_EQ(ServerButton::DotPosition(QSize(60, 20), ServerButton::OneRow), QPoint(7, 4));
}

// ---- the dialog

class ServerDialogTest : public GamePageTest {
protected:
    // The account is shared by the whole process, so roles and the activity flag left by an
    // earlier test are cleared first, before the dialog is built.
    void SetUp() override {
        CGlobal::instance()->m_account.Roles.clear();
        CGlobal::instance()->m_account.WarActive = false;
        dlg = std::make_unique<ServerSelectionDlg>();
    }

    // Walks the grid row by row, so the names come out in reading order, and skips empty cells.
    // The cast relies on the area grids holding nothing but ServerButton widgets.
    std::vector<QString> namesIn(int area) const {
        std::vector<QString> out;
        QGridLayout* grid = dlg->areaGrid(area);
        for (int row = 0; row < grid->rowCount(); ++row)
            for (int col = 0; col < grid->columnCount(); ++col)
                if (QLayoutItem* item = grid->itemAtPosition(row, col))
                    out.push_back(static_cast<ServerButton*>(item->widget())->serverName());
        return out;
    }
    int currentArea() const { return dlg->form().stackedWidget->currentIndex(); }
    // Returns the first tile with exactly this name, or nullptr. The tests dereference the result
    // directly, so they must ask for a server they have listed.
    ServerButton* tile(const QString& name) const {
        for (ServerButton* t : dlg->tiles())
            if (t->serverName() == name)
                return t;
        return nullptr;
    }

    // Built anew by SetUp; tests that need a fresh dialog, or one built under another activity
    // flag, replace it.
    std::unique_ptr<ServerSelectionDlg> dlg;
};

TEST_F(ServerDialogTest, TilesGoToTheAreaOfTheirNetwork) {
    // The last argument of silent() decides the area: 1 goes to area 0, 2 to area 1, and both 3
    // and 0 to area 2. Within an area the order of the list is kept.
    dlg->InitServerList({silent(1, u"电信一区"), silent(2, u"网通一区", 2), silent(3, u"苍穹一区", 3),
                         silent(4, u"电信二区"), silent(5, u"其他", 0)},
                        QString(), QStringLiteral("网通一区"));
    EXPECT_EQ(namesIn(0), (std::vector<QString>{"电信一区", "电信二区"}));
    EXPECT_EQ(namesIn(1), (std::vector<QString>{"网通一区"}));
    EXPECT_EQ(namesIn(2), (std::vector<QString>{"苍穹一区", "其他"}));
    EXPECT_EQ(currentArea(), 1) << "the last server's area";
    EXPECT_TRUE(dlg->form().btnNetcomArea->isChecked());
    EXPECT_TRUE(tile(QStringLiteral("网通一区"))->isChecked());
    EXPECT_FALSE(shown(dlg->form().btnOtherArea)) << "the third area waits for its activity";
    EXPECT_TRUE(shown(dlg->form().btnTelecomArea));

    dlg->form().btnTelecomArea->click();
    EXPECT_EQ(currentArea(), 0);
}

// The area the dialog opens on, for every mix of networks a list can have,
// and the player's click on a tile there: the last server's area; else the
// third area when it has tiles, shown even while its tab is hidden (the
// servers of the games 1002 and 1005 and a line that names no network all
// land there); else an area that has tiles. The third area's tab shows only
// while its activity is open.
struct OpenCase {
    // Also the suffix of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::vector<ServerItem> list;
    const char* last;    // the last server; empty: none
    bool thirdOpen;      // the third area's activity is open
    // From 0 to 2, and used as an index three times: into the tabs, the dialog's grids as the
    // watcher saw them, and the current page.
    int area;            // the area the dialog opens on
    // Must lie in the area above, because the test also expects that no tab had to be clicked to
    // reach it.
    const char* choose;  // the tile the player clicks there
};

// Prints the short name when a case fails, in place of the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// Two servers for each kind of network, mixed into lists. In TelecomMatch, t1 lands in area 0 and
// c1 in area 2; with no last server the dialog opens on area 2 although thirdOpen is false and its
// tab stays hidden. TelecomMatchLastTelecom has the same list, but the last server pulls it to
// area 0.
std::vector<OpenCase> openCases() {
    const ServerItem t1 = silent(1, u"电信一区", 1), t2 = silent(2, u"电信二区", 1);
    const ServerItem n1 = silent(3, u"网通一区", 2), n2 = silent(4, u"网通二区", 2);
    const ServerItem c1 = silent(5, u"苍穹一区", 3), c2 = silent(6, u"苍穹二区", 3);
    const ServerItem o1 = silent(7, u"双线一区", 0), o2 = silent(8, u"双线二区", 0);
    // clang-format off
    return {
        {"OnlyNone",                {o1, o2},         "",         false, 2, "双线一区"},
        {"OnlyNoneWithLast",        {o1, o2},         "双线二区", false, 2, "双线二区"},
        {"OnlyMatch",               {c1, c2},         "",         false, 2, "苍穹一区"},
        {"OnlyMatchWithLast",       {c1, c2},         "苍穹二区", false, 2, "苍穹二区"},
        {"OnlyNetcom",              {n1, n2},         "",         false, 1, "网通一区"},
        {"OnlyNetcomWithLast",      {n1, n2},         "网通二区", false, 1, "网通二区"},
        {"TelecomNetcom",           {t1, n1, t2},     "",         false, 0, "电信二区"},
        {"TelecomNetcomLastNetcom", {t1, n1, t2},     "网通一区", false, 1, "网通一区"},
        {"TelecomMatch",            {t1, c1},         "",         false, 2, "苍穹一区"},
        {"TelecomMatchLastTelecom", {t1, c1},         "电信一区", false, 0, "电信一区"},
        {"TelecomMatchLastMatch",   {t1, c1},         "苍穹一区", false, 2, "苍穹一区"},
        {"NoneTelecom",             {o1, t1},         "",         false, 2, "双线一区"},
        {"NoneTelecomLastTelecom",  {o1, t1},         "电信一区", false, 0, "电信一区"},
        {"NoneTelecomLastNone",     {o1, t1},         "双线一区", false, 2, "双线一区"},
        {"MatchNetcom",             {c1, n1},         "",         false, 2, "苍穹一区"},
        {"MatchOpen",               {c1},             "",         true,  2, "苍穹一区"},
        {"TelecomMatchOpen",        {t1, c1},         "",         true,  2, "苍穹一区"},
        {"TelecomMatchOpenLast",    {t1, c1},         "电信一区", true,  0, "电信一区"},
    };
    // clang-format on
}

class OpeningArea : public ServerDialogTest, public ::testing::WithParamInterface<OpenCase> {
protected:
    // The flag outlives the test, and the page tests further down do not set it themselves, so it
    // is put back here.
    void TearDown() override { CGlobal::instance()->m_account.WarActive = false; }
};

TEST_P(OpeningArea, OpensOnTilesThePlayerCanClick) {
    const OpenCase& c = GetParam();
    // The dialog from SetUp was built while the activity was closed, so the flag is set first and
    // the dialog then built again under it.
    CGlobal::instance()->m_account.WarActive = c.thirdOpen;
    dlg = std::make_unique<ServerSelectionDlg>();
    dlg->InitServerList(c.list, QString(), QString::fromUtf8(c.last));
    // In the order of the area numbers, so that c.area picks the matching tab.
    QPushButton* const tabs[] = {dlg->form().btnTelecomArea, dlg->form().btnNetcomArea, dlg->form().btnOtherArea};
    EXPECT_TRUE(tabs[c.area]->isChecked());
    // Two conditions must hold: the activity is open and the area has tiles. In OnlyNone the area
    // has two tiles but the activity is closed, so the tab is hidden.
    EXPECT_EQ(shown(tabs[2]), c.thirdOpen && dlg->areaGrid(2)->count() > 0);

    // Has to exist before exec(), which blocks in its own event loop: the watcher works inside
    // that loop, notes what the dialog shows and clicks the chosen tile, and that click lets
    // exec() return.
    BoxWatcher player;
    player.serverChoice = QString::fromUtf8(c.choose);
    ASSERT_EQ(dlg->exec(), QDialog::Accepted);
    ASSERT_EQ(player.serverDialogs.size(), 1u);
    const BoxWatcher::ServerDialogSeen& seen = player.serverDialogs[0];
    // What the watcher recorded while the dialog was open; by now the dialog is closed, and its
    // widgets no longer count as visible.
    EXPECT_EQ(seen.currentArea, c.area);
    EXPECT_EQ(seen.visibleTiles, seen.areas[c.area]) << "the tiles of the area shown, and only those";
    EXPECT_FALSE(seen.tabClicked) << "chosen where the dialog opened";
    EXPECT_EQ(dlg->m_strServerName, QString::fromUtf8(c.choose));
}

INSTANTIATE_TEST_SUITE_P(Mixes, OpeningArea, ::testing::ValuesIn(openCases()),
                         [](const ::testing::TestParamInfo<OpenCase>& row) { return std::string(row.param.name); });

// The lists of the games 1002 and 1005 as their readers give them: a tile
// to click whether or not a last server is known.
TEST_F(ServerDialogTest, ListsOfGamesWithoutNetworksOpenOnTheirTiles) {
    const std::string bimzoFile = sandbox.path("bimzo.csv"), dravoFile = sandbox.path("dravo.dat");
    // Three lines give two servers, as the first is a heading. This list is stored in the ANSI
    // code page, while the one for CDravo below is UTF-8 passed through dravoStored() and has no
    // heading.
    kivotest::writeFile(bimzoFile, kos::wideToAnsi(L"编号,名称,a,b,c,d,e,f\r\n"
                                                   L"7,一区,x,y,z,c1,c2,g1\r\n"
                                                   L"8,二区,x,y,z,c1,c2,g2\r\n"));
    kivotest::writeFile(dravoFile, kivotest::dravoStored(kos::wideToUtf8(L"甲区 c1 c2 {G-1}\r\n"
                                                                         L"乙区 d1 d2 {G-2}\r\n")));
    std::vector<ServerItem> bimzo, dravo;
    ASSERT_TRUE(CBimzo::GetServerList(kos::utf8ToWide(bimzoFile), bimzo));
    ASSERT_TRUE(CDravo::GetServerList(kos::utf8ToWide(dravoFile), dravo));
    // Each list comes with the name of its second server, which serves both as the tile to click
    // and, in the second pass below, as the last server.
    const std::pair<const std::vector<ServerItem>*, const char*> lists[] = {{&bimzo, "二区"}, {&dravo, "乙区"}};
    for (const auto& [list, second] : lists) {
        ASSERT_EQ(list->size(), 2u);
        for (const QString& last : {QString(), QString::fromUtf8(second)}) {
            SCOPED_TRACE(std::string(second) + " last: " + last.toStdString());
            // A dialog that has been filled ignores further lists, so each pass needs its own.
            dlg = std::make_unique<ServerSelectionDlg>();
            dlg->InitServerList(*list, QString(), last);
            BoxWatcher player;
            player.serverChoice = QString::fromUtf8(second);
            ASSERT_EQ(dlg->exec(), QDialog::Accepted);
            ASSERT_EQ(player.serverDialogs.size(), 1u);
            EXPECT_EQ(player.serverDialogs[0].visibleTiles.size(), 2u);
            EXPECT_FALSE(player.serverDialogs[0].tabClicked);
            EXPECT_EQ(dlg->m_strServerName, QString::fromUtf8(second));
        }
    }
}

// The telecom tab hides because its area is empty, whereas the third tab stays hidden here with
// both its area empty and its activity closed.
TEST_F(ServerDialogTest, OnlyNetcomServersHideTheTelecomTab) {
    dlg->InitServerList({silent(1, u"网通一区", 2), silent(2, u"网通二区", 2)}, QString(), QString());
    EXPECT_FALSE(shown(dlg->form().btnTelecomArea));
    EXPECT_TRUE(shown(dlg->form().btnNetcomArea));
    EXPECT_FALSE(shown(dlg->form().btnOtherArea));
}

TEST_F(ServerDialogTest, TilesShowWholeNames) {
    const std::u16string names[] = {u"电信一区", u"电信新二区", u"苍穹之境·跨服赛", u"网通双线九十九区",
                                    u"Alpha Centauri"};
    std::vector<ServerItem> list;
    int index = 0;
    for (const std::u16string& name : names)
        list.push_back(silent(++index, name));
    dlg->InitServerList(list, QString(), QString());
    // The labels get their real widths only when the dialog is shown and the layout has run, so
    // measuring before this would compare meaningless sizes.
    dlg->show();
    QApplication::processEvents();
    for (ServerButton* t : dlg->tiles()) {
        QLabel* label = t->nameLabel();
        // The width the full text takes in the label's own font; a narrower label would cut the
        // name.
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(label->width(), needed) << label->text().toStdString() << " is cut";
        EXPECT_GE(label->width(), 58) << label->text().toStdString();
        // QRect::right() is the last column inside the rectangle, so the furthest place allowed is
        // the tile's width minus one.
        EXPECT_LE(label->geometry().right(), t->width() - 1) << label->text().toStdString();
        // The name must keep 12 pixels from the dot's x. For a tile of 165 by 55 the dot is at x
        // 20, so the name may start at 32 or later.
        const QPoint dot = ServerButton::DotPosition(t->size(), ServerButton::TwoRows);
        EXPECT_GE(label->geometry().left(), dot.x() + 12) << label->text().toStdString() << " runs under the dot";
    }
}

// The page's server button (one row) with a name longer than it has room
// for: the name starts right of the status dot and ends before the
// latency, cut with an ellipsis, and the whole name is its tool tip; a short
// name shows whole.
TEST(ServerButtonTest, ALongNameNeverRunsUnderTheDotOrTheLatency) {
    // A plain TEST has no fixture to prepare anything, and Qt allows no widget before the
    // application object exists.
    app();
    for (const QString& name : {QStringLiteral("苍穹之境·跨服巅峰联赛电信双线一区"), QStringLiteral("电信一区")}) {
        SCOPED_TRACE(name.toStdString());
        QWidget holder;
        // The holder owns the button and deletes it at the end of each pass.
        auto* button = new ServerButton(&holder);
        button->setGeometry(0, 0, 160, 26);
        button->setServerName(name);
        button->setNameStyle(QStringLiteral("white"), QStringLiteral("14px"));
        // A latency has to be set, since its label takes room from the name; without it the check
        // against the latency would prove little.
        button->setStatus(38);
        holder.show();
        QApplication::processEvents();
        QLabel* label = button->nameLabel();
        const QPoint dot = ServerButton::DotPosition(button->size(), ServerButton::OneRow);
        EXPECT_GE(label->geometry().left(), dot.x() + 12) << "runs under the dot";
        EXPECT_LE(label->geometry().right(), button->statusLabel()->geometry().left()) << "runs into the latency";
        // Measures the text the label really holds, which for the long name is the shortened one:
        // after the cut it must fit completely, ellipsis included.
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(label->width(), needed) << label->text().toStdString() << " is cut";
        QLabel* latency = button->statusLabel();
        EXPECT_GE(latency->width(), latency->fontMetrics().horizontalAdvance(latency->text())) << "the latency is cut";
        EXPECT_LE(latency->geometry().right(), button->width() - 1);
        // The short name has exactly four characters, so this separates the two cases of the loop.
        if (name.size() > 4) {
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
            EXPECT_EQ(label->toolTip(), name);
        } else {
            EXPECT_EQ(label->text(), name);
        }
        // The cut is for display only. Callers look servers up by serverName(), so it must still
        // return the full name.
        EXPECT_EQ(button->serverName(), name);
    }
}

TEST_F(ServerDialogTest, FourTilesARow) {
    std::vector<ServerItem> list;
    // Nine names from 区A to 区I, all in area 0. With four to a row, number 8 (区I) falls in row 8 /
    // 4 = 2, column 0, and number 7 (区H) in row 1, column 3.
    for (int i = 0; i < 9; ++i)
        list.push_back(silent(i, u"区" + std::u16string(1, char16_t(u'A' + i))));
    dlg->InitServerList(list, QString(), QString());
    QGridLayout* grid = dlg->areaGrid(0);
    ASSERT_NE(grid->itemAtPosition(2, 0), nullptr);
    EXPECT_EQ(static_cast<ServerButton*>(grid->itemAtPosition(2, 0)->widget())->serverName(), QStringLiteral("区I"));
    EXPECT_EQ(grid->itemAtPosition(2, 1), nullptr);
    EXPECT_EQ(static_cast<ServerButton*>(grid->itemAtPosition(1, 3)->widget())->serverName(), QStringLiteral("区H"));
}

TEST_F(ServerDialogTest, LastServerMatchesWithoutRegardToCase) {
    // The tile is still found, and keeps the spelling of the list, not that of the stored last
    // server.
    dlg->InitServerList({silent(1, u"Alpha"), silent(2, u"Beta")}, QString(), QStringLiteral("bETA"));
    EXPECT_TRUE(tile(QStringLiteral("Beta"))->isChecked());
    EXPECT_FALSE(tile(QStringLiteral("Alpha"))->isChecked());
}

TEST_F(ServerDialogTest, TilesCarryTheRoleOnTheirServer) {
    // Roles are matched to servers by GUID: "g-Alpha" is the GUID silent() gives Alpha, and
    // "g-Gamma" belongs to no listed server, so its role must not show up anywhere. The roles are
    // in place before InitServerList because the tiles take them from there.
    RoleInfo role;
    role.GUID = "g-Alpha";
    role.RoleName = kos::wideToAnsi(L"剑客");
    RoleInfo other;
    other.GUID = "g-Gamma";
    other.RoleName = "x";
    CGlobal::instance()->m_account.Roles = {role, other};
    dlg->InitServerList({silent(1, u"Alpha"), silent(2, u"Beta")}, QString(), QString());
    EXPECT_EQ(tile(QStringLiteral("Alpha"))->roleLabel()->text(), QStringLiteral("剑客"));
    EXPECT_TRUE(tile(QStringLiteral("Beta"))->roleLabel()->text().isEmpty());
}

TEST_F(ServerDialogTest, FilledDialogIgnoresListsUntilReset) {
    dlg->InitServerList({silent(1, u"Alpha")}, QString(), QString());
    dlg->InitServerList({silent(1, u"Beta"), silent(2, u"Gamma")}, QString(), QString());
    EXPECT_EQ(namesIn(0), (std::vector<QString>{"Alpha"}));
    // Only lifts the block on filling. The fill that follows replaces the old tiles, hence two
    // tiles at the end and not three.
    dlg->ResetServerFlag();
    dlg->InitServerList({silent(1, u"Beta"), silent(2, u"Gamma")}, QString(), QString());
    EXPECT_EQ(namesIn(0), (std::vector<QString>{"Beta", "Gamma"}));
    EXPECT_EQ(dlg->tiles().size(), 2u);
}

// An empty list, first or after a filled one: no tile, no tab, and the
// dialog says there is no server to pick, where the tiles would be.
TEST_F(ServerDialogTest, EmptyListSaysThereIsNoServerToPick) {
    dlg->InitServerList({silent(1, u"Alpha"), silent(2, u"Beta", 2)}, QString(), QString());
    dlg->ResetServerFlag();
    // The first pass gives an empty list after a filled one, the second an empty list after an
    // empty one. No reset is needed in between, because an empty list does not count as filling
    // the dialog.
    for (int pass = 0; pass < 2; ++pass) {
        dlg->InitServerList({}, QString(), QString());
        // isVisible() is false for any child of a hidden window, so without this the checks on the
        // tabs would pass whatever their state.
        dlg->show();
        EXPECT_FALSE(dlg->IsListInited());
        EXPECT_TRUE(dlg->tiles().empty());
        for (const QPushButton* tab : {dlg->form().btnTelecomArea, dlg->form().btnNetcomArea, dlg->form().btnOtherArea})
            EXPECT_FALSE(tab->isVisible()) << tab->objectName().toStdString();
        const QLabel* text = dlg->form().lbEmpty;
        ASSERT_TRUE(text->isVisible());
        EXPECT_EQ(text->text(), QStringLiteral("暂无可选择的服务器，请稍后再试。"));
        // All of the text is inside the dialog's window.
        const QRect area(text->mapTo(dlg.get(), QPoint(0, 0)), text->size());
        EXPECT_TRUE(dlg->rect().contains(area)) << area.width() << "x" << area.height();
        EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(text->text()));
        dlg->hide();
    }
    EXPECT_NE(kivotest::logText().find("[InitServerList]ServerList is empty."), std::string::npos);
    // With no tile to choose, confirming must not accept the dialog.
    dlg->on_btnConfirm_clicked();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);

    // A list that comes later fills the dialog as ever.
    dlg->InitServerList({silent(1, u"Alpha")}, QString(), QString());
    dlg->show();
    EXPECT_TRUE(dlg->IsListInited());
    EXPECT_FALSE(dlg->form().lbEmpty->isVisible());
    EXPECT_TRUE(dlg->form().btnTelecomArea->isVisible());
    EXPECT_EQ(namesIn(0), (std::vector<QString>{"Alpha"}));
}

TEST_F(ServerDialogTest, ClickedTileIsTheResult) {
    ServerItem b = silent(17, u"Beta");
    // The latency carried by the record reaches the result without any ping having run.
    b.latency = 42;
    dlg->InitServerList({silent(3, u"Alpha"), b}, QString(), QString());
    BoxWatcher watcher;
    watcher.serverChoice = QStringLiteral("Beta");
    ASSERT_EQ(dlg->exec(), QDialog::Accepted);
    EXPECT_EQ(dlg->m_strServerName, QStringLiteral("Beta"));
    // Beta is the second tile but its record has index 17, and the index is what the game knows
    // the server by.
    EXPECT_EQ(dlg->m_nServerIndex, 17) << "the record's index, not the tile's place";
    EXPECT_EQ(dlg->m_nServerPing, 42);
    EXPECT_EQ(dlg->m_strServerGuid, QStringLiteral("g-Beta"));
}

TEST_F(ServerDialogTest, LegendShowsTheFourColours) {
    const std::pair<ServerButton*, const char*> legend[] = {{dlg->form().btnLC, "#00c500"},
                                                            {dlg->form().btnFM, "#ffab2e"},
                                                            {dlg->form().btnYJ, "#ff0000"},
                                                            {dlg->form().btnWH, "#5b5b65"}};
    for (const auto& [button, colour] : legend) {
        // Each legend button gets its colour like a real tile, from a stored latency. That number
        // is only a means to the colour, so its label must stay hidden.
        EXPECT_EQ(ServerButton::DotColour(button->ping()), QColor(QString::fromLatin1(colour)));
        EXPECT_FALSE(shown(button->statusLabel()));
    }
    EXPECT_EQ(dlg->form().btnLC->serverName(), QStringLiteral("    流 畅"));
    EXPECT_EQ(dlg->form().btnWH->serverName(), QStringLiteral("    维 护"));
}

// The legend's dots as the player sees them, at 1x and at 2x: each a whole
// round dot inside its button, cut by no edge.
TEST_F(ServerDialogTest, LegendDotsAreWhole) {
    dlg->InitServerList({silent(1, u"Alpha")}, QString(), QString());
    dlg->show();
    ASSERT_TRUE(spinUntil([&] { return dlg->form().btnWH->isVisible(); }));
    const std::pair<ServerButton*, const char*> legend[] = {{dlg->form().btnLC, "#00c500"},
                                                            {dlg->form().btnFM, "#ffab2e"},
                                                            {dlg->form().btnYJ, "#ff0000"},
                                                            {dlg->form().btnWH, "#5b5b65"}};
    for (const int scale : {1, 2}) {
        for (const auto& [button, colour] : legend) {
            // The picture has as many real pixels as the scale asks for, while the button goes on
            // drawing in its own units. The scan below therefore runs in real pixels: twice as
            // many each way at 2x.
            QImage picture(button->size() * scale, QImage::Format_ARGB32);
            picture.setDevicePixelRatio(scale);
            picture.fill(Qt::white);
            button->render(&picture);
            // The dot's pixels: its colour, or nearly (the rim is smoothed),
            // in the first columns from the left that have it; the name
            // after it is written in the same colour.
            const QColor dot(QString::fromLatin1(colour));
            // The differences of red, green and blue are added up and may reach 24 together, which
            // lets in slightly blended rim pixels but not the white background.
            auto isDot = [&](int x, int y) {
                const QColor p = picture.pixelColor(x, y);
                return std::abs(p.red() - dot.red()) + std::abs(p.green() - dot.green()) +
                           std::abs(p.blue() - dot.blue()) <=
                       24;
            };
            // Starting values that the first hit replaces: top starts below the picture and bottom
            // above it, and a negative left means no dot pixel has been found yet.
            int top = picture.height(), bottom = -1, left = -1, right = -1;
            for (int x = 0; x < picture.width(); ++x) {
                bool inColumn = false;
                for (int y = 0; y < picture.height(); ++y) {
                    if (!isDot(x, y))
                        continue;
                    inColumn = true;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
                // The scan goes column by column and ends at the first column without a hit after
                // the dot began. The gap between dot and name thus keeps the letters, drawn in the
                // same colour, out of the measured box.
                if (inColumn && left < 0)
                    left = x;
                if (inColumn)
                    right = x;
                else if (left >= 0)
                    break;
            }
            const std::string where = button->objectName().toStdString() + " at " + std::to_string(scale) + "x";
            ASSERT_GE(left, 0) << where;
            // At least one free row must remain above and below; a dot touching the first or last
            // row could have been cut there.
            EXPECT_GT(top, 0) << where;
            EXPECT_LT(bottom, picture.height() - 1) << where << ": the dot reaches the bottom edge";
            // As high as it is wide: a round dot, not one cut flat.
            EXPECT_NEAR(bottom - top, right - left, scale) << where;
        }
    }
}

TEST_F(ServerDialogTest, LateLatencyReachesItsTile) {
    dlg->InitServerList({silent(1, u"Alpha"), silent(2, u"Beta")}, QString(), QString());
    // The first argument is the place in the list, counted from 0, not the record's index: 1 means
    // Beta, whose index is 2.
    dlg->UpdateServerPing(1, 250);
    EXPECT_EQ(tile(QStringLiteral("Beta"))->ping(), 250);
    dlg->UpdateServerPing(1, CPing::PING_FAILED);
    EXPECT_EQ(ServerButton::DotColour(tile(QStringLiteral("Beta"))->ping()), QColor(QStringLiteral("#5b5b65")));
    // An update for a place beyond the list must be ignored, as a late ping can belong to a
    // longer, earlier list.
    dlg->UpdateServerPing(7, 10);  // no such tile
}

// ---- the page's server choice

class PageServerTest : public GamePageTest {
protected:
    void SetUp() override {
        CGlobal::instance()->m_account.Roles.clear();
        game = std::make_unique<FakeGame>(82);
        // The indexes 11 to 13 differ from the places 0 to 2, so a mix-up of the two shows in the
        // tests.
        game->servers = {silent(11, u"电信一区"), silent(12, u"电信二区"), silent(13, u"网通一区", 2)};
        game->lastLoginServer = L"电信二区";
        page = std::make_unique<ProbePage>();
        page->InitGameDetail(game.get());
    }
    // The page was given a bare pointer to the game, so it goes first, while the game and the
    // watcher still exist.
    void TearDown() override { page.reset(); }

    ServerButton* button() const { return page->form().btnServerSetting; }

    // Left without a serverChoice, it closes a server dialog without accepting it; tests that want
    // a choice set one before clicking.
    BoxWatcher boxes;
    std::unique_ptr<FakeGame> game;
    std::unique_ptr<ProbePage> page;
};

TEST_F(PageServerTest, LastServerShowsWithItsMeasuredTime) {
    // Loads the list from the game, finds the last server in it by name and sets the button, the
    // index and the shared GUID at once; the pings only start here.
    page->UpdateServerSelectCtrl();
    EXPECT_EQ(button()->serverName(), QStringLiteral("电信二区"));
    EXPECT_EQ(page->ServerIndex(), 12);
    EXPECT_EQ(CGlobal::instance()->m_guid.GetGuid(), QStringLiteral("g-电信二区"));
    // The name is shown by the tile's own label, so the push button's built-in text must stay
    // empty or both would be drawn.
    EXPECT_TRUE(button()->text().isEmpty());
    // Nothing is measured on the GUI thread: the times come later, and a
    // server that does not answer shows as unreachable.
    ASSERT_TRUE(spinUntil([&] { return page->ServerPing() == CPing::PING_FAILED; }));
    EXPECT_EQ(button()->statusLabel()->text(), QStringLiteral("超时"));
    // Another server than the one on the button: the background pings cover the rest of the list
    // too.
    ASSERT_TRUE(spinUntil([&] { return page->ServerList()[2].latency == CPing::PING_FAILED; }));
}

TEST_F(PageServerTest, UnknownLastServerKeepsTheShownOne) {
    page->UpdateServerSelectCtrl();
    // A name that is not in the list, as after a server was removed. The page must not fall back
    // to its prompt once a server is shown.
    game->lastLoginServer = L"旧区";
    page->UpdateServerSelectCtrl();
    EXPECT_EQ(button()->serverName(), QStringLiteral("电信二区"));
    EXPECT_EQ(page->ServerIndex(), 12);
}

TEST_F(PageServerTest, NoLastServerAsksForOne) {
    game->lastLoginServer.clear();
    page->UpdateServerSelectCtrl();
    EXPECT_EQ(button()->serverName(), QStringLiteral("请选择区服"));
    // -1 stands for no server chosen, next to the prompt on the button.
    EXPECT_EQ(page->ServerIndex(), -1);
    EXPECT_TRUE(button()->statusLabel()->text().isEmpty());
}

TEST_F(PageServerTest, EmptyListLeavesTheButtonAndTheDialogReloads) {
    game->servers.clear();
    page->UpdateServerSelectCtrl();
    EXPECT_NE(kivotest::logText().find(":ServerList size is 0."), std::string::npos);
    // An empty list returns before the button is touched, so not even the prompt to choose a
    // server appears.
    EXPECT_TRUE(button()->serverName().isEmpty());

    // The button loads the list again before the dialog opens.
    game->servers = {silent(1, u"Alpha")};
    // Counted just before the click, so that the check sees exactly the one load the click causes.
    const int lists = game->count("GetServerList");
    page->on_btnServerSetting_clicked();
    EXPECT_EQ(game->count("GetServerList"), lists + 1);
    ASSERT_EQ(boxes.serverDialogs.size(), 1u);
    EXPECT_EQ(boxes.serverDialogs[0].areas[0], std::vector<QString>{"Alpha"});
}

TEST_F(PageServerTest, WithoutServerChoiceOnlyTheDialogIsReset) {
    game->supportSelect = false;
    page->UpdateServerSelectCtrl();
    // A game without server choice is never even asked for its list.
    EXPECT_EQ(game->count("GetServerList"), 0);
    EXPECT_FALSE(page->ServerDialog()->IsListInited());
}

TEST_F(PageServerTest, ChosenServerIsKeptAndReported) {
    page->UpdateServerSelectCtrl();
    boxes.serverChoice = QStringLiteral("网通一区");
    page->on_btnServerSetting_clicked();
    ASSERT_EQ(boxes.serverDialogs.size(), 1u);
    // The dialog opened with the server on the button already checked.
    EXPECT_EQ(boxes.serverDialogs[0].checked, QStringLiteral("电信二区"));
    EXPECT_EQ(boxes.serverDialogs[0].areas[1], std::vector<QString>{"网通一区"});
    EXPECT_EQ(page->ServerIndex(), 13);
    EXPECT_EQ(button()->serverName(), QStringLiteral("网通一区"));
    EXPECT_EQ(CGlobal::instance()->m_guid.GetGuid(), QStringLiteral("g-网通一区"));
    // Stored in the section named after the game's id, 82, with the record's index 13 and not its
    // place 2.
    EXPECT_EQ(kos::iniGetString(database(), L"82", L"LastLogin"), L"网通一区");
    EXPECT_EQ(kos::iniGetString(database(), L"82", L"Index"), L"13");
    ASSERT_EQ(page->reports.size(), 1u);
    // Exactly one report for one choice, with the same index and name as stored.
    EXPECT_EQ(page->reports[0], (ProbePage::Report{13, QStringLiteral("网通一区")}));
}

TEST_F(PageServerTest, CancelledDialogChangesNothing) {
    page->UpdateServerSelectCtrl();
    // The watcher has no serverChoice here, so the dialog ends without a result, and nothing may
    // be stored or reported.
    page->on_btnServerSetting_clicked();
    ASSERT_EQ(boxes.serverDialogs.size(), 1u);
    EXPECT_EQ(page->ServerIndex(), 12);
    EXPECT_EQ(button()->serverName(), QStringLiteral("电信二区"));
    EXPECT_TRUE(page->reports.empty());
    EXPECT_EQ(kos::iniGetString(database(), L"82", L"LastLogin"), L"");
}

TEST_F(PageServerTest, ReloadWhilePingsRunLeavesTheNewListAlone) {
    page->UpdateServerSelectCtrl();
    // The new list is shorter than the old one, whose three pings may still be running. A late
    // result for place 1 or 2 would lie outside it, and one for place 0 would belong to another
    // server.
    game->servers = {silent(21, u"新区")};
    game->lastLoginServer = L"新区";
    page->UpdateServerSelectCtrl();
    // Gives late results of the first list time to arrive through the event loop before the new
    // list is checked.
    spinFor(200);
    ASSERT_EQ(page->ServerList().size(), 1u);
    EXPECT_EQ(page->ServerList()[0].index, 21);
    EXPECT_EQ(button()->serverName(), QStringLiteral("新区"));
}

}  // namespace
