#include "lobbystartup.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <climits>
#include <string>

#include "libcommon/applog.h"
#include "bushandler.h"
#include "widgets/custommessagebox.h"
#include "games/gamemanagerwidget.h"
#include "iebrowserwidget.h"
#include "libcommon/libcommon.h"
#include "login/logindialog.h"
#include "mainwindow.h"
#include "widgets/maskwidget.h"
#include "services/monitorthread.h"
#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "libcommon/pathutil.h"
#include "services/startup.h"
#include "toolbarwidget.h"
#include "services/utils.h"
#include "windowgeometry.h"

namespace {

constexpr int kAdPushFirstCheckMs = 3000;

void WriteMainLog(const wchar_t* text) { WriteLog(L"[MainWindow]", text); }

}  // namespace

LobbyStartup::LobbyStartup(MainWindow& window, MainWindowServices services) : m_window(window), m_services(services) {}

LobbyStartup::~LobbyStartup() {
    if (!m_pMonitorThread)
        return;
    m_pMonitorThread->m_bStop = true;
    m_pMonitorThread->WaitStop(ULONG_MAX);
    delete m_pMonitorThread;  // ends the relay's job
}

bool LobbyStartup::Start(BusHandler& bus) {
    CUtils::MakeClassNameCfgFile();
    WriteMainLog(L"MakeClassNameCfgFile.");
    bus.Open();
    MarkStartupStep("bus window");
    // A catalogue without a game ends the start before any window shows.
    if (GetGameManager()->GetGameCount() == 0)
        return StartGameService();

    // What the first window (the login dialog, or the main window) does
    // not need waits until it has been shown: the game service and the
    // game pages (still before the main window shows, see FinishWindow),
    // then the relay and the printed version.
    RunAfterFirstWindow(&m_window, [this] { BuildWindow(); });
    RunAfterFirstWindow(&m_window, [this] {
        if (!m_stopped)
            StartWatchdog();
    });
    RunAfterFirstWindow(&m_window, [] {
        WriteMainLog(L"Before GetLibVersion.");
        qDebug() << QString::fromWCharArray(GetAppVersion());
    });
    return true;
}

bool LobbyStartup::StartGameService() {
    // The status checks look for the packages an install cut off after its
    // record left where the player's downloads go.
    SetSavedDownloadFolder(m_services.settings.m_game.SavePath);
    // The service keeps the window's handle and does nothing with it here.
    // Asking for it must not make the native window before the window is
    // shown: one made hidden at Qt's first place and size, and placed
    // later, is at times taken by the window manager so that Qt believes
    // it stands at the screen's corner while it stands where the rule put
    // it (the menus, dialogs and the first drag then go by the corner).
    if (!InitLib(static_cast<WindowHandle>(m_window.internalWinId()))) {
        WriteMainLog(L"InitLib failed.");
        return false;
    }
    WriteMainLog(L"InitLib finished.");
    MarkStartupStep("game service");
    return true;
}

void LobbyStartup::BuildWindow() {
    if (m_built)
        return;
    m_built = true;
    StartGameService();
    // The pages come in slices: whatever the catalogue holds, the window
    // shown meanwhile answers at once.
    GameManagerWidget* library = m_window.libraryPage();
    QObject::connect(library, &GameManagerWidget::pagesBuilt, &m_window, [] {
        WriteMainLog(L"InitViews finished.");
        MarkStartupStep("game pages");
    });
    library->StartViews(&m_window);
    PlaceWindow();
    // While the login dialog runs, the mask is the dialog's.
    if (!m_pLoginDialog)
        SetUpMask();
}

void LobbyStartup::FinishWindow() {
    BuildWindow();
    // The page the window shows first is there when it shows.
    m_window.libraryPage()->BuildFirstView();
    SetUpMask();
}

void LobbyStartup::SetUpMask() {
    MaskWidget* mask = MaskWidget::instance();
    mask->setMainWidget(&m_window);
    mask->setDialogNames(QStringList{QStringLiteral("Notice")});
    mask->setToolbarH(m_window.toolbar()->height());
    mask->setListW(m_window.libraryPage()->listWidth());
}

