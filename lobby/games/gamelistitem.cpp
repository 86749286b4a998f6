/*
 * Shows one game's entry and opens a right-click menu for it. InitItem has to bind a game first:
 * until then the id is -1, a right click opens nothing and RunMenuAction returns at once. A menu
 * choice travels from mousePressEvent through the popup to on_menuItem_clicked, and RunMenuAction
 * picks the work by the action's "id" property. The progress and start/exit slots maintain the two
 * states that keep the menu closed: a visible bar and m_bRunning.
 */
#include "gamelistitem.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>

#include "cataloguelabels.h"
#include "widgets/cmenuex.h"
#include "widgets/custommessagebox.h"
#include "libcommon/applog.h"
#include "libcommon/libcommon.h"
#include "services/utils.h"

namespace {

// Values of the "id" property on menu actions. 0 has to stay unused: an action without the
// property reads as 0 and must fall through to the default case.
constexpr int kMenuForum = 1;
constexpr int kMenuFolder = 2;
constexpr int kMenuUninstall = 3;

}  // namespace

GameListItem::GameListItem(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    ui.miniProgressBar->setValue(0);
    ui.miniProgressBar->setMaximum(100);
    ui.miniProgressBar->hide();

    m_pMenu = new CMenuEx(this);
    m_pMenu->setObjectName(QStringLiteral("popupMenu"));
    QAction* folder = m_pMenu->addAction(QStringLiteral("游戏目录"));
    folder->setProperty("id", kMenuFolder);
    connect(folder, &QAction::triggered, this, &GameListItem::on_menuItem_clicked);

    m_pIconMark = new QLabel(ui.widget);
    m_pIconMark->setObjectName(QStringLiteral("iconMark"));
    m_pIconMark->setFixedSize(35, 36);
    m_pIconMark->hide();
}

GameListItem::~GameListItem() = default;

// Keeps the pointer without owning it, so the game has to outlive the entry's use of it.
void GameListItem::InitItem(IGameHandler* game) {
    if (!game)
        return;
    m_pGame = game;
    m_nGameId = game->GetGameId();
    const std::wstring tag = L"[" + std::to_wstring(m_nGameId) + L"]";
    WriteLog(tag, L"Begin InitItem.");
    ui.lbGameIcon->setStyleSheet(
        QStringLiteral("#lbGameIcon { border-image: url(ui/games/%1/icon.png); }").arg(m_nGameId));
    cataloguelabels::Fill(this, m_nGameId);
    // Hot is tested first, so a game that is both hot and new gets the hot mark.
    if (game->IsNeedMarkHot()) {
        m_pIconMark->setStyleSheet(QStringLiteral("#iconMark{border-image: url(ui/games/mark/mark_hot.png);}"));
        m_pIconMark->show();
    } else if (game->IsNeedMarkNew()) {
        m_pIconMark->setStyleSheet(QStringLiteral("#iconMark{border-image: url(ui/games/mark/mark_new.png);}"));
        m_pIconMark->show();
    }
    WriteLog(tag, L"End InitItem.");
}

void GameListItem::setSelected(bool selected) {
    // One effect, handed on: the container that holds the other two ends
    // with it.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(selected ? 1.0 : 0.4);
    ui.lbGameIcon->setGraphicsEffect(effect);
    m_pIconMark->setGraphicsEffect(effect);
    ui.widget->setGraphicsEffect(effect);
}

// The status is read at each press, so the menu follows an install or update without being told of
// it.
void GameListItem::mousePressEvent(QMouseEvent* e) {
    QWidget::mousePressEvent(e);
    if (e->button() != Qt::RightButton || !m_pGame || ui.miniProgressBar->isVisible() || m_bRunning)
        return;
    const int status = m_pGame->GetStatus();
    if (status == STATUS_VERSION_NEED_UPDATE || status == STATUS_VERSION_BE_LATEST)
        m_pMenu->popup(e->globalPos());
}

void GameListItem::on_menuItem_clicked() {
    auto* action = qobject_cast<QAction*>(sender());
    if (action)
        RunMenuAction(action->property("id").toInt());
}

void GameListItem::RunMenuAction(int id) {
    if (!m_pGame)
        return;
    switch (id) {
    case kMenuForum: CUtils::OpenUrl(QString::fromStdWString(m_pGame->GetGameForumUrl())); break;
    case kMenuFolder:
        // A folder name may hold '#' or '?': a file URL made from the path.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdWString(m_pGame->GetInstallRoot())));
        break;
    case kMenuUninstall: ConfirmUninstall(); break;
    default: break;
    }
}

void GameListItem::ConfirmUninstall() {
    const QString text = tr("Are you sure to unsintall %1 and delete all files?").arg(ui.lbGameName->text());
    // exec() runs its own event loop, in which this entry may be destroyed and take the box, its
    // child, with it. Both guarded pointers then read null: the delete does nothing and the emit,
    // which needs m_nGameId, is skipped.
    QPointer<GameListItem> alive(this);
    QPointer<CustomMessageBox> box = new CustomMessageBox(this, tr("Hint"), text, CustomMessageBox::ConfirmCancel);
    const int result = box->exec();
    delete box.data();
    if (alive && result == QDialog::Accepted)
        emit sigUninstall(m_nGameId);
}

void GameListItem::on_progress_setValue(int value) {
    // isHidden() tells whether the bar itself was hidden; isVisible() would also be false while
    // just the page around it is off screen. QProgressBar ignores values outside 0 to 100, so 120
    // leaves the old reading.
    if (ui.miniProgressBar->isHidden())
        ui.miniProgressBar->show();
    ui.miniProgressBar->setValue(value);
}

// Also lets the right-click menu open again, as mousePressEvent refuses it while the bar is
// visible.
void GameListItem::on_progress_hide() { ui.miniProgressBar->hide(); }

void GameListItem::on_slot_game_startup(int gameId) {
    (void)gameId;  // any game's start counts
    m_bRunning = true;
}

void GameListItem::on_slot_game_exit(int gameId) {
    if (gameId == m_nGameId)
        m_bRunning = false;
}
