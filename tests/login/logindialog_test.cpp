// The login dialog under a display: its look and pages, the first show,
// the two ways out, dragging, the web pages, the account login against the
// sample platform with every failure told, and the saved accounts.
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QValidator>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdlib>

#include "displayclient.h"
#include "login/accountlistitem.h"
#include "fakechild.h"
#include "fakeportalkit.h"
#include "widgets/giflabel.h"
#include "services/httphelper.h"
#include "widgets/lineeditex.h"
#include "logintest.h"
#include "widgets/custommessagebox.h"
#include "widgets/maskwidget.h"
#include "privatedisplay.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "services/translator.h"
#include "services/utils.h"
#include "waituntil.h"

namespace {

// Calls back when the watched widget is shown.
class ShowWatch : public QObject {
public:
    // Building the watch installs nothing: the caller passes it to installEventFilter of the
    // widget to be watched. The parent deletes it, so a watch made with new and given the watched
    // box as parent goes with that box.
    ShowWatch(QObject* parent, std::function<void()> shown) : QObject(parent), m_shown(std::move(shown)) {}

protected:
    // Qt hands events here before the widget handles them, so the callback runs ahead of the
    // widget's own show handling. It runs again for a second show, as nothing is switched off
    // after the first.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show)
            m_shown();
        // False lets the event travel on; true would keep the widget from seeing its own show
        // event.
        return false;
    }

private:
    // Called without a check for an empty function, so it must hold a target. The lambda given
    // below captures locals by reference, which have to live as long as the watched widget can
    // still be shown.
    std::function<void()> m_shown;
};

using kivotest::waitUntil;
using logintest::child;
using logintest::LoginTest;

// The tests tell the dialog's state by this stack's index: 0 is the account form, 1 the loading
// page shown while a login is pending, 3 the phone form.
QStackedWidget* pages(QWidget* d) { return child<QStackedWidget>(d, "stackedWidget"); }
LineEditEx* nameEdit(QWidget* d) { return child<LineEditEx>(d, "lineEditAccount"); }
LineEditEx* passwordEdit(QWidget* d) { return child<LineEditEx>(d, "lineEditPassword"); }
QCheckBox* rememberBox(QWidget* d) { return child<QCheckBox>(d, "checkBoxSavePassword"); }
QPushButton* button(QWidget* d, const char* name) { return child<QPushButton>(d, name); }

