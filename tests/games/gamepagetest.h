#pragma once
// Shared ground of the game page tests: the application object, a game that
// records what the page asks of it, a page that records its analytics and
// restarts, a stand-in main window that has the names the library page
// connects to, and a watcher that answers the message boxes a page opens.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "widgets/cprogressbar.h"
#include "games/gamedetailwidget.h"
#include "services/global.h"
#include "libcommon/gameobject.h"
#include "sandbox.h"
#include "games/serverbutton.h"
#include "games/serverselectiondlg.h"
#include "tests/services/eventloop.h"

namespace gamepagetest {

QApplication* app();

// A server record with the given texts.
ServerItem server(int index, const std::u16string& name, const std::u16string& guid, int isp = 1);

// A game that answers from its fields and records the calls made on it.
class FakeGame final : public IGameHandler {
public:
    explicit FakeGame(int id = 82);

    // ---- what the test sets
    int id;
    std::atomic<int> status{STATUS_VERSION_BE_LATEST};
    std::atomic<bool> supportSelect{true};
    std::atomic<bool> md5Same{true};
    std::atomic<bool> downloading{false}, installing{false}, updating{false};
    std::atomic<bool> initFinished{true};  // the status check has ended
    std::wstring name = L"Vek";
    std::wstring launcherExe;  // empty: no launcher is ended by name
    std::wstring installRoot = L"/games/Vek/";
    std::wstring installDir = L"Vek";
    std::wstring mainWebUrl, forumUrl;
    std::vector<ServerItem> servers;
    std::string listMd5 = "md5-1";
    std::wstring lastLoginServer;

    // ---- what the page did
    struct Run {
        std::vector<std::wstring> values;  // the seven values
    };
    std::vector<std::string> calls() const;  // operation names in order
    int count(const std::string& call) const;
    std::vector<Run> runs() const;
    std::vector<IGameListener*> listenerList() const;
    std::vector<std::wstring> installPaths() const;

    // Sends an event to every listener from a thread of its own, as a worker
    // of the game does, and waits for that thread.
    void fireFromThread(int type, int code, const std::string& info = "");
    void progressFromThread(uint64_t done, uint64_t total);

    // ---- IGameHandler
    void AddListener(IGameListener* listener) override;
    void RemoveListener(IGameListener* listener) override;
    bool HasVersionInfo() const override { return true; }
    bool IsInitFinished() const override { return initFinished; }
    bool IsUpdating() const override { return updating; }
    bool IsDownloading() const override { return downloading; }
    bool IsInstalling() const override { return installing; }
    bool IsUninstalling() const override { return false; }
    bool IsOldLauncher() const override { return false; }
    bool RunGame(std::wstring a, std::wstring b, std::wstring c, std::wstring d, std::wstring e, std::wstring f,
                 std::wstring g) override;
    bool StartUpdate() override;
    bool Uninstall() override;
    bool SetGamePath(std::wstring folder) override;
    bool StartDownload(std::wstring installPath, std::wstring downloadFolder) override;
    bool DownloadFinished(std::string, bool, int, std::string) override { return true; }
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    int GetGameId() const override { return id; }
    std::wstring GetName() const override { return name; }
    std::wstring GetLauncherExeName() const override { return launcherExe; }
    std::wstring GetInstallDir() const override { return installDir; }
    std::wstring GetLocalVersion() const override { return L"1.0.0"; }
    std::wstring GetServerVersion() const override { return L"1.0.0"; }
    int GetStatus() const override { return status; }
    void SetClientMode(int mode) override;
    void SetLauncherGameExe() override;
    bool CheckInstalled() override;
    std::wstring GetMainWebUrl() const override { return mainWebUrl; }
    void SetMainWebUrl(std::wstring url) override { mainWebUrl = std::move(url); }
    std::wstring GetGameForumUrl() const override { return forumUrl; }
    std::wstring GetInstallRoot() const override { return installRoot; }
    void SetStatus(int value) override;
    void GetServerList(std::vector<ServerItem>& list, std::string& md5) override;
    std::wstring GetLastLoginServer() override { return lastLoginServer; }
    int GetServerIndex() override { return -1; }
    bool IsSupportServerSelect() const override { return supportSelect; }
    void SetSupportServerSelect(bool on) override;
    bool IsMd5Same(const std::string& md5) override;
    bool IsNeedMarkNew() const override { return false; }
    bool IsNeedMarkHot() const override { return false; }
    void NotifyProgress(std::string_view, uint64_t, uint64_t) override {}
    void SetSpareFlag(bool) override {}
    void SetInstallPath(const std::wstring& path) override;
    std::wstring GetSetupIndex() const override { return L"00"; }

private:
    void record(std::string call);

