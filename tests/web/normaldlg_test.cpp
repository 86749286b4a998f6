// The web pop-up dialog: its page's reports close it, a third-party login
// names the account by the dialog's kind, a failed one is shown decoded;
// the login dialog's pop-ups open in it.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "web/miniblink.h"
#include "web/normaldlg.h"
#include "ownprocess.h"
#include "widgets/titlebarex.h"
#include "login/webpopup.h"
#include "webtest.h"

namespace {

using webtest::kWaitMs;
using widgettest::execWith;
using widgettest::kStuck;

// These tests have no engine: the signals a page would cause are emitted by the test on the global
// object, from inside the dialog's own loop.
class NormalDlgTest : public webtest::WebTest {
protected:
    // "before" marks a name nobody has touched, so a test can tell a dialog that leaves the name
    // alone from one that sets it.
    void SetUp() override {
        withoutEngine();
        CGlobal::instance()->m_account.NickName = QStringLiteral("before");
    }
    QString displayName() const { return CGlobal::instance()->m_account.NickName; }
};

// A kind given to SetType() and the nickname expected once a login token has come.
struct TokenCase {
    const char* type;
    QString nameAfter;
};

// The kind is matched exactly: "QQ" and "WX" set a name, while an empty kind and the lower-case
// "qq" leave it. The dialog closes in all four cases.
TEST_F(NormalDlgTest, LoginTokenNamesTheAccountByKindAndCloses) {
    const TokenCase cases[] = {
        {"QQ", QStringLiteral("QQ用户")},
        {"WX", QStringLiteral("微信用户")},
        {"", QStringLiteral("before")},
        {"qq", QStringLiteral("before")},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.type);
        // Set again for each case, or the empty kind would find the name the "WX" case left and
        // fail.
        CGlobal::instance()->m_account.NickName = QStringLiteral("before");
        NormalDlg dlg;
        dlg.SetType(QString::fromLatin1(c.type));
        const int result = execWith(dlg, [] { emit CGlobal::instance()->sigKivoQQAndWeChatLogin("data"); });
        // The dialog ends as rejected even after a login, so its result does not tell a caller
        // whether one took place.
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(displayName(), c.nameAfter);
    }
}

// Both texts are empty here, so closing cannot depend on what the page reports, only on the report
// itself.
TEST_F(NormalDlgTest, FinishedRegistrationClosesWhateverTheTexts) {
    NormalDlg dlg;
    EXPECT_EQ(execWith(dlg, [] { emit CGlobal::instance()->sigKivoReg("", ""); }), QDialog::Rejected);
    EXPECT_EQ(displayName(), "before");
}

TEST_F(NormalDlgTest, TitleBarCloseButtonRejects) {
    NormalDlg dlg;
    auto* close = dlg.findChild<QPushButton*>("btnTitleExit");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(execWith(dlg, [close] { close->click(); }), QDialog::Rejected);
}

TEST_F(NormalDlgTest, FailureTextIsDecodedUtf8) {
    // The escapes are the UTF-8 bytes of four characters, and the plus between them becomes a
    // space.
    EXPECT_EQ(ThirdPartyLoginFailureText("%E6%8E%88%E6%9D%83+%E5%A4%B1%E8%B4%A5"),
              QStringLiteral("第三方登录失败: 授权 失败"));
    // A percent sign with no two hex digits after it is kept as it is.
    EXPECT_EQ(ThirdPartyLoginFailureText("100%"), QStringLiteral("第三方登录失败: 100%"));
}

TEST_F(NormalDlgTest, FailedLoginClosesThenShowsTheDecodedMessage) {
    NormalDlg dlg;
    QString shown;
    bool dialogStillOpen = true;
    // The timer is set before the emit, because the emit does not return until the message box it
    // opens has been closed.
    const int result = execWith(dlg, [&] {
        // The box is modal: look at it from inside its own loop.
        QTimer::singleShot(50, [&] {
            // If no such box is up, the callback leaves without a change, and the empty text fails
            // the last expectation.
            auto* box = qobject_cast<CustomMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Read while the box is still open, to prove that the dialog went first and the
            // message came after.
            dialogStillOpen = dlg.isVisible();
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("第三方")))
                    shown = label->text();
            // Ends the box's loop, which lets the emit return and execWith() finish.
            box->accept();
        });
        // The order of decoding matters: the plus becomes a space first, then %2B becomes a plus,
        // giving "a+b c". The other way round both would end as spaces.
        emit CGlobal::instance()->sigKivoQQAndWeChatMsg("a%2Bb+c");
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(dialogStillOpen);
    EXPECT_EQ(shown, QStringLiteral("第三方登录失败: a+b c"));
}

