/*
 * Builds the game pages one by one and links them with the main window and the rest of the lobby.
 * PrepareViews turns the position-to-game map into the queue m_pending, BuildNextView takes the
 * next game from it by m_next, and FinishViews ends the run once. InitViews does this in a single
 * call, while StartViews spreads it over turns of the event loop; m_started lets only the first of
 * these calls act. Each page sits in the stack, which shows it, and m_mapDetail finds pages by
 * game id.
 */
#include "gamemanagerwidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextStream>
#include <QTimer>

#include "gamedetailwidget.h"
#include "gamelistitem.h"
#include "services/global.h"
#include "libcommon/gamedefs.h"
#include "libcommon/libcommon.h"
#include "widgets/maskwidget.h"
#include "libcommon/pathutil.h"
#include "ui_gamemanagerwidget.h"

namespace {

// The order without an order file: position -> catalogue id.
const std::pair<int, int> kDefaultSequence[] = {
    {0, GAME_ID_MAIN}, {1, 1001}, {2, GAME_ID_MAIN_ALT}, {3, 1009}, {4, 1002}, {5, 1005}, {6, 83}, {7, 10013}};

std::wstring IdTag(int id) { return L"[" + std::to_wstring(id) + L"]"; }

// A connection to the main window by name; a missing name is only logged.
void ConnectByName(const QObject* sender, const char* signal, const QObject* receiver, const char* member) {
    // The main window arrives as a plain QWidget, so its signals and slots can be named only as
    // text and a mismatch shows up at run time. SIGNAL and SLOT put one digit before the name, and
    // the + 1 in the log text skips it: "2sigWebHome()" is logged as "sigWebHome()".
    if (!QObject::connect(sender, signal, receiver, member))
        WriteLog(L"[GameManagerWidget]", L"No connection: " + QString::fromLatin1(signal + 1).toStdWString() + L" -> " +
                                             QString::fromLatin1(member + 1).toStdWString());
}

}  // namespace

GameManagerWidget::GameManagerWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui_GameManagerWidget>()) {
    ui->setupUi(this);
    ui->LeftPanel->setAttribute(Qt::WA_StyledBackground);
    ui->listWidget->viewport()->setCursor(Qt::PointingHandCursor);
    ui->listWidget->hide();
    // Replaces the 151 set by the form.
    ui->listWidget->setFixedWidth(120);
    ui->btnInfo->hide();
    ui->btnI->hide();
    ui->btnSetting->hide();
    ui->btnCoins->hide();
    const std::wstring& source = AppSettings().m_source.SourceType;
    // The custom button is the last one still showing at this point, so with these sources the
    // panel has no visible button.
    if (source == L"Quix" || source == L"KivoLogin") {
        ui->btnCoins->hide();
        ui->btnCustom->hide();
    }
    connect(CGlobal::instance(), &CGlobal::sigKivoClick, this, &GameManagerWidget::slot_KivoClick);
}

GameManagerWidget::~GameManagerWidget() = default;

// Adds to the map and never overwrites: a position already present keeps its game, and of two
// lines with the same position the first counts. The built-in order is used only when the file
// doesn't exist; a file that can't be opened adds nothing.
void GameManagerWidget::LoadSequence(std::map<int, int>& sequence) {
    // The program folder comes with '/'; the rest of the name is ours.
    const QString path =
        QDir::cleanPath(QString::fromStdWString(GetSpecialPath(0)) + QStringLiteral("/Config/Sequence.txt"));
    QFile file(path);
    if (!file.exists()) {
        for (const auto& entry : kDefaultSequence)
            sequence.insert(entry);
        return;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char(','));
        if (fields.size() < 2 || fields[0].isEmpty() || fields[1].isEmpty())
            continue;
        // A line "3,1009" puts game 1009 at position 3. Fields after the second are ignored, and
        // text that isn't a number counts as 0.
        sequence.emplace(fields[0].toInt(), fields[1].toInt());
    }
}