// Saves a picture of the widget where KIVO_TEST_SCREENSHOTS points.
void shoot(QWidget* w, const QString& name) {
    // An unset variable reads as empty, so an ordinary run writes no pictures. The result of save
    // is dropped: a folder that can't be written to does not fail a test.
    const QByteArray dir = qgetenv("KIVO_TEST_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// ---- look and construction

TEST_F(LoginTest, BuiltFromItsBackgroundCentredOnAccountPage) {
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(dialog.objectName(), "LoginDialog");
    EXPECT_EQ(dialog.size(), QSize(782, 583)) << "the background picture's size";
    // Equal minimum and maximum sizes are what keeps the user from resizing the window. Without
    // the background picture they differ, as a test further down shows.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(dialog.geometry().center().x(), screen.center().x());
    // QRect::center works in whole pixels, and the height of 583 is odd, so the two middles may
    // lie one row apart.
    EXPECT_NEAR(dialog.geometry().center().y(), screen.center().y(), 1);

    EXPECT_EQ(pages(&dialog)->currentIndex(), 0);
    EXPECT_EQ(pages(&dialog)->count(), 4);
    EXPECT_EQ(nameEdit(&dialog)->placeholder(), "Please input user name");
    EXPECT_EQ(passwordEdit(&dialog)->placeholder(), "Please input password");
    EXPECT_EQ(passwordEdit(&dialog)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<LineEditEx>(&dialog, "lineEditPhoneNo")->placeholder(), "请输入手机号");
    EXPECT_EQ(child<LineEditEx>(&dialog, "lineEditYzNo")->placeholder(), "验证码");
    // The dialog is not shown yet, so isVisible would be false for each of its children and prove
    // nothing. isVisibleTo asks whether the bar would appear once the dialog does.
    EXPECT_FALSE(child<QProgressBar>(&dialog, "loginProgressBar")->isVisibleTo(&dialog));
    // The path is relative, so it is found from the working directory. It has no suffix either,
    // which leaves Qt to tell the picture's format from its content.
    const QPixmap first(QStringLiteral("ui/login/1"));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(child<QLabel>(&dialog, "lbLoadingPic")->size(), first.size());

    dialog.show();
    kivotest::serveEventsFor(300);
    shoot(&dialog, "login-account");
    // click runs the connected slots before it returns, so the page can be checked on the next
    // line without serving events.
    button(&dialog, "btnStartPhone")->click();
    EXPECT_EQ(pages(&dialog)->currentIndex(), 3);
    shoot(&dialog, "login-phone");
    // A login in progress is what brings up this page. Setting the index takes its picture without
    // a platform to log in to.
    pages(&dialog)->setCurrentIndex(1);
    shoot(&dialog, "login-loading");
    button(&dialog, "btnStartAccount")->click();
    EXPECT_EQ(pages(&dialog)->currentIndex(), 0);
}

TEST_F(LoginTest, PhoneNumberTakesElevenDigitsStartingWithOne) {
    LoginDialog dialog(false, nullptr);
    const QValidator* v = child<LineEditEx>(&dialog, "lineEditPhoneNo")->validator();
    ASSERT_TRUE(v);
    // "138" is Intermediate because eight more digits would complete it. The Invalid ones can't be
    // mended by typing on: a wrong first digit, a twelfth digit, and a letter in the eleventh
    // place.
    const std::vector<std::pair<QString, QValidator::State>> cases = {
        {"13800000001", QValidator::Acceptable}, {"138", QValidator::Intermediate},
        {"23800000001", QValidator::Invalid},    {"138000000012", QValidator::Invalid},
        {"1380000000a", QValidator::Invalid},
    };
    // The pair is copied, not bound by const reference: QValidator::validate takes its text by
    // non-const reference and may change it.
    for (auto [text, state] : cases) {
        int pos = 0;
        EXPECT_EQ(v->validate(text, pos), state) << text.toStdString();
    }
}

TEST_F(LoginTest, WithoutPicturesKeepsFormSizeAndEmptyLoadingPicture) {
    // Both places go before the dialog is built, because it takes its size and first loading
    // picture in its constructor. std::filesystem::remove does not descend into a folder: a link
    // disappears while the pictures behind it stay, and a folder with content would throw.
    std::filesystem::remove(programDir + "ui");
    std::filesystem::remove(sandbox.path("ui"));
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(dialog.size(), QSize(782, 583)) << "the form's own size";
    // With no background to follow, the size is not fixed.
    EXPECT_NE(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(child<QLabel>(&dialog, "lbLoadingPic")->pixmap(Qt::ReturnByValue).isNull());
    dialog.show();
    // Painting and layout get a turn without pictures. The frame step is then called directly,
    // since 50 ms is shorter than the timer's 100 ms. No expectation follows: the test asks that
    // the call returns normally with no frame to load.
    kivotest::serveEventsFor(50);
    dialog.on_timerout_updatePixmap();
}

TEST_F(LoginTest, LoadingPictureCyclesThroughEightFrames) {
    LoginDialog dialog(false, nullptr);
    auto* label = child<QLabel>(&dialog, "lbLoadingPic");
    // Frames are compared as images, because QPixmap has no comparison of its content.
    auto frame = [&](int n) { return QPixmap(QStringLiteral("ui/login/") + QString::number(n)).toImage(); };
    EXPECT_EQ(label->pixmap(Qt::ReturnByValue).toImage(), frame(1));
    // The constructor has already set frame 1, so the first step gives 2, the seventh 8, and the
    // eighth wraps to 1. No events are served in the loop, so the dialog's own timer can't slip in
    // a step between a call and its check.
    for (int n : {2, 3, 4, 5, 6, 7, 8, 1, 2}) {
        dialog.on_timerout_updatePixmap();
        EXPECT_EQ(label->pixmap(Qt::ReturnByValue).toImage(), frame(n)) << n;
    }
    // The timer runs from construction, every 100 ms.
    const QImage before = label->pixmap(Qt::ReturnByValue).toImage();
    // The loop left frame 2 showing. Now only the timer can change it, and 2000 ms leave room for
    // about twenty ticks on a slow machine.
    EXPECT_TRUE(kivotest::waitUntil([&] { return label->pixmap(Qt::ReturnByValue).toImage() != before; }, 2000));
}

TEST_F(LoginTest, FirstShowReportsOnceAndWritesLastCall) {
    // The main window has made the shared folder before the login step.
    const std::string database = kos::nativePath(kos::wideToUtf8(global().m_settings.DatabaseFile()));
    // The dialog writes its last-call mark into this file when shown; the folder has to exist by
    // then for the check at the end to find it.
    ASSERT_TRUE(kos::makeDirectories(kos::parentOf(database)));
    LoginDialog dialog(false, nullptr);
    dialog.show();
    // 44 as it shows, 32 a moment later.
    std::vector<int> events;
    // The two events may come in different rounds of polling, so they are gathered in a vector
    // that outlives the rounds. Comparing the whole vector afterwards checks their order too.
    EXPECT_TRUE(kivotest::waitUntil([&] {
        for (int e : takeEvents())
            events.push_back(e);
        return events.size() >= 2;
    }));
    // A third event, or the same two the other way round, would fail here.
    EXPECT_EQ(events, (std::vector<int>{44, 32}));
    dialog.hide();
    dialog.show();
    // The false result is the wanted one: the full 300 ms passed and the second show reported
    // nothing. The events of the first show were taken above, so they can't be mistaken for new
    // ones.
    EXPECT_FALSE(kivotest::waitUntil([&] { return !takeEvents().empty(); }, 300));
    const std::string log = logText();
    EXPECT_NE(log.find("LoginDialog::showEvent."), std::string::npos);
    EXPECT_NE(log.find("ePointLoginShow Dataup success."), std::string::npos);
    EXPECT_NE(log.find("ePointTest44 Dataup success."), std::string::npos);
    // The settings' database file is read as plain bytes and searched for the mark, without
    // opening it as a database.
    const std::string lastCall = kivotest::readFile(database);
    EXPECT_NE(lastCall.find("LASTCALL=PLATFORM"), std::string::npos);
}

TEST_F(LoginTest, PublisherSourceHidesTheForm) {
    // The source type is set before the dialog exists, so that both its construction and its first
    // show see it.
    global().m_settings.m_source.SourceType = L"Quix";
    LoginDialog dialog(false, nullptr);
    dialog.show();
    // The dialog itself is shown at this point, so the form is invisible because it was hidden,
    // not because its window is.
    EXPECT_FALSE(child<QWidget>(&dialog, "page_Login")->isVisible());
    // The SDK's login window follows the first show.
    EXPECT_TRUE(waitUntil([] { return fakeportalkit::state().loginCalls == 1; }, 3000));
}

TEST_F(LoginTest, TranslatedTexts) {
    ASSERT_TRUE(Translator::instance()->Load("zh"));
    // The translator works for the whole application, so it goes in before the dialog sets its
    // texts and is taken out at the end. Left installed, it would turn the English texts that
    // other tests expect into Chinese.
    QApplication::installTranslator(Translator::instance());
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "登录");
    EXPECT_EQ(rememberBox(&dialog)->text(), "记住密码");
    EXPECT_EQ(nameEdit(&dialog)->placeholder(), "请输入账号");
    dialog.show();
    kivotest::serveEventsFor(300);
    shoot(&dialog, "login-account-zh");
    // Both fields are empty, so the click stops at the check of the name and needs no platform.
    // The dialog would stay open after that, hence the reject.
    EXPECT_EQ(run(dialog,
                  [&] {
                      button(&dialog, "btnLogin")->click();
                      dialog.reject();
                  }),
              QDialog::Rejected);
    EXPECT_EQ(boxes.texts, std::vector<QString>{"请输入账号！"});
    QApplication::removeTranslator(Translator::instance());
}

TEST_F(LoginTest, WindowMaskComesBackWhenTheDialogGoes) {
    QWidget mainWindow;
    MaskWidget* mask = MaskWidget::instance();
    // The mask is one shared object, so the test gives it values the login dialog does not use.
    // With 0 for the heights and widths, a restore that did nothing would look the same as a good
    // one.
    mask->setMainWidget(&mainWindow);
    mask->setDialogNames({"Notice"});
    mask->setToolbarH(80);
    mask->setListW(240);
    {
        // The dialog takes the mask over in its constructor and gives it back in its destructor;
        // the inner scope ends its life before the second set of checks.
        LoginDialog dialog(false, nullptr);
        EXPECT_EQ(mask->mainWidget(), &dialog);
        EXPECT_EQ(mask->dialogNames(), QStringList{"PhoneDlg"});
        EXPECT_EQ(mask->toolbarH(), 0);
        EXPECT_EQ(mask->listW(), 0);
    }
    EXPECT_EQ(mask->mainWidget(), &mainWindow);
    EXPECT_EQ(mask->dialogNames(), QStringList{"Notice"});
    EXPECT_EQ(mask->toolbarH(), 80);
    EXPECT_EQ(mask->listW(), 240);
    // The mask outlives this test, while mainWindow is a local about to be destroyed, so the
    // pointer must not stay behind.
    mask->setMainWidget(nullptr);
}

TEST_F(LoginTest, LeftButtonDragsTheDialog) {
    LoginDialog dialog(false, nullptr);
    dialog.show();
    kivotest::serveEventsFor(100);
    const QPoint start = dialog.pos();
    // A mouse event carries a position in the window and one on the screen, and the two have to
    // agree: the point (60, 300) of the window lies at start + (60, 300) on the screen.
    const QPoint grab = start + QPoint(60, 300);
    widgettest::sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(60, 300), grab, Qt::LeftButton, Qt::LeftButton);
    widgettest::sendMouse(&dialog, QEvent::MouseMove, QPoint(110, 330), grab + QPoint(50, 30), Qt::NoButton,
                          Qt::LeftButton);
    // The pointer went 50 right and 30 down on the screen from where it was pressed, and the
    // window follows by the same amount.
    EXPECT_EQ(dialog.pos(), start + QPoint(50, 30));
    widgettest::sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(110, 330), grab + QPoint(50, 30), Qt::LeftButton,
                          Qt::NoButton);
    // This move has no button held. Were the drag still on, the window would jump to start + (90,
    // 90).
    widgettest::sendMouse(&dialog, QEvent::MouseMove, QPoint(10, 10), grab + QPoint(90, 90), Qt::NoButton,
                          Qt::NoButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(50, 30)) << "released";

    // The window now stands at start + (50, 30) and has to remain there through a press and move
    // with the right button.
    widgettest::sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(60, 300), grab, Qt::RightButton, Qt::RightButton);
    widgettest::sendMouse(&dialog, QEvent::MouseMove, QPoint(70, 310), grab + QPoint(10, 10), Qt::NoButton,
                          Qt::RightButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(50, 30)) << "the right button does not drag";
}

