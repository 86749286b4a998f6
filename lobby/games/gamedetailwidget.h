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
#include <string>
#include <vector>

#include "gamedetailform.h"
#include "gameevents.h"
#include "global.h"
#include "libcommon.h"

class MyToolTip;
class QMovie;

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
    // as its own game's; unregistered again when the page goes.
    void ListenTo(IGameHandler* game);

    // ---- IGameListener, on the game's threads: both only queue the call.
    void OnProgress(uint64_t done, uint64_t total) override;
    void OnEvent(int type, int code, std::string info) override;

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

    int GameId() const { return m_nGameId; }
    IGameHandler* Game() const { return m_pGame; }
    const Ui_GameDetailWidget& form() const { return ui; }

signals:
    void setMiniProgress(int value);
    void hideMiniProgress();
    void sigGameStart(int gameId);
    void sigGameExit(int gameId);
    void sigEventReturn(int type, int code, std::string info);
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
    void on_btnOpenKivoWeb_clicked();
    void on_btnEnterBBS_clicked();
    void on_btnAssistant_clicked();
    void on_btnReport_clicked();
    // The launcher's progress relayed by the main window, for any game.
    void on_slot_update_progress(int gameId, QString text, ulong done, ulong total);
    void on_slot_update_progress(QString text, qulonglong done, qulonglong total);
    void on_slot_update_properties(int gameId);
    void on_slot_handle_core_abend();
    void on_slot_update_installpath();
    void on_btnServerSetting_clicked();
    void on_slot_handle_result(int type, int code, std::string info);
    void on_slot_webbrowser_back();
    void on_slot_webbrowser_refresh();
    void on_slot_webbrowser_home();
    void on_slot_webbrowser_report();
    void slot_cangoback();

protected:
    // Sends one analytics event for the page's game and logs its name with
    // the outcome.
    virtual bool ReportEvent(int event, const QString& info);
    // Ends the lobby and starts it again as a user switch does.
    virtual void RestartLobby();

    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Perform(const std::vector<GameAction>& actions, int code);
    QWidget* Control(GameControl control) const;
    void TakeInstallPath(const std::wstring& tag);
    void ChooseContents();
    void ShowServer();
    // The web view's focus state and the keyboard focus.
    void FocusWebView();
    void Log(const std::wstring& tag, const QString& text) const;

    Ui_GameDetailWidget ui;
    IGameHandler* m_pGame = nullptr;
    int m_nGameId = 0;
    QString m_strLastLoginServer;
    QString m_strInstallPath;
    int m_nServerIndex = -1;
    std::vector<ServerItem> m_vcServerList;
    std::string m_strServerListMd5;
    bool m_bDownloading = false;
    bool m_bUpdating = false;
    int m_nInstallFailures = 0;
    bool m_bUpdateChecked = false;
    bool m_bNoAutoRun = true;

    std::vector<IGameHandler*> m_listening;  // every game this page is registered with
    QMovie* m_pInstallingMovie = nullptr;
};
