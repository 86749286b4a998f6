// A page of an SDK dialog that cannot be loaded: the dialog shows our
// message over it, never the engine's own (English) error page, and the
// debug log keeps the engine's reason. The pages come from the sample
// platform: its https port with a certificate that nothing here trusts,
// an address where nobody answers, and answers with an HTTP error.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "sampleplatform.h"
#include "sdk/ui/portaldialogs.h"
#include "sdkuifixture.h"
#include "waituntil.h"

using namespace portalkit::ui;
using kivotest::waitUntil;

namespace {

class PageFailureTest : public sdkuitest::SdkUiTest {
protected:
    void SetUp() override {
        SdkUiTest::SetUp();
        if (!PageView::engineAvailable())
            GTEST_SKIP() << "the browser engine library is not in the program folder";
        // Nothing vouches for the platform's certificate.
        sandbox.unsetEnv("CURL_CA_BUNDLE");
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    }

    kivotest::SamplePlatform platform;
};

// The message over the page, when it is up.
QLabel* failureNote(QDialog* dialog) {
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("pageLoadFailed"));
    return note && note->isVisible() ? note : nullptr;
}

TEST_F(PageFailureTest, ThePageCoveredByOurMessageAndTheReasonLogged) {
    struct Case {
        const char* what;
        std::string url;
        std::string faults;
        const char* reason;  // part of the logged reason
    };
    // clang-format off
    const Case cases[] = {
        {"certificate refused", platform.url("/portal/login.html", "https"), "", "ertificate"},
        {"nobody answers", "http://127.0.0.1:1/portal/login.html", "", ""},
        {"HTTP error without a body", platform.url("/portal/login.html"), "GET /portal/login.html status=500 body=\n", ""},
        {"HTTP error with a page", platform.url("/portal/login.html"),
         "GET /portal/login.html status=404 body=Not-here\n", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform.setFaults(c.faults);
        services.facts.loginUrl = QString::fromStdString(c.url);
        bool covered = false;
        QTimer::singleShot(0, [&] {
            LoginDialog* dialog = nullptr;
            waitUntil([&] { return (dialog = sdkuitest::findWindow<LoginDialog>()) != nullptr; });
            ASSERT_NE(dialog, nullptr);
            covered = waitUntil([&] { return failureNote(dialog) != nullptr; }, 30000);
            if (covered) {
                QLabel* note = failureNote(dialog);
                EXPECT_EQ(note->text(), QStringLiteral("网页加载失败，请检查网络后重试"));
                // It covers the whole page.
                EXPECT_EQ(note->geometry(), dialog->page()->widget()->rect());
                if (std::string(c.what) == "certificate refused") {
                    kivotest::serveEventsFor(500);
                    const QRect r = dialog->frameGeometry();
                    const QString folder = QStringLiteral(KIVO_GALLERY_DIR "/sdk");
                    QDir().mkpath(folder);
                    QGuiApplication::primaryScreen()
                        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                        .save(folder + QStringLiteral("/login-page-not-loaded.png"));
                }
            }
            dialog->reject();
        });
        LoginDialog dialog(true);
        EXPECT_EQ(dialog.run(), "");
        EXPECT_TRUE(covered) << "the engine's error page was left on show";
        EXPECT_TRUE(services.loggedContaining(QStringLiteral("page not loaded: ")));
        EXPECT_TRUE(services.loggedContaining(QString::fromLatin1(c.reason)));
    }
}

TEST_F(PageFailureTest, APageThatLoadsAfterAFailureIsShownAgain) {
    platform.setFaults("GET /portal/login.html times=1 status=500 body=\n");
    services.facts.loginUrl = QString::fromStdString(platform.url("/portal/login.html"));
    bool shownAgain = false;
    QTimer::singleShot(0, [&] {
        LoginDialog* dialog = nullptr;
        waitUntil([&] { return (dialog = sdkuitest::findWindow<LoginDialog>()) != nullptr; });
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(waitUntil([&] { return failureNote(dialog) != nullptr; }, 30000));
        // The page's own logout loads the login page again, which answers now.
        dialog->page()->load(QUrl(QString::fromStdString(platform.url("/portal/login.html"))));
        shownAgain = waitUntil(
            [&] {
                return failureNote(dialog) == nullptr &&
                       sdkuitest::evaluate(dialog->page(), QStringLiteral("document.getElementById('login') !== null"))
                           .toBool();
            },
            30000);
        dialog->reject();
    });
    LoginDialog dialog(true);
    dialog.run();
    EXPECT_TRUE(shownAgain);
}

}  // namespace
