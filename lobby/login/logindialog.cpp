/*
 * Runs the login window: it builds the pages, animates the loading picture, lets the window be
 * dragged, opens the help pages and ends related programs when the user leaves. The constructor
 * fills and sizes the window first, then starts the timers and connects the signals of CGlobal to
 * the login slots. The exit button and closing the window both set m_exiting and end the daemon,
 * the launcher and the game; closing ends the login program too. The window mask is a shared
 * object, borrowed in the constructor and handed back in the destructor.
 */
#include "logindialog.h"

#include "ui_logindialog.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>

#include <functional>

#include "services/global.h"
#include "libcommon/globalservice.h"
#include "services/httphelper.h"
#include "loginscreens.h"
#include "widgets/maskwidget.h"
#include "oslayer/clock.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "libcommon/pathutil.h"
#include "libcommon/procutil.h"
#include "services/utils.h"
#include "webpopup.h"
#include "widgets/translucency.h"

namespace {

constexpr int kLoadingPictures = 8;
// One turn of the loading pictures takes 8 x 100 = 800 ms.
constexpr int kPictureIntervalMs = 100;
constexpr int kSmsIntervalMs = 1000;
constexpr int kSdkLoginDelayMs = 100;

// Enter in the password edit starts one login. The key ends there: passed
// on, it would also press the dialog's default button, a second login.
class EnterKeyFilter : public QObject {
public:
    EnterKeyFilter(QObject* parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    // Only the key press is swallowed; releases and other keys reach the edit as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_action();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

}  // namespace

// All callers share this one object, so a name changed through the reference holds for every later
// exit.
LoginDialog::ExitPrograms& LoginDialog::exitPrograms() {
    static ExitPrograms programs;
    return programs;
}

LoginDialog::LoginDialog(bool switchUser, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui::LoginDialog), m_switchUser(switchUser) {
    ui->setupUi(this);
    translucency::SetBackground(this);
    // The account session shows its boxes through the screens' object.
    LoginScreens::InstallIfNone();

    m_accountList = std::make_unique<QListWidget>();
    LoadAccounts();
    // InitControls chooses the focus from the texts already in the edits, so whatever fills them
    // has to run before it.
    InitControls();
    InitBackground();
    InitLoadingPicture();

    m_picTimer = new QTimer(this);
    m_picTimer->setInterval(kPictureIntervalMs);
    connect(m_picTimer, &QTimer::timeout, this, &LoginDialog::on_timerout_updatePixmap);
    m_picTimer->start();
    m_smsTimer = new QTimer(this);
    m_smsTimer->setInterval(kos::scaledMs(kSmsIntervalMs));
    connect(m_smsTimer, &QTimer::timeout, this, &LoginDialog::on_timerout_sendYzNo);
    m_delayShowTimer = new QTimer(this);
    m_delayShowTimer->setSingleShot(true);
    connect(m_delayShowTimer, &QTimer::timeout, this, &LoginDialog::on_delay_showevent);

    // Has to follow InitBackground, which may fix the window to the picture's size: the centre is
    // worked out from the current width and height.
    CentreOnPrimaryScreen();
    SetCustomerServiceAnimation();
    connect(ui->lbGif, &GIFLabel::clicked, this, &LoginDialog::on_customsvr_clicked);

    CGlobal* global = CGlobal::instance();
    connect(global, &CGlobal::sigKivoReg, this, &LoginDialog::on_reg_autologin);
    connect(global, &CGlobal::sigKivoQQAndWeChatLogin, this, &LoginDialog::on_QQWX_Login);
    connect(global, &CGlobal::sigKivoLogin, this, &LoginDialog::on_thirdparty_login);
    // An exit announced by this signal takes the same path as the exit button, ending the other
    // programs as well.
    connect(global, &CGlobal::sigQuixExit, this, &LoginDialog::on_btnLoginExit_clicked);
    connect(global, &CGlobal::sigQuixLoginSuccess, this, &LoginDialog::on_QuixLoginSuccess);
    ui->lineEditPassword->installEventFilter(new EnterKeyFilter(this, [this] { on_btnLogin_clicked(); }));

    // The publisher SDK shows its own login window.
    if (AppSettings().m_source.SourceType == L"Quix")
        HideLoginPage();
    // Saves the mask's settings before replacing them; the destructor's RestoreWindowMask is the
    // other half of this call.
    InitWindowMask();
}

LoginDialog::~LoginDialog() {
    BeginLoginAttempt();
    PlayerAccount().CancelLogin();
    ui->stackedWidget->setCurrentIndex(0);
    m_accounts.clear();
    if (m_picTimer->isActive())
        m_picTimer->stop();
    RestoreWindowMask();
    // This frees only the struct of pointers. The widgets are children of the dialog and are
    // deleted by its base class, so ui must not be used after this.
    delete ui;
}

void LoginDialog::InitControls() {
    ui->retranslateUi(this);
    ui->lineEditAccount->setPlaceholder(tr("Please input user name"));
    ui->lineEditPassword->setPlaceholder(tr("Please input password"));
    ui->lineEditPhoneNo->setPlaceholder(QStringLiteral("请输入手机号"));
    ui->lineEditYzNo->setPlaceholder(QStringLiteral("验证码"));
    ui->lineEditPhoneNo->setTextMargins(35, 1, 1, 1);
    // Accepts a 1 followed by ten digits, 11 in all. A shorter beginning can still be typed, but
    // does not count as acceptable input.
    ui->lineEditPhoneNo->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^1\\d{10}$")), this));
    // Typing starts in the name, or in the password when only that is missing.
    const bool nameOnly = !ui->lineEditAccount->text().isEmpty() && ui->lineEditPassword->text().isEmpty();
    (nameOnly ? ui->lineEditPassword : ui->lineEditAccount)->setFocus(Qt::OtherFocusReason);
}

void LoginDialog::InitBackground() {
    const QString path =
        QDir::cleanPath(QString::fromStdWString(GetSpecialPath(0)) + QStringLiteral("/ui/login/bg_login.jpg"));
    // Without a usable picture m_bgPixmap stays empty: the window keeps its present size, and
    // paintEvent draws just the outline.
    if (!QFileInfo::exists(path))
        return;
    auto picture = std::make_shared<QPixmap>(path);
    if (picture->isNull())
        return;
    m_bgPixmap = picture;
    setFixedSize(picture->size());
}

void LoginDialog::InitLoadingPicture() {
    // This path and those of the loading pictures are relative to the working directory, while the
    // background's folder comes from GetSpecialPath. The numbered names carry no extension; Qt
    // tries those of the image formats it supports.
    m_rightPixmap = std::make_shared<QPixmap>(QStringLiteral("ui/login/bg_right.png"));
    m_picIndex = 1;
    for (int i = 1; i <= kLoadingPictures; ++i)
        m_loadingPictures.emplace_back(QStringLiteral("ui/login/") + QString::number(i));
    // The first picture sets the label's size; the others are scaled to it, so the layout does not
    // move during the animation.
    ui->lbLoadingPic->setFixedSize(m_loadingPictures.front().size());
    ui->lbLoadingPic->setScaledContents(true);
    ShowLoadingPicture();
    ui->loginProgressBar->hide();
}

// m_picIndex counts from 1 to kLoadingPictures, the vector from 0: picture 8 is element 7.
void LoginDialog::ShowLoadingPicture() { ui->lbLoadingPic->setPixmap(m_loadingPictures.at(size_t(m_picIndex - 1))); }

void LoginDialog::CentreOnPrimaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Qt's coordinates already account for a scaled desktop.
    const QRect desktop = screen->geometry();
    // A window 600 wide on a desktop 1920 wide starts 660 from the desktop's left edge. Adding
    // desktop.x() keeps this right when the primary screen does not begin at 0.
    const int x = desktop.x() + int((desktop.width() - width()) * 0.5);
    const int y = desktop.y() + int((desktop.height() - height()) * 0.5);
    setGeometry(x, y, width(), height());
}

void LoginDialog::SetCustomerServiceAnimation() {
    auto* movie = new QMovie(QStringLiteral("./ui/login/customsvr.gif"), QByteArray(), this);
    ui->lbGif->setMovie(movie);
    movie->start();
}

void LoginDialog::HideLoginPage() { ui->page_Login->hide(); }

void LoginDialog::InitWindowMask() {
    // Only a window named "PhoneDlg" would raise the mask, and none exists;
    // what the main window had set up comes back when the dialog goes.
    MaskWidget* mask = MaskWidget::instance();
    // Must come before the setters below, which overwrite these values. The order of the five has
    // to match the members of m_savedMask.
    m_savedMask = {mask->mainWidget(), mask->dialogNames(), mask->toolbarH(), mask->controlbarH(), mask->listW()};
    mask->setMainWidget(this);
    mask->setDialogNames(QStringList{QStringLiteral("PhoneDlg")});
    mask->setToolbarH(0);
    mask->setListW(0);
    mask->setControlbarH(0);
}

void LoginDialog::RestoreWindowMask() {
    MaskWidget* mask = MaskWidget::instance();
    // Another widget may have taken over the mask since; its settings are then left alone.
    if (mask->mainWidget() != this)
        return;
    mask->setMainWidget(m_savedMask.mainWidget);
    mask->setDialogNames(m_savedMask.dialogNames);
    mask->setToolbarH(m_savedMask.toolbarH);
    mask->setControlbarH(m_savedMask.controlbarH);
    mask->setListW(m_savedMask.listW);
}

// ---- first show

void LoginDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A window gets a show event each time it is shown, but the reports and the SDK login below
    // belong to the first one only.
    if (m_firstShown)
        return;
    // The timer moves this report out of the show event and into the event loop.
    m_delayShowTimer->start(1);
    CGlobal::instance()->m_settings.WriteLastCall();
    m_firstShown = true;
    CGlobal::Log(L"LoginDialog::showEvent.");
    // With this source the login page was hidden in the constructor, and the login is started from
    // here after a short delay.
    if (AppSettings().m_source.SourceType == L"Quix")
        QTimer::singleShot(kos::scaledMs(kSdkLoginDelayMs), this, &LoginDialog::on_Quix_Show);
    ReportEvent(ePointTest44, SettingText(AppSettings().m_source.ChannelName));
}

