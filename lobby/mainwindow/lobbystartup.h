#pragma once
// The main window's start-up sequence: the class-name file and the bus
// window at once; once the first window (the login dialog, or the main
// window itself) has been shown, the game service, the library's pages (in
// slices, one per turn of the event loop) and the window's place, then the
// relay watchdog (and with it the relay); the login step; and the filling
// of the window once somebody has logged in, which first makes sure the
// page it shows first is built (the others go on coming in slices). The
// game pages' notices held during the login show over the main window once
// it has been drawn (widgets/custommessagebox.h). It owns the watchdog,
// which ends the relay's job as it goes.
#include <QStringList>

#include "mainwindowservices.h"

class BusHandler;
class CMonitorThread;
class MainWindow;
class QDialog;

class LobbyStartup {
public:
    LobbyStartup(MainWindow& window, MainWindowServices services);
    ~LobbyStartup();
    LobbyStartup(const LobbyStartup&) = delete;
    LobbyStartup& operator=(const LobbyStartup&) = delete;

    // The steps of the construction; the rest waits for the first window.
    // False when the catalogue holds no game: the lobby cannot run.
    bool Start(BusHandler& bus);
    // The login step. False when nobody logged in (or the external login
    // program did not start).
    bool Login(const QStringList& args);
    // Fills the window after the login step.
    void FillWindow();
    // The window closes: the watchdog stops, or is not started any more.
    void StopWatchdog();

    // Null until the first window has been shown.
    CMonitorThread* watchdog() const { return m_pMonitorThread; }
    bool loginDone() const { return m_bLoginDone; }
    // The login dialog while the login step shows it.
    QDialog* loginDialog() const { return m_pLoginDialog; }

private:
    void StartWatchdog();
    // InitLib with the window's handle; false when it found no game.
    bool StartGameService();
    // The game service, the game pages (in slices) and the window's place,
    // once.
    void BuildWindow();
    // Before the main window shows: the first page built, and the mask its
    // own.
    void FinishWindow();
    // The mask covers the window while a "Notice" dialog is open.
    void SetUpMask();
    // Size and place for the desktop's work area and the scale.
    void PlaceWindow();
    bool RunExternalLogin();
    // Runs the login dialog; true when it was accepted.
    bool RunLoginDialog(bool switchUser);

    MainWindow& m_window;
    MainWindowServices m_services;
    CMonitorThread* m_pMonitorThread = nullptr;
    QDialog* m_pLoginDialog = nullptr;
    bool m_bLoginDone = false;
    bool m_built = false;
    bool m_stopped = false;  // the window closes
};