    mutable std::mutex m_lock;  // held while listeners are called, as a game does
    std::vector<std::string> m_calls;
    std::vector<Run> m_runs;
    std::vector<IGameListener*> m_listeners;
    std::vector<std::wstring> m_installPaths;
};

// A game page whose analytics and restarts are recorded instead of sent.
class ProbePage : public GameDetailWidget {
public:
    using GameDetailWidget::GameDetailWidget;

    struct Report {
        int event;
        QString info;
        bool operator==(const Report& o) const { return event == o.event && info == o.info; }
    };
    std::vector<Report> reports;
    int restarts = 0;
    std::vector<QString> loaded;  // addresses given to the web view

    std::vector<int> reportedEvents() const;

protected:
    bool SendAnalytics(int event, const QString& info) override;
    void RestartLobby() override { ++restarts; }
    void LoadWebPage(const QUrl& address) override {
        loaded.push_back(address.toString());
        GameDetailWidget::LoadWebPage(address);
    }
};

// Answers every message box that becomes the active modal window with
// Confirm, and keeps the texts it read. A server dialog is answered as a
// player answers it, with mouse clicks where the tile named serverChoice is
// seen: first on the tab of its area when another area is shown, then on
// the tile; it is closed when serverChoice is empty or the tile cannot be
// reached. The tile names of each area are kept as the dialog showed them.
class BoxWatcher : public QObject {
public:
    BoxWatcher();
    std::vector<QString> texts;

    QString serverChoice;
    struct ServerDialogSeen {
        std::vector<QString> areas[3];  // tile names, row by row
        int currentArea = -1;
        QString checked;                    // the tile checked when it opened
        std::vector<QString> visibleTiles;  // the tiles the player saw when it opened
        bool tabClicked = false;            // the chosen tile's area had to be opened first
        bool unreachable = false;           // the chosen tile could not be clicked
    };
    std::vector<ServerDialogSeen> serverDialogs;

private:
    void answerServerDialog(ServerSelectionDlg* dlg);

    QTimer m_timer;
    // The dialog whose tile's area was opened by a tab: its tile is clicked
    // on the next look, once the area is laid out.
    QPointer<ServerSelectionDlg> m_switched;
};

// A left click where the player sees the widget: through its window, at the
// widget's centre; false (and no click) when the widget is hidden or
// something else lies there.
bool clickAsPlayer(QWidget* w);

// Stands in for the main window: the signals and slots the library page
// reaches by name. Starting a game hides it when the setting asks for that;
// the game's end brings it back.
class FakeMainWindow : public QWidget {
    Q_OBJECT
public:
    FakeMainWindow();

    int startups = 0, exits = 0, coinPages = 0, customerPages = 0, webChanges = 0;
    std::vector<bool> canGoBack;

signals:
    void sigWebGoback();
    void sigWebRefresh();
    void sigWebHome();
    void sigReport();
    void sigGameU3D();
    void sigGameVek();

public slots:
    void on_slot_game_startup();
    void on_slot_game_exit();
    void on_slot_webToCoin() { ++coinPages; }
    void on_slot_webToCustomer() { ++customerPages; }
    void on_btnGoback_statusChanged(bool on) { canGoBack.push_back(on); }
    void on_slot_WebChanged() { ++webChanges; }
};

class GamePageTest : public kivotest::SandboxTest {
protected:
    GamePageTest();
    // The staged skin folder of the program folder as "ui" in the sandbox.
    void useRuntimeUi();
    // The shared database "Vavovuz.od" of this sandbox.
    std::string database() const;

    std::string programDir;
};

// The widget's visibility as the page means it: shown unless hidden
// (its window need not be on screen).
bool shown(const QWidget* w);

}  // namespace gamepagetest
