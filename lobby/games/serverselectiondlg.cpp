/*
 * Fills a dialog with one checkable tile per server and turns a click on a tile into the dialog's
 * result. InitServerList clears the old tiles, makes new ones and opens an area; m_bListInited
 * then blocks further fills and admits latency updates. A tile is held in three places that must
 * agree: m_tiles by list position, m_btnGroup for the single checked tile, and the grid of its
 * area. A click runs through the group to Choose, which copies the tile's data into the public
 * members and accepts.
 */
#include "serverselectiondlg.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>

#include "gamedetailshared.h"
#include "services/global.h"
#include "oslayer/text.h"
#include "serverbutton.h"
#include "widgets/titlebarex.h"
#include "widgets/translucency.h"

namespace {

// The values are also the page index in ui.stackedWidget and the index into the tabs in ShowArea,
// so they must follow the order in which setupUi adds the pages.
enum Area { Telecom = 0, Netcom = 1, Other = 2 };

// Four tiles take 4 * 165 + 3 * 2 = 666 pixels. Of the initial 800, the margins leave 730 and the
// scroll bar 720, so a fifth column would be cut off: the areas have no horizontal scroll bar.
constexpr int kColumns = 4;
constexpr int kTileWidth = 165;
constexpr int kTileHeight = 55;

// What the dialog says when the game has no server to offer.
const char kNoServers[] = "暂无可选择的服务器，请稍后再试。";

int AreaOf(int isp) { return isp == 1 ? Telecom : isp == 2 ? Netcom : Other; }

// The legend: name, colour, and a latency that gives the dot that colour.
struct LegendEntry {
    const char* name;
    const char* colour;
    int latency;
};
// Entries pair by position with the legend buttons in the constructor. Each latency must fall in
// the DotColour band of its colour: 150 is below 200 and gives #ffab2e, 300 is past it and gives
// #ff0000.
const LegendEntry kLegend[] = {
    {"    流 畅", "#00c500", 5},
    {"    热 门", "#ffab2e", 150},
    {"    火 爆", "#ff0000", 300},
    {"    维 护", "#5b5b65", ServerButton::kMaintenance},
};

const char kScrollBarStyle[] =
    "QScrollBar:vertical {border: 0px solid none; background-color: transparent; width: 10px; margin: 0;"
    " border-radius: 4px;}"
    " QScrollBar::handle:vertical {background: #c9ced6; min-height: 20px; max-height: 100px; border-radius: 4px;}"
    " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {height: 0;}"
    " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: transparent;}";

}  // namespace

ServerSelectionDlg::ServerSelectionDlg(QWidget* parent) : CDialogEx(parent) {
    ui.setupUi(this);
    ui.bgWidget->setAttribute(Qt::WA_StyledBackground);
    ui.bodyWidget->setAttribute(Qt::WA_StyledBackground);
    ui.titleWidget->setTitle(tr("Server Select"), 9);
    ui.btnServerLastLogin->hide();
    ui.lbEmpty->hide();

    ServerButton* const legend[] = {ui.btnLC, ui.btnFM, ui.btnYJ, ui.btnWH};
    for (size_t i = 0; i < 4; ++i) {
        legend[i]->setServerName(QString::fromUtf8(kLegend[i].name));
        legend[i]->setNameStyle(QString::fromLatin1(kLegend[i].colour), QStringLiteral("14px"));
        // Needed for the dot's colour; the text it also writes, such as "150ms", is hidden by the
        // next line.
        legend[i]->setStatus(kLegend[i].latency);
        legend[i]->statusLabel()->hide();
        legend[i]->roleLabel()->hide();
    }

    // Choosing is a click on a tile.
    ui.widget_3->hide();

    ui.telecomTopSpacer->changeSize(20, 30, QSizePolicy::Minimum, QSizePolicy::Minimum);
    ui.netcomTopSpacer->changeSize(20, 30, QSizePolicy::Minimum, QSizePolicy::Minimum);
    for (QScrollArea* area : {ui.scrollArea, ui.scrollArea_2}) {
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    }

    // idClicked follows a click, not setChecked, so preselecting the last server's tile does not
    // close the dialog.
    connect(&m_btnGroup, &QButtonGroup::idClicked, this, &ServerSelectionDlg::slot_server_select);
    // Tiles stay packed to the left of a row that is not full.
    for (int area = Telecom; area <= Other; ++area)
        areaGrid(area)->setColumnStretch(kColumns, 1);

    translucency::AddDropShadow(ui.bgWidget);
}

