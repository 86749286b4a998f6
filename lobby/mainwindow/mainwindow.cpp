// The main window: its construction, start-up, tray, pages and the
// frameless window's moving, resizing and painting (the exit path is in
// mainwindow_exit.cpp).
#include "mainwindow.h"

#include <QApplication>
#include <QDate>
#include <QDebug>
#include <QDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include "libcommon/applog.h"
#include "bushandler.h"
#include "widgets/custommessagebox.h"
#include "games/gamemanagerwidget.h"
#include "login/headerdlg.h"
#include "services/global.h"
#include "services/httphelper.h"
#include "services/merchant.h"
#include "iebrowserwidget.h"
#include "libcommon/libcommon.h"
#include "lobbystartup.h"
#include "lobbytray.h"
#include "widgets/maskwidget.h"
#include "messagepushwidget.h"
#include "services/monitorthread.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "libcommon/procutil.h"
#include "settings/settingsscreens.h"
#include "services/startup.h"
#include "toolbarwidget.h"
#include "ui_mainwindow.h"
#include "services/utils.h"
#include "windowgeometry.h"

namespace {

constexpr char kCoinKey[] = "9f1d6c3a8b2e7045d1c9a6f3e8b20d57";
constexpr char kCustomerKey[] = "kivo-service-signature";

}  // namespace

MainWindow::MainWindow(QWidget* parent) : MainWindow(MainWindowServices::Lobby(), parent) {}

// The order matters: the form exists before its pages are connected, the bus and the tray before
// ConnectBus and ConnectTray, and the start sequence comes last because it opens the bus and
// queues work on this window. When Start returns false, m_startFailed is set and the event filter
// is not installed, but every member the destructor touches has been made.
MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
      ui(std::make_unique<Ui_MainWindowClass>()),
      m_services(services) {
    ui->setupUi(this);
    ui->bgMainWindow->setAttribute(Qt::WA_StyledBackground);
    ui->toolbarWidget->setAttribute(Qt::WA_StyledBackground);
    MarkStartupStep("main window form");

    connect(this, &MainWindow::sigWebGoback, ui->pageWebBrowser, &IEBrowserWidget::on_slot_webbrowser_back);
    connect(this, &MainWindow::sigWebRefresh, ui->pageWebBrowser, &IEBrowserWidget::on_slot_webbrowser_refresh);
    connect(ui->pageWebBrowser, &IEBrowserWidget::sigCanGoBack, this, &MainWindow::on_btnGoback_statusChanged);

    // The push window, a web page of its own, is made when the day's page
    // is due: most starts never need it.
    m_pAdPushTimer = new QTimer(this);
    m_pIEVersionTimer = new QTimer(this);
    // The day's pushed page is looked at once, a moment after the window
    // has been filled.
    connect(m_pAdPushTimer, &QTimer::timeout, this, &MainWindow::on_timeout_check_adpush);
    connect(CGlobal::instance(), &CGlobal::sigGWebPush, this, &MainWindow::slotWebPush);
    // Pixmaps are in effect not cached (a limit of 1 KiB) once the window
    // has been drawn and its last game page built; until then the start
    // decodes each picture of the style sheet once, not once for every
    // widget that shows it.
    RunAfterFirstPaint(this, [this] {
        // The pages may be finished before the first paint. Then pagesBuilt has already gone out
        // and waiting for it would leave the limit unset, so the finished state is asked for
        // first.
        GameManagerWidget* library = libraryPage();
        if (library->allViewsBuilt())
            QPixmapCache::setCacheLimit(1);
        else
            connect(library, &GameManagerWidget::pagesBuilt, this, [] { QPixmapCache::setCacheLimit(1); });
    });

    setWindowTitle(QString::fromWCharArray(BusHandler::kWindowTitle));
    m_bus = std::make_unique<BusHandler>(m_services.account);
    ConnectBus();
    m_tray = new LobbyTray(this, m_services.settings.m_general);
    ConnectTray();

    m_startup = std::make_unique<LobbyStartup>(*this, m_services);
    if (!m_startup->Start(*m_bus)) {
        m_startFailed = true;
        return;
    }
    // Installed on the application, because a filter on this window alone would not see mouse
    // events delivered to its child widgets.
    qApp->installEventFilter(this);
}

void MainWindow::ConnectBus() {
    connect(m_bus.get(), &BusHandler::activateRequested, this, &MainWindow::on_active_mainWindow);
    connect(m_bus.get(), &BusHandler::closeRequested, this, &MainWindow::on_slot_app_close);
    // Goes straight to show: on_active_mainWindow leaves the main window alone until loginDone is
    // true.
    connect(m_bus.get(), &BusHandler::loginArrived, this, &MainWindow::show);
    connect(m_bus.get(), &BusHandler::webBackStateChanged, this, &MainWindow::on_btnGoback_statusChanged);
    connect(m_bus.get(), &BusHandler::updateProgress, ui->libraryPage, &GameManagerWidget::EmitUpdateProgress);
}

