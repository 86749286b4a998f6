// The SDK's windows in the picture gallery (gallery/sdk/ below the build
// folder, beside the lobby's): the anti-addiction pop-up with its page and
// the message bubble over a game window, drawn from the screen as the
// player sees them.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include "sdk/ui/antiaddictwindows.h"
#include "httpfixture.h"
#include "sdk/ui/messagebubble.h"
#include "sdk/ui/portaldialogs.h"
#include "sdkuifixture.h"

using namespace portalkit::ui;
using kivotest::waitUntil;

namespace {

class SdkGallery : public sdkuitest::SdkUiTest {
protected:
    void SetUp() override {
        SdkUiTest::SetUp();
        folder = QStringLiteral(KIVO_GALLERY_DIR "/sdk");
        QDir().mkpath(folder);
    }
    // The window as the screen shows it (the page is drawn by the engine).
    void picture(QWidget* w, const QString& name) {
        QTest::qWait(500);
        const QRect r = w->frameGeometry();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        ASSERT_TRUE(shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }
    QString folder;
};

TEST_F(SdkGallery, PopUpAndBubble) {
    kivotest::ScriptedHttpServer server;
    kivotest::HttpFile page;
    page.block = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>实名认证</p></body></html>";
    page.contentType = "text/html; charset=utf-8";
    server.put("/realname", page);
    services.realNamePage = QString::fromStdString(server.url("/realname"));

    PopupContent c;
    c.typeName = QStringLiteral("window");
    c.title = QStringLiteral("实名认证提示");
    c.content = QStringLiteral("根据国家规定，游戏用户需要进行实名认证，未实名认证的用户将无法进入游戏。");
    c.tips = QStringLiteral("认证信息仅用于防沉迷系统");
    c.buttons = {{QStringLiteral("立即认证"), QStringLiteral("wssfxx")},
                 {QStringLiteral("退出游戏"), QStringLiteral("exit_game")}};
    AntiAddictUIWorker::Start(c, PopupMode::PopupFirst, 0);
    AntiAddictionDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = sdkuitest::findWindow<AntiAddictionDialog>()) != nullptr; }));
    // Filled once the page's title carries the pop-up's.
    if (dialog->page()->hasEngine()) {
        EXPECT_TRUE(waitUntil([&] {
            return sdkuitest::evaluate(
                       dialog->page(),
                       QStringLiteral("document.getElementById('dlg_title') !== null && "
                                      "document.getElementById('dlg_title').innerText.indexOf('%1') >= 0")
                           .arg(c.title))
                .toBool();
        }));
    }
    picture(dialog, QStringLiteral("antiaddiction-popup"));
    if (AntiAddictUIWorker* w = AntiAddictUIWorker::mostRecent())
        w->quit();
    QTest::qWait(50);

    QWidget game;
    game.setWindowTitle(QStringLiteral("game"));
    game.setGeometry(200, 150, 640, 480);
    game.setStyleSheet(QStringLiteral("background: #20304a;"));
    game.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&game));
    services.master = &game;
    BubbleContent b;
    b.typeName = QStringLiteral("pop");
    b.content = QStringLiteral("您已累计游戏1小时，请注意休息。");
    b.buttonName = QStringLiteral("立即认证");
    b.buttonFunc = QStringLiteral("wssfxx");
    b.moment = 30;
    MessageBubble::Show(b);
    ASSERT_TRUE(waitUntil([] { return MessageBubble::current() && MessageBubble::current()->isVisible(); }));
    picture(MessageBubble::current(), QStringLiteral("message-bubble"));
    MessageBubble::closeCurrent();
    services.master = nullptr;
}

}  // namespace
