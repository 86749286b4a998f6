// The message bubble: its bar's layout, where it stands and follows, one
// bubble at a time, its close icon and its action.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "sdk/ui/messagebubble.h"
#include "sdk/ui/portaldialogs.h"
#include "sdkuifixture.h"
#include "waituntil.h"

using namespace portalkit::ui;
using kivotest::waitUntil;

namespace {

// Builds a request from the texts a test cares about. What is left out stays an empty string, so
// bubble("c") has neither a button nor a link. The moment is always 30, the number the placement
// test expects in the log line.
BubbleContent bubble(const QString& content, const QString& buttonName = {}, const QString& buttonFunc = {},
                     const QString& linkName = {}, const QString& linkUrl = {}) {
    BubbleContent b;
    b.typeName = QStringLiteral("pop");
    b.content = content;
    b.buttonName = buttonName;
    b.buttonFunc = buttonFunc;
    b.linkName = linkName;
    b.linkUrl = linkUrl;
    b.moment = 30;
    return b;
}

// Gives each test a real, visible window to act as the game's, handed to the SDK through
// services.master. A test that needs the SDK to find no game window sets that pointer to null
// itself.
class MessageBubbleTest : public sdkuitest::SdkUiTest {
protected:
    void SetUp() override {
        SdkUiTest::SetUp();
        game = std::make_unique<QWidget>();
        game->setWindowTitle(QStringLiteral("game"));
        game->setGeometry(200, 150, 640, 480);
        game->show();
        // The window must be on the display before it becomes the master, because tests compare
        // the bubble's position with its place on the screen. If this fails, SetUp returns here
        // and the test body does not run.
        ASSERT_TRUE(kivotest::waitExposed(game->windowHandle()));
        services.master = game.get();
    }
    void TearDown() override {
        // The order matters: the bubble goes while the game window it follows still exists, and
        // the services drop their plain pointer before the window is deleted, so it never dangles.
        MessageBubble::closeCurrent();
        services.master = nullptr;
        game.reset();
        SdkUiTest::TearDown();
    }

    // Waits for a visible bubble but ignores whether the wait succeeded. It returns null when no
    // bubble came up, so callers assert on the result before using it.
    MessageBubble* shown() {
        waitUntil([] { return MessageBubble::current() && MessageBubble::current()->isVisible(); });
        return MessageBubble::current();
    }

    std::unique_ptr<QWidget> game;
};

}  // namespace