// The tray's exit entry uses the same slot as the bus's close request and the exit entry of the
// More menu.
void MainWindow::ConnectTray() {
    connect(m_tray, &LobbyTray::activateRequested, this, &MainWindow::on_active_mainWindow);
    connect(m_tray, &LobbyTray::helpRequested, this, &MainWindow::on_helpAction_triggered);
    connect(m_tray, &LobbyTray::exitRequested, this, &MainWindow::on_slot_app_close);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    // Override cursors are stacked for the whole application, so one still set for a resize border
    // would outlive the window.
    if (m_borderCursor)
        QGuiApplication::restoreOverrideCursor();
    m_tray->Hide();
    if (m_pAdPushTimer->isActive())
        m_pAdPushTimer->stop();
    if (m_pIEVersionTimer->isActive())
        m_pIEVersionTimer->stop();
    // The thread has to end before its member is destroyed: destroying a joinable std::thread
    // terminates the program.
    if (m_exitSteps.joinable())
        m_exitSteps.join();
    m_startup.reset();  // stops the watchdog, which ends the relay's job
    // Deleted by hand so that it frees its menu, which is also a child of this window, before the
    // base destructor goes through the children.
    delete m_tray;
    // The mask is one shared instance. It is cleared only while it still points here, so a window
    // that has taken it over since keeps it.
    if (MaskWidget::instance()->mainWidget() == this)
        MaskWidget::instance()->setMainWidget(nullptr);
    // Made without a Qt parent, so nothing else deletes it. It is null when no push was due.
    delete m_pMessagePushWidget;
}

GameManagerWidget* MainWindow::libraryPage() const { return ui->libraryPage; }
ToolbarWidget* MainWindow::toolbar() const { return ui->toolbarWidget; }
IEBrowserWidget* MainWindow::webPage() const { return ui->pageWebBrowser; }
kos::WindowRef MainWindow::busWindow() const { return m_bus->window(); }
CMonitorThread* MainWindow::monitorThread() const { return m_startup->watchdog(); }
bool MainWindow::loginDone() const { return m_startup->loginDone(); }
int64_t MainWindow::HandleBusMessage(const kos::BusMessage& message) { return m_bus->Handle(message); }

// ---- start-up

bool MainWindow::InitProgress(const QStringList& args) { return m_startup->Login(args); }

void MainWindow::InitWidget() { m_startup->FillWindow(); }

void MainWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Show events come again each time the window returns from the tray, but the icon and the
    // report belong to the first one only.
    if (!m_bFirstShow)
        return;
    m_tray->InitTrayIcon();
    ReportEvent(ePointMainWindowShow);
    m_bFirstShow = false;
}

// ---- tray

void MainWindow::on_active_mainWindow() {
    if (m_bClosing)
        return;  // going: nothing to bring back
    // Until the login is done, the request goes to the login dialog. With no dialog open, nothing
    // happens and the main window stays as it is.
    if (!m_startup->loginDone()) {
        if (QDialog* login = m_startup->loginDialog()) {
            login->activateWindow();
            login->showNormal();
            CUtils::BringWindowToFront(login);
        }
        return;
    }
    if (isMinimized())
        showNormal();
    CUtils::BringWindowToFront(this);
}

void MainWindow::on_helpAction_triggered() {
    CUtils::OpenUrl(QString::fromStdWString(m_services.settings.m_webUrl.HelpFeedback));
}

// Entries are told apart by their "id" property, so each one needs it: a missing property reads as
// 0, which opens the skin dialog. A direct call has no sender and does nothing.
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

// Only the entry with id 5 switches the user. quit() merely asks the event loop to end, so the
// lines after it still run: the new process is started once LeaveForNextLobby has returned, and
// its --switch-user argument is what LobbyStartup::Login looks for.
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
void MainWindow::on_slot_HeadChanged(QString No) { ui->toolbarWidget->setAvatar(No); }

void MainWindow::on_btnMini_clicked() {
    setFocus(Qt::ActiveWindowFocusReason);
    showMinimized();
}

// The button's checked argument is ignored. The window's own state decides the direction, and
// SyncMaxButton then sets the mark from the result.
void MainWindow::on_btnMax_clicked(bool) {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    SyncMaxButton();
}

void MainWindow::SyncMaxButton() { ui->toolbarWidget->button("btnMax")->setChecked(isMaximized()); }

void MainWindow::on_btnDropdown_clicked() { emit sigShowListPanel(); }

// Names the tool bar has no button for are skipped, so callers can list every other page.
void MainWindow::UncheckPages(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (QPushButton* page = ui->toolbarWidget->button(name))
            page->setChecked(false);
}