// ---- web pages

TEST_F(LoginTest, WebPagesOpenOverTheDialogWithTheirAddresses) {
    WebUrlSetting& w = global().m_settings.m_webUrl;
    w.RegetPassword = L"http://passport.example/rs.jsp";
    w.Register = L"http://passport.example/register.jsp";
    w.HelpFeedback = L"http://kf.example/home.jsp";
    global().m_settings.m_source.CT = L"platform";
    // These two values become the query of the password and registration pages,
    // "?ct=platform&co=766819". The help page below is opened with its address as it is.
    global().m_settings.m_source.CO = L"766819";
    LoginDialog dialog(false, nullptr);
    dialog.show();
    button(&dialog, "btnForgetPsw")->click();
    button(&dialog, "btnCreateAccount")->click();
    auto* gif = child<GIFLabel>(&dialog, "lbGif");
    // The service picture is a label, not a button, so it has no click to call; the press alone
    // opens its page.
    widgettest::sendMouse(gif, QEvent::MouseButtonPress, QPoint(5, 5), gif->mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                          Qt::LeftButton);
    // The fixture collects the pages instead of opening them, in the order of the three clicks.
    // The entries are read by index below, so the count has to be right first.
    ASSERT_EQ(popups.size(), 3u);
    EXPECT_EQ(popups[0].title, "找回密码");
    EXPECT_EQ(popups[0].url.toString(), "http://passport.example/rs.jsp?ct=platform&co=766819");
    EXPECT_EQ(popups[1].title, "快速注册");
    EXPECT_EQ(popups[1].url.toString(), "http://passport.example/register.jsp?ct=platform&co=766819");
    EXPECT_EQ(popups[2].title, "联系客服");
    EXPECT_EQ(popups[2].url.toString(), "http://kf.example/home.jsp");
    // The log must hold the address as opened, with the query already added.
    EXPECT_NE(logText().find("[CreateAccount]: http://passport.example/register.jsp?ct=platform&co=766819"),
              std::string::npos);
}

TEST_F(LoginTest, PopUpWithoutEngineShowsTitleAndClosesByItsButton) {
    // With the fixture's runner taken out, the dialog falls back to its own plain pop-up.
    SetWebPopupRunner(nullptr);
    LoginDialog dialog(false, nullptr);
    dialog.show();
    QDialog* popup = nullptr;
    // The pop-up runs a modal loop inside the button's click further down, so the code that
    // inspects and closes it must be queued beforehand and run from that loop. If it did not press
    // the exit button, the click would not return.
    QTimer::singleShot(200, [&] {
        popup = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // An ASSERT here leaves only the lambda, not the test.
        ASSERT_TRUE(popup);
        shoot(popup, "login-popup");
        EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(popup->size(), QSize(600, 850));
        auto* title = popup->findChild<QLabel*>(QStringLiteral("lbTitle"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), "找回密码");
        popup->findChild<QPushButton*>(QStringLiteral("btnTitleExit"))->click();
    });
    button(&dialog, "btnForgetPsw")->click();
    // The pop-up may be deleted by now. The pointer is only tested for having been found, and must
    // not be followed.
    EXPECT_TRUE(popup);
    EXPECT_TRUE(dialog.isVisible()) << "the login dialog stays";
}

// ---- the two ways out

class ExitPaths : public LoginTest {
protected:
    // Runs fake programs under the names the close paths look for, from the
    // lobby's folder (or from folder).
    void startPrograms(bool launcher, bool game, bool daemon, bool loginProgram, std::string folder = "") {
        // The folder matters as much as the name: the dialog ends programs that run from the
        // lobby's or the game's folder, and passes over others of the same name.
        if (folder.empty())
            folder = programDir + "bin";
        const LoginDialog::ExitPrograms& names = LoginDialog::exitPrograms();
        // One program is started per call, and only if asked for. A failed ASSERT inside returns
        // from this lambda alone, so the remaining programs are still tried.
        auto start = [&](bool on, const std::string& name) {
            if (!on)
                return;
            const std::string copy = kivotest::installFakeChild(folder, name, {{"SLEEP_MS", "-1"}});
            kos::SpawnResult r = kos::spawn(copy, "");
            ASSERT_TRUE(r.ok());
            // The handle is kept so that TearDown can end whatever a test leaves running.
            running.push_back(std::move(r.process));
            // spawn can return before the process shows up under its new name. Without this wait
            // the dialog might look too early, find nothing to end, and let a test of survival
            // pass for the wrong reason.
            ASSERT_TRUE(kivotest::waitUntil([&] { return !kos::findProcessesByName(name).empty(); }));
        };
        start(launcher, names.launcher);
        start(game, names.game);
        start(daemon, names.daemon);
        start(loginProgram, names.loginProgram);
    }
    static bool runs(const std::string& name) {
        // Killed children stay as zombies until reaped; they no longer count.
        return !kos::findProcessesByName(name).empty();
    }
    // Several tests expect programs to survive the dialog, so they are ended here, before the base
    // class clears up what they run from.
    void TearDown() override {
        for (kos::Process& p : running)
            p.kill();
        LoginTest::TearDown();
    }
    std::vector<kos::Process> running;
};

TEST_F(ExitPaths, ExitButtonReportsEndsLauncherGameAndDaemonAndRejects) {
    startPrograms(true, true, true, true);
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(run(dialog, [&] { button(&dialog, "btnLoginExit")->click(); }), QDialog::Rejected);
    const LoginDialog::ExitPrograms& names = LoginDialog::exitPrograms();
    // The dialog may be gone before the killed processes are, so their end is waited for. By the
    // time the login program is checked, the other three have ended, which makes its survival
    // meaningful.
    EXPECT_TRUE(kivotest::waitUntil([&] { return !runs(names.launcher) && !runs(names.game) && !runs(names.daemon); }));
    EXPECT_TRUE(runs(names.loginProgram)) << "the exit button leaves the login program";
    const std::vector<int> events = takeEvents();
    // Event 6 reports the exit, and must be sent exactly once on this path.
    EXPECT_EQ(std::count(events.begin(), events.end(), 6), 1);
    const std::string log = logText();
    EXPECT_NE(log.find("ePointLogout Dataup success."), std::string::npos);
    EXPECT_NE(log.find("竞台退出，launcher进程存在."), std::string::npos);
    EXPECT_NE(log.find("Kill launcher进程成功."), std::string::npos);
    EXPECT_NE(log.find("Kill Vek进程成功."), std::string::npos);
}

TEST_F(ExitPaths, WindowCloseAlsoEndsTheLoginProgram) {
    startPrograms(true, true, true, true);
    LoginDialog dialog(false, nullptr);
    // Closing the window gives the same result code as the exit button, so the processes and the
    // log are what tells the two ways apart.
    EXPECT_EQ(run(dialog, [&] { dialog.close(); }), QDialog::Rejected);
    const LoginDialog::ExitPrograms& names = LoginDialog::exitPrograms();
    EXPECT_TRUE(kivotest::waitUntil([&] {
        return !runs(names.launcher) && !runs(names.game) && !runs(names.daemon) && !runs(names.loginProgram);
    }));
    const std::string log = logText();
    EXPECT_NE(log.find("ePointLogout Dataup success."), std::string::npos);
    EXPECT_NE(log.find("竞台退出，KivoLogin进程存在."), std::string::npos);
    EXPECT_NE(log.find("Kill KivoLogin进程成功."), std::string::npos);
}