// Fills the queue but makes no page. Without a main window the pages are still built, just not
// connected to one.
void GameManagerWidget::PrepareViews(QWidget* mainWindow) {
    WriteLog(L"[GameManagerWidget]", L"Begin InitViews.");
    m_started = true;
    m_mainWindow = mainWindow;
    LoadSequence(m_mapSequence);

    if (mainWindow) {
        ConnectByName(mainWindow, SIGNAL(sigGameU3D()), this, SLOT(on_slot_gameu3d()));
        ConnectByName(mainWindow, SIGNAL(sigGameVek()), this, SLOT(on_slot_gameVek()));
        ConnectByName(ui->btnCoins, SIGNAL(clicked()), mainWindow, SLOT(on_slot_webToCoin()));
        ConnectByName(ui->btnCustom, SIGNAL(clicked()), mainWindow, SLOT(on_slot_webToCustomer()));
    }

    IGameManager* games = GetGameManager();
    // The map runs by ascending position, so the queue, and with it the stack, gets the pages in
    // that order. An id without a game is logged and left out.
    for (const auto& [position, id] : m_mapSequence) {
        (void)position;
        if (IGameHandler* game = games->GetGame(id))
            m_pending.push_back(game);
        else
            WriteLog(L"[InitViews]", L"pGameObj == NULL.");
    }
}

// Makes one page and returns true, or returns false when the queue is used up. The call that makes
// the last page also runs FinishViews: with 8 games that is the eighth call, and a ninth returns
// false without finishing again.
bool GameManagerWidget::BuildNextView() {
    if (m_next >= m_pending.size())
        return false;
    IGameHandler* game = m_pending[m_next++];
    // Made in the stack it goes into: a page moved there after it was made
    // would have all its widgets styled again.
    auto* page = new GameDetailWidget(ui->stackedWidget);
    page->InitGameDetail(game);
    ui->stackedWidget->addWidget(page);
    MaskWidget::instance()->setControlbarH(page->ControlBarHeight());
    const int gameId = game->GetGameId();
    // emplace keeps the first page filed under an id.
    m_mapDetail.emplace(gameId, page);
    WriteLog(IdTag(gameId), L"Insert mapDetial.");
    // Covers pages made after FindDetailWidget has run; those made before it are handled there.
    if (m_accountKnown)
        page->ApplyVisitorMode();

    if (QWidget* mainWindow = m_mainWindow) {
        ConnectByName(mainWindow, SIGNAL(sigWebGoback()), page, SLOT(on_slot_webbrowser_back()));
        ConnectByName(mainWindow, SIGNAL(sigWebRefresh()), page, SLOT(on_slot_webbrowser_refresh()));
        ConnectByName(mainWindow, SIGNAL(sigWebHome()), page, SLOT(on_slot_webbrowser_home()));
        ConnectByName(mainWindow, SIGNAL(sigReport()), page, SLOT(on_slot_webbrowser_report()));
        ConnectByName(page, SIGNAL(sigCanGoBack(bool)), mainWindow, SLOT(on_btnGoback_statusChanged(bool)));
        ConnectByName(page, SIGNAL(sigGameStart(int)), mainWindow, SLOT(on_slot_game_startup()));
        ConnectByName(page, SIGNAL(sigGameExit(int)), mainWindow, SLOT(on_slot_game_exit()));
        ConnectByName(page, SIGNAL(sigWebChanged()), mainWindow, SLOT(on_slot_WebChanged()));
    }
    // The slot is overloaded, so the wanted signature has to be spelled out.
    connect(this, &GameManagerWidget::updateProgress, page,
            qOverload<int, QString, ulong, ulong>(&GameDetailWidget::on_slot_update_progress));
    connect(this, &GameManagerWidget::sigCoreAbend, page, &GameDetailWidget::on_slot_handle_core_abend);
    if (m_next == m_pending.size())
        FinishViews();
    return true;
}

void GameManagerWidget::FinishViews() {
    ListenSon();
    WriteLog(L"[GameManagerWidget]", L"End InitViews.");
    emit pagesBuilt();
}

void GameManagerWidget::InitViews(QWidget* mainWindow) {
    if (m_started)
        return;
    PrepareViews(mainWindow);
    while (BuildNextView()) {
    }
    // An empty queue never reaches the FinishViews call in BuildNextView, so pagesBuilt has to be
    // triggered from here.
    if (m_pending.empty())
        FinishViews();
}

void GameManagerWidget::StartViews(QWidget* mainWindow) {
    if (m_started)
        return;
    PrepareViews(mainWindow);
    if (m_pending.empty()) {
        FinishViews();
        return;
    }
    BuildSlice();
}

// Builds pages until kSliceMs has passed, then queues itself again with a zero timer so that
// waiting events are handled in between. The time is checked after each page, so one slow page can
// overrun the slice but never stalls the queue.
void GameManagerWidget::BuildSlice() {
    QElapsedTimer slice;
    slice.start();
    // At least one page; more while the slice is short.
    while (BuildNextView() && slice.elapsed() < kSliceMs) {
    }
    if (!allViewsBuilt())
        QTimer::singleShot(0, this, &GameManagerWidget::BuildSlice);
}

