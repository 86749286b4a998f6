#include "mainwindow.h"
#include "oslayer/thread.h"

#include "logindialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "applog.h"
#include "custommessagebox.h"
#include "gamemanagerwidget.h"
#include "headerdlg.h"
#include "global.h"
#include "httphelper.h"
#include "iebrowserwidget.h"
#include "libcommon.h"
#include "maskwidget.h"
#include "messagepushwidget.h"
#include "monitorthread.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/qt/busnotifier.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "procutil.h"
#include "protocol/launcherrecords.h"
#include "relay/relaydefs.h"
#include "settingsscreens.h"
#include "startup.h"
#include "toolbarwidget.h"
#include "utils.h"
#include "windowgeometry.h"

namespace {

constexpr uint32_t kWebBackStateMessage = 12029;
constexpr int kAdPushFirstCheckMs = 3000;
constexpr char kCoinKey[] = "9f1d6c3a8b2e7045d1c9a6f3e8b20d57";
constexpr char kCustomerKey[] = "kivo-service-signature";

void WriteMainLog(const wchar_t* text) { WriteLog(L"[MainWindow]", text); }

// One notifier serves every bus window of the GUI thread.
void ServeBusOnGuiThread() {
    static kos::BusNotifier* notifier = nullptr;
    if (!notifier)
        notifier = new kos::BusNotifier(QCoreApplication::instance());
}

std::string CanonicalFolder(const std::wstring& folder) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(kos::nativePath(folder), ec);
    if (ec)
        p = kos::nativePath(folder);
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool IsBelow(const std::string& file, const std::string& folder) {
    return !folder.empty() && file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
           file[folder.size()] == '/';
}

// The first process of that name whose program lies in one of the folders.
int FindOwnProcess(const char* name, const std::vector<std::string>& folders) {
    for (const kos::ProcessInfo& p : kos::listProcesses()) {
        if (!kos::processMatches(p, name) || p.exePath.empty())
            continue;
        for (const std::string& folder : folders)
            if (IsBelow(p.exePath, folder))
                return p.pid;
    }
    return 0;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint) {
    setObjectName(QStringLiteral("MainWindowClass"));
    setStyleSheet(QStringLiteral("*{font-family:\"微软雅黑\";}"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("bgMainWindow"));
    background->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new ToolbarWidget(background);
    m_toolbar->setObjectName(QStringLiteral("toolbarWidget"));
    m_toolbar->setMinimumHeight(80);
    m_toolbar->setMaximumHeight(80);
    m_toolbar->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(m_toolbar);
    m_stack = new QStackedWidget(background);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_library = new GameManagerWidget(m_stack);
    m_webPage = new IEBrowserWidget(m_stack);
    m_webPage->setObjectName(QStringLiteral("pageWebBrowser"));
    m_stack->addWidget(m_library);
    m_stack->addWidget(m_webPage);
    m_stack->setCurrentIndex(0);
    column->addWidget(m_stack, 1);
    QMetaObject::connectSlotsByName(this);

    resize(1200, 690);

    CUtils::MakeClassNameCfgFile();
    WriteMainLog(L"MakeClassNameCfgFile.");

    m_pMonitorThread = new CMonitorThread(this);
    WriteMainLog(L"new CMonitorThread.");
    connect(m_pMonitorThread, &CMonitorThread::sigCoreAbend, this, &MainWindow::on_slot_core_abend);
    connect(m_pMonitorThread, &CMonitorThread::sigCoreFileLost, this, &MainWindow::on_slot_core_lost);
    m_pMonitorThread->StartMonitor();
    WriteMainLog(L"MonitorThread start.");

    connect(this, &MainWindow::sigWebGoback, m_webPage, &IEBrowserWidget::on_slot_webbrowser_back);
    connect(this, &MainWindow::sigWebRefresh, m_webPage, &IEBrowserWidget::on_slot_webbrowser_refresh);
    connect(m_webPage, &IEBrowserWidget::sigCanGoBack, this, &MainWindow::on_btnGoback_statusChanged);

    // The push window, a web page of its own, is made when the day's page
    // is due: most starts never need it.
    m_pAdPushTimer = new QTimer(this);
    m_pIEVersionTimer = new QTimer(this);
    // The day's pushed page is looked at once, a moment after the window
    // has been filled.
    connect(m_pAdPushTimer, &QTimer::timeout, this, &MainWindow::on_timeout_check_adpush);
    connect(CGlobal::instance(), &CGlobal::sigGWebPush, this, &MainWindow::slotWebPush);
    QPixmapCache::setCacheLimit(1);

    setWindowTitle(QString::fromWCharArray(kWindowTitle));
    ServeBusOnGuiThread();
    m_busWindow = kos::BusWindow::create(kWindowClass, kWindowTitle,
                                         [this](const kos::BusMessage& m) { return HandleBusMessage(m); });
    if (!m_busWindow)
        WriteMainLog(L"The window bus cannot be reached; other programs will not find the lobby.");
    SetBusLeaver([this] { m_busWindow.reset(); });

    WriteMainLog(L"Before GetLibVersion.");
    qDebug() << QString::fromWCharArray(GetAppVersion());

    if (!InitLib(static_cast<WindowHandle>(winId()))) {
        WriteMainLog(L"InitLib failed.");
        m_startFailed = true;
        return;
    }
    WriteMainLog(L"InitLib finished.");

    m_library->InitViews(this);
    WriteMainLog(L"InitViews finished.");

    double workWidth = g_WorkAreaWidth;
    double workHeight = g_WorkAreaHeight;
    if (workWidth <= 0 || workHeight <= 0) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        workWidth = area.width();
        workHeight = area.height();
    }
    const SourceSetting& source = CGlobal::instance()->m_settings.m_source;
    setGeometry(MainWindowGeometry(workWidth, workHeight, g_Scale,
                                   source.SourceType == L"KivoLogin" && !source.CustomMainUrl.empty()));

    MaskWidget* mask = MaskWidget::instance();
    mask->setMainWidget(this);
    mask->setDialogNames(QStringList{QStringLiteral("Notice")});
    mask->setToolbarH(m_toolbar->height());
    mask->setListW(m_library->listWidth());

    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    SetBusLeaver(nullptr);
    qApp->removeEventFilter(this);
    if (m_borderCursor)
        QGuiApplication::restoreOverrideCursor();
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
    if (m_pAdPushTimer->isActive())
        m_pAdPushTimer->stop();
    if (m_pIEVersionTimer->isActive())
        m_pIEVersionTimer->stop();
    if (m_exitSteps.joinable())
        m_exitSteps.join();
    if (m_pMonitorThread) {
        m_pMonitorThread->m_bStop = true;
        m_pMonitorThread->WaitStop(ULONG_MAX);
    }
    delete m_pTrayIcon;
    delete m_pTrayMenu;
    delete m_pMonitorThread;  // ends the relay's job
    if (MaskWidget::instance()->mainWidget() == this)
        MaskWidget::instance()->setMainWidget(nullptr);
    delete m_pMessagePushWidget;
}

kos::WindowRef MainWindow::busWindow() const { return m_busWindow ? m_busWindow->ref() : kos::WindowRef(); }

// ---- start-up

bool MainWindow::InitProgress(const QStringList& args) {
    const bool switchUser = args.contains(QStringLiteral("--switch-user"), Qt::CaseInsensitive);
    CGlobal* global = CGlobal::instance();
    global->m_account.CheckNetbar();
    if (!global->m_settings.m_general.NeedLoginOnStartup) {
        m_bLoginDone = true;
        return true;
    }
    if (global->m_settings.m_source.SourceType == L"KivoLogin") {
        const std::string& diriri = global->m_kivoLogin.DiririValue;
        const std::string commandLine = diriri.empty() ? std::string() : "--diriri " + diriri;
        kos::SpawnResult login =
            kos::spawn(GetModuleDirA() + "KivoLogin.exe", commandLine, {}, kos::ShowWindow::Normal);
        if (login.ok()) {
            login.process.release();
            m_bLoginDone = true;
            return true;
        }
        CustomMessageBox box(nullptr, QStringLiteral("提示"),
                             QStringLiteral("KivoLogin 启动失败，错误代码%1").arg(login.error),
                             CustomMessageBox::ConfirmOnly);
        box.exec();
        return false;
    }
    if (!RunLoginDialog(switchUser))
        return false;
    m_bLoginDone = true;
    return true;
}

bool MainWindow::RunLoginDialog(bool switchUser) {
    LoginDialog dialog(switchUser, nullptr);
    m_pLoginDialog = &dialog;
    const int result = dialog.exec();
    m_pLoginDialog = nullptr;
    return result == QDialog::Accepted;
}

void MainWindow::InitWidget() {
    m_toolbar->InitAvatar();
    WriteMainLog(L"InitWidget ReInitViews.");
    m_library->FindDetailWidget();
    WriteMainLog(L"InitWidget InitUserInfo.");
    m_toolbar->setNickName();
    WriteMainLog(L"InitWidget InitBrowser.");
    // The start page lies behind the game library: it loads once the window
    // has been shown, not before.
    QTimer::singleShot(0, m_webPage, &IEBrowserWidget::LoadStartUrl);
    WriteMainLog(L"InitWidget m_pAdPushTimer.");
    m_pAdPushTimer->start(kAdPushFirstCheckMs);
}

void MainWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!m_bFirstShow)
        return;
    InitTrayIcon();
    ReportEvent(ePointMainWindowShow);
    m_bFirstShow = false;
}

