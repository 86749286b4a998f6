#pragma once
// The lobby's one top-level window: frameless, with the tool bar on top and
// a stack of two pages below (the game library and the web page). It is
// composed of its start-up sequence (the relay watchdog, the game service,
// the login step), its bus handler (the lobby's address on the window bus,
// title "KivoNetPlatform") and its tray, and carries the exit and
// user-switch paths.
#include <QPoint>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "widgets/cdialogex.h"
#include "mainwindowservices.h"
#include "oslayer/winbus.h"

class BusHandler;
class CMonitorThread;
class LobbyStartup;
class LobbyTray;
class GameManagerWidget;
class IEBrowserWidget;
class MessagePushWidget;
class ToolbarWidget;
class QStackedWidget;
class Ui_MainWindowClass;
class QTimer;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the window's form and opens the bus window; the game service,
    // the game pages and the watchdog (and with it the relay) follow once
    // the first window has been shown (at once when nothing holds them, see
    // services/startup.h). When the catalogue holds no game startFailed()
    // tells so and the lobby ends.
    explicit MainWindow(QWidget* parent = nullptr);
    MainWindow(MainWindowServices services, QWidget* parent);
    ~MainWindow() override;

    // The login step. False when nobody logged in (or the external login
    // program did not start): the lobby then ends.
    bool InitProgress(const QStringList& args);
    // Fills the window after the login step.
    void InitWidget();

    // How long the lobby waits, from the close, for what the close started
    // (the games' stop, the analytics queue); then it cuts short what still
    // waits, and gives it a moment more.
    static constexpr int64_t kExitWaitMs = 1500;
    static constexpr int64_t kExitGraceMs = 300;
    // After the event loop: waits for what the close started beside it (the
    // relay's close, the restart of a user switch, the games' stop), the
    // games no longer than the exit wait. True when every game thread ended.
    bool FinishExit();
    // What is left of the exit wait; the full wait before the close.
    int64_t ExitWaitLeftMs() const;

    // Asked by a signal to end: the exit path, without the exit button's
    // question; during the login step, the login dialog's own close.
    void EndBySignal();

    // One message of the window bus, on the GUI thread; the result goes
    // back to the sender.
    int64_t HandleBusMessage(const kos::BusMessage& message);

    // The game service found no game: the lobby cannot run and ends.
    bool startFailed() const { return m_startFailed; }
    bool loginDone() const;
    bool switchingUser() const { return m_bSwitchUser; }
    kos::WindowRef busWindow() const;
    CMonitorThread* monitorThread() const;
    GameManagerWidget* libraryPage() const;
    ToolbarWidget* toolbar() const;
    IEBrowserWidget* webPage() const;
    // The addresses the left panel's coin and customer-service buttons and
    // the video button open, for the account and server of the moment.
    static QString CoinPageUrl();
    static QString CustomerPageUrl();
    static QString VideoPageUrl();
    MessagePushWidget* pushWindow() const { return m_pMessagePushWidget; }
    QTimer* adPushTimer() const { return m_pAdPushTimer; }

signals:
    void sigCoreLost();
    void sigShowListPanel();
    void sigWebGoback();
    void sigWebRefresh();
    void sigWebHome();
    void sigReport();
    void sigGameU3D();
    void sigGameVek();

public slots:
    void on_btnExit_clicked();
    void on_btnMini_clicked();
    void on_btnMax_clicked(bool checked);
    void on_btnDropdown_clicked();
    void on_btnGamePage_clicked();
    void on_btnGameU3D_clicked();
    void on_btnVideoPage_clicked();
    void on_btnBBSPage_clicked();
    void on_slot_webToCoin();
    void on_slot_webToCustomer();
    void on_btnMore_Menu_clicked();
    void on_btnAvatar_Menu_clicked();
    void on_btnSwitchUser_clicked();
    void on_btnUserName_clicked();
    void on_btnSetHead_clicked();
    void on_btnWebBack_clicked();
    void on_btnWebRefresh_clicked();
    void on_btnWebHome_clicked();
    void on_slot_core_lost();
    void on_slot_core_abend();
    void on_slot_app_close();
    void on_timeout_check_adpush();
    void on_timeout_check_ieversion();
    void on_active_mainWindow();
    void on_slot_game_startup();
    void on_slot_game_exit();
    void on_helpAction_triggered();
    void on_btnGoback_statusChanged(bool canGoBack);
    void slotWebPush(QString url);
    void on_slot_WebChanged();
    void on_btnSetting_clicked();
    void on_slot_HeadChanged(QString No);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts' signals to the window's paths.
    void ConnectBus();
    void ConnectTray();
    // The signed page of the coin shop or of customer service.
    static QString SignedPageUrl(const std::wstring& base, const QString& query, const QString& key);
    // The folders of the lobby's games, whose programs the exit ends.
    std::vector<std::wstring> GameFolders() const;
    // Ends the processes the lobby's games and programs left, by name,
    // among those started from the games' folders or the lobby's own.
    static void KillLeftPrograms(const std::vector<std::wstring>& gameFolders);
    // The close's steps that wait (the relay's close, the new lobby of a
    // user switch), on a thread of their own.
    void StartExitSteps();
    // Whether the point (window coordinates) lies on the tool bar.
    bool OnToolbar(const QPoint& pos) const;
    int ScreenIndexAt(const QPoint& globalPos) const;
    void SyncMaxButton();
    // Shows the resize cursor while the pointer is over a border.
    void UpdateBorderCursor(Qt::Edges edges);
    void OpenWebPage(const QString& url);
    // Unchecks the tool bar's page buttons of these names.
    void UncheckPages(std::initializer_list<const char*> names);

    std::unique_ptr<Ui_MainWindowClass> ui;

    MainWindowServices m_services;
    std::unique_ptr<BusHandler> m_bus;
    LobbyTray* m_tray = nullptr;
    std::unique_ptr<LobbyStartup> m_startup;

    bool m_bMouseInside = false;
    bool m_bSwitchUser = false;
    bool m_bFirstShow = true;
    bool m_bClosing = false;
    bool m_startFailed = false;
    bool m_borderCursor = false;  // the resize cursor is shown
    FramelessDrag m_drag;
    int m_nPressScreen = 0;
    int m_nReleaseScreen = 0;
    MessagePushWidget* m_pMessagePushWidget = nullptr;  // a window of its own
    QTimer* m_pAdPushTimer = nullptr;
    QTimer* m_pIEVersionTimer = nullptr;
    std::chrono::steady_clock::time_point m_closedAt;
    std::thread m_exitSteps;
};