ServerSelectionDlg::~ServerSelectionDlg() = default;

QGridLayout* ServerSelectionDlg::areaGrid(int area) const {
    switch (area) {
    case Telecom: return ui.gridLayout_3;
    case Netcom: return ui.gridLayout_5;
    default: return ui.gridLayout_7;
    }
}

void ServerSelectionDlg::InitServerList(const std::vector<ServerItem>& servers, const QString& currentServer,
                                        const QString& lastServer) {
    (void)currentServer;
    if (m_bListInited)
        return;
    // After ResetServerFlag the tiles of the previous list are still in place.
    ClearServerButtons();
    if (servers.empty()) {
        // No tile and no tab: the dialog says there is nothing to pick. The
        // next list fills it.
        CGlobal::Log(L"[InitServerList]ServerList is empty.");
        for (QPushButton* tab : {ui.btnTelecomArea, ui.btnNetcomArea, ui.btnOtherArea})
            tab->hide();
        ui.lbEmpty->setText(QString::fromUtf8(kNoServers));
        ui.lbEmpty->show();
        ShowArea(Telecom);
        return;
    }
    ui.lbEmpty->hide();

    // Stays -1 without a match: with telecom and netcom tiles but none in the third area, both
    // tests against it fail and the final else opens telecom. Of several matching servers the last
    // one decides.
    int lastIsp = -1;
    for (const ServerItem& server : servers)
        if (CreateServerButtons(server, lastServer))
            lastIsp = server.isp;
    for (int area = Telecom; area <= Other; ++area)
        areaGrid(area)->setSpacing(2);

    const bool telecom = areaGrid(Telecom)->count() > 0;
    const bool netcom = areaGrid(Netcom)->count() > 0;
    const bool other = areaGrid(Other)->count() > 0;
    ui.btnTelecomArea->setVisible(telecom);
    ui.btnNetcomArea->setVisible(netcom);
    // The third area's tab waits for its activity; its tiles do not.
    ui.btnOtherArea->setVisible(other && PlayerAccount().WarActive);

    // The last server's area; else the third area when it has tiles, shown
    // even while its tab is hidden (the only area of a list whose servers
    // name no network); else an area that has tiles.
    if (telecom && lastIsp == 1)
        ShowArea(Telecom);
    else if (netcom && lastIsp == 2)
        ShowArea(Netcom);
    else if (other)
        ShowArea(Other);
    else if (!telecom && netcom)
        ShowArea(Netcom);
    else
        ShowArea(Telecom);

    ui.btnServerLastLogin->setText(lastServer);
    m_bListInited = true;
}