void MainWindow::InitTrayIcon() {
    QFont font = this->font();
    font.setPixelSize(12);
    m_pTrayMenu = new QMenu(this);
    const struct {
        QString text;
        void (MainWindow::*slot)();
    } items[] = {
        {QStringLiteral("显示主窗口"), &MainWindow::on_active_mainWindow},
        {QStringLiteral("帮助反馈"), &MainWindow::on_helpAction_triggered},
        {tr("Exit"), &MainWindow::on_slot_app_close},
    };
    for (const auto& item : items) {
        QAction* action = m_pTrayMenu->addAction(item.text);
        action->setFont(font);
        connect(action, &QAction::triggered, this, item.slot);
    }
    m_pTrayIcon = new QSystemTrayIcon(this);
    connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, &MainWindow::on_trayIcon_clicked);
    m_pTrayIcon->setIcon(QIcon(QStringLiteral("ui/mainwindow/tray.ico")));
    m_pTrayIcon->setToolTip(tr("Kivo.net"));
    m_pTrayIcon->setContextMenu(m_pTrayMenu);
    m_pTrayIcon->setVisible(true);
}

// ---- the window's messages

int64_t MainWindow::HandleBusMessage(const kos::BusMessage& message) {
    if (message.message == kos::kMsgCopyData) {
        HandleCopyData(message);
        return 0;
    }
    if (message.message == g_ActiveInstanceMsg || message.message == kActivateInstanceMessage) {
        qDebug() << "_GLOABLE_ACTIVE_INSTANCE_MSG " << message.message;
        WriteLog(L"[MainWindow]", L"Activation message " + std::to_wstring(message.message) + L".");
        on_active_mainWindow();
        return 0;
    }
    if (message.message == kWebBackStateMessage) {
        m_toolbar->button("btnWebBack")->setEnabled(message.wParam != 0);
        return 0;
    }
    if (message.message == kos::kMsgClose) {
        // As a window asked to close: the exit path, once the sender has
        // its answer.
        on_slot_app_close();
        return 0;
    }
    return 0;
}

