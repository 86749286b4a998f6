#pragma once
// The page of one catalogued game: its background or web page, the install,
// update and run buttons, the progress of its operations, the install folder
// and the server button. It drives its game only through IGameHandler and
// listens to it: the game's worker threads report to the page, which turns
// every report into a signal queued to the GUI thread, so that all of the
// page's state is touched by the GUI thread alone.
//
// A page may listen to more than one game (the alternative client's page
// also hears the main game); it removes itself from every one of them when
// it is destroyed, so that no game thread can reach a page that is gone.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gameevents.h"
#include "services/global.h"
#include "services/httphelper.h"
#include "libcommon/libcommon.h"
#include "transferrate.h"
#include "ui_gamedetailwidget.h"

class MyToolTip;
class QMovie;
class QUrl;
class ServerSelectionDlg;
class ToolTip;

class GameDetailWidget : public QWidget, public IGameListener {
    Q_OBJECT
public:
    explicit GameDetailWidget(QWidget* parent = nullptr);
    ~GameDetailWidget() override;

    // Binds the page to its game and registers it as the game's listener;
    // a null game leaves the page unbound. Called once, right after
    // construction.
    void InitGameDetail(IGameHandler* game);
    // Registers the page with a further game, whose events it then handles
    // as its own game's, marked as that game's (its boxes are its own
    // page's); unregistered again when the page goes.
    void ListenTo(IGameHandler* game);

    // ---- IGameListener, on the game's threads: both only queue the call.
    void OnProgress(uint64_t done, uint64_t total) override;
    void OnEvent(int type, int code, std::string info) override;

    // Asks the user where games go when the settings name no install root;
    // gives the chosen root, or an empty text when the user declined. The
    // lobby may plug in its own prompt; without one the default root (the
    // folder the lobby's own folder is in) is taken without asking.
    using InstallPathPrompt = std::function<QString(QWidget* parent)>;
    static void SetInstallPathPrompt(InstallPathPrompt prompt);

    // Opens the assist dialog over the page; the settings area plugs it in.
    // Without one the assistant button does nothing.
    using AssistDialogOpener = std::function<void(QWidget* parent)>;
    static void SetAssistDialogOpener(AssistDialogOpener opener);

    // A page takes the size the library page gives it: the library never
    // asks a page's widgets for their sizes (which would style them), so
    // that a page added to it costs no more than the page itself.
    QSize sizeHint() const override { return QSize(); }
    QSize minimumSizeHint() const override { return QSize(); }

    // Height of the control strip, for the window mask.
    int ControlBarHeight() const;
    // After a visitor login: no server choice.
    void ApplyVisitorMode();
    // Gives the web view its focus state.
    void SetWebViewFocus();

    // Rebuilds the buttons from the game's status.
    void UpdateGameDetail();
    // Reloads the game's server list, finds the last server in it and shows
    // it on the server button.
    void UpdateServerSelectCtrl();
    // Remembers the shown server for the game in "Vavovuz.od".
    void SaveLastServer();
    // The first server of the list with that name; null when none has it.
    ServerItem* FindServerByName(const QString& name);

    // What the page holds of its server choice and its operation, for the
    // screens around it and for checks.
    const std::vector<ServerItem>& ServerList() const { return m_vcServerList; }
    int ServerIndex() const { return m_nServerIndex; }
    int ServerPing() const { return m_nServerPing; }
    // The server dialog, made on first use.
    ServerSelectionDlg* ServerDialog();
    ToolTip* PauseTip() const { return m_pPauseTip; }
    // Free bytes measured when the running download or update started; -1
    // when unknown.
    qint64 FreeSpace() const { return m_nFreeSpace; }
    quint64 Speed() const { return m_nSpeed; }
    quint64 RemainTime() const { return m_nRemainTime; }

