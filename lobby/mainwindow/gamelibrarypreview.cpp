/*
 * Shows a list of games beside the details of the selected one. InitViews fills the list,
 * registers the widget as a listener on each listed game and starts a timer; until then the page
 * has no rows. Selection changes, timer ticks, game events and progress reports all end in
 * refresh, which reads the selected game's state afresh and rewrites the labels. Only the progress
 * lines are kept here, one per game id, because they arrive through EmitUpdateProgress and are not
 * read from the game.
 */
#include "gamelibrarypreview.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include "oslayer/paths.h"
#include "utils.h"

namespace {

// The regular tick picks up state changes for which no event arrives.
constexpr int kRefreshMs = 500;
constexpr int kListWidth = 220;

// The first match wins: until the initial check has finished nothing else is consulted, and a
// running activity hides the resting status. A game that needs an update and is downloading
// therefore reads as downloading. An unlisted status leaves the label blank.
QString statusText(IGameHandler* game) {
    if (!game->IsInitFinished())
        return QStringLiteral("正在检查游戏状态…");
    if (game->IsDownloading())
        return QStringLiteral("正在下载");
    if (game->IsInstalling())
        return QStringLiteral("正在安装");
    if (game->IsUpdating())
        return QStringLiteral("正在更新");
    if (game->IsUninstalling())
        return QStringLiteral("正在卸载");
    switch (game->GetStatus()) {
    case STATUS_NO_INSTALL: return QStringLiteral("未安装");
    case STATUS_VERSION_NEED_UPDATE: return QStringLiteral("有新版本可以更新");
    case STATUS_VERSION_BE_LATEST: return QStringLiteral("已是最新版本");
    case STATUS_HAVE_INSTALLED: return QStringLiteral("已安装");
    case STATUS_OFFLINE: return QStringLiteral("暂未开放");
    default: return QString();
    }
}

QLabel* label(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

GameLibraryPreview::GameLibraryPreview(QWidget* parent)
    : QWidget(parent), m_list(new QListWidget(this)), m_refresh(new QTimer(this)) {
    setObjectName(QStringLiteral("pageGamesLibrary"));
    // Without this attribute a QWidget subclass does not paint the background a style sheet gives
    // it.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_list->setObjectName(QStringLiteral("gameList"));
    m_list->setFixedWidth(kListWidth);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setCursor(Qt::PointingHandCursor);
    m_list->setIconSize(QSize(36, 36));
    row->addWidget(m_list);

    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("gameDetail"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(56, 48, 56, 40);
    column->setSpacing(14);
    m_lbName = label(detail, "lbGameName");
    m_lbStatus = label(detail, "lbGameStatus");
    m_lbVersion = label(detail, "lbGameVersion");
    m_lbFolder = label(detail, "lbGameFolder");
    m_lbProgress = label(detail, "lbGameProgress");
    column->addWidget(m_lbName);
    column->addWidget(m_lbStatus);
    column->addSpacing(10);
    column->addWidget(m_lbVersion);
    column->addWidget(m_lbFolder);
    column->addWidget(m_lbProgress);
    column->addStretch(1);
    // The stretch gives the detail pane all the width left over by the fixed-width list.
    row->addWidget(detail, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, &GameLibraryPreview::refresh);
    connect(m_refresh, &QTimer::timeout, this, &GameLibraryPreview::refresh);
}

GameLibraryPreview::~GameLibraryPreview() {
    // The games hold a pointer to this widget, so each registration made in InitViews is undone
    // here; the handlers must still exist at this point.
    for (IGameHandler* game : m_listening)
        game->RemoveListener(this);
}

// Byte counts are not taken from here; the progress label is fed by EmitUpdateProgress.
void GameLibraryPreview::OnProgress(uint64_t, uint64_t) {}

void GameLibraryPreview::OnEvent(int, int, std::string) {
    // Queued, so the labels are touched on the widget's own thread whichever thread reports the
    // event. The arguments can be ignored because refresh rereads everything.
    QMetaObject::invokeMethod(this, &GameLibraryPreview::refresh, Qt::QueuedConnection);
}

// Each line holds a position and a game id, and the result is the ids by ascending position:
// "2,82" followed by "1,1001" gives 1001, 82. The built-in order applies only when the file is
// missing; one that exists but cannot be opened gives an empty list.
QList<int> GameLibraryPreview::LoadSequence(const QString& path) {
    QFile file(QDir::cleanPath(path));
    if (!file.exists())
        return {82, 1001, 10011, 1009, 1002, 1005, 83, 10013};
    QMap<int, int> byPosition;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QStringList fields = in.readLine().trimmed().split(QLatin1Char(','));
            if (fields.size() < 2)
                continue;
            // A repeated position keeps the later line. Text that is no number counts as 0.
            byPosition.insert(fields[0].toInt(), fields[1].toInt());
        }
    }
    return byPosition.values();
}

void GameLibraryPreview::InitViews(QWidget*) {
    IGameManager* manager = GetGameManager();
    const QList<int> order = LoadSequence(QString::fromStdString(kos::programDir()) + "Config/Sequence.txt");
    for (int id : order) {
        IGameHandler* game = manager->GetGame(id);
        if (!game)
            continue;
        bool listed = false;
        // An id already in the list is skipped, which prevents a second row and a second listener
        // registration, also when InitViews is called again.
        for (int i = 0; i < m_list->count(); ++i)
            listed = listed || m_list->item(i)->data(Qt::UserRole).toInt() == id;
        if (listed)
            continue;
        // Passing the list as parent appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(QIcon(QStringLiteral("ui/mainwindow/game_cover.png")),
                                         QString::fromStdWString(game->GetName()), m_list);
        // The id stored here is what selectedGame and the duplicate check above read back.
        item->setData(Qt::UserRole, id);
        item->setSizeHint(QSize(kListWidth, 56));
        game->AddListener(this);
        m_listening << game;
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    // Selecting a row may already have refreshed the labels, but an empty list sends no such
    // signal and still needs its "no games" text.
    refresh();
    m_refresh->start(kRefreshMs);
}

int GameLibraryPreview::listWidth() const { return m_list->width(); }

int GameLibraryPreview::gameCount() const { return m_list->count(); }

void GameLibraryPreview::EmitUpdateProgress(int gameId, QString text, qulonglong done, qulonglong total) {
    QString line = text;
    // With a total of 0 there is nothing to measure against, so the line is the text alone.
    if (total > 0)
        line += QStringLiteral("  %1 / %2").arg(CUtils::FormatSize(done), CUtils::FormatSize(total));
    // Kept for games that are not selected too, so their line appears once they are. It must be
    // stored before refresh reads it; the signal carries the bare text, without the sizes.
    m_progress.insert(gameId, line);
    emit updateProgress(gameId, text, done, total);
    refresh();
}

int GameLibraryPreview::selectedGame() const {
    QListWidgetItem* item = m_list->currentItem();
    // The -1 for no selection is what refresh tests for before it asks the manager.
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

void GameLibraryPreview::refresh() {
    const int id = selectedGame();
    IGameHandler* game = id >= 0 ? GetGameManager()->GetGame(id) : nullptr;
    if (!game) {
        m_lbName->setText(QStringLiteral("没有可用的游戏"));
        m_lbStatus->clear();
        m_lbVersion->clear();
        m_lbFolder->clear();
        m_lbProgress->clear();
        return;
    }
    m_lbName->setText(QString::fromStdWString(game->GetName()));
    m_lbStatus->setText(statusText(game));
    const QString local = QString::fromStdWString(game->GetLocalVersion());
    const QString server = QString::fromStdWString(game->GetServerVersion());
    // Only known versions are listed: local 1.0 and server 1.2 show both, while a game without a
    // local version shows the server's alone.
    QStringList versions;
    if (!local.isEmpty())
        versions << QStringLiteral("本地版本 %1").arg(local);
    if (!server.isEmpty())
        versions << QStringLiteral("最新版本 %1").arg(server);
    m_lbVersion->setText(versions.join(QStringLiteral("    ")));
    const QString root = QString::fromStdWString(game->GetInstallRoot());
    m_lbFolder->setText(root.isEmpty() ? QString() : QStringLiteral("安装位置 %1").arg(root));
    // A game with no report yet yields an empty string, which also clears the line of the game
    // selected before.
    m_lbProgress->setText(m_progress.value(id));
}