void MainWindow::HandleCopyData(const kos::BusMessage& message) {
    const std::string& bytes = message.data;
    switch (message.dwData) {
    case LOBBY_CODE_UPDATE_PROGRESS: {
        UpdateProgressData record;
        if (!ReadLauncherRecord(bytes.data(), bytes.size(), record)) {
            WriteMainLog(L"An update progress record of the wrong size was dropped.");
            return;
        }
        const QString text = QString::fromStdWString(kos::ansiToWide(LauncherText(record.text)));
        m_library->EmitUpdateProgress(record.gameId, text, record.done, record.total);
        return;
    }
    case WM_PLATFORM_UPDATE_GAME:
    case WM_COPYDATA_GAME_VERSION: {
        const bool update = message.dwData == WM_PLATFORM_UPDATE_GAME;
        const size_t size = update ? sizeof(LauncherUpdateResult) : sizeof(LauncherVersionInfo);
        if (bytes.size() < size) {
            WriteMainLog(update ? L"An update result of the wrong size was dropped."
                                : L"A version record of the wrong size was dropped.");
            return;
        }
        int32_t gameId = 0;
        std::memcpy(&gameId, bytes.data(), sizeof gameId);
        const std::wstring tag = L"[" + std::to_wstring(gameId) + L"]";
        const wchar_t* name = update ? L"WM_PLATFORM_UPDATE_GAME" : L"WM_COPYDATA_GAME_VERSION";
        WriteLog(tag, std::wstring(L"[MainWindow]Going to Enter ") + name + L".");
        if (update)
            GetGameManager()->ProcessUpdateResult(bytes.data(), bytes.size());
        else
            GetGameManager()->ProcessVersionInfo(bytes.data(), bytes.size());
        WriteLog(tag, std::wstring(L"[MainWindow]Going to leave ") + name + L".");
        return;
    }
    default:
        break;
    }
    if (message.dwData == kos::registerWindowMessage(L"kivolobby")) {
        // A UTF-16 text, read within the bytes that came; a missing
        // terminator ends it at the last whole character.
        std::u16string token(bytes.size() / 2, u'\0');
        std::memcpy(token.data(), bytes.data(), token.size() * 2);
        const size_t end = token.find(u'\0');
        if (end != std::u16string::npos)
            token.resize(end);
        CGlobal::instance()->m_account.Token =
            QString::fromUtf16(token.data(), static_cast<int>(token.size()));
        ReportEvent(ePointLogin);
        ReportEvent(ePointTest45, QStringLiteral("Kivologin"));
        show();
    } else if (message.dwData == kos::registerWindowMessage(L"KivoLoginClose")) {
        on_slot_app_close();
    }
}