bool ServerSelectionDlg::CreateServerButtons(const ServerItem& server, const QString& lastServer) {
    auto* tile = new ServerButton(this, ServerButton::TwoRows);
    const QString guid = gamedetail::FieldText(server.guid);
    // The last role on that server names the tile.
    for (const RoleInfo& role : PlayerAccount().Roles)
        if (QString::fromUtf8(role.GUID.data(), static_cast<int>(role.GUID.size())) == guid)
            tile->setRoleInfo(QString::fromStdWString(kos::ansiToWide(role.RoleName)));

    const QString name = gamedetail::FieldText(server.name);
    tile->setServerName(name);
    tile->setGuid(guid);
    tile->setNameStyle(QStringLiteral("#122435"), QStringLiteral("14px"));
    tile->setStatus(server.latency);
    tile->statusLabel()->hide();

    tile->setProperty("Index", server.index);
    // The form's style sheet selects tiles by this property for their white background.
    tile->setProperty("serverTile", true);
    const QString id = QString::number(server.index);
    tile->setObjectName(QStringLiteral("BtnServer") + id);
    tile->setFixedSize(kTileWidth, kTileHeight);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setFocusPolicy(Qt::NoFocus);
    tile->setStyleSheet(QStringLiteral("#BtnServer%1{border:0px solid #e6e6e6;}#BtnServer%1:hover{border:1px solid "
                                       "#fda989;}#BtnServer%1:checked{background-color:#fda989;}")
                            .arg(id));
    tile->setCheckable(true);
    m_btnGroup.addButton(tile);
    m_tiles.push_back(tile);

    QGridLayout* grid = areaGrid(AreaOf(server.isp));
    // Counted before the tile is added: the sixth tile of an area has n = 5 and goes to row 1,
    // column 1.
    const int n = grid->count();
    grid->addWidget(tile, n / kColumns, n % kColumns, Qt::AlignTop);

    const bool last = !lastServer.isEmpty() && lastServer.toLower() == name.toLower();
    if (last)
        tile->setChecked(true);
    return last;
}

// Empties the grids at once, because their count() places the next tiles and decides which tabs
// show. The objects themselves go later, through deleteLater, so a tile still handling an event is
// not destroyed under it.
void ServerSelectionDlg::ClearServerButtons() {
    for (ServerButton* tile : m_tiles) {
        m_btnGroup.removeButton(tile);
        for (int area = Telecom; area <= Other; ++area)
            areaGrid(area)->removeWidget(tile);
        tile->hide();
        tile->setParent(nullptr);
        tile->deleteLater();
    }
    m_tiles.clear();
}

// Takes the place in the list, not the record's index. Between ResetServerFlag and the next fill a
// latency is dropped, since the tiles on hand belong to the old list.
void ServerSelectionDlg::UpdateServerPing(size_t position, int latency) {
    if (!m_bListInited || position >= m_tiles.size())
        return;
    m_tiles[position]->setStatus(latency);
}

void ServerSelectionDlg::ShowArea(int area) {
    QPushButton* const tabs[] = {ui.btnTelecomArea, ui.btnNetcomArea, ui.btnOtherArea};
    tabs[area]->setChecked(true);
    ui.stackedWidget->setCurrentIndex(area);
}

void ServerSelectionDlg::on_btnTelecomArea_clicked() { ShowArea(Telecom); }

void ServerSelectionDlg::on_btnNetcomArea_clicked() { ShowArea(Netcom); }

void ServerSelectionDlg::on_btnOtherArea_clicked() { ShowArea(Other); }

void ServerSelectionDlg::on_btnConfirm_clicked() { Choose(); }

void ServerSelectionDlg::on_btnCancel_clicked() { reject(); }

// The id is one the group assigned itself, not a server index; the clicked tile is already the
// checked one.
void ServerSelectionDlg::slot_server_select(int id) {
    (void)id;
    Choose();
}

void ServerSelectionDlg::Choose() {
    auto* tile = qobject_cast<ServerButton*>(m_btnGroup.checkedButton());
    if (!tile) {
        reject();
        return;
    }
    // The members are filled before accept(), so whoever reacts to the acceptance finds the new
    // choice; a rejection leaves them as they were.
    m_strServerName = tile->serverName();
    m_nServerPing = tile->ping();
    m_nServerIndex = tile->property("Index").toInt();
    m_strServerGuid = tile->guid();
    accept();
}

void ServerSelectionDlg::paintEvent(QPaintEvent* e) { (void)e; }

// retranslateUi does not touch the title bar's caption, so it is set again here.
void ServerSelectionDlg::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) {
        ui.retranslateUi(this);
        ui.titleWidget->setTitle(tr("Server Select"), 9);
    }
    CDialogEx::changeEvent(e);
}
