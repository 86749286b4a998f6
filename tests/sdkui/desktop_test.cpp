// The SDK's windows on the player's desktop: the anti-addiction backdrop
// and the message bubble with and without a compositor (each case on a
// display of its own with openbox, which composites nothing), and the
// message box in the player's language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/ui/antiaddictwindows.h"
#include "sdk/ui/messagebubble.h"
#include "sdk/ui/sdkui.h"
#include "ownprocess.h"
#include "privatedisplay.h"
#include "screengrab.h"
#include "sdkuifixture.h"
#include "waituntil.h"

using namespace portalkit::ui;
using kivotest::waitUntil;

namespace {

PopupContent popup() {
    PopupContent c;
    c.typeName = QStringLiteral("window");
    c.title = QStringLiteral("健康游戏提示");
    c.content = QStringLiteral("您今日游戏时间已达上限。");
    c.buttons = {{QStringLiteral("知道了"), QStringLiteral("exit_popup")}};
    return c;
}

// A game window of one colour.
class GameWindow : public QWidget {
public:
    static QColor colour() { return QColor(0x20, 0x60, 0xa0); }
    GameWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {
        QPalette p = palette();
        p.setColor(QPalette::Window, colour());
        setPalette(p);
        setAutoFillBackground(true);
        setGeometry(40, 40, 500, 400);
    }
};

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

QColor seenAt(const QPoint& p) { return kivotest::screenArea(QRect(p, QSize(1, 1))).pixelColor(0, 0); }

// The screen's area into the gallery's SDK pictures.
void picture(const QRect& area, const QString& name) {
    const QString folder = QStringLiteral(KIVO_GALLERY_DIR "/sdk");
    QDir().mkpath(folder);
    EXPECT_TRUE(kivotest::screenArea(area).save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

class DesktopTest : public sdkuitest::SdkUiTest {
protected:
    void TearDown() override {
        if (AntiAddictUIWorker* w = AntiAddictUIWorker::mostRecent())
            w->quit();
        MessageBubble::closeCurrent();
        kivotest::serveEventsFor(20);
        SdkUiTest::TearDown();
    }

    // Starts a pop-up and waits until its backdrop and dialog are up.
    TransBkDialog* openPopup() {
        AntiAddictUIWorker::Start(popup(), PopupMode::PopupFirst, 0);
        AntiAddictionDialog* dialog = nullptr;
        if (!waitUntil([&] { return (dialog = sdkuitest::findWindow<AntiAddictionDialog>()) != nullptr; }))
            return nullptr;
        TransBkDialog* backdrop = sdkuitest::findWindow<TransBkDialog>();
        if (!backdrop || !kivotest::waitExposed(backdrop->windowHandle()) ||
            !kivotest::waitExposed(dialog->windowHandle()))
            return nullptr;
        // Its page filled in, where the browser engine is there.
        if (dialog->page()->hasEngine())
            sdkuitest::pageHas(dialog->page(), QStringLiteral("dlg_title"));
        return backdrop;
    }
};

// Without a compositor the backdrop cannot be see-through: the screen
// around the pop-up still shows the game window and the desktop as they
// were, not a grey sheet over them.
TEST_F(DesktopTest, WithoutCompositorTheBackdropLeavesTheScreenAsItWas) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    kivotest::LightDesktop desktop;
    ASSERT_TRUE(desktop.showOnScreen());
    GameWindow game;
    game.show();
    const QPoint onGame(60, 60);
    const QPoint onDesktop = QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(20, 20);
    ASSERT_TRUE(waitUntil([&] { return near(seenAt(onGame), GameWindow::colour()); }));

    TransBkDialog* backdrop = openPopup();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_TRUE(backdrop->isVisible());
    EXPECT_EQ(backdrop->geometry(), QGuiApplication::primaryScreen()->geometry());
    // The pop-up over the game, drawn after its backdrop.
    AntiAddictionDialog* dialog = backdrop->popup();
    ASSERT_NE(dialog, nullptr);
    const QPoint onPopup = dialog->geometry().topLeft() + QPoint(4, 4);
    ASSERT_TRUE(dialog->geometry().intersects(game.geometry()));
    ASSERT_TRUE(waitUntil([&] { return seenAt(onPopup).lightness() > 200; })) << "the pop-up is on screen";
    EXPECT_TRUE(near(seenAt(onGame), GameWindow::colour())) << seenAt(onGame).name().toStdString();
    EXPECT_TRUE(near(seenAt(onDesktop), kivotest::LightDesktop::colour())) << seenAt(onDesktop).name().toStdString();
    kivotest::serveEventsFor(500);  // the page's text drawn, for the picture only
    picture(backdrop->geometry(), QStringLiteral("antiaddiction-backdrop-no-compositor"));
}

// Where a compositor claims the screen, the backdrop is a window of next
// to no opacity, which the compositor draws see-through.
TEST_F(DesktopTest, WithCompositorTheBackdropIsSeeThrough) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    kivotest::CompositorClaim compositor;
    ASSERT_TRUE(compositor.held());
    TransBkDialog* backdrop = openPopup();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_LT(backdrop->windowOpacity(), 0.01);
}

// The bubble's round end: cut out of the window where nothing composites
// (the desktop shows there), drawn with transparency where a compositor
// runs.
TEST_F(DesktopTest, TheBubblesRoundEndShowsTheGameWithoutCompositor) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    GameWindow game;
    game.show();
    ASSERT_TRUE(waitUntil([&] { return near(seenAt(QPoint(60, 60)), GameWindow::colour()); }));
    services.master = &game;
    BubbleContent b;
    b.typeName = QStringLiteral("pop");
    b.content = QStringLiteral("您已累计游戏1小时，请注意休息。");
    b.moment = 30;
    MessageBubble::Show(b);
    ASSERT_TRUE(waitUntil([] { return MessageBubble::current() && MessageBubble::current()->isVisible(); }));
    MessageBubble* bubble = MessageBubble::current();
    ASSERT_TRUE(kivotest::waitExposed(bubble->windowHandle()));
    EXPECT_FALSE(bubble->testAttribute(Qt::WA_TranslucentBackground));
    // Once the bar is drawn (dark), the corners beside its round end show
    // the game.
    const QRect bar(bubble->mapToGlobal(QPoint(0, 0)), bubble->size());
    ASSERT_TRUE(waitUntil([&] { return seenAt(bar.topLeft() + QPoint(4, 4)).lightness() < 40; }));
    EXPECT_TRUE(near(seenAt(bar.topRight() + QPoint(-1, 1)), GameWindow::colour()))
        << seenAt(bar.topRight() + QPoint(-1, 1)).name().toStdString();
    EXPECT_TRUE(near(seenAt(bar.bottomRight() + QPoint(-1, -1)), GameWindow::colour()));
    picture(bar.adjusted(-20, -20, 20, 20), QStringLiteral("message-bubble-no-compositor"));
    MessageBubble::closeCurrent();