TEST_F(ExitPaths, NamesakesOutsideTheLobbysAndTheGamesFoldersSurvive) {
    // The same names, run from another folder: somebody else's programs.
    startPrograms(true, true, true, true, sandbox.path("elsewhere"));
    // Both ways out are tried on the same four programs: they are meant to outlive the first
    // round, so nothing is started again for the second.
    for (bool byButton : {true, false}) {
        LoginDialog dialog(false, nullptr);
        EXPECT_EQ(run(dialog,
                      [&] {
                          if (byButton)
                              button(&dialog, "btnLoginExit")->click();
                          else
                              dialog.close();
                      }),
                  QDialog::Rejected);
    }
    // Survival leaves nothing to wait for, so events are served for a while to let a late kill
    // take effect before the check.
    kivotest::serveEventsFor(200);
    const LoginDialog::ExitPrograms& names = LoginDialog::exitPrograms();
    for (const std::string& name : {names.launcher, names.game, names.daemon, names.loginProgram})
        EXPECT_TRUE(runs(name)) << name;
    // Programs of these names are running, and still the log calls the launcher absent: the search
    // itself already goes by folder.
    EXPECT_NE(logText().find("竞台退出，launcher进程不存在."), std::string::npos);
}

TEST_F(ExitPaths, WithoutLauncherTheGameIsLeftAlone) {
    startPrograms(false, true, false, false);
    const std::string game = LoginDialog::exitPrograms().game;
    {
        // Each way out gets its own dialog and scope, so the first is fully destroyed before the
        // second is built. The log is read once for both.
        LoginDialog dialog(false, nullptr);
        EXPECT_EQ(run(dialog, [&] { button(&dialog, "btnLoginExit")->click(); }), QDialog::Rejected);
    }
    {
        LoginDialog dialog(false, nullptr);
        EXPECT_EQ(run(dialog, [&] { dialog.close(); }), QDialog::Rejected);
    }
    kivotest::serveEventsFor(200);
    EXPECT_TRUE(runs(game));
    const std::string log = logText();
    EXPECT_NE(log.find("竞台退出，launcher进程不存在."), std::string::npos);
    EXPECT_NE(log.find("竞台退出，KivoLogin进程不存在."), std::string::npos);
    // Not one line about the game is logged, neither found nor ended: the dialog turns to the game
    // only after it has found a launcher.
    EXPECT_EQ(log.find("Vek进程"), std::string::npos);
}

TEST_F(ExitPaths, SdkExitSignalEndsTheDialogAsTheExitButton) {
    LoginDialog dialog(false, nullptr);
    // The signal comes from the shared global object, as when the SDK asks for the exit; the
    // dialog must end by itself and send the same event 6.
    EXPECT_EQ(run(dialog, [&] { emit global().sigQuixExit(); }), QDialog::Rejected);
    const std::vector<int> events = takeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), 6), 1);
}

// ---- account login against the sample platform

class AccountLogin : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        startPlatform();
    }
    // Types the name and password and clicks the login button.
    static void login(LoginDialog& dialog, const QString& name, const QString& password) {
        // The login goes on after this returns: with both fields filled, the loading page is
        // showing and the reply is still to come. With a field empty, the click only brings up a
        // message box.
        nameEdit(&dialog)->setText(name);
        passwordEdit(&dialog)->setText(password);
        button(&dialog, "btnLogin")->click();
    }
    // Ends a dialog whose login stays open once it is back on the form.
    static void endWhenBackOnForm(LoginDialog& dialog) {
        // The timer belongs to the dialog and uses it as context, so it can't fire once the dialog
        // is gone.
        QTimer* poll = new QTimer(&dialog);
        QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, poll] {
            const QWidget* modal = QApplication::activeModalWidget();
            // Page 0 alone is not enough, because the failure's message box may be open over the
            // form; ending the dialog then would cut in beneath the box's own loop. Call this
            // after the login has started, or the untouched form would count as a return to it.
            if (pages(&dialog)->currentIndex() == 0 && !(modal && modal->inherits("CustomMessageBox"))) {
                poll->stop();
                // 100 is neither Accepted (1) nor Rejected (0), so a test that gets it knows the
                // dialog did not end by itself.
                dialog.done(100);
            }
        });
        poll->start(50);
    }
};

TEST_F(AccountLogin, GoodLoginAcceptsAndFillsTheAccount) {
    // Cleared so that the name found later must have come from this login. A login after
    // registration treats the nickname differently and leaves it as it was.
    account().NickName.clear();
    LoginDialog dialog(false, nullptr);
    rememberBox(&dialog)->setChecked(true);
    EXPECT_EQ(run(dialog, [&] { login(dialog, "kivo01", "kivo123"); }), QDialog::Accepted);
    EXPECT_EQ(account().AccountName, "kivo01");
    EXPECT_EQ(account().Password, "kivo123");
    EXPECT_EQ(account().NickName, "kivo01");
    EXPECT_EQ(account().AccountType, "Account");
    EXPECT_EQ(account().AccountID, 10001);
    // Only the start of the token is compared, as the rest is up to the platform.
    EXPECT_TRUE(account().Token.startsWith("tk-"));
    EXPECT_TRUE(boxes.texts.empty());
    // One login request, followed by one real-name check. A repeated request would show here even
    // though the login succeeded.
    EXPECT_EQ(platform.countRequests("/sdk/Rv7Hn4W.lg"), 1);
    EXPECT_EQ(platform.countRequests("/sdk/checkoutpaylimit"), 1);

    // Role query and login event queued, in this order.
    bool roleQueued = false;
    std::vector<int> events;
    // Takes the queue apart until an entry without text marks it as empty. Entries other than the
    // role query and the login event are dropped.
    for (;;) {
        const CHttpHelper::LogPair pair = CHttpHelper::GetInstance().PopFirstLog();
        if (pair.second.empty())
            break;
        if (pair.first == "Role")
            roleQueued = true;
        else if (pair.second.find("&dataType=5&") != std::string::npos)
            events.push_back(5);
    }
    EXPECT_TRUE(roleQueued);
    // Exactly one login event: a missing one and a doubled one both fail.
    EXPECT_EQ(events, std::vector<int>{5});
    EXPECT_NE(logText().find("ePointLogin Dataup success."), std::string::npos);
    EXPECT_NE(logText().find("User login: kivo01"), std::string::npos);

    const accountfile::Contents saved = readAccounts();
    EXPECT_EQ(saved.lastAccount, "kivo01");
    // The record is read by index below, so the count is asserted first.
    ASSERT_EQ(saved.records.size(), 1u);
    EXPECT_EQ(accountfile::FieldText(saved.records[0].name), "kivo01");
    EXPECT_EQ(accountfile::FieldText(saved.records[0].password), "kivo123");
    EXPECT_EQ(saved.records[0].remember, 1u);
    // The file keeps the day of the year, 1 to 366, and no year.
    EXPECT_EQ(saved.records[0].day, uint32_t(QDate::currentDate().dayOfYear()));
}