// ---- exit, user switch, tray

void MainWindow::on_btnExit_clicked() {
    if (CGlobal::instance()->m_settings.m_general.MiniToTray) {
        HideToTray();
        return;
    }
    CustomMessageBox box(this, tr("Hint"), QStringLiteral("确定要退出Vek大厅吗？"), CustomMessageBox::ConfirmCancel);
    if (box.exec() == QDialog::Accepted)
        on_slot_app_close();
}

void MainWindow::on_slot_app_close() { QCoreApplication::postEvent(this, new QCloseEvent); }

void MainWindow::on_btnSwitchUser_clicked() {
    ReportEvent(ePointChangeUser);
    m_bSwitchUser = true;
    QCoreApplication::postEvent(this, new QCloseEvent);
}

std::vector<std::string> MainWindow::GameFolders() const {
    std::vector<std::string> gameFolders;
    gameFolders.push_back(CanonicalFolder(CGlobal::instance()->m_settings.m_game.InstallPath));
    for (const auto& [position, id] : m_library->sequence()) {
        (void)position;
        if (IGameHandler* game = GetGameManager()->GetGame(id)) {
            const std::wstring root = game->GetInstallRoot();
            if (!root.empty())
                gameFolders.push_back(CanonicalFolder(root));
        }
    }
    return gameFolders;
}