TEST(MessageBubbleLayout, CloseIconFollowsTheLastTextAndEndsTheBar) {
    // This test has no fixture behind it, so it asks for the application object itself. Qt cannot
    // measure text without one.
    sdkuitest::app();
    struct Case {
        const char* what;
        BubbleContent config;
        bool action;
    };
    // clang-format off
    const Case cases[] = {
        {"no action", bubble(QStringLiteral("您已累计游戏1小时")), false},
        {"button", bubble(QStringLiteral("您尚未实名认证"), QStringLiteral("立即认证"), QStringLiteral("wssfxx")), true},
        {"link only", bubble(QStringLiteral("防沉迷提示"), {}, {}, QStringLiteral("查看详情"), QStringLiteral("http://x/")), true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MessageBubble::Layout l = MessageBubble::computeLayout(c.config);
        EXPECT_DOUBLE_EQ(l.content.left(), 10);
        EXPECT_LE(l.content.width(), 250);
        // Texts and close icon share one centre line: the icon's top of 8 plus half its height of
        // 28 gives 22. The tolerance leaves room for fractional text heights.
        EXPECT_NEAR(l.content.center().y(), 22, 0.5);
        EXPECT_EQ(!l.action.isEmpty(), c.action);
        // The close icon is placed from the last text present. If the content ends at 100 and
        // there is no action, the icon runs from 120 to 148 and the bar is 153 wide. With an
        // action from 120 to 180, the icon runs from 200 to 228 and the bar is 233 wide.
        const qreal last = c.action ? l.action.right() : l.content.right();
        if (c.action) {
            EXPECT_NEAR(l.action.left(), l.content.right() + 20, 0.01);
            EXPECT_NEAR(l.action.center().y(), 22, 0.5);
        }
        EXPECT_NEAR(l.close.left(), last + 20, 0.01);
        EXPECT_EQ(l.close.top(), 8);
        EXPECT_EQ(l.close.size(), QSizeF(28, 28));
        // Text widths can be fractional, so the right edge is rounded up before the margin is
        // added: 228.4 gives 229 + 5 = 234.
        EXPECT_EQ(l.width, static_cast<int>(std::ceil(l.close.right())) + 5);
    }
}

TEST(MessageBubbleLayout, ActionTextIsTheButtonNameBeforeTheLinkName) {
    // Both names are given here, so the result shows which one wins. The next two checks take away
    // the button name, then the link name as well.
    EXPECT_EQ(MessageBubble::actionText(bubble(QStringLiteral("c"), QStringLiteral("立即认证"),
                                               QStringLiteral("wssfxx"), QStringLiteral("查看详情"))),
              QStringLiteral("立即认证"));
    EXPECT_EQ(MessageBubble::actionText(bubble(QStringLiteral("c"), {}, {}, QStringLiteral("查看详情"))),
              QStringLiteral("查看详情"));
    EXPECT_TRUE(MessageBubble::actionText(bubble(QStringLiteral("c"))).isEmpty());
}

TEST_F(MessageBubbleTest, StandsBelowTheGameWindowsOriginAndFollowsIt) {
    MessageBubble::Show(bubble(QStringLiteral("您已累计游戏1小时")));
    MessageBubble* b = shown();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->windowTitle(), QStringLiteral("防沉迷气泡"));
    EXPECT_EQ(b->height(), MessageBubble::kHeight);
    EXPECT_EQ(b->width(), b->layout().width);
    // The origin is that of the window's contents, without any frame the window manager adds, and
    // the bubble stands 50 pixels below it.
    const QPoint origin = game->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(b->pos(), origin + QPoint(0, 50));
    EXPECT_TRUE(services.loggedContaining(QStringLiteral("气泡展示，第 30 秒，content=您已累计游戏1小时")));

    // The window manager keeps it with the game window.
    ASSERT_NE(b->windowHandle(), nullptr);
    EXPECT_EQ(b->windowHandle()->transientParent(), game->windowHandle());

    // Sideways and down.
    game->move(game->pos() + QPoint(70, 40));
    // The expected point is worked out again at each poll, since the game window's own move may
    // still be settling.
    ASSERT_TRUE(waitUntil([&] { return b->pos() == game->mapToGlobal(QPoint(0, 0)) + QPoint(0, 50); }));
    // A game window that stays leaves the bubble where it is.
    const QPoint settled = b->pos();
    kivotest::serveEventsFor(600);
    EXPECT_EQ(b->pos(), settled);
    // Following asks the desktop quietly: the search that logs ran once,
    // for the request.
    int logged = 0;
    for (const QString& c : services.calls())
        logged += c == QStringLiteral("masterWindow") ? 1 : 0;
    EXPECT_EQ(logged, 1);
}

TEST_F(MessageBubbleTest, NothingToShowOrNothingToStandOnShowsNoBubble) {
    MessageBubble::Show(bubble(QString()));
    kivotest::serveEventsFor(50);
    EXPECT_EQ(MessageBubble::current(), nullptr);

    // The first half had a game window but no text. This half has text but no game window, so each
    // cause is tested alone.
    services.master = nullptr;
    MessageBubble::Show(bubble(QStringLiteral("文本")));
    kivotest::serveEventsFor(50);
    EXPECT_EQ(MessageBubble::current(), nullptr);
}

TEST_F(MessageBubbleTest, ASecondRequestReplacesTheTextInTheSameBar) {
    MessageBubble::Show(bubble(QStringLiteral("剩余时间10分钟")));
    MessageBubble* first = shown();
    ASSERT_NE(first, nullptr);
    // From another thread, as the countdown asks.
    std::thread([] {
        // The GUI thread is blocked in join() meanwhile, so Show must return without waiting for
        // it, or both would hang. The new text is therefore polled for afterwards.
        MessageBubble::Show(
            bubble(QStringLiteral("剩余时间5分钟"), QStringLiteral("立即认证"), QStringLiteral("wssfxx")));
    }).join();
    ASSERT_TRUE(waitUntil([&] {
        // A bubble already exists, so only its content tells that the second request has arrived.
        return MessageBubble::current() &&
               MessageBubble::current()->config().content == QStringLiteral("剩余时间5分钟");
    }));
    EXPECT_EQ(MessageBubble::current(), first);
    EXPECT_EQ(sdkuitest::countWindows<MessageBubble>(), 1);
    // The new size comes back from the display, after what it still said
    // of the old one.
    EXPECT_TRUE(waitUntil([&] { return first->width() == first->layout().width; }))
        << first->width() << " " << first->layout().width;
    EXPECT_FALSE(first->layout().action.isEmpty());
}

