/*
 * Backs the game page tests with doubles that log what the page does and answer what it opens.
 * Page calls land in FakeGame's lists under one mutex, and tests read them back as copies. Game
 * events travel the other way, from a short-lived worker thread to the registered listeners.
 * Because a modal dialog blocks its opener in a nested event loop, BoxWatcher polls from a timer
 * and answers from inside that loop. The GamePageTest constructor obtains the application object
 * before it prepares the sandbox folders.
 */
#include "gamepagetest.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "guiapp.h"
#include "widgets/custommessagebox.h"

namespace gamepagetest {

QApplication* app() { return kivotest::guiApplication(); }

ServerItem server(int index, const std::u16string& name, const std::u16string& guid, int isp) {
    ServerItem item;
    item.index = index;
    item.gameId = 82;
    // Copies at most SERVER_TEXT_SIZE - 1 characters, so a longer name or guid is cut and the last
    // element of the array stays untouched.
    std::copy_n(name.data(), std::min<size_t>(name.size(), SERVER_TEXT_SIZE - 1), item.name);
    std::copy_n(guid.data(), std::min<size_t>(guid.size(), SERVER_TEXT_SIZE - 1), item.guid);
    const std::u16string host = u"127.0.0.1";
    std::copy(host.begin(), host.end(), item.col4);
    item.isp = isp;
    return item;
}

// ---- FakeGame

FakeGame::FakeGame(int gameId) : id(gameId) {}

// Takes m_lock itself, and std::mutex is not recursive: a method that already holds the lock must
// push to m_calls directly, as RunGame does.
void FakeGame::record(std::string call) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> FakeGame::calls() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

// Matches the whole string, so a call logged with its argument needs that argument too: after
// SetClientMode(2), "SetClientMode2" counts 1 and "SetClientMode" counts 0.
int FakeGame::count(const std::string& call) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

std::vector<FakeGame::Run> FakeGame::runs() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_runs;
}

std::vector<IGameListener*> FakeGame::listenerList() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_listeners;
}

std::vector<std::wstring> FakeGame::installPaths() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_installPaths;
}

void FakeGame::fireFromThread(int type, int code, const std::string& info) {
    std::thread worker([&] {
        // The lock stays held through the callbacks, so RemoveListener on another thread waits
        // until they are done. A listener must not call a method that takes m_lock from inside its
        // callback, or the thread deadlocks.
        std::lock_guard<std::mutex> hold(m_lock);
        for (IGameListener* l : m_listeners)
            l->OnEvent(type, code, info);
    });
    // The caller is blocked until the callbacks return, which also keeps the by-reference captures
    // valid. A listener must therefore hand work to the calling thread without waiting for it.
    // Queued work runs only once that thread's event loop turns again.
    worker.join();
}

void FakeGame::progressFromThread(uint64_t done, uint64_t total) {
    std::thread worker([&] {
        std::lock_guard<std::mutex> hold(m_lock);
        for (IGameListener* l : m_listeners)
            l->OnProgress(done, total);
    });
    worker.join();
}

void FakeGame::AddListener(IGameListener* listener) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A listener added twice is kept once, so each event reaches it once and a single
    // RemoveListener is enough.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void FakeGame::RemoveListener(IGameListener* listener) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

bool FakeGame::RunGame(std::wstring a, std::wstring b, std::wstring c, std::wstring d, std::wstring e, std::wstring f,
                       std::wstring g) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("RunGame");
    m_runs.push_back(Run{{a, b, c, d, e, f, g}});
    return true;
}

bool FakeGame::StartUpdate() {
    record("StartUpdate");
    return true;
}
bool FakeGame::Uninstall() {
    record("Uninstall");
    return true;
}
bool FakeGame::SetGamePath(std::wstring) {
    record("SetGamePath");
    return true;
}
bool FakeGame::StartDownload(std::wstring installPath, std::wstring) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("StartDownload");
    // Shares its list with SetInstallPath; the order of entries in m_calls tells which of the two
    // supplied a path.
    m_installPaths.push_back(installPath);
    return true;
}
bool FakeGame::Pause() {
    record("Pause");
    return true;
}
bool FakeGame::Resume() {
    record("Resume");
    return true;
}
bool FakeGame::Stop() {
    record("Stop");
    return true;
}
void FakeGame::SetClientMode(int mode) { record("SetClientMode" + std::to_string(mode)); }
void FakeGame::SetLauncherGameExe() { record("SetLauncherGameExe"); }
bool FakeGame::CheckInstalled() {
    record("CheckInstalled");
    return true;
}
void FakeGame::SetStatus(int value) {
    record("SetStatus" + std::to_string(value));
    status = value;
}
void FakeGame::GetServerList(std::vector<ServerItem>& list, std::string& md5) {
    // Logged before the lock is taken, since record() locks the same mutex.
    record("GetServerList");
    std::lock_guard<std::mutex> hold(m_lock);
    list = servers;
    md5 = listMd5;
}
void FakeGame::SetSupportServerSelect(bool on) {
    record(on ? "SetSupportServerSelect1" : "SetSupportServerSelect0");
    supportSelect = on;
}
bool FakeGame::IsMd5Same(const std::string&) {
    record("IsMd5Same");
    return md5Same;
}
void FakeGame::SetInstallPath(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("SetInstallPath");
    m_installPaths.push_back(path);
}

