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
    delete m_icon;
    delete m_menu;
}

void LobbyTray::Show() {
    if (m_icon)
        return;
    QFont font = m_window->font();
    font.setPixelSize(12);
    // The menu belongs to the window, whose look it takes.
    m_menu = new QMenu(m_window);
    const struct {
        QString text;
        void (LobbyTray::*signal)();
    } items[] = {
        {QStringLiteral("显示主窗口"), &LobbyTray::activateRequested},
        {QStringLiteral("帮助反馈"), &LobbyTray::helpRequested},
        {QCoreApplication::translate("MainWindow", "Exit"), &LobbyTray::exitRequested},
    };
    for (const auto& item : items) {
        QAction* action = m_menu->addAction(item.text);
        action->setFont(font);
        connect(action, &QAction::triggered, this, item.signal);
    }
    m_icon = new QSystemTrayIcon(this);
    connect(m_icon, &QSystemTrayIcon::activated, this, &LobbyTray::OnActivated);
    m_icon->setIcon(QIcon(QStringLiteral("ui/mainwindow/tray.ico")));
    m_icon->setToolTip(QCoreApplication::translate("MainWindow", "Kivo.net"));
    m_icon->setContextMenu(m_menu);
    m_icon->setVisible(true);
}

void LobbyTray::Hide() {
    if (m_icon)
        m_icon->hide();
}

void LobbyTray::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick && m_icon->isVisible())
        emit activateRequested();
}

bool LobbyTray::KeepOnExit() {
    if (!m_general.MiniToTray)
        return false;
    HideWindow();
    return true;
}

void LobbyTray::OnGameStarted() {
    if (m_general.MiniAfterGameRun)
        HideWindow();
}

void LobbyTray::HideWindow() {
    // Without a tray there would be no icon to bring the lobby back.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_window->hide();
    else
        m_window->showMinimized();
}