TEST_F(MessageBubbleTest, ClosesItselfWhenItsTimeIsUp) {
    kos::setTimeScale(0.01);  // 15 s in 150 ms
    MessageBubble::Show(bubble(QStringLiteral("文本")));
    // The bubble lives only briefly at this scale, so it has to be caught while it is up before
    // its disappearance means anything.
    ASSERT_NE(shown(), nullptr);
    EXPECT_TRUE(waitUntil([] { return MessageBubble::current() == nullptr; }));
}

TEST_F(MessageBubbleTest, CloseIconClosesAndTheRestOfTheBarDoesNothing) {
    MessageBubble::Show(bubble(QStringLiteral("您尚未实名认证")));
    MessageBubble* b = shown();
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->layout().content.center().toPoint());
    // Serves events so that a close set off by the click would have happened before the check.
    kivotest::serveEventsFor(20);
    EXPECT_EQ(MessageBubble::current(), b);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->layout().close.center().toPoint());
    EXPECT_TRUE(waitUntil([] { return MessageBubble::current() == nullptr; }));
}

TEST_F(MessageBubbleTest, CertifyNowOpensTheRealNamePageWithoutResultCallback) {
    services.facts.uid = QStringLiteral("1001");
    services.facts.gameId = QStringLiteral("g7");
    MessageBubble::Show(bubble(QStringLiteral("您尚未实名认证"), QStringLiteral("立即认证"), QStringLiteral("wssfxx")));
    MessageBubble* b = shown();
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->layout().action.center().toPoint());
    RealNameCertDialog* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = sdkuitest::findWindow<RealNameCertDialog>()) != nullptr; }));
    // The address carries the uid and game id set above, with stage=1. A page opened directly
    // through RealNameCertDialog::open has stage=0.
    EXPECT_TRUE(page->address().endsWith(QStringLiteral("?uid=1001&gameId=g7&stage=1")))
        << page->address().toStdString();
    EXPECT_EQ(page->size(), QSize(621, 493));
    // The action leaves the bubble open; the same object is still current.
    EXPECT_EQ(MessageBubble::current(), b);
}

TEST_F(MessageBubbleTest, ViewDetailsOpensTheLinkInAGeneralPage) {
    MessageBubble::Show(bubble(QStringLiteral("防沉迷提示"), {}, {}, QStringLiteral("查看详情"),
                               QStringLiteral("http://127.0.0.1:1/rules")));
    MessageBubble* b = shown();
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->layout().action.center().toPoint());
    CommonDialog* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = sdkuitest::findWindow<CommonDialog>()) != nullptr; }));
    // Only the address the dialog was given is compared, so nothing has to answer at it.
    EXPECT_EQ(page->address(), QStringLiteral("http://127.0.0.1:1/rules"));
}

// What the service names as the details opens in a general page only when
// it is a web address: no local file, script, inline page or the SDK's own
// resources (whose pages reach the SDK).
TEST_F(MessageBubbleTest, ViewDetailsOpensNothingButAWebAddress) {
    const QString refused[] = {
        QStringLiteral("file:///etc/hostname"),    QStringLiteral("javascript:alert(1)"),
        QStringLiteral("data:text/html,<b>x</b>"), QStringLiteral("qrc:/portalkit/antiaddiction.html"),
        QStringLiteral("ftp://127.0.0.1:1/rules"), QStringLiteral("rules.html")};
    for (const QString& url : refused) {
        SCOPED_TRACE(url.toStdString());
        MessageBubble::Show(bubble(QStringLiteral("防沉迷提示"), {}, {}, QStringLiteral("查看详情"), url));
        MessageBubble* b = shown();
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->layout().action.center().toPoint());
        // Each refused address uses up the full 500 ms, since only time can show that no page
        // opens.
        EXPECT_FALSE(waitUntil([] { return sdkuitest::findWindow<CommonDialog>() != nullptr; }, 500));
        MessageBubble::closeCurrent();
        // A request made while a bubble is up reuses it, so the old one must be gone before the
        // next address is tried. Otherwise shown() could return the bubble that still holds the
        // previous link.
        waitUntil([] { return MessageBubble::current() == nullptr; });
    }
    // The log is searched for the first address only, not for all six.
    EXPECT_TRUE(services.loggedContaining(QStringLiteral("file:///etc/hostname")));
}