// ---- ProbePage

bool ProbePage::SendAnalytics(int event, const QString& info) {
    reports.push_back(Report{event, info});
    return true;
}

std::vector<int> ProbePage::reportedEvents() const {
    std::vector<int> out;
    for (const Report& r : reports)
        out.push_back(r.event);
    return out;
}

// ---- BoxWatcher

bool clickAsPlayer(QWidget* w) {
    if (!w || !w->isVisible())
        return false;
    QWidget* window = w->window();
    const QPoint at = w->mapTo(window, w->rect().center());
    QWidget* hit = window->childAt(at);
    // childAt gives the innermost widget at the point, so a child of w, such as a label on a
    // button, counts as w. Null, or a widget outside w, means the click would land elsewhere.
    // Without a native window there is nothing to send the click to.
    if (!window->windowHandle() || (hit != w && !w->isAncestorOf(hit)))
        return false;
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

void BoxWatcher::answerServerDialog(ServerSelectionDlg* dlg) {
    ServerButton* pick = nullptr;
    int pickArea = -1;
    for (ServerButton* tile : dlg->tiles())
        if (!serverChoice.isEmpty() && tile->serverName() == serverChoice)
            pick = tile;
    // Second look at a dialog whose area tab was clicked on an earlier tick. Its record already
    // exists, so only the tile click is left; clearing m_switched first limits this to one retry.
    if (m_switched == dlg) {
        m_switched = nullptr;
        if (!clickAsPlayer(pick)) {
            serverDialogs.back().unreachable = true;
            dlg->reject();
        }
        return;
    }

    ServerDialogSeen seen;
    for (int area = 0; area < 3; ++area) {
        QGridLayout* grid = dlg->areaGrid(area);
        // Walks the grid cells rather than tiles(), so the names are kept in the order the layout
        // places them; empty cells and other widgets are skipped.
        for (int row = 0; row < grid->rowCount(); ++row)
            for (int col = 0; col < grid->columnCount(); ++col) {
                QLayoutItem* item = grid->itemAtPosition(row, col);
                auto* tile = item ? qobject_cast<ServerButton*>(item->widget()) : nullptr;
                if (!tile)
                    continue;
                seen.areas[area].push_back(tile->serverName());
                if (tile->isChecked())
                    seen.checked = tile->serverName();
                if (tile->isVisible())
                    seen.visibleTiles.push_back(tile->serverName());
                if (tile == pick)
                    pickArea = area;
            }
    }
    seen.currentArea = dlg->form().stackedWidget->currentIndex();
    // Stored before any click, so the record shows the dialog as it opened and the later flags can
    // be set through back().
    serverDialogs.push_back(seen);
    if (!pick) {
        dlg->reject();
        return;
    }
    if (clickAsPlayer(pick))
        return;
    QPushButton* const tabs[] = {dlg->form().btnTelecomArea, dlg->form().btnNetcomArea, dlg->form().btnOtherArea};
    // Tabs are indexed like the area grids: a tile found in areaGrid(1) needs btnNetcomArea. The
    // tile is left for the next timer tick, when the newly shown page has had time to be laid out.
    if (pickArea >= 0 && clickAsPlayer(tabs[pickArea])) {
        serverDialogs.back().tabClicked = true;
        m_switched = dlg;
        return;
    }
    serverDialogs.back().unreachable = true;
    dlg->reject();
}

BoxWatcher::BoxWatcher() {
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        // Server dialogs are tested first and end the tick, even while not yet visible; a later
        // tick looks again.
        if (auto* dlg = qobject_cast<ServerSelectionDlg*>(QApplication::activeModalWidget())) {
            if (dlg->isVisible())
                answerServerDialog(dlg);
            return;
        }
        auto* box = qobject_cast<CustomMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        auto* text = box->findChild<QLabel*>(QStringLiteral("lbMessage"));
        // The text is read before the click, which may end the box. A box without the label still
        // adds an empty string, so texts has one entry for each box answered.
        texts.push_back(text ? text->text() : QString());
        box->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    m_timer.start(10);
}

// ---- FakeMainWindow

FakeMainWindow::FakeMainWindow() { setObjectName(QStringLiteral("FakeMainWindow")); }

void FakeMainWindow::on_slot_game_startup() {
    ++startups;
    // The startup is counted whether or not the setting hides the window.
    if (CGlobal::instance()->m_settings.m_general.MiniAfterGameRun)
        hide();
}

void FakeMainWindow::on_slot_game_exit() {
    ++exits;
    show();
}

// ---- GamePageTest

GamePageTest::GamePageTest() {
    app();
    programDir = sandbox.useProgramDir();
    std::filesystem::create_directories(sandbox.path("data/Kivo.net"));
}

void GamePageTest::useRuntimeUi() {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    // A failed ASSERT leaves only this function, so the calling test runs on unless it checks
    // HasFatalFailure().
    ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
    // This overload throws when the link cannot be made, for instance on a second call in the same
    // sandbox, where "ui" already exists.
    std::filesystem::create_directory_symlink(std::string(dist) + "/ui", sandbox.path("ui"));
}

std::string GamePageTest::database() const { return sandbox.path("data/Kivo.net/Vavovuz.od"); }

bool shown(const QWidget* w) { return !w->isHidden(); }

}  // namespace gamepagetest