    kivotest::CompositorClaim compositor;
    ASSERT_TRUE(compositor.held());
    MessageBubble::Show(b);
    ASSERT_TRUE(waitUntil([] { return MessageBubble::current() && MessageBubble::current()->isVisible(); }));
    EXPECT_TRUE(MessageBubble::current()->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(MessageBubble::current()->mask().isEmpty());
    services.master = nullptr;
}

// The message box that tells of a network failure before the game ends,
// raised from one of the SDK's threads in a process whose locale is the
// player's: its button is named in that language.
TEST_F(DesktopTest, TheMessageBoxSpeaksThePlayersLanguage) {
    struct Case {
        const char* locale;
        const char* button;
    };
    // clang-format off
    const Case cases[] = {
        {"zh_CN.UTF-8", "确定"},
        {"zh_TW.UTF-8", "確定"},
    };
    // clang-format on
    const char* chosen = std::getenv("KIVO_TEST_BOX_LOCALE");
    if (!kivotest::inOwnProcess()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.locale);
            sandbox.setEnv("KIVO_TEST_BOX_LOCALE", c.locale);
            sandbox.setEnv("LANG", c.locale);
            sandbox.unsetEnv("LC_ALL");
            sandbox.unsetEnv("LC_MESSAGES");
            sandbox.unsetEnv("LANGUAGE");
            kivotest::ranInOwnProcess();
        }
        return;
    }
    ASSERT_TRUE(chosen);
    QString button;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        button = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(20);
    std::atomic<bool> done{false};
    std::thread sdkThread([&] {
        runMessageBox(0, QStringLiteral("您的网络异常，为了更好的游戏体验，请检查网络状态后重新进入游戏"),
                      QStringLiteral("提示"));
        done = true;
    });
    const bool ended = waitUntil([&] { return done.load(); });
    sdkThread.join();
    ASSERT_TRUE(ended);
    for (const Case& c : cases) {
        if (std::string(c.locale) == chosen) {
            EXPECT_EQ(button, QString::fromUtf8(c.button)) << chosen;
        }
    }
}

}  // namespace
