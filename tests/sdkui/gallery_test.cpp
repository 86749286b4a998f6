// The SDK's windows in the picture gallery (gallery/sdk/ below the build
// folder, beside the lobby's): the anti-addiction pop-up with its page and
// the message bubble over a game window, drawn from the screen as the
// player sees them; each picture has its window's size, something drawn in
// it, and Chinese texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QImage>
#include <QScreen>
#include <QSet>

#include <cstdlib>
#include <functional>

#include "sdk/ui/antiaddictwindows.h"
#include "httpfixture.h"
#include "privatedisplay.h"
#include "sdk/ui/messagebubble.h"
#include "sdk/ui/portaldialogs.h"
#include "screentexts.h"
#include "sdkuifixture.h"
#include "waituntil.h"

using namespace portalkit::ui;
using kivotest::waitUntil;

namespace {

// How many colours an area of a picture has.
int colours(const QImage& image, const QRect& area) {
    QSet<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            seen.insert(image.pixel(x, y));
    return seen.size();
}

// How many pixels of an area are within a few steps of a colour.
int count(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            n += std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                     std::abs(p.blue() - colour.blue()) <=
                 24;
        }
    return n;
}

// How many pixels of an area are clearly blue.
int bluish(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            n += p.blue() > p.red() + 80 && p.blue() > p.green() + 40;
        }
    return n;
}

class SdkGallery : public sdkuitest::SdkUiTest {
protected:
    void SetUp() override {
        SdkUiTest::SetUp();
        folder = QStringLiteral(KIVO_GALLERY_DIR "/sdk");
        QDir().mkpath(folder);
    }
    // The window as the screen shows it (the page is drawn by the engine),
    // taken once drawn says the picture holds what the window draws, or
    // after 20 s as it then is.
    void picture(QWidget* w, const QString& name, const std::function<bool(const QImage&)>& drawn) {
        QImage shot;
        const bool done = waitUntil([&] {
            const QRect r = w->frameGeometry();
            shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
            return drawn(shot);
        });
        ASSERT_TRUE(shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
        EXPECT_TRUE(done) << name.toStdString() << " was not drawn in 20 s";
    }
    QString folder;
};

// On a display of the case's own: the pictures are taken from the screen,
// where the other cases' windows (the pop-up tests' full-screen backdrop)
// would otherwise stand over these.
TEST_F(SdkGallery, PopUpAndBubble) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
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
    // Drawn once the engine has painted the filled page: the tips in red
    // below the title's icon, and the buttons' pictures (one blue).
    picture(dialog, QStringLiteral("antiaddiction-popup"), [](const QImage& shot) {
        const QRect below(0, 60, shot.width(), shot.height() - 60);
        return colours(shot, shot.rect()) > 16 && count(shot, below, QColor(0xFD, 0x6E, 0x6E)) > 50 &&
               bluish(shot, below) > 1000;
    });
    // The picture is the dialog's, 608 x 330, with the page drawn into it;
    // the page shows the pop-up's Chinese texts.
    const QImage popup(folder + QStringLiteral("/antiaddiction-popup.png"));
    EXPECT_EQ(popup.size(), QSize(608, 330));
    EXPECT_GT(colours(popup, popup.rect()), 16);
    if (dialog->page()->hasEngine()) {
        const QString shown = sdkuitest::evaluate(dialog->page(), QStringLiteral("document.body.innerText")).toString();
        for (const QString& text : {c.title, c.content, c.tips, c.buttons[0].name, c.buttons[1].name})
            EXPECT_TRUE(shown.contains(text)) << text.toStdString() << " in " << shown.toStdString();
        EXPECT_EQ(kivotest::englishTexts(shown.split(QLatin1Char('\n'))), QStringList());
    }
    if (AntiAddictUIWorker* w = AntiAddictUIWorker::mostRecent())
        w->quit();
    kivotest::serveEventsFor(50);

    QWidget game;
    game.setWindowTitle(QStringLiteral("game"));
    game.setGeometry(200, 150, 640, 480);
    game.setStyleSheet(QStringLiteral("background: #20304a;"));
    game.show();
    ASSERT_TRUE(kivotest::waitExposed(game.windowHandle()));
    services.master = &game;
    BubbleContent b;
    b.typeName = QStringLiteral("pop");
    b.content = QStringLiteral("您已累计游戏1小时，请注意休息。");
    b.buttonName = QStringLiteral("立即认证");
    b.buttonFunc = QStringLiteral("wssfxx");
    b.moment = 30;
    MessageBubble::Show(b);
    ASSERT_TRUE(waitUntil([] { return MessageBubble::current() && MessageBubble::current()->isVisible(); }));
    MessageBubble* bubble = MessageBubble::current();
    picture(bubble, QStringLiteral("message-bubble"), [bubble](const QImage& shot) {
        return count(shot, bubble->layout().content.toRect(), QColor(255, 255, 255)) > 20;
    });
    // The picture is the bar, 44 high and as wide as its texts need, with
    // the content in white and the action in orange over the dark bar; the
    // bubble's font has every Chinese character of both.
    const QImage bar(folder + QStringLiteral("/message-bubble.png"));
    EXPECT_EQ(bar.size(), QSize(bubble->width(), 44));
    EXPECT_GT(count(bar, bubble->layout().content.toRect(), QColor(255, 255, 255)), 20);
    EXPECT_GT(count(bar, bubble->layout().action.toRect(), QColor(0xD7, 0x8B, 0x1C)), 20);
    const QFontMetrics metrics(bubble->font());
    for (const QString& text : {b.content, bubble->action()}) {
        EXPECT_EQ(kivotest::englishTexts({text}), QStringList());
        for (const QChar ch : text)
            EXPECT_TRUE(metrics.inFont(ch)) << QString(ch).toStdString();
    }
    MessageBubble::closeCurrent();
    services.master = nullptr;
}

}  // namespace