TEST_F(AccountLogin, NamesWithKSurviveSaveAndLoad) {
    {
        LoginDialog dialog(false, nullptr);
        rememberBox(&dialog)->setChecked(true);
        ASSERT_EQ(run(dialog, [&] { login(dialog, "kivo01", "kivo123"); }), QDialog::Accepted);
    }
    // This dialog is never shown: the saved account is read and put into the fields while it is
    // being built.
    LoginDialog next(false, nullptr);
    EXPECT_EQ(nameEdit(&next)->text(), "kivo01");
    EXPECT_EQ(passwordEdit(&next)->text(), "kivo123");
    EXPECT_TRUE(rememberBox(&next)->isChecked());
}

TEST_F(AccountLogin, WithoutRememberNoPasswordIsStored) {
    // Today's day keeps the stored password fresh enough to be loaded, so the dialog starts with
    // the box ticked and both fields filled.
    writeAccounts("kivo01", {{"kivo01", "kivo123", true, uint32_t(QDate::currentDate().dayOfYear())}});
    LoginDialog dialog(false, nullptr);
    ASSERT_TRUE(rememberBox(&dialog)->isChecked());
    rememberBox(&dialog)->setChecked(false);
    // Nothing is typed: the login uses the name and password that came from the file.
    ASSERT_EQ(run(dialog, [&] { button(&dialog, "btnLogin")->click(); }), QDialog::Accepted);
    const std::string bytes = kivotest::readFile(accountFile());
    // The file is a header of 130 bytes followed by records of 532 bytes each, so a single account
    // makes 662 bytes.
    ASSERT_EQ(bytes.size(), 130u + 532u);
    // The password field starts 260 bytes into the record, here at offset 390, and a zero there
    // ends the text at once.
    EXPECT_EQ(bytes[130 + 260], '\0') << "empty password";
    // The whole file is searched, because old password bytes could remain behind that zero where
    // FieldText would not show them.
    EXPECT_EQ(bytes.find("kivo123"), std::string::npos);
    const accountfile::Contents saved = readAccounts();
    EXPECT_EQ(accountfile::FieldText(saved.records[0].password), "");
    EXPECT_EQ(saved.records[0].remember, 0u);
    EXPECT_EQ(saved.records[0].day, 0u);

    LoginDialog next(false, nullptr);
    EXPECT_EQ(nameEdit(&next)->text(), "kivo01");
    EXPECT_EQ(passwordEdit(&next)->text(), "");
    EXPECT_FALSE(rememberBox(&next)->isChecked());
}

TEST_F(AccountLogin, LoggingInAgainKeepsTheFirstRememberedDay) {
    // The days are subtracted before the day of the year is taken, so the turn of the year comes
    // out right: on 5 January of a year after a common one, ten days earlier is 26 December, day
    // 360.
    const uint32_t tenDaysAgo = uint32_t(QDate::currentDate().addDays(-10).dayOfYear());
    writeAccounts("kivo01", {{"kivo01", "kivo123", true, tenDaysAgo}});
    LoginDialog dialog(false, nullptr);
    ASSERT_EQ(run(dialog, [&] { button(&dialog, "btnLogin")->click(); }), QDialog::Accepted);
    // The day counts from when the password was first remembered. If each login renewed it, a
    // password in regular use would not reach its age limit.
    EXPECT_EQ(readAccounts().records.at(0).day, tenDaysAgo);
}

struct FailureCase {
    // This becomes the test's name through the generator at the end of the table, so it must be
    // unique and made of letters and digits.
    const char* what;
    // googletest finds this friend by argument lookup and prints the row's name in its messages
    // instead of the bytes of the struct.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }
    const char* name;
    const char* password;
    const char* faults;  // rules for the sample platform, "" for none
    const char* box;     // the message box's text
    // False for input the dialog turns down by itself, before asking the platform.
    bool requestSent;
};

class LoginFailure : public AccountLogin, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoginFailure, ShowsItsMessageAndReturnsToTheForm) {
    const FailureCase& c = GetParam();
    // An empty rule text leaves the platform answering normally; the failure then comes from the
    // name or password sent.
    if (*c.faults)
        platform.setFaults(c.faults);
    kos::setTimeScale(0.5);  // the request's 5000 ms time-out, still roomy on a busy machine
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        login(dialog, QString::fromUtf8(c.name), QString::fromUtf8(c.password));
        endWhenBackOnForm(dialog);
    });
    // An accepted login would end the dialog with 1 before the poll could end it with 100.
    EXPECT_EQ(result, 100) << "not accepted; back on the form";
    // The whole list is compared, so a second box after the right one fails as well.
    EXPECT_EQ(boxes.texts, std::vector<QString>{QString::fromUtf8(c.box)});
    // What was typed has to stay, so that the player can correct it and try again.
    EXPECT_EQ(nameEdit(&dialog)->text(), QString::fromUtf8(c.name));
    EXPECT_EQ(passwordEdit(&dialog)->text(), QString::fromUtf8(c.password));
    // A delayed request is logged when its reply has gone.
    EXPECT_EQ(waitUntil([&] { return platform.countRequests("/sdk/Rv7Hn4W.lg") > 0; }, c.requestSent ? 10000 : 300),
              c.requestSent);
    EXPECT_FALSE(std::filesystem::exists(accountFile())) << "nothing saved";
    const std::vector<int> events = takeEvents();
    // Event 5 is the one a good login queues, so a failed login must not report it.
    EXPECT_EQ(std::count(events.begin(), events.end(), 5), 0);
}

// The rows fall into three groups. Input stopped in the dialog: two blanks count as a name, so the
// second row gets as far as the password. Replies that arrive but bring no login show the
// platform's reason or "Failed to login!". A dropped connection, a status of 500 and a reply later
// than the time-out share the network message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailure,
    ::testing::Values(FailureCase{"EmptyName", "", "kivo123", "", "Please input username!", false},
                      FailureCase{"BlankNamePassesEmptyPasswordStops", "  ", "", "", "Please input password!", false},
                      FailureCase{"WrongPassword", "kivo01", "wrong", "", "Password is wrong, please re-check.", true},
                      FailureCase{"UnknownAccount", "nobody", "kivo123", "", "The account doesn't exist.", true},
                      FailureCase{"Busy", "reply-busy", "x", "", "Request frequently, please wait a moment.", true},
                      FailureCase{"RefusedWithoutErrorText", "reply-no-res", "x", "", "Failed to login!", true},
                      FailureCase{"NotJson", "reply-garbled", "x", "", "Failed to login!", true},
                      FailureCase{"NoToken", "reply-no-token", "x", "", "Failed to login!", true},
                      FailureCase{"ConnectionDropped", "kivo01", "kivo123", "POST /sdk/Rv7Hn4W.lg drop",
                                  "请求超时，请检查网络", true},
                      FailureCase{"ServerError", "kivo01", "kivo123", "POST /sdk/Rv7Hn4W.lg status=500",
                                  "请求超时，请检查网络", true},
                      FailureCase{"ReplyThatIsNoAnswer", "kivo01", "kivo123", "POST /sdk/Rv7Hn4W.lg body=x",
                                  "Failed to login!", true},
                      FailureCase{"TimedOut", "kivo01", "kivo123", "POST /sdk/Rv7Hn4W.lg delay=6000",
                                  "请求超时，请检查网络", true}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.what); });