void MainWindow::on_btnGamePage_clicked() {
    ui->stackedWidget->setCurrentIndex(0);
    emit sigGameVek();
    emit sigWebHome();
    // A click on the checked button unchecks it; the shown page stays marked.
    ui->toolbarWidget->button("btnGamePage")->setChecked(true);
    UncheckPages({"btnBBSPage", "btnVideoPage", "btnGameU3D"});
}

// Shares page 0 of the stack with the game library button; sending sigGameU3D instead of
// sigGameVek is what tells the two apart.
void MainWindow::on_btnGameU3D_clicked() {
    ui->stackedWidget->setCurrentIndex(0);
    emit sigGameU3D();
    emit sigWebHome();
    ui->toolbarWidget->button("btnGameU3D")->setChecked(true);
    UncheckPages({"btnGamePage", "btnBBSPage", "btnVideoPage"});
}

// Loading does not depend on the page being visible, unlike back and refresh, so the address can
// be handed over before the page is switched to.
void MainWindow::OpenWebPage(const QString& url) {
    ui->pageWebBrowser->on_slot_cef_url_change(url);
    ui->stackedWidget->setCurrentIndex(1);
}

void MainWindow::on_btnBBSPage_clicked() {
    OpenWebPage(QString::fromStdWString(m_services.settings.m_webUrl.HeroData));
    UncheckPages({"btnGamePage", "btnVideoPage", "btnGameU3D"});
}

QString MainWindow::VideoPageUrl() { return ForumRolePageUrl(); }

void MainWindow::on_btnVideoPage_clicked() {
    OpenWebPage(VideoPageUrl());
    UncheckPages({"btnGamePage", "btnBBSPage", "btnGameU3D"});
}

// Fills the query's three places with the token, the message and the signature. The message is the
// GUID setting when the account has a name, else the third-party id. The signature is the MD5 of
// message and key together: message 42 and key k give the digest of "msg=42&secretkey=k". The key
// itself does not appear in the address. All three values go in with one arg call, so a percent
// sign inside the token is not taken for a place to fill.
QString MainWindow::SignedPageUrl(const std::wstring& base, const QString& query, const QString& key) {
    const CKivoAccount& account = PlayerAccount();
    const QString token = account.Token;
    const QString msg =
        !account.AccountName.isEmpty() ? SettingText(AppSettings().m_kivoNet.GUID) : account.ThirdPartyId;
    const QString sig = CUtils::Md5Hex(QStringLiteral("msg=%1&secretkey=%2").arg(msg, key));
    return QString::fromStdWString(base) + query.arg(token, msg, sig);
}

// The merchant id is appended to the template before the places are filled, so it ends the address
// as the value of os.
QString MainWindow::CoinPageUrl() {
    return SignedPageUrl(WebUrls().PassportUrl,
                         QStringLiteral("?token=%1&msg=%2&sig=%3&os=") + QLatin1String(kAccountMerchantId),
                         QLatin1String(kCoinKey));
}

QString MainWindow::CustomerPageUrl() {
    return SignedPageUrl(WebUrls().HelpFeedback, QStringLiteral("?token=%1&msg=%2&sig=%3"),
                         QLatin1String(kCustomerKey));
}

void MainWindow::on_slot_webToCoin() { OpenWebPage(CoinPageUrl()); }

void MainWindow::on_slot_webToCustomer() { OpenWebPage(CustomerPageUrl()); }

void MainWindow::on_btnWebBack_clicked() { emit sigWebGoback(); }
void MainWindow::on_btnWebRefresh_clicked() { emit sigWebRefresh(); }
void MainWindow::on_btnWebHome_clicked() { emit sigWebHome(); }
void MainWindow::on_btnGoback_statusChanged(bool canGoBack) {
    ui->toolbarWidget->button("btnWebBack")->setEnabled(canGoBack);
}

void MainWindow::on_slot_WebChanged() { UncheckPages({"btnGamePage"}); }

void MainWindow::slotWebPush(QString url) { OpenWebPage(url); }

void MainWindow::on_slot_game_startup() { m_tray->OnGameStarted(); }

// Brings back the window that on_slot_game_startup may have sent to the tray. The relogin state is
// reset even when the window is closing or nobody has logged in, since on_active_mainWindow then
// simply returns.
void MainWindow::on_slot_game_exit() {
    on_active_mainWindow();
    m_services.kivoLogin.ResetRelogin();
}

void MainWindow::on_slot_core_abend() { ui->libraryPage->EmitCoreAbend(); }

// exec blocks until the player confirms. Only then does sigCoreLost go out, and the exit button's
// path starts after it.
void MainWindow::on_slot_core_lost() {
    CustomMessageBox box(this, tr("Hint"), tr("The program is caught problem, please re-install to repair it!"),
                         CustomMessageBox::ConfirmOnly);
    box.exec();
    emit sigCoreLost();
    on_btnExit_clicked();
}