// Acts only between PrepareViews and the first page, so repeating the call builds no further page.
void GameManagerWidget::BuildFirstView() {
    if (m_started && m_next == 0)
        BuildNextView();
}

// Looks through the finished pages, which is why FinishViews calls it only after the last one is
// filed.
void GameManagerWidget::ListenSon() {
    WriteLog(L"[ListenSon]", L"Begin ListenSon.");
    for (const auto& [id, page] : m_mapDetail) {
        if (id != GAME_ID_MAIN_U3D)
            continue;
        // Registered through the page, which unregisters itself from the
        // main game as well when it goes.
        if (IGameHandler* main = GetGameManager()->GetGame(GAME_ID_MAIN))
            page->ListenTo(main);
    }
    WriteLog(L"[ListenSon]", L"End ListenSon.");
}

// Applies visitor mode to the pages present now and sets the flag that makes BuildNextView do the
// same for later ones.
void GameManagerWidget::FindDetailWidget() {
    m_accountKnown = true;
    for (int i = 0; i < ui->stackedWidget->count(); ++i)
        if (auto* page = qobject_cast<GameDetailWidget*>(ui->stackedWidget->widget(i)))
            page->ApplyVisitorMode();
}

// Measures the left panel, not listWidget.
int GameManagerWidget::listWidth() const { return ui->LeftPanel->width(); }

// Reaches every page built so far, whichever game it shows; the id travels along in the signal.
void GameManagerWidget::EmitUpdateProgress(int gameId, QString text, ulong done, ulong total) {
    emit updateProgress(gameId, text, done, total);
}

void GameManagerWidget::EmitCoreAbend() { emit sigCoreAbend(); }

int GameManagerWidget::pageCount() const { return ui->stackedWidget->count(); }

// Null for an index outside the stack.
GameDetailWidget* GameManagerWidget::pageAt(int index) const {
    return qobject_cast<GameDetailWidget*>(ui->stackedWidget->widget(index));
}

// Null until the game's page has been built.
GameDetailWidget* GameManagerWidget::detailOf(int gameId) const {
    auto it = m_mapDetail.find(gameId);
    return it == m_mapDetail.end() ? nullptr : it->second;
}

int GameManagerWidget::currentIndex() const { return ui->stackedWidget->currentIndex(); }

void GameManagerWidget::slot_KivoClick(QString type, QString value) {
    // A changed order file adds positions, never pages.
    LoadSequence(m_mapSequence);
    if (type == QLatin1String("game")) {
        const int id = value.toInt();
        // An id missing from the map leaves row 0, and one listed at several positions ends up
        // with the highest. In the built-in order 1009 gives row 3.
        int row = 0;
        for (const auto& [position, gameId] : m_mapSequence)
            if (gameId == id)
                row = position;
        ui->listWidget->setCurrentRow(row);
    } else if (type == QLatin1String("web") && !value.isEmpty()) {
        emit CGlobal::instance()->sigGWebPush(value);
    }
}

void GameManagerWidget::on_listWidget_currentRowChanged(int currentRow) {
    WriteLog(L"[OnCurrentRowChanged]", std::to_wstring(currentRow));
    // The row is read from the list again and the argument is only logged. With no current row it
    // is -1: all items fade and the stack, which ignores an index it doesn't have, keeps its page.
    const int row = ui->listWidget->currentRow();
    for (int i = 0; i < ui->listWidget->count(); ++i)
        if (auto* item = qobject_cast<GameListItem*>(ui->listWidget->itemWidget(ui->listWidget->item(i))))
            item->setSelected(i == row);
    ui->stackedWidget->setCurrentIndex(row);
}

void GameManagerWidget::on_listPanel_statusChange() { ui->listWidget->setVisible(ui->listWidget->isHidden()); }

void GameManagerWidget::on_stackedWidget_currentChanged(int index) {
    if (index != 0)
        return;
    // The first page becomes current as soon as it enters the empty stack, before BuildNextView
    // files it in m_mapDetail. The lookup then gives null and no focus is set.
    if (GameDetailWidget* main = detailOf(GAME_ID_MAIN))
        main->SetWebViewFocus();
}

void GameManagerWidget::on_slot_gameu3d() {
    // The second page exists only once two have been built; until then the request is dropped.
    if (ui->stackedWidget->count() > 1)
        ui->stackedWidget->setCurrentIndex(1);
}

void GameManagerWidget::on_slot_gameVek() { ui->stackedWidget->setCurrentIndex(0); }