TEST_F(AccountLogin, EnterInPasswordEditStartsOneLogin) {
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(run(dialog,
                  [&] {
                      passwordEdit(&dialog)->setText("kivo123");
                      passwordEdit(&dialog)->setFocus();
                      // Enter could reach the login twice, through the field and through a default
                      // button. The single message expected below rules that out.
                      QTest::keyClick(passwordEdit(&dialog), Qt::Key_Return);
                      // The refused login leaves the dialog open, so the test ends it.
                      dialog.done(100);
                  }),
              100);
    EXPECT_EQ(boxes.texts, std::vector<QString>{"Please input username!"});

    LoginDialog second(false, nullptr);
    EXPECT_EQ(run(second,
                  [&] {
                      nameEdit(&second)->setText("kivo01");
                      passwordEdit(&second)->setText("kivo123");
                      passwordEdit(&second)->setFocus();
                      QTest::keyClick(passwordEdit(&second), Qt::Key_Return);
                  }),
              QDialog::Accepted);
    // The count covers both dialogs: the first was stopped by its empty name and sent nothing, so
    // the one request is the second's.
    EXPECT_EQ(platform.countRequests("/sdk/Rv7Hn4W.lg"), 1);
}

TEST_F(AccountLogin, TypingStartsInTheNameAndEnterThereLogsIn) {
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(run(dialog,
                  [&] {
                      // The keys go where the dialog's focus is.
                      ASSERT_EQ(dialog.focusWidget(), nameEdit(&dialog));
                      QTest::keyClicks(dialog.focusWidget(), "kivo01");
                      // One Tab has to lead from the name straight to the password, with no other
                      // control between them.
                      QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
                      ASSERT_EQ(dialog.focusWidget(), passwordEdit(&dialog));
                      QTest::keyClicks(dialog.focusWidget(), "kivo123");
                      // The key goes to the name field, although the focus has moved on to the
                      // password, since Enter must log in from either field.
                      QTest::keyClick(nameEdit(&dialog), Qt::Key_Return);
                  }),
              QDialog::Accepted);
    EXPECT_EQ(account().AccountName, "kivo01");
    EXPECT_EQ(platform.countRequests("/sdk/Rv7Hn4W.lg"), 1);
}

// A box of a window the login dialog was not opened for (a game page of
// the main window, which stays hidden until somebody has logged in: the
// disk-full box, "客户端正在运行") is held while the dialog is up: no loop of
// the box's runs inside the dialog's, so the dialog ends as soon as the
// login is done. Meanwhile the dialog keeps the keyboard: the X server's
// input focus stays in its window, and the password typed there and its
// Enter log in instead of going to the box and closing it unread. The box
// shows over its own window once that window has been shown. On a display
// of its own, whose window manager gives the focus as a desktop does.
TEST_F(AccountLogin, ABoxOfAnotherWindowWaitsUntilTheLoginIsDone) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    kivotest::DisplayClient display;
    QWidget mainWindow;  // hidden during the login, as the lobby's is
    // The page is a child of the hidden window, which owns it and which the box will belong to.
    auto* page = new QWidget(&mainWindow);
    const QString text = QStringLiteral("磁盘空间不足，游戏安装包无法下载。");
    bool shownDuringLogin = false;
    // -1 is not a dialog result, so it would show that the box's exec had not returned.
    int boxResult = -1;
    uint32_t focusWhileWaiting = 0;
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        // The focus must first be with the dialog; otherwise finding it there later would not show
        // that the waiting box left it alone.
        ASSERT_TRUE(waitUntil([&] { return display.inputFocus() == dialog.winId(); }));
        // Queued rather than called, because exec may block and the steps after it have to be set
        // up first. With the page as context, the call is dropped if the page is gone.
        QTimer::singleShot(0, page, [&] {
            CustomMessageBox box(page, QStringLiteral("提示"), text, CustomMessageBox::ConfirmOnly);
            // Notes whether the dialog was still up at the moment the box appeared. The box is the
            // watch's parent and takes it along.
            box.installEventFilter(new ShowWatch(&box, [&] { shownDuringLogin = dialog.isVisible(); }));
            boxResult = box.exec();
        });
        // While the box waits.
        QTimer::singleShot(500, &dialog, [&] {
            // Read before the test sets a focus itself, so it shows where the display's focus was
            // with the box waiting.
            focusWhileWaiting = display.inputFocus();
            nameEdit(&dialog)->setText("kivo01");
            passwordEdit(&dialog)->clear();
            passwordEdit(&dialog)->setFocus();
            QTest::keyClicks(passwordEdit(&dialog), "kivo123");
            QTest::keyClick(passwordEdit(&dialog), Qt::Key_Return);
        });
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(focusWhileWaiting, dialog.winId());
    EXPECT_FALSE(shownDuringLogin) << "the box showed over the login dialog";
    EXPECT_EQ(account().AccountName, "kivo01");
    // The box's exec has returned by now, yet the next line finds no box recorded: the code that
    // asked for the box goes on without anyone having seen it.
    EXPECT_EQ(boxResult, QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.empty()) << "the box held the dialog's end";

    // Showing its window is what releases the box. It must appear once, with its text intact.
    mainWindow.show();
    EXPECT_TRUE(waitUntil([&] { return !boxes.texts.empty(); }));
    EXPECT_EQ(boxes.texts, std::vector<QString>{text});
}

// Esc leaves the dialog up: QDialog would reject it, and a rejected login
// dialog ends the lobby.
TEST_F(LoginTest, EscapeLeavesTheDialogUp) {
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(run(dialog,
                  [&] {
                      // Esc is sent to both fields and to the dialog itself, as a field could
                      // swallow the key or pass it on. The casts give the list one element type.
                      for (QWidget* w : {static_cast<QWidget*>(nameEdit(&dialog)),
                                         static_cast<QWidget*>(passwordEdit(&dialog)), static_cast<QWidget*>(&dialog)})
                          QTest::keyClick(w, Qt::Key_Escape);
                      // The wait gives a delayed close time to happen. Had Esc rejected the
                      // dialog, run would return 0 instead of 100.
                      QTimer::singleShot(200, &dialog, [&dialog] {
                          EXPECT_TRUE(dialog.isVisible());
                          dialog.done(100);
                      });
                  }),
              100);
}

TEST_F(AccountLogin, CancelWhilePendingIgnoresTheLateReply) {
    // The delay holds the reply back long enough for the cancel to come first.
    platform.setFaults("POST /sdk/Rv7Hn4W.lg delay=1500");
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        login(dialog, "kivo01", "kivo123");
        // The loading page must be up as soon as the click returns, before a reply can have
        // arrived.
        EXPECT_EQ(pages(&dialog)->currentIndex(), 1);
        // focusPolicy is a set of flags, so the Tab bit is tested by itself: the button must not
        // be reachable by Tab.
        EXPECT_FALSE(button(&dialog, "btnLoginCancel")->focusPolicy() & Qt::TabFocus);
        button(&dialog, "btnLoginCancel")->click();
        EXPECT_EQ(pages(&dialog)->currentIndex(), 0);
        // 2500 ms lie well past the reply's 1500 ms. The dialog is therefore still open when the
        // late reply comes, and must show no box, save nothing and not accept.
        QTimer::singleShot(2500, &dialog, [&dialog] { dialog.done(100); });
    });
    EXPECT_EQ(result, 100);
    EXPECT_EQ(pages(&dialog)->currentIndex(), 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(std::filesystem::exists(accountFile()));
}