void MainWindow::KillLeftPrograms(const std::vector<std::string>& gameFolders) {
    // Only programs of this lobby and of its games: a program of the same
    // name elsewhere on the computer is not ours to end.
    const std::vector<std::string> lobbyFolders{CanonicalFolder(kos::utf8ToWide(kos::programDir()))};

    if (int launcher = FindOwnProcess("launcher.exe", gameFolders)) {
        CGlobal::Log(L"竞台退出，launcher进程存在.");
        CGlobal::Log(CUtils::KillProcess(launcher) ? L"Kill launcher进程成功." : L"Kill launcher进程失败.");
        if (int client = FindOwnProcess("Vek.exe", gameFolders)) {
            CGlobal::Log(L"竞台退出，Vek进程存在.");
            CGlobal::Log(CUtils::KillProcess(client) ? L"Kill Vek进程成功." : L"Kill Vek进程失败.");
        }
    } else {
        CGlobal::Log(L"竞台退出，launcher进程不存在.");
    }
    if (int daemon = FindOwnProcess("KivoDaemon.exe.1008.run", lobbyFolders)) {
        if (!CUtils::KillProcess(daemon))
            CGlobal::Log(L"Kill KivoDaemon.exe failed.");
    }
    if (int login = FindOwnProcess("KivoLogin.exe", lobbyFolders)) {
        CGlobal::Log(L"竞台退出，KivoLogin进程存在.");
        CGlobal::Log(CUtils::KillProcess(login) ? L"Kill KivoLogin进程成功." : L"Kill KivoLogin进程失败.");
    } else {
        CGlobal::Log(L"竞台退出，KivoLogin进程不存在.");
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    if (m_bClosing)
        return;
    m_bClosing = true;
    m_closedAt = std::chrono::steady_clock::now();
    // The window goes at once. Nothing below waits: what does runs beside
    // the event loop, and main waits for it once the loop has ended.
    hide();
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
    QGuiApplication::sync();
    CGlobal::Log(L"MainWindow:CloseEvent.");
    ReportEvent(ePointLogout);
    m_pMonitorThread->m_bStop = true;
    m_pMonitorThread->WakeUp();
    if (m_pMessagePushWidget)
        m_pMessagePushWidget->close();
    m_webPage->Release();
    UnInitLib();
    if (m_bSwitchUser) {
        // The new lobby must find neither our lock nor our window, or it
        // would activate us and end.
        LeaveForNextLobby();
    }
    StartExitSteps();
    QCoreApplication::quit();
}

void MainWindow::StartExitSteps() {
    auto steps = [folders = GameFolders(), watchdog = m_pMonitorThread, restart = m_bSwitchUser] {
        KillLeftPrograms(folders);
        watchdog->WaitStop(ULONG_MAX);
        CGlobal::instance()->ExitCoreProgram();
        if (!restart)
            return;
        // Only now: our relay is gone, and the new lobby's is not taken for it.
        const bool started = QProcess::startDetached(QString::fromStdString(kos::programFilePath()),
                                                     {QStringLiteral("--switch-user")},
                                                     QString::fromStdString(kos::programDir()));
        CGlobal::Log(started ? L"[SwitchUser]The new lobby started." : L"[SwitchUser]The new lobby did not start.");
    };
    try {
        m_exitSteps = std::thread([steps] {
            kos::useAltSignalStack();
            steps();
        });
    } catch (const std::system_error&) {
        steps();
    }
}

bool MainWindow::FinishExit() {
    if (!m_bClosing) {
        // The loop ended without the close (a restart of the lobby): the
        // games may not have been asked to stop.
        m_closedAt = std::chrono::steady_clock::now();
        UnInitLib();
    }
    const bool ended = WaitGamesStopped(ExitWaitLeftMs(), kExitGraceMs);
    if (m_exitSteps.joinable())
        m_exitSteps.join();
    return ended;
}

int64_t MainWindow::ExitWaitLeftMs() const {
    if (m_closedAt == std::chrono::steady_clock::time_point())
        return kExitWaitMs;
    const auto left = m_closedAt + std::chrono::milliseconds(kExitWaitMs) - std::chrono::steady_clock::now();
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

void MainWindow::on_active_mainWindow() {
    if (m_bClosing)
        return;  // going: nothing to bring back
    if (!m_bLoginDone) {
        if (m_pLoginDialog) {
            m_pLoginDialog->activateWindow();
            m_pLoginDialog->showNormal();
            CUtils::BringWindowToFront(m_pLoginDialog);
        }
        return;
    }
    if (isMinimized())
        showNormal();
    CUtils::BringWindowToFront(this);
}

void MainWindow::on_trayIcon_clicked(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick && m_pTrayIcon && m_pTrayIcon->isVisible())
        on_active_mainWindow();
}

void MainWindow::on_helpAction_triggered() {
    CUtils::OpenUrl(QString::fromStdWString(CGlobal::instance()->m_settings.m_webUrl.HelpFeedback));
}

void MainWindow::on_btnMore_Menu_clicked() {
    QObject* item = sender();
    if (!item)
        return;
    switch (item->property("id").toInt()) {
    case 0: RunSkinDialog(this); break;
    case 3: on_helpAction_triggered(); break;
    case 4: RunAboutDialog(this); break;
    case 6: on_slot_app_close(); break;
    default: break;
    }
}

void MainWindow::on_btnAvatar_Menu_clicked() {
    QObject* item = sender();
    if (!item || item->property("id").toInt() != 5)
        return;
    UnInitLib();
    QCoreApplication::quit();
    LeaveForNextLobby();
    QProcess::startDetached(QString::fromStdString(kos::programFilePath()), {QStringLiteral("--switch-user")},
                            QString::fromStdString(kos::programDir()));
}

void MainWindow::on_btnSetting_clicked() { RunSettingsDialog(this); }
void MainWindow::on_btnSetHead_clicked() {
    CHeaderDlg dialog(this);
    dialog.exec();
}
void MainWindow::on_btnUserName_clicked() { on_btnSetHead_clicked(); }
void MainWindow::on_slot_HeadChanged(QString No) { m_toolbar->setAvatar(No); }

void MainWindow::on_btnMini_clicked() {
    setFocus(Qt::ActiveWindowFocusReason);
    showMinimized();
}

void MainWindow::on_btnMax_clicked(bool) {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    SyncMaxButton();
}

void MainWindow::SyncMaxButton() { m_toolbar->button("btnMax")->setChecked(isMaximized()); }

void MainWindow::on_btnDropdown_clicked() { emit sigShowListPanel(); }

void MainWindow::UncheckPages(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (QPushButton* page = m_toolbar->button(name))
            page->setChecked(false);
}

void MainWindow::on_btnGamePage_clicked() {
    m_stack->setCurrentIndex(0);
    emit sigGameVek();
    emit sigWebHome();
    // A click on the checked button unchecks it; the shown page stays marked.
    m_toolbar->button("btnGamePage")->setChecked(true);
    UncheckPages({"btnBBSPage", "btnVideoPage", "btnGameU3D"});
}

void MainWindow::on_btnGameU3D_clicked() {
    m_stack->setCurrentIndex(0);
    emit sigGameU3D();
    emit sigWebHome();
    m_toolbar->button("btnGameU3D")->setChecked(true);
    UncheckPages({"btnGamePage", "btnBBSPage", "btnVideoPage"});
}

void MainWindow::OpenWebPage(const QString& url) {
    m_webPage->on_slot_cef_url_change(url);
    m_stack->setCurrentIndex(1);
}

void MainWindow::on_btnBBSPage_clicked() {
    OpenWebPage(QString::fromStdWString(CGlobal::instance()->m_settings.m_webUrl.HeroData));
    UncheckPages({"btnGamePage", "btnVideoPage", "btnGameU3D"});
}

QString MainWindow::VideoPageUrl() {
    CGlobal* global = CGlobal::instance();
    QString url = QString::fromStdWString(global->m_settings.m_webUrl.OfficialForum);
    const QString role = global->m_guid.GetRoleName(global->m_account.Roles);
    if (!role.isEmpty())
        url += QStringLiteral("list.html?name=") + role;
    return url;
}

void MainWindow::on_btnVideoPage_clicked() {
    OpenWebPage(VideoPageUrl());
    UncheckPages({"btnGamePage", "btnBBSPage", "btnGameU3D"});
}

QString MainWindow::SignedPageUrl(const std::wstring& base, const QString& query, const QString& key) {
    CGlobal* global = CGlobal::instance();
    const QString token = global->m_account.Token;
    const QString msg = !global->m_account.AccountName.isEmpty()
                            ? QString::fromStdWString(global->m_settings.m_kivoNet.GUID)
                            : global->m_account.ThirdPartyId;
    const QString sig = CUtils::Md5Hex(QStringLiteral("msg=%1&secretkey=%2").arg(msg, key));
    return QString::fromStdWString(base) + query.arg(token, msg, sig);
}

QString MainWindow::CoinPageUrl() {
    return SignedPageUrl(CGlobal::instance()->m_settings.m_webUrl.PassportUrl,
                         QStringLiteral("?token=%1&msg=%2&sig=%3&os=766819"), QLatin1String(kCoinKey));
}

QString MainWindow::CustomerPageUrl() {
    return SignedPageUrl(CGlobal::instance()->m_settings.m_webUrl.HelpFeedback,
                         QStringLiteral("?token=%1&msg=%2&sig=%3"), QLatin1String(kCustomerKey));
}

void MainWindow::on_slot_webToCoin() { OpenWebPage(CoinPageUrl()); }

void MainWindow::on_slot_webToCustomer() { OpenWebPage(CustomerPageUrl()); }

void MainWindow::on_btnWebBack_clicked() { emit sigWebGoback(); }
void MainWindow::on_btnWebRefresh_clicked() { emit sigWebRefresh(); }
void MainWindow::on_btnWebHome_clicked() { emit sigWebHome(); }
void MainWindow::on_btnGoback_statusChanged(bool canGoBack) { m_toolbar->button("btnWebBack")->setEnabled(canGoBack); }

void MainWindow::on_slot_WebChanged() { UncheckPages({"btnGamePage"}); }

void MainWindow::slotWebPush(QString url) { OpenWebPage(url); }

void MainWindow::on_slot_game_startup() {
    if (CGlobal::instance()->m_settings.m_general.MiniAfterGameRun)
        HideToTray();
}

void MainWindow::HideToTray() {
    // Without a tray there would be no icon to bring the lobby back.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void MainWindow::on_slot_game_exit() {
    on_active_mainWindow();
    CGlobal::instance()->m_kivoLogin.ResetRelogin();
}

void MainWindow::on_slot_core_abend() { m_library->EmitCoreAbend(); }

void MainWindow::on_slot_core_lost() {
    CustomMessageBox box(this, tr("Hint"), tr("The program is caught problem, please re-install to repair it!"),
                         CustomMessageBox::ConfirmOnly);
    box.exec();
    emit sigCoreLost();
    on_btnExit_clicked();
}

void MainWindow::on_timeout_check_adpush() {
    m_pAdPushTimer->stop();
    if (!m_pMessagePushWidget && !MessagePushWidget::IsPushDue(QDate::currentDate()))
        return;
    if (!m_pMessagePushWidget)
        m_pMessagePushWidget = new MessagePushWidget(nullptr);
    m_pMessagePushWidget->CheckDailyPush();
}

void MainWindow::on_timeout_check_ieversion() {
    m_pIEVersionTimer->stop();
    if (GetIEVersion() <= 8) {
        CustomMessageBox box(this, tr("Hint"),
                             QStringLiteral("很抱歉，您正在使用的IE浏览器版本过低，我们的网页页面可能无法正常显示，"
                                            "为获取最佳显示效果，请将IE升级到最新版本。"),
                             CustomMessageBox::ConfirmOnly);
        box.exec();
    }
}

// ---- moving, resizing, painting

bool MainWindow::OnToolbar(const QPoint& pos) const {
    return QRect(m_toolbar->mapTo(this, QPoint(0, 0)), m_toolbar->size()).contains(pos);
}

int MainWindow::ScreenIndexAt(const QPoint& globalPos) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return 0;
    const int firstWidth = screens.first()->geometry().width();
    return globalPos.x() > 0 && globalPos.x() <= firstWidth ? 0 : 1;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The resize borders lie over the window's children: every mouse event
    // of the window passes here first.
    const QEvent::Type type = event->type();
    if ((type != QEvent::MouseMove && type != QEvent::MouseButtonPress) || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this || isMaximized() || isFullScreen())
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mapFromGlobal(mouse->globalPos());
    const Qt::Edges edges = EdgesOfHit(HitTestBorder(pos.x(), pos.y(), width(), height()));
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        UpdateBorderCursor(edges);
    } else if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges &&
               windowHandle() && windowHandle()->startSystemResize(edges)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::UpdateBorderCursor(Qt::Edges edges) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;
    const bool onBorder = shape != Qt::ArrowCursor;
    if (onBorder && !m_borderCursor) {
        QGuiApplication::setOverrideCursor(shape);
    } else if (onBorder) {
        QGuiApplication::changeOverrideCursor(shape);
    } else if (m_borderCursor) {
        QGuiApplication::restoreOverrideCursor();
    }
    m_borderCursor = onBorder;
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
    // The window is dragged by its tool bar only.
    if (e->button() == Qt::LeftButton && OnToolbar(e->pos()) && m_bMouseInside) {
        m_drag.press(this, e);
        e->ignore();
    }
    if (e->button() == Qt::LeftButton && QGuiApplication::screens().size() > 1)
        m_nPressScreen = ScreenIndexAt(e->globalPos());
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
    const bool wasMaximized = isMaximized();
    if (m_drag.move(this, e) && wasMaximized != isMaximized())
        SyncMaxButton();
}