TEST_F(NormalDlgTest, FormHasItsPartsAndDragsWithTheLeftButton) {
    NormalDlg dlg;
    EXPECT_EQ(dlg.objectName(), "NormalDlg");
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    ASSERT_NE(dlg.titleBar(), nullptr);
    EXPECT_EQ(dlg.titleBar()->objectName(), "title");
    EXPECT_EQ(dlg.titleBar()->maximumHeight(), 40);
    ASSERT_NE(dlg.webView(), nullptr);
    EXPECT_EQ(dlg.webView()->objectName(), "web_browser_widget");
    dlg.SetTitle(QStringLiteral("快速注册"));
    EXPECT_EQ(dlg.titleBar()->title(), QStringLiteral("快速注册"));

    dlg.move(100, 100);
    dlg.show();
    // Read after show(), and the moves are checked against it, so the test holds even if the
    // window was not placed at exactly 100, 100.
    const QPoint start = dlg.pos();
    widgettest::sendMouse(&dlg, QEvent::MouseButtonPress, {10, 10}, {110, 110}, Qt::LeftButton, Qt::LeftButton);
    // From global 110, 110 to 130, 125 is a step of 20, 15, which the window must follow.
    widgettest::sendMouse(&dlg, QEvent::MouseMove, {30, 25}, {130, 125}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dlg.pos(), start + QPoint(20, 15));
    widgettest::sendMouse(&dlg, QEvent::MouseButtonRelease, {30, 25}, {130, 125}, Qt::LeftButton, Qt::NoButton);
    // After the release a move with the right button held must not drag: the position stays at the
    // first step's.
    widgettest::sendMouse(&dlg, QEvent::MouseMove, {60, 60}, {160, 160}, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(dlg.pos(), start + QPoint(20, 15));
}

TEST_F(NormalDlgTest, WithoutTheEngineThePopupIsAnEmptyPageClosedByItsButton) {
    // A process that has loaded the engine keeps it.
    if (kivotest::ranInOwnProcess())
        return;
    NormalDlg dlg;
    dlg.LoadUrl(QUrl("http://127.0.0.1:9/"));
    // LoadUrl() has been called by now, and still no engine view was made.
    EXPECT_EQ(dlg.webView()->WebView(), nullptr);
    auto* close = dlg.findChild<QPushButton*>("btnTitleExit");
    EXPECT_EQ(execWith(dlg, [close] { close->click(); }), QDialog::Rejected);
}

// End to end: the login dialog's pop-up, with no runner of its own, is the
// web pop-up dialog; the registration page's report closes it.
class NormalDlgEngineTest : public webtest::WebTest {};

// Derived from WebTest directly, as the other fixture's SetUp() would turn the engine off.
TEST_F(NormalDlgEngineTest, RegistrationPageOpensAndClosesOnFinishedRegistration) {
    useEngine();
    // An empty runner takes out one an earlier test may have set, so RunWebPopup() opens the real
    // dialog.
    SetWebPopupRunner({});
    QSignalSpy reg(CGlobal::instance(), &CGlobal::sigKivoReg);
    // The registration page is the platform's.
    CGlobal::instance()->m_settings.m_webUrl.Register =
        QString::fromStdString(server.url("/register.html")).toStdWString();
    // The report comes 10 ms after the page has loaded, from a timer, and not while it is still
    // being read.
    const QString url =
        QString::fromStdString(page("/register.html",
                                    "<body onload=\"setTimeout(function(){callback2platform('newbie','pw');}, 10)\">"
                                    "registration</body>"));
    // The dialog ends by itself; a stuck one is closed after the wait.
    bool stuck = false;
    // RunWebPopup() blocks until its dialog closes, so the guard has to be started before it and
    // fires inside the dialog's loop. It closes whichever modal dialog is then active and notes
    // that it had to.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&stuck] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            stuck = true;
            dlg->done(kStuck);
        }
    });
    guard.start(kWaitMs);
    const WebPopupRequest request(QStringLiteral("快速注册"), QUrl(url));
    RunWebPopup(nullptr, request);

    EXPECT_FALSE(stuck);
    ASSERT_EQ(reg.count(), 1);
    EXPECT_EQ(reg[0][0].toString(), "newbie");
    // One request shows that the dialog loaded the page once and did not ask for it again on
    // closing.
    EXPECT_EQ(server.requests("/register.html").size(), 1u);
}

}  // namespace