TEST_F(AccountLogin, ACancelledLoginsLateCheckDoesNotLogInTheNextAccount) {
    // kivo01's real-name check is slow. While it waits the player cancels
    // and logs in as qq-player, whose login is answered after that check:
    // once the check has reached the service (its rule has met it). The
    // requests' own time limit (5 s, 2 s of it the second login's delay)
    // stretched on a loaded machine, where a TLS handshake takes seconds.
    kos::setTimeScale(kivotest::stretchedScale(1.0));
    // The rule serves once, so it slows the check of the first account and leaves the second
    // account's check at normal speed.
    platform.setFaults("POST /sdk/checkoutpaylimit times=1 delay=1500\n");
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        login(dialog, "kivo01", "kivo123");
        QTimer* poll = new QTimer(&dialog);
        // poll is captured by value because it is a local of the outer lambda, which has returned
        // by the time the timer fires. What is captured by reference lives in the test's body.
        QObject::connect(poll, &QTimer::timeout, &dialog, [&, poll] {
            // A rule that has been used up shows no times left, which is the sign that the first
            // account's check has arrived and is being held.
            if (platform.faults().find("(times left 0)") == std::string::npos)
                return;
            poll->stop();
            // The second login's reply takes 2000 ms against the check's 1500 ms, so the old
            // answer comes in while the new login is pending, the moment at which the two could be
            // mixed up.
            platform.setFaults("POST /sdk/Rv7Hn4W.lg delay=2000\n");
            button(&dialog, "btnLoginCancel")->click();
            login(dialog, "qq-player", "kivo123");
        });
        poll->start(20);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(account().AccountName, "qq-player");
    // kivo01 has the id 10001. Finding it here would mean that the old check had completed the new
    // login.
    EXPECT_EQ(account().AccountID, 12001) << "the name of one account with the id of another";
    EXPECT_EQ(platform.countRequests("/sdk/Rv7Hn4W.lg"), 2);
}

TEST_F(AccountLogin, RealNameRefusalReturnsToFormAfterSaving) {
    // kivo838's real name is under review: the service's notice, no login.
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        login(dialog, "kivo838", "kivo123");
        endWhenBackOnForm(dialog);
    });
    EXPECT_EQ(result, 100);
    EXPECT_EQ(boxes.texts, std::vector<QString>{"您的账号正在实名认证中，请等待实名认证完成"});
    EXPECT_EQ(nameEdit(&dialog)->text(), "kivo838");
    EXPECT_EQ(passwordEdit(&dialog)->text(), "kivo123");
    // The login itself succeeded and was saved; the refusal came from the check after it. A login
    // that fails outright leaves no file at all.
    EXPECT_EQ(readAccounts().lastAccount, "kivo838") << "saved before the check";
}

TEST_F(AccountLogin, RegisteredAccountLogsInWithoutBeingSaved) {
    // The file holds a different account, so that a save of the new one would change its bytes.
    writeAccounts("kivo02", {{"kivo02", "pw", true, uint32_t(QDate::currentDate().dayOfYear())}});
    const std::string before = kivotest::readFile(accountFile());
    // Marker values: the nickname must come through untouched, while the net-bar source must be
    // overwritten.
    account().NickName = "unchanged";
    account().NetbarSource = "stale";
    SetWebPopupRunner(nullptr);  // the pop-up without engine, closed by the page's report
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        // Queued before the click, because the click stays in the pop-up's loop until the page's
        // report closes it. The report carries the MD5 of the password, not the password.
        QTimer::singleShot(300, [] { emit CGlobal::instance()->sigKivoReg("kivo01", CUtils::Md5Hex("kivo123")); });
        button(&dialog, "btnCreateAccount")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(account().AccountName, "kivo01");
    EXPECT_EQ(account().NickName, "unchanged");
    EXPECT_EQ(account().AccountType, "Account");
    EXPECT_EQ(account().NetbarSource, "0") << "net-bar source checked";
    EXPECT_EQ(nameEdit(&dialog)->text(), "kivo01");
    // Ten characters are neither the password, which has 7, nor its MD5 text, which has 32: the
    // field only looks filled.
    EXPECT_EQ(passwordEdit(&dialog)->text().size(), 10);
    EXPECT_EQ(kivotest::readFile(accountFile()), before);
    EXPECT_NE(logText().find("User reg login: kivo01"), std::string::npos);
}

TEST_F(AccountLogin, RegisteredAccountWhoseLoginFailsIsTold) {
    platform.setFaults("POST /sdk/Rv7Hn4W.lg drop");
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        // The slot is called directly, without a page. For the same dropped connection a typed
        // login shows the network message, while this path shows the general one.
        dialog.on_reg_autologin("kivo01", CUtils::Md5Hex("kivo123"));
        endWhenBackOnForm(dialog);
    });
    EXPECT_EQ(result, 100);
    EXPECT_EQ(boxes.texts, std::vector<QString>{"Failed to login!"});
}

TEST_F(AccountLogin, VisitorLoginAcceptsWithoutRequest) {
    LoginDialog dialog(false, nullptr);
    // The visitor's slot is called directly, with both fields empty: this login asks for neither
    // name nor password.
    EXPECT_EQ(run(dialog, [&] { dialog.on_btnVisitorLogin_clicked(); }), QDialog::Accepted);
    EXPECT_EQ(account().AccountName, "Visitor");
    EXPECT_EQ(account().NickName, "游客");
    EXPECT_EQ(account().IsRegistered, 0);
    // A visitor gets no answer from the login service, so the nonce has to be made on this side.
    EXPECT_EQ(account().Nonce.size(), 32);
    EXPECT_EQ(platform.countRequests("/sdk/Rv7Hn4W.lg"), 0);
}

TEST_F(AccountLogin, QueriesNothingCallsFillTheAccount) {
    // Set by hand, since no login has filled the account.
    account().AccountID = 10001;
    LoginDialog dialog(false, nullptr);
    dialog.GetUserRoleNameSync();
    // The roles and the war status are waited for, as their replies may come after the call has
    // returned.
    EXPECT_TRUE(waitUntil([&] { return account().Roles.size() == 2; }, 3000));
    dialog.GetWorldWarStatusSync();
    EXPECT_TRUE(waitUntil([&] { return account().WarActive; }, 3000));
    dialog.GetVipLevelSync();
    // Checked without waiting: the request has to be with the platform by the time the call
    // returns.
    EXPECT_EQ(platform.countRequests("/api/vip/level"), 1);
}

TEST_F(AccountLogin, FailedSaveKeepsTheOldAccountsAndStillLogsIn) {
    writeAccounts("kivo02", {{"kivo02", "pw", true, uint32_t(QDate::currentDate().dayOfYear())}});
    const std::string before = kivotest::readFile(accountFile());
    LoginDialog dialog(false, nullptr);
    // Writing beyond the file size limit raises SIGXFSZ, which ends the process by default.
    // Ignored, it lets the write fail with an error that the save can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The file has 662 bytes, while a header with two records needs 1194.
    small.rlim_cur = before.size();  // a second record does not fit
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = run(dialog, [&] { login(dialog, "kivo01", "kivo123"); });
    // Put back before the checks, because the limit holds for every file this process writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(result, QDialog::Accepted);
    // The old bytes must be complete, so a failed save may not have cut or partly overwritten the
    // file. The login is accepted all the same.
    EXPECT_EQ(kivotest::readFile(accountFile()), before);
}