void LobbyStartup::StopWatchdog() {
    m_stopped = true;
    if (!m_pMonitorThread)
        return;
    m_pMonitorThread->m_bStop = true;
    m_pMonitorThread->WakeUp();
}

void LobbyStartup::StartWatchdog() {
    m_pMonitorThread = new CMonitorThread(&m_window);
    WriteMainLog(L"new CMonitorThread.");
    QObject::connect(m_pMonitorThread, &CMonitorThread::sigCoreAbend, &m_window, &MainWindow::on_slot_core_abend);
    QObject::connect(m_pMonitorThread, &CMonitorThread::sigCoreFileLost, &m_window, &MainWindow::on_slot_core_lost);
    m_pMonitorThread->StartMonitor();
    WriteMainLog(L"MonitorThread start.");
    MarkStartupStep("relay watchdog");
}

void LobbyStartup::PlaceWindow() {
    double workWidth = g_WorkAreaWidth;
    double workHeight = g_WorkAreaHeight;
    if (workWidth <= 0 || workHeight <= 0) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        workWidth = area.width();
        workHeight = area.height();
    }
    m_window.setGeometry(MainWindowGeometry(workWidth, workHeight, g_Scale, m_services.CustomMainPage()));
}

bool LobbyStartup::Login(const QStringList& args) {
    const bool switchUser = args.contains(QStringLiteral("--switch-user"), Qt::CaseInsensitive);
    m_services.account.CheckNetbar();
    if (!m_services.settings.m_general.NeedLoginOnStartup) {
        m_bLoginDone = true;
        return true;
    }
    const bool loggedIn =
        m_services.settings.m_source.SourceType == L"KivoLogin" ? RunExternalLogin() : RunLoginDialog(switchUser);
    if (loggedIn)
        m_bLoginDone = true;
    return loggedIn;
}

bool LobbyStartup::RunExternalLogin() {
    const std::string& diriri = m_services.kivoLogin.DiririValue;
    const std::string commandLine = diriri.empty() ? std::string() : "--diriri " + diriri;
    kos::SpawnResult login = kos::spawn(GetModuleDirA() + "KivoLogin.exe", commandLine, {}, kos::ShowWindow::Normal);
    if (login.ok()) {
        login.process.release();
        return true;
    }
    CustomMessageBox box(nullptr, QStringLiteral("提示"),
                         QStringLiteral("KivoLogin 启动失败，错误代码%1").arg(login.error),
                         CustomMessageBox::ConfirmOnly);
    box.exec();
    return false;
}

bool LobbyStartup::RunLoginDialog(bool switchUser) {
    LoginDialog dialog(switchUser, nullptr);
    m_pLoginDialog = &dialog;
    // The main window shows after the login: its notices wait for it, those
    // of the dialog's last turn too, when the dialog is gone but its loop
    // still runs.
    CustomMessageBox::HoldNoticesOf(&m_window);
    MarkStartupStep("login dialog built");
    // The dialog is the first window: the rest of the start follows it.
    ReleaseAfterFirstPaint(&dialog);
    const int result = dialog.exec();
    m_pLoginDialog = nullptr;
    return result == QDialog::Accepted;
}

void LobbyStartup::FillWindow() {
    FinishWindow();
    ToolbarWidget* toolbar = m_window.toolbar();
    toolbar->InitAvatar();
    WriteMainLog(L"InitWidget ReInitViews.");
    m_window.libraryPage()->FindDetailWidget();
    WriteMainLog(L"InitWidget InitUserInfo.");
    toolbar->setNickName();
    WriteMainLog(L"InitWidget InitBrowser.");
    // The start page lies behind the game library: it loads once the window
    // has been shown, not before.
    QTimer::singleShot(0, m_window.webPage(), &IEBrowserWidget::LoadStartUrl);
    WriteMainLog(L"InitWidget m_pAdPushTimer.");
    m_window.adPushTimer()->start(kos::scaledMs(kAdPushFirstCheckMs));
}