void LoginDialog::on_delay_showevent() { ReportEvent(ePointLoginShow); }

// ---- the two ways out

// The folders of the programs the login's exit ends: the main game's
// install folder and the lobby's own. A namesake anywhere else is
// somebody else's.
static std::vector<std::wstring> ExitFolders() {
    return {kos::utf8ToWide(kos::programDir()), CGlobalService::Instance().Manager().GetMainGamePath()};
}

void LoginDialog::EndDaemon() {
    if (EndProgramIn(kos::utf8ToWide(exitPrograms().daemon), ExitFolders()) == ProgramEnd::NotEnded)
        qDebug() << "Kill KivoDaemon.exe failed.";
}

// Ends the program when it runs, with the log lines of the close paths;
// true when it ran. A program that does not run is logged only when
// logAbsent.
static bool EndLoggedProgram(const std::string& program, const wchar_t* label, bool logAbsent) {
    return CUtils::EndLeftProgram(kos::utf8ToWide(program), ExitFolders(), label, logAbsent);
}

void LoginDialog::EndLauncherAndGame() {
    // The game is looked for only while its launcher runs.
    if (EndLoggedProgram(exitPrograms().launcher, L"launcher", true))
        EndLoggedProgram(exitPrograms().game, L"Vek", false);
}

void LoginDialog::EndLoginProgram() { EndLoggedProgram(exitPrograms().loginProgram, L"KivoLogin", true); }