// ---- saved accounts at start

TEST_F(LoginTest, LastAccountFillsTheFields) {
    const uint32_t today = uint32_t(QDate::currentDate().dayOfYear());
    // The last account is the second record, so a dialog that simply took the first one would
    // fail.
    writeAccounts("kivo02", {{"kivo01", "one", true, today}, {"kivo02", "two", true, today}});
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(nameEdit(&dialog)->text(), "kivo02");
    EXPECT_EQ(passwordEdit(&dialog)->text(), "two");
    EXPECT_TRUE(rememberBox(&dialog)->isChecked());
}

TEST_F(LoginTest, PasswordSaved14DaysAgoStays15DaysAgoGoes) {
    const QDate today = QDate::currentDate();
    // The subtraction can cross into the previous year: on 10 January after a common year, 14 days
    // earlier is day 361, a stored day greater than today's. The age therefore has to be worked
    // out across the turn of the year.
    const uint32_t day14 = uint32_t(today.addDays(-14).dayOfYear());
    const uint32_t day15 = uint32_t(today.addDays(-15).dayOfYear());
    for (auto [day, kept] : {std::pair{day14, true}, std::pair{day15, false}}) {
        writeAccounts("kivo01", {{"kivo01", "kivo123", true, day}});
        // Each round needs a new dialog, because the file is read while the dialog is being built.
        LoginDialog dialog(false, nullptr);
        EXPECT_EQ(nameEdit(&dialog)->text(), "kivo01");
        // The name stays in both rounds; only the password and the tick depend on the age.
        EXPECT_EQ(passwordEdit(&dialog)->text(), kept ? "kivo123" : "") << day;
        EXPECT_EQ(rememberBox(&dialog)->isChecked(), kept) << day;
    }
}

TEST_F(LoginTest, TruncatedFileLoadsItsWholeRecords) {
    const uint32_t today = uint32_t(QDate::currentDate().dayOfYear());
    writeAccounts("kivo02",
                  {{"kivo01", "one", true, today}, {"kivo02", "two", true, today}, {"kivo03", "x", true, today}});
    std::string bytes = kivotest::readFile(accountFile());
    // 1394 bytes of the full 1726: the header, two whole records and 200 bytes of the third, which
    // must be left out.
    bytes.resize(130 + 2 * 532 + 200);
    kivotest::writeFile(accountFile(), bytes);
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(nameEdit(&dialog)->text(), "kivo02");
    EXPECT_EQ(passwordEdit(&dialog)->text(), "two");
    std::vector<AccountListItem*> rows;
    // The search covers the application's widgets, not just the dialog's children, so no other
    // login dialog may be alive while the rows are counted.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* row = qobject_cast<AccountListItem*>(w))
            rows.push_back(row);
    EXPECT_EQ(rows.size(), 2u);
}

TEST_F(LoginTest, MissingOrUnreadableFileLeavesFieldsEmpty) {
    // An empty file has not even a header, so there is neither a last account nor a record to
    // show.
    kivotest::writeFile(accountFile(), "");
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(nameEdit(&dialog)->text(), "");
    EXPECT_EQ(passwordEdit(&dialog)->text(), "");
}

class AccountRows : public LoginTest {
protected:
    // The file is written between the base set-up and the dialog, because the dialog builds its
    // rows from it in the constructor.
    void SetUp() override {
        LoginTest::SetUp();
        const uint32_t today = uint32_t(QDate::currentDate().dayOfYear());
        // A duplicate name: the first record counts, both get a row.
        writeAccounts("kivo02", {{"kivo01", "one", true, today},
                                 {"kivo02", "two", false, 0},
                                 {"kivo01", "other", true, today},
                                 {"kivo03", "three", true, today}});
        dialog = std::make_unique<LoginDialog>(false, nullptr);
        for (QWidget* w : QApplication::allWidgets())
            if (auto* row = qobject_cast<AccountListItem*>(w))
                rows.push_back(row);
        // allWidgets gives no useful order. Sorted by id, rows[i] stands for record i of the file,
        // which the tests rely on.
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->id() < b->id(); });
    }
    void TearDown() override {
        // The dialog goes before the base class clears up its surroundings. The pointers in rows
        // are dead from here on.
        dialog.reset();
        LoginTest::TearDown();
    }
    std::unique_ptr<LoginDialog> dialog;
    // Borrowed pointers: the rows belong to the dialog's widgets and must not be deleted here.
    std::vector<AccountListItem*> rows;
};

TEST_F(AccountRows, OneRowPerRecordNumberedInFileOrder) {
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->text(), "kivo01");
    EXPECT_EQ(rows[2]->text(), "kivo01");
    // Ids count from 0, so the fourth record has id 3.
    EXPECT_EQ(rows[3]->id(), 3);
    // Not remembered: the name only.
    EXPECT_EQ(nameEdit(dialog.get())->text(), "kivo02");
    EXPECT_EQ(passwordEdit(dialog.get())->text(), "");
}

TEST_F(AccountRows, PressOnARowChoosesItsAccount) {
    ASSERT_EQ(rows.size(), 4u);
    // The third row is the second record of kivo01, with the password "other". The row hands on
    // its name, and the name leads to the first record and "one".
    widgettest::sendMouse(rows[2], QEvent::MouseButtonPress, QPoint(5, 5), QPoint(5, 5), Qt::LeftButton,
                          Qt::LeftButton);
    EXPECT_EQ(nameEdit(dialog.get())->text(), "kivo01");
    EXPECT_EQ(passwordEdit(dialog.get())->text(), "one") << "the first record of the name";
    EXPECT_TRUE(rememberBox(dialog.get())->isChecked());
    // A name that is not in the list changes nothing, whatever the id passed with it.
    dialog->on_account_choosen(0, "nobody");
    EXPECT_EQ(nameEdit(dialog.get())->text(), "kivo01");
}

TEST_F(AccountRows, DeletingTheShownAccountClearsFieldsAndRewritesFile) {
    ASSERT_EQ(rows.size(), 4u);
    rows[1]->findChild<QPushButton*>(QStringLiteral("btnDelete"))->click();  // kivo02, shown
    EXPECT_EQ(nameEdit(dialog.get())->text(), "");
    EXPECT_FALSE(rememberBox(dialog.get())->isChecked());
    const accountfile::Contents saved = readAccounts();
    EXPECT_EQ(saved.lastAccount, "kivo02") << "the header keeps the last account";
    // Four records become two: kivo02 is deleted, and the rewrite keeps one record for kivo01, the
    // first of its two.
    ASSERT_EQ(saved.records.size(), 2u);
    EXPECT_EQ(accountfile::FieldText(saved.records[0].name), "kivo01");
    EXPECT_EQ(accountfile::FieldText(saved.records[0].password), "one");
    EXPECT_EQ(accountfile::FieldText(saved.records[1].name), "kivo03");
}

TEST_F(AccountRows, DeletingAnotherAccountKeepsTheFields) {
    ASSERT_EQ(rows.size(), 4u);
    rows[3]->findChild<QPushButton*>(QStringLiteral("btnDelete"))->click();  // kivo03
    EXPECT_EQ(nameEdit(dialog.get())->text(), "kivo02");
    // Again two of four remain, kivo01 and kivo02: the duplicate goes in the rewrite, whichever
    // account was deleted.
    EXPECT_EQ(readAccounts().records.size(), 2u);
}

}  // namespace