// A QTimer repeats unless told otherwise, so stopping it first makes this a single look for each
// start. The due date is asked only while there is no push window; an existing one is reused and
// goes directly to CheckDailyPush.
void MainWindow::on_timeout_check_adpush() {
    m_pAdPushTimer->stop();
    if (!m_pMessagePushWidget && !MessagePushWidget::IsPushDue(QDate::currentDate()))
        return;
    if (!m_pMessagePushWidget) {
        m_pMessagePushWidget = new MessagePushWidget(nullptr);
        m_pMessagePushWidget->SetOwnerWindow(this);
    }
    m_pMessagePushWidget->CheckDailyPush();
}

void MainWindow::on_timeout_check_ieversion() {
    m_pIEVersionTimer->stop();
    // Version 8 still gets the notice, version 9 does not.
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
    return QRect(ui->toolbarWidget->mapTo(this, QPoint(0, 0)), ui->toolbarWidget->size()).contains(pos);
}

// Tells the first screen from all others by the horizontal position alone. With a first screen
// 1920 wide, x = 1500 gives 0, while x = 2500 or a negative x, on a screen to the left, gives 1.
// The result can be 1 with a single screen too, so callers check the number of screens.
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
    // The application also sends events to objects that are not widgets, such as the native window
    // object, so the type is tested before the cast below.
    if ((type != QEvent::MouseMove && type != QEvent::MouseButtonPress) || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // Dialogs and menus are windows of their own and pass untouched. A maximised or full-screen
    // window has no borders to pull.
    if (widget->window() != this || isMaximized() || isFullScreen())
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The event's own position is relative to the child that receives it, so the global one is
    // mapped into this window before the border test.
    const QPoint pos = mapFromGlobal(mouse->globalPos());
    const Qt::Edges edges = EdgesOfHit(HitTestBorder(pos.x(), pos.y(), width(), height()));
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        // The cursor follows the borders only while no button is held, so it does not change in
        // the middle of a drag.
        UpdateBorderCursor(edges);
    } else if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges && windowHandle() &&
               windowHandle()->startSystemResize(edges)) {
        // The press is swallowed once the system has taken over the resize, so the child under the
        // border is not clicked. When startSystemResize returns false, the press reaches the child
        // as usual.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::UpdateBorderCursor(Qt::Edges edges) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners are tested before sides, because a corner contains a side: top and left together
    // would otherwise match the left edge and get the horizontal cursor.
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;
    const bool onBorder = shape != Qt::ArrowCursor;
    // Keeps at most one entry on the application's cursor stack. Moving from the left edge to the
    // top left corner and then inside sets the override once, changes it once and restores it
    // once. Setting it again on every move would pile up entries that a single restore could not
    // clear.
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
    // Remembered for any left press in the window, not only on the tool bar, so that
    // mouseReleaseEvent can tell whether the pointer ended on another screen.
    if (e->button() == Qt::LeftButton && QGuiApplication::screens().size() > 1)
        m_nPressScreen = ScreenIndexAt(e->globalPos());
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
    // Read before the move, because dragging can itself change the maximised state; the button is
    // updated only when it did.
    const bool wasMaximized = isMaximized();
    if (m_drag.move(this, e) && wasMaximized != isMaximized())
        SyncMaxButton();
}

// Gives the window the size for its new screen when the pointer was released on a different one
// than it was pressed on. The index is checked against the list before it is used.
void MainWindow::mouseReleaseEvent(QMouseEvent* e) {
    m_drag.release(e);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() <= 1)
        return;
    m_nReleaseScreen = ScreenIndexAt(e->globalPos());
    if (m_nReleaseScreen == m_nPressScreen || m_nReleaseScreen >= screens.size())
        return;
    QScreen* screen = screens.at(m_nReleaseScreen);
    // Qt's geometry is in scaled units, so it is multiplied back to real pixels: 1280 by 720 at a
    // ratio of 1.5 is passed on as 1920 by 1080.
    const double ratio = screen->devicePixelRatio();
    resize(MainWindowSizeForScreen(static_cast<int>(screen->geometry().width() * ratio),
                                   static_cast<int>(screen->geometry().height() * ratio), g_WorkAreaWidth,
                                   g_WorkAreaHeight, g_Scale, m_services.CustomMainPage()));
}

// The tool bar stands in for the title bar of the frameless window, so a double click elsewhere
// leaves the size alone.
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

// mousePressEvent reads this flag: a drag starts only while the pointer is inside the window.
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
        ui->retranslateUi(this);
        return;
    }
    // Covers changes that do not come from the slots here, such as the window manager maximising
    // or restoring the window, so the button's mark stays right.
    if (e->type() == QEvent::WindowStateChange)
        SyncMaxButton();
    QWidget::changeEvent(e);
}
