// The login dialog takes a login or a registration only from the pop-ups it
// opened itself: a platform page in a main-window view, calling what a
// login page calls, neither closes it as logged in nor names the account
// nor logs in as an account of its choosing; the platform's QQ login page
// in the dialog's own pop-up (the sample platform's, over HTTPS) still logs
// in.
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "fakechild.h"
#include "login/logindialog.h"
#include "login/webpopup.h"
#include "oslayer/text.h"
#include "sampleplatform.h"
#include "services/global.h"
#include "web/miniblink.h"
#include "webtest.h"
#include "waituntil.h"

namespace {

using webtest::kWaitMs;

class LoginReportsTest : public webtest::WebTest {
protected:
    void SetUp() override {
        useEngine();
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        // The lobby's addresses as the sample run has them.
        const std::string prog = sandbox.path("prog/");
        std::filesystem::copy_file(platform.stateDir() + "/site/lobby/linknode.cfg", prog + "linknode.cfg");
        CSettings& settings = CGlobal::instance()->m_settings;
        settings.LoadWebUrl(kos::utf8ToWide(prog + "linknode.cfg"));
        settings.m_kivoNet.GUID = L"DEV-0001-TEST";
        settings.m_source.InnerSource = L"kivo";
        settings.m_source.SourceType.clear();
        SetWebPopupRunner({});
        LoginDialog::ExitPrograms& programs = LoginDialog::exitPrograms();
        programs.daemon = kivotest::uniqueProgramName("KivoDaemon.exe.1008.run");
        programs.launcher = kivotest::uniqueProgramName("launcher.exe");
        programs.game = kivotest::uniqueProgramName("Vek.exe");
        programs.loginProgram = kivotest::uniqueProgramName("KivoLogin.exe");
        CKivoAccount& account = CGlobal::instance()->m_account;
        account.AccountName = QStringLiteral("before");
        account.Token = QStringLiteral("before");
    }

    kivotest::SamplePlatform platform;
};

TEST_F(LoginReportsTest, AMainWindowPageCannotLogInNameTheAccountOrChooseOne) {
    // A platform page of the main window (the start page's origin).
    CGlobal::instance()->m_settings.m_webUrl.OfficialForum = kos::utf8ToWide(server.url("/"));
    const std::string url = page("/forum.html", R"(<script>
        if (typeof KivoLogin === 'function') KivoLogin();
        if (typeof sendToken === 'function') sendToken('qq-1|tok-1|qq-player');
        if (typeof callback2platform === 'function') callback2platform('kivo01', 'digest');
        KivoClick('done', '');
        </script>)");
    QSignalSpy clicks(CGlobal::instance(), &CGlobal::sigKivoClick);
    widgettest::BoxAnswerer boxes;  // what a login the page chose would tell
    LoginDialog dialog(false, nullptr);
    Miniblink view;
    view.resize(400, 300);
    view.show();
    const int result = widgettest::execWith(dialog, [&] {
        view.LoadUrl(QUrl(QString::fromStdString(url)));
        EXPECT_TRUE(kivotest::waitUntil([&] { return !clicks.isEmpty(); }, kWaitMs));
        if (dialog.isVisible())
            dialog.done(100);
    });
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(result, 100) << "the dialog was closed as logged in";
    EXPECT_EQ(CGlobal::instance()->m_account.AccountName, QStringLiteral("before"));
    EXPECT_EQ(CGlobal::instance()->m_account.Token, QStringLiteral("before"));
    EXPECT_EQ(platform.countRequests("/sdk/Rv7Hn4W.lg"), 0) << "a login as the page's account";
}

TEST_F(LoginReportsTest, ThePlatformsQqPageInTheDialogsOwnPopUpLogsIn) {
    LoginDialog dialog(false, nullptr);
    const int result = widgettest::execWith(dialog, [&] {
        dialog.findChild<QPushButton*>(QStringLiteral("btnQQ"))->click();
        EXPECT_TRUE(kivotest::waitUntil([&] { return !dialog.isVisible(); }, kWaitMs));
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(CGlobal::instance()->m_account.AccountName, QStringLiteral("qq-player"));
    EXPECT_TRUE(CGlobal::instance()->m_account.Token.startsWith(QStringLiteral("stk-")))
        << CGlobal::instance()->m_account.Token.toStdString();
    EXPECT_EQ(platform.countRequests("/sdk/snsLogin"), 1);
}

}  // namespace
