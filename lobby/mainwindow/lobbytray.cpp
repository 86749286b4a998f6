/*
 * Keeps one window's tray icon and menu and hides that window when the settings ask for it. Menu
 * choices and a double click on the icon leave as signals, so the owner decides what they do.
 * InitTrayIcon creates the icon; Hide and the destructor also work when it was never called.
 * KeepOnExit and OnGameStarted each test their own setting and share HideToTray.
 */
#include "lobbytray.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QWidget>

#include "settings.h"

LobbyTray::LobbyTray(QWidget* window, const GeneralSetting& general)
    : QObject(window), m_window(window), m_general(general) {}

LobbyTray::~LobbyTray() {
    Hide();
    // Both objects also have Qt parents. Deleting them here removes them from those parents, so
    // neither is deleted twice. The icon goes first because it refers to the menu.
    delete m_pTrayIcon;
    delete m_pTrayMenu;
}

void LobbyTray::InitTrayIcon() {
    if (m_pTrayIcon)
        return;
    QFont font = m_window->font();
    font.setPixelSize(12);
    // The menu belongs to the window, whose look it takes.
    m_pTrayMenu = new QMenu(m_window);
    const struct {
        QString text;
        void (LobbyTray::*signal)();
    } items[] = {
        {QStringLiteral("显示主窗口"), &LobbyTray::activateRequested},
        {QStringLiteral("帮助反馈"), &LobbyTray::helpRequested},
        {QCoreApplication::translate("MainWindow", "Exit"), &LobbyTray::exitRequested},
    };
    for (const auto& item : items) {
        QAction* action = m_pTrayMenu->addAction(item.text);
        action->setFont(font);
        connect(action, &QAction::triggered, this, item.signal);
    }
    m_pTrayIcon = new QSystemTrayIcon(this);
    connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, &LobbyTray::on_trayIcon_clicked);
    m_pTrayIcon->setIcon(QIcon(QStringLiteral("ui/mainwindow/tray.ico")));
    m_pTrayIcon->setToolTip(QCoreApplication::translate("MainWindow", "Kivo.net"));
    m_pTrayIcon->setContextMenu(m_pTrayMenu);
    m_pTrayIcon->setVisible(true);
}

void LobbyTray::Hide() {
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
}

void LobbyTray::on_trayIcon_clicked(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick && m_pTrayIcon->isVisible())
        emit activateRequested();
}

// False leaves the window as it was, and the caller carries on with the exit.
bool LobbyTray::KeepOnExit() {
    if (!m_general.MiniToTray)
        return false;
    HideToTray();
    return true;
}

void LobbyTray::OnGameStarted() {
    if (m_general.MiniAfterGameRun)
        HideToTray();
}

void LobbyTray::HideToTray() {
    // Without a tray there would be no icon to bring the lobby back.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_window->hide();
    else
        m_window->showMinimized();
}