void LoginDialog::on_btnLoginExit_clicked() {
    ReportEvent(ePointLogout);
    EndDaemon();
    EndLauncherAndGame();
    // Set before reject(), so that code run by the rejection already sees that the user is
    // leaving.
    m_exiting = true;
    reject();
}

// Reached when the window itself is closed, for example by the window system. QDialog's own
// handler can reject the dialog, so the flag is set and the programs are ended before it is
// called.
void LoginDialog::closeEvent(QCloseEvent* e) {
    ReportEvent(ePointLogout);
    m_exiting = true;
    EndLauncherAndGame();
    EndDaemon();
    EndLoginProgram();
    QDialog::closeEvent(e);
}

void LoginDialog::keyPressEvent(QKeyEvent* e) {
    // QDialog would reject on Esc, and with it end the lobby.
    if (e->matches(QKeySequence::Cancel)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void LoginDialog::on_btnLoginMini_clicked() { showMinimized(); }

// ---- dragging

int LoginDialog::ScreenIndexAt(int globalX) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Tells the first screen from everywhere else. With a first screen 1920 wide, 1 to 1920 give
    // 0, while 1921, 0 and negative positions give 1.
    return globalX > 0 && globalX <= screens.first()->geometry().width() ? 0 : 1;
}

void LoginDialog::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(e);
        return;
    }
    m_drag.press(this, e);
    // The screen of the press is kept for mouseReleaseEvent, which compares it with the screen of
    // the release; with a single screen neither is recorded.
    if (QGuiApplication::screens().size() > 1)
        m_pressScreen = ScreenIndexAt(e->globalX());
    e->ignore();
}

