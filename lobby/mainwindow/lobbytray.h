#pragma once
// The lobby's tray: the icon with its menu (show the window, help, exit),
// made at the window's first show, and the rules by which the window goes
// to the tray: the exit button with "minimise to tray" set, a game's start
// with "minimise when a game runs" set. Without a tray on the desktop the
// window is minimised instead, so that it can still be found.
#include <QObject>
#include <QSystemTrayIcon>

struct GeneralSetting;
class QMenu;
class QWidget;

class LobbyTray : public QObject {
    Q_OBJECT
public:
    // The rules read general each time they apply: the settings dialog
    // changes it while the lobby runs.
    LobbyTray(QWidget* window, const GeneralSetting& general);
    ~LobbyTray() override;

    // Makes the icon and its menu and shows the icon; once.
    void InitTrayIcon();
    // Takes the icon off the tray (the lobby is closing).
    void Hide();
    // The exit button: true when the settings keep the lobby in the tray,
    // where it has then gone.
    bool KeepOnExit();
    // A game started: the window goes to the tray when the settings say so.
    void OnGameStarted();
    // Hides the window to the tray where there is one, else minimises it.
    void HideToTray();

signals:
    void activateRequested();
    void helpRequested();
    void exitRequested();

private:
    void on_trayIcon_clicked(QSystemTrayIcon::ActivationReason reason);

    QWidget* m_window;
    const GeneralSetting& m_general;
    QMenu* m_pTrayMenu = nullptr;
    QSystemTrayIcon* m_pTrayIcon = nullptr;
};