void MainWindow::mouseReleaseEvent(QMouseEvent* e) {
    m_drag.release(e);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() <= 1)
        return;
    m_nReleaseScreen = ScreenIndexAt(e->globalPos());
    if (m_nReleaseScreen == m_nPressScreen || m_nReleaseScreen >= screens.size())
        return;
    QScreen* screen = screens.at(m_nReleaseScreen);
    const double ratio = screen->devicePixelRatio();
    const SourceSetting& source = CGlobal::instance()->m_settings.m_source;
    resize(MainWindowSizeForScreen(static_cast<int>(screen->geometry().width() * ratio),
                                   static_cast<int>(screen->geometry().height() * ratio), g_WorkAreaWidth,
                                   g_WorkAreaHeight, g_Scale,
                                   source.SourceType == L"KivoLogin" && !source.CustomMainUrl.empty()));
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !OnToolbar(e->pos()))
        return;
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    SyncMaxButton();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    qDebug() << "bPressCtrl::" << bool(e->modifiers() & Qt::ControlModifier) << "  key:" << e->key();
}

void MainWindow::enterEvent(QEvent*) { m_bMouseInside = true; }

void MainWindow::leaveEvent(QEvent*) { m_bMouseInside = false; }

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) {
        // Only what the window shows; other programs find it on the bus by
        // its fixed title.
        setWindowTitle(QCoreApplication::translate("MainWindowClass", "MainWindow"));
        return;
    }
    if (e->type() == QEvent::WindowStateChange)
        SyncMaxButton();
    QWidget::changeEvent(e);
}