    int GameId() const { return m_nGameId; }
    IGameHandler* Game() const { return m_pGame; }
    const Ui_GameDetailWidget& form() const { return ui; }

signals:
    void setMiniProgress(int value);
    void hideMiniProgress();
    void sigGameStart(int gameId);
    void sigGameExit(int gameId);
    void sigEventReturn(int type, int code, std::string info);
    // An event of a further game the page listens to (ListenTo).
    void sigOtherGameEvent(int gameId, int type, int code, std::string info);
    void sigServerListPrepare();
    void sigGoBack();
    void sigRefresh();
    void sigCanGoBack(bool canGoBack);
    void sigUpdateProgress(QString text, qulonglong done, qulonglong total);
    void sigWebChanged();

public slots:
    void navigate(QString address);
    void on_btnRun_clicked();
    void on_btnUpdate_clicked();
    void on_btnDownload_clicked();
    void on_btnPause_clicked(bool checked);
    void on_btnStop_clicked();
    void on_btnSetPath_clicked();
    void on_btnOpenKivoWeb_clicked();
    void on_btnEnterBBS_clicked();
    void on_btnAssistant_clicked();
    void on_btnReport_clicked();
    // The launcher's progress relayed by the main window, for any game.
    void on_slot_update_progress(int gameId, QString text, ulong done, ulong total);
    void on_slot_update_progress(QString text, qulonglong done, qulonglong total);
    void on_slot_update_properties(int gameId);
    // The relay ended abnormally: an idle page is drawn again from its
    // game's status; a busy one stays as it is.
    void on_slot_handle_core_abend();
    void on_slot_update_pauseBtnState(int gameId, int toggle);
    void on_slot_update_installpath();
    void on_slot_game_uninstall(int gameId);
    void on_btnServerSetting_clicked();
    void on_slot_handle_result(int type, int code, std::string info);
    void on_slot_handle_other_result(int gameId, int type, int code, std::string info);
    void on_slot_webbrowser_back();
    void on_slot_webbrowser_refresh();
    void on_slot_webbrowser_home();
    void on_slot_webbrowser_report();
    void slot_cangoback();

protected:
    // Sends one analytics event for the page's game.
    virtual bool SendAnalytics(int event, const QString& info);
    // Loads the address into the page's web view.
    virtual void LoadWebPage(const QUrl& address);
    // Ends the lobby and starts it again as a user switch does.
    virtual void RestartLobby();

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // Hears a further game for the page.
    class OtherGameListener;
    // Handles an event of the page's game (eventGameId 0) or of another.
    void HandleResult(int eventGameId, int type, int code, std::string info);
    // SendAnalytics, then the event's name and its outcome in the log.
    bool ReportGameEvent(DataUpEvent event, const QString& info);
    void Perform(const std::vector<GameAction>& actions, int code);
    QWidget* Control(GameControl control) const;
    void TakeInstallPath(const std::wstring& tag);
    void ChooseContents();
    // The age-rating hint of the main game, with its notice made on first use.
    void ShowAgeHint();
    // The game's background, once the page is styled.
    void ApplyBackground();
    void ShowServer();
    // Pings the list's servers on a thread of their own (the shown one
    // first); each result comes back to the GUI thread. A pass of an older
    // list ends when the list is replaced.
    void StartPingPass();
    void TakePing(size_t position, int latency);
    // Stops a run before its start: the box tells the player why, then Run
    // and the server button can be clicked again.
    void RefuseRun(const QString& text);
    // Stops the operation, waits for the game to settle, rebuilds the buttons.
    void StopOperation();
    // The low-disk stop when the operation's total does not fit twice in
    // the free space measured at its start; true when it stopped.
    bool StopWhenDiskFull(quint64 total);
    // The speed and remaining time from a progress report.
    void SampleSpeed(quint64 done, quint64 total);
    // What the operation's line says while the download is paused.
    QString PausedText() const;
    // A game not installed whose last download kept its part: the line says
    // so and that the download button goes on from there.
    void ShowKeptPart();
    void ShowPauseTip(QWidget* watched, QEvent* e, const QString& text);
    // The install folder of the game under the current settings.
    QString InstallFolder() const;
    // Bytes free for us where folder is (or would be); -1 when unknown.
    qint64 FreeSpaceOf(const QString& folder) const;
    // The web view's focus state and the keyboard focus.
    void FocusWebView();
    void Log(const std::wstring& tag, const QString& text) const;

    Ui_GameDetailWidget ui;
    IGameHandler* m_pGame = nullptr;
    bool m_bPauseTipShown = false;
    ToolTip* m_pPauseTip = nullptr;
    int m_nGameId = 0;
    QString m_strServerName;
    QString m_strLastLoginServer;
    QString m_strServerGuid;
    QString m_strInstallPath;
    int m_nServerIndex = -1;
    int m_nServerPing = 0;
    std::vector<ServerItem> m_vcServerList;
    ServerSelectionDlg* m_pServerDlg = nullptr;  // made on first use (ServerDialog)
    MyToolTip* m_ageNotice = nullptr;            // made when the hint first shows
    QString m_backgroundSheet;                   // the background's style until the page is styled
    std::string m_strServerListMd5;
    TransferRate m_rate;
    quint64 m_nRateTotal = 0;  // the total the rate is measured against
    quint64 m_lastDone = 0;    // the last progress report's counts
    quint64 m_lastTotal = 0;
    quint64 m_nSpeed = 0;
    quint64 m_nRemainTime = 0;
    int m_nLastLoggedPercent = 0;
    bool m_bDownloading = false;
    bool m_bUpdating = false;
    qint64 m_nFreeSpace = -1;
    bool m_bDiskFullReported = false;
    int m_nInstallFailures = 0;
    bool m_bUpdateChecked = false;
    bool m_bNoAutoRun = true;
    bool m_gameRunning = false;  // a run started here has not ended yet

    // Every game this page is registered with, and the listener it is
    // registered as (the page itself for its own game).
    struct Listening {
        IGameHandler* game;
        IGameListener* listener;
    };
    std::vector<Listening> m_listening;
    std::vector<std::unique_ptr<OtherGameListener>> m_otherGames;
    QMovie* m_pInstallingMovie = nullptr;
    QObject* m_pPingPass = nullptr;   // receives the current ping pass; replaced with the list
    std::vector<size_t> m_pingOrder;  // list position of each record of the pass
    int m_nPingShown = -1;            // list position whose time the button shows; -1 none
};