void LoginDialog::mouseMoveEvent(QMouseEvent* e) { m_drag.move(this, e); }

void LoginDialog::mouseReleaseEvent(QMouseEvent* e) {
    if (QGuiApplication::screens().size() > 1) {
        m_releaseScreen = ScreenIndexAt(e->globalX());
        // The size is reconsidered once, at the end of a drag that changed screens, and not while
        // the window is moving.
        if (m_releaseScreen != m_pressScreen)
            ResizeForScreen();
    }
    m_drag.release(e);
}

void LoginDialog::ResizeForScreen() {
    // The screen is taken from the focused child when there is one, otherwise from the dialog.
    const QWidget* holder = focusWidget() ? focusWidget() : this;
    const QScreen* screen = holder->screen();
    if (!screen)
        return;
    const int screenWidth = screen->geometry().width();
    if (screenWidth <= 1000) {
        resize(450, 261);
        return;
    }
    // Seven tenths of the screen's width at a fixed aspect ratio, both cut to whole pixels: a
    // width of 1920 gives w = 1344 and a height of 780.
    const int w = int(screenWidth * 0.7);
    resize(w, int(w / 1.7215189873417722));
}

// ---- look

void LoginDialog::on_timerout_updatePixmap() {
    // After picture 8 the count reaches 9 and goes back to 1.
    if (++m_picIndex > kLoadingPictures)
        m_picIndex = 1;
    ShowLoadingPicture();
}

void LoginDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_bgPixmap) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), *m_bgPixmap);
        // Transparent parts of the picture lie outside the window.
        if (!m_maskApplied) {
            // The mask is set once, at the first paint with a picture, and not again at each
            // repaint. A picture without transparency has a null mask and leaves the window
            // rectangular.
            m_maskApplied = true;
            const QBitmap mask = m_bgPixmap->mask();
            if (!mask.isNull())
                setMask(mask);
        }
    }
    // Drawn last, so that the outline lies over the picture.
    painter.drawRoundedRect(rect(), 1, 1, Qt::AbsoluteSize);
}

// ---- pages and pop-ups

void LoginDialog::on_btnStartAccount_clicked() { ui->stackedWidget->setCurrentIndex(0); }

// The index is the page's position in the form's stack, so reordering the pages there changes
// which one opens here.
void LoginDialog::on_btnStartPhone_clicked() { ui->stackedWidget->setCurrentIndex(3); }

void LoginDialog::on_btnPhone_clicked() {}

void LoginDialog::on_btnForgetPsw_clicked() {
    const SourceSetting& source = AppSettings().m_source;
    // The query is simply appended, so the configured address must not have one of its own. The
    // two-argument arg() fills both places in one pass, so a "%2" inside the first value is not
    // replaced.
    const QString url = SettingText(AppSettings().m_webUrl.RegetPassword) +
                        QStringLiteral("?ct=%1&co=%2").arg(SettingText(source.CT), SettingText(source.CO));
    RunWebPopup(this, {QStringLiteral("找回密码"), QUrl(url)});
}

void LoginDialog::on_customsvr_clicked() {
    RunWebPopup(this, {QStringLiteral("联系客服"), QUrl(SettingText(AppSettings().m_webUrl.HelpFeedback))});
}

// The address in the system browser, or the maker's home page without one.
static void OpenInBrowser(const std::wstring& address) {
    if (address.empty())
        CUtils::OpenOfficialSite();
    else
        CUtils::OpenUrl(SettingText(address));
}

void LoginDialog::on_btnLeftAD_clicked() { OpenInBrowser(AppSettings().m_webUrl.AdUrlOnLogin); }

void LoginDialog::on_btnFeedback_clicked() { OpenInBrowser(AppSettings().m_webUrl.SurveyUrl); }
