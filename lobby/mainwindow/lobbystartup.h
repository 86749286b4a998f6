#pragma once
// The main window's start-up sequence: before the window shows, the
// class-name file, the relay watchdog (and with it the relay), the bus
// window, the game service, the library's pages and the window's place;
// then the login step, and the filling of the window once somebody has
// logged in. It owns the watchdog, which ends the relay's job as it goes.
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

    // The steps before the window shows. False when the game service found
    // no game: the lobby cannot run.
    bool Start(BusHandler& bus);
    // The login step. False when nobody logged in (or the external login
    // program did not start).
    bool Login(const QStringList& args);
    // Fills the window after the login step.
    void FillWindow();

    CMonitorThread* watchdog() const { return m_pMonitorThread; }
    bool loginDone() const { return m_bLoginDone; }
    // The login dialog while the login step shows it.
    QDialog* loginDialog() const { return m_pLoginDialog; }

private:
    void StartWatchdog();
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
};
