// The anti-addiction pop-up: the page's texts, the backdrop and its key
// filter, and what each page button does.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>

#include <cstdlib>

#include "sdk/ui/antiaddictwindows.h"
#include "httpfixture.h"
#include "sdk/ui/portaldialogs.h"
#include "screengrab.h"
#include "privatedisplay.h"
#include "sdkuifixture.h"
#include "waituntil.h"

using namespace portalkit::ui;
using kivotest::waitUntil;
using sdkuitest::evaluate;

namespace {

// Builds the pop-up that the cases start from. Only the type, title, content, tips and buttons are
// set; the link, the before-start fields, popCode and validating keep PopupContent's defaults, so
// a case changes just the fields it tests.
PopupContent popup(QVector<PopupButton> buttons = {}) {
    PopupContent c;
    c.typeName = QStringLiteral("window");
    c.title = QStringLiteral("健康游戏提示");
    c.content = QStringLiteral("您今日游戏时间已达上限。");
    c.tips = QStringLiteral("请合理安排时间");
    c.buttons = std::move(buttons);
    return c;
}

}  // namespace

// ---- The page's texts ----

TEST(PopupHtml, OnlyTheFirstOfTwoButtonsGetsTheSecondLook) {
    // The expected text is compared whole, spacing included: two spaces stand before onclick
    // whether or not the class is there.
    const PopupHtml two = buildPopupHtml(popup({{QStringLiteral("退出"), QStringLiteral("exit_game")},
                                                {QStringLiteral("知道了"), QStringLiteral("exit_popup")}}));
    EXPECT_EQ(two.buttons,
              QStringLiteral(" <a class=\"bt2\"  onclick=\"window.external.onButtonClick('exit_game')\">退出</a>"
                             " <a  onclick=\"window.external.onButtonClick('exit_popup')\">知道了</a>"));
    // A lone button is also the first one, yet it gets no bt2 class, so the rule depends on how
    // many buttons there are and not on the position alone.
    const PopupHtml one = buildPopupHtml(popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}}));
    EXPECT_EQ(one.buttons, QStringLiteral(" <a  onclick=\"window.external.onButtonClick('exit_popup')\">知道了</a>"));
    // Without buttons the markup is an empty string, with no leading space left over.
    EXPECT_TRUE(buildPopupHtml(popup()).buttons.isEmpty());
}

TEST(PopupHtml, TitleAndLink) {
    PopupContent c = popup();
    c.linkName = QStringLiteral("详情");
    // The address carries an ampersand and double quotes because either could spoil the href
    // attribute; they must come out as &amp; and &quot;.
    c.linkUrl = QStringLiteral("http://portal/rules?a=1&b=\"2\"");
    const PopupHtml h = buildPopupHtml(c);
    EXPECT_EQ(h.title, QStringLiteral("<em><i></i>健康游戏提示</em>"));
    // The link follows the content with nothing between them. Its name, detailUrl, is what the
    // link case further down selects by when it clicks.
    EXPECT_EQ(h.content,
              QStringLiteral("您今日游戏时间已达上限。<a href=\"http://portal/rules?a=1&amp;b=&quot;2&quot;\" "
                             "name='detailUrl' target='_blank'>详情</a>"));
    EXPECT_EQ(h.tips, QStringLiteral("请合理安排时间"));
}

TEST(PopupHtml, AnActionCannotBreakOutOfItsScriptString) {
    // The action holds an apostrophe, which could end the script string, and a double quote, which
    // could end the onclick attribute. An apostrophe needs both a backslash and an entity: the
    // HTML parser turns &#39; back into an apostrophe before the script is compiled, and only the
    // backslash then keeps it inside the string. For the double quote the entity is enough, since
    // the script string is single-quoted.
    const PopupHtml h = buildPopupHtml(popup({{QStringLiteral("x"), QStringLiteral("a');alert(1);('\"")}}));
    EXPECT_EQ(
        h.buttons,
        QStringLiteral(" <a  onclick=\"window.external.onButtonClick('a\\&#39;);alert(1);(\\&#39;&quot;')\">x</a>"));
}

TEST(PopupHtml, BeforeStartMarkersBecomeTheCountdownElements) {
    // beforeStart is in seconds; content and countdown are what buildPopupHtml must return for the
    // row.
    struct Case {
        const char* what;
        int beforeStart;
        QString text, format, content;
        bool countdown;
    };
    // 125 seconds give 125 / 60 = 2 minutes and 125 % 60 = 5 seconds. The seconds are not padded
    // to two digits, and the spaces around the equals sign are part of the expected text.
    const QString minEl = QStringLiteral("<span id = \"min\">2</span>");
    const QString secEl = QStringLiteral("<span id = \"sec\">5</span>");
    // The countdown needs time left, a format and the marker in the text; otherwise the text is
    // appended unchanged and the flag stays false. In the first row the second percent sign after
    // %sec% disappears along with the marker. In the fourth row the marker lacks its closing
    // percent sign: nothing is replaced, yet the flag is true.
    const Case cases[] = {
        {"markers", 125, QStringLiteral("还有%before_start%后"), QStringLiteral("%min%分%sec%%秒"),
         QStringLiteral("C还有") + minEl + QStringLiteral("分") + secEl + QStringLiteral("秒后"), true},
        {"no format", 125, QStringLiteral("稍后%before_start%"), QString(), QStringLiteral("C稍后%before_start%"),
         false},
        {"nothing left", 0, QStringLiteral("稍后%before_start%"), QStringLiteral("%min%"),
         QStringLiteral("C稍后%before_start%"), false},
        {"marker without %", 125, QStringLiteral("%before_start"), QStringLiteral("%min%"),
         QStringLiteral("C%before_start"), true},
        {"no text", 125, QString(), QStringLiteral("%min%"), QStringLiteral("C"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PopupContent p = popup();
        // A one-letter content shows in each expected value that the before-start text is appended
        // after the content and does not replace it.
        p.content = QStringLiteral("C");
        p.beforeStart = c.beforeStart;
        p.beforeStartText = c.text;
        p.beforeStartFormat = c.format;
        const PopupHtml h = buildPopupHtml(p);
        EXPECT_EQ(h.content, c.content);
        EXPECT_EQ(h.countdown, c.countdown);
    }
}

// ---- The windows ----

class PopupTest : public sdkuitest::SdkUiTest {
protected:
    void SetUp() override {
        SdkUiTest::SetUp();
        kivotest::HttpFile page;
        page.block = "<!DOCTYPE html><html><body><p id=certPage>certify</p></body></html>";
        page.contentType = "text/html; charset=utf-8";
        server.put("/realname", page);
        services.realNamePage = QString::fromStdString(server.url("/realname"));
    }
    void TearDown() override {
        // Ends the request a case left open. mostRecent() is null when the case has already seen
        // its worker go. Events are then served for a moment, so that work left to the event loop
        // can run before the base fixture is taken down.
        if (AntiAddictUIWorker* w = AntiAddictUIWorker::mostRecent())
            w->quit();
        kivotest::serveEventsFor(20);
        SdkUiTest::TearDown();
    }

    // Starts a pop-up request and waits until its page is filled.
    AntiAddictionDialog* open(const PopupContent& config, int hideMain = 0) {
        // Start only sets the request going; the dialog turns up later and has to be polled for.
        // When none appears in time the result is null, so callers check the pointer before using
        // it.
        AntiAddictUIWorker::Start(config, PopupMode::PopupFirst, hideMain);
        AntiAddictionDialog* dialog = nullptr;
        waitUntil([&] { return (dialog = sdkuitest::findWindow<AntiAddictionDialog>()) != nullptr; });
        if (dialog && dialog->page()->hasEngine()) {
            // Filled once its page is complete: the buttons stand in the row.
            kivotest::waitUntil([&] {
                // The title is pasted into a single-quoted script string as it is, so a case that
                // uses open() must not put an apostrophe in its title. Finding the title in the
                // page's element is the sign that the texts have been filled in.
                return evaluate(dialog->page(),
                                QStringLiteral("document.getElementById('dlg_title') !== null && "
                                               "document.getElementById('dlg_title').innerText.indexOf('%1') >= 0")
                                    .arg(config.title))
                    .toBool();
            });
        }
        return dialog;
    }

    kivotest::ScriptedHttpServer server;

    void clickButton(AntiAddictionDialog* dialog, int index) {
        // The index counts the links in the button row from 0, in page order, so 1 is the second
        // button. The effects of the click arrive later, and callers wait for them.
        evaluate(dialog->page(), QStringLiteral("document.querySelectorAll('#dlg_buttons a')[%1].click()").arg(index));
    }
};

TEST_F(PopupTest, StandsOnAFullScreenBackdropInTheMiddleOfTheWorkArea) {
    AntiAddictionDialog* dialog = open(popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}}));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("防沉迷面板"));
    EXPECT_EQ(dialog->size(), QSize(608, 330));
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The dialog is centred in the work area, which leaves out task bars, while the backdrop below
    // must cover the whole screen. With a work area of 1920 by 1040 at the origin, the position is
    // (1920 - 608) / 2 = 656 and (1040 - 330) / 2 = 355.
    EXPECT_EQ(dialog->pos(), QPoint(work.x() + (work.width() - 608) / 2, work.y() + (work.height() - 330) / 2));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);

    TransBkDialog* backdrop = sdkuitest::findWindow<TransBkDialog>();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(backdrop->windowFlags() & Qt::WindowStaysOnTopHint);
    // Being the backdrop's child matters: Qt keeps a dialog above its parent window and deletes it
    // along with the parent.
    EXPECT_EQ(dialog->parentWidget(), backdrop);
}

TEST_F(PopupTest, SystemKeyCombinationsAreSwallowedWhileTheBackdropIsUp) {
    // The filter has to work on widgets that do not belong to the pop-up, so the keys go to this
    // separate line edit, whose text shows what got through.
    QLineEdit elsewhere;  // a widget of the host
    elsewhere.show();

    ASSERT_NE(open(popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}})), nullptr);
    ASSERT_TRUE(TransBkDialog::keyFilterActive());
    elsewhere.clear();
    QTest::keyClick(&elsewhere, Qt::Key_A);
    EXPECT_EQ(elsewhere.text(), QStringLiteral("a"));             // plain letters pass
    // If Ctrl+A got through, it would select the "a" and the next key would replace it, leaving
    // "b". The text "ab" therefore proves that the combination was swallowed.
    QTest::keyClick(&elsewhere, Qt::Key_A, Qt::ControlModifier);  // select all: swallowed
    QTest::keyClick(&elsewhere, Qt::Key_B);
    EXPECT_EQ(elsewhere.text(), QStringLiteral("ab"));

    // Alt+Tab and Ctrl+Esc never reach a widget.
    struct Seen : QObject {
        int keys = 0;
        // Counts key presses and returns false, so the widget still receives them.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress)
                ++keys;
            return false;
        }
    } seen;
    elsewhere.installEventFilter(&seen);
    QTest::keyClick(&elsewhere, Qt::Key_Tab, Qt::AltModifier);
    QTest::keyClick(&elsewhere, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(seen.keys, 0);
    // A plain letter must raise the count to 1. Without this check, a counter that never worked
    // would also have given the zero above.
    QTest::keyClick(&elsewhere, Qt::Key_C);
    EXPECT_EQ(seen.keys, 1);

    AntiAddictUIWorker::mostRecent()->quit();
    ASSERT_TRUE(waitUntil([] { return !TransBkDialog::keyFilterActive(); }));
    QTest::keyClick(&elsewhere, Qt::Key_Tab, Qt::AltModifier);
    // The count stood at 1 after the letter C. It is compared with "at least" because QTest sends
    // a held modifier as a key press of its own, so Alt+Tab can add more than one.
    EXPECT_GE(seen.keys, 2);  // Tab with Alt held reaches the widget again
    elsewhere.removeEventFilter(&seen);
}

TEST_F(PopupTest, EscEnterAndClosingDoNotEndThePopup) {
    AntiAddictionDialog* dialog = open(popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}}));
    ASSERT_NE(dialog, nullptr);
    // Escape rejects an ordinary QDialog and close() hides an ordinary window; here neither may
    // take the pop-up away.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::keyClick(dialog, Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_F5);
    dialog->close();
    // A closing that happened only in the event loop would be missed by an immediate check, so
    // events are served before looking.
    kivotest::serveEventsFor(50);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(sdkuitest::findWindow<TransBkDialog>(), nullptr);
}

TEST_F(PopupTest, ThePageShowsTheTextsAndItsButtonsCallBack) {
    AntiAddictionDialog* dialog = open(popup({{QStringLiteral("退出游戏"), QStringLiteral("exit_game")},
                                              {QStringLiteral("知道了"), QStringLiteral("exit_popup")}}),
                                       1);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->page()->hasEngine()) << "the browser engine did not load";
    // The 1 passed as hideMain to open() is what asks for the game window to be hidden.
    EXPECT_TRUE(services.called(QStringLiteral("hideGameWindow:1")));
    EXPECT_EQ(
        evaluate(dialog->page(), QStringLiteral("document.getElementById('dlg_title').innerText")).toString().trimmed(),
        QStringLiteral("健康游戏提示"));
    EXPECT_EQ(evaluate(dialog->page(), QStringLiteral("document.getElementById('dlg_tips').innerText")).toString(),
              QStringLiteral("请合理安排时间"));
    EXPECT_EQ(
        evaluate(dialog->page(), QStringLiteral("document.querySelectorAll('#dlg_buttons a.bt2').length")).toInt(), 1);

    // The button may delete the dialog before the test gets to look at it. QPointer turns null in
    // that case, and the wait below takes a vanished dialog as proof that the call arrived.
    QPointer<AntiAddictionDialog> alive(dialog);
    clickButton(dialog, 1);  // exit_popup
    ASSERT_TRUE(waitUntil([&] { return !alive || alive->lastExternalCall() == QStringLiteral("onButtonClick"); }));
    ASSERT_TRUE(waitUntil([] { return AntiAddictUIWorker::mostRecent() == nullptr; }));
    EXPECT_TRUE(services.called(QStringLiteral("hideGameWindow:0")));
    // exit_popup ends only the pop-up: the game window comes back and the game itself keeps
    // running.
    EXPECT_FALSE(services.called(QStringLiteral("exitGame")));
    EXPECT_TRUE(waitUntil([] { return sdkuitest::findWindow<TransBkDialog>() == nullptr; }));
}

TEST_F(PopupTest, TheServicesTextsShowAsTheyAreAndRunNothing) {
    // A forged heartbeat answer: markup and a handler in every text.
    const QString run = QStringLiteral("<img src=x onerror=\"window.external.onButtonClick(`exit_game`)\">");
    // Each text ends in an image that cannot load, so its onerror handler would call onButtonClick
    // if the text were parsed as markup. The backticks in the handler keep apostrophes out of the
    // title, which open() pastes into a single-quoted script string.
    PopupContent c = popup({{QStringLiteral("<i>知道了</i>") + run, QStringLiteral("exit_popup")}});
    c.title = QStringLiteral("<b>提示</b>") + run;
    c.content = QStringLiteral("内容 & <script>x</script>") + run;
    c.tips = QStringLiteral("<u>tips</u>") + run;
    c.linkName = QStringLiteral("<s>详情</s>") + run;
    c.linkUrl = QStringLiteral("https://portal.example/rules");
    // Held in a QPointer because a handler that did run could end the pop-up in the middle of the
    // case.
    QPointer<AntiAddictionDialog> dialog = open(c);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->page()->hasEngine());
    // textContent returns the characters as shown, so a match with the configured string means
    // that the tags stayed plain text. If the dialog has gone, a fixed phrase makes the comparison
    // fail instead of a null pointer being used.
    auto text = [&](const char* selector) {
        if (!dialog)
            return QStringLiteral("<the pop-up has gone>");
        return evaluate(dialog->page(), QStringLiteral("document.querySelector('%1').textContent").arg(selector))
            .toString()
            .trimmed();
    };
    EXPECT_EQ(text("#dlg_title"), c.title);
    // The link sits inside the content element, so its name follows the content in the element's
    // text.
    EXPECT_EQ(text("#dlg_content"), c.content + c.linkName);
    EXPECT_EQ(text("#dlg_tips"), c.tips);
    EXPECT_EQ(text("#dlg_buttons a"), c.buttons[0].name);
    // The page's own elements only: the icon, the link and the button.
    ASSERT_TRUE(dialog);
    EXPECT_EQ(evaluate(dialog->page(), QStringLiteral("Array.prototype.map.call(document.querySelectorAll("
                                                      "'#dlg_title *, #dlg_content *, #dlg_tips *, #dlg_buttons *'),"
                                                      " function(e) { return e.tagName; }).join(' ')"))
                  .toString(),
              QStringLiteral("EM I A A"));
    // No handler ran: the page called nothing.
    kivotest::waitForEffects({false},
                             [&] { return std::vector<bool>{!dialog || !dialog->lastExternalCall().isEmpty()}; });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->lastExternalCall(), QString());
    EXPECT_FALSE(services.called(QStringLiteral("exitGame")));
}

// The details link the service names opens in a general page over the
// pop-up when it is a web address, and nothing else opens.
TEST_F(PopupTest, TheDetailsLinkOpensOnlyAWebAddress) {
    struct Case {
        QString url;
        bool opens;
    };
    // Only the http address may open a page. The javascript row would call exit_game if the link
    // ran it, which the exitGame check below would show.
    const Case cases[] = {
        {QStringLiteral("file:///etc/hostname"), false},
        {QStringLiteral("qrc:/portalkit/antiaddiction.html"), false},
        {QStringLiteral("javascript:window.external.onButtonClick('exit_game')"), false},
        {QString::fromStdString(server.url("/realname")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        PopupContent content = popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}});
        content.linkName = QStringLiteral("详情");
        content.linkUrl = c.url;
        QPointer<AntiAddictionDialog> dialog = open(content);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->page()->hasEngine());
        ASSERT_TRUE(sdkuitest::watchingClicks(dialog->page()));
        evaluate(dialog->page(), QStringLiteral("document.querySelector('a[name=detailUrl]').click()"));
        // The row that opens a page may take up to 20 seconds, though the wait ends as soon as the
        // window is there. The other rows use up their full 500 ms, since nothing is expected to
        // appear.
        EXPECT_EQ(waitUntil([] { return sdkuitest::findWindow<CommonDialog>() != nullptr; }, c.opens ? 20000 : 500),
                  c.opens);
        if (CommonDialog* page = sdkuitest::findWindow<CommonDialog>()) {
            EXPECT_EQ(page->address(), c.url);
        }
        EXPECT_FALSE(services.called(QStringLiteral("exitGame")));
        // Both windows must be gone before the next row, or findWindow could return one left from
        // this row.
        AntiAddictUIWorker::mostRecent()->quit();
        ASSERT_TRUE(waitUntil([] { return sdkuitest::findWindow<CommonDialog>() == nullptr; }));
        ASSERT_TRUE(waitUntil([] { return sdkuitest::findWindow<AntiAddictionDialog>() == nullptr; }));
    }
}

TEST_F(PopupTest, ButtonActions) {
    struct Case {
        const char* what;
        QString func;
        QString expected;  // a call that must happen
        bool showsGame;    // the game window comes back
        bool workerEnds;
    };
    // exit_game asks for the game to end and leaves the worker running; a web address goes to
    // openExternal and ends the worker; an unknown action changes nothing. In none of the rows
    // does the game window come back.
    const Case cases[] = {
        {"exit game", QStringLiteral("exit_game"), QStringLiteral("exitGame"), false, false},
        {"link", QStringLiteral("https://portal.example/rules"),
         QStringLiteral("openExternal:https://portal.example/rules"), false, true},
        {"unknown", QStringLiteral("nothing"), QString(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AntiAddictionDialog* dialog = open(popup({{QStringLiteral("按钮"), c.func}}), 1);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->page()->hasEngine());
        QPointer<AntiAddictUIWorker> worker(AntiAddictUIWorker::mostRecent());
        QPointer<AntiAddictionDialog> alive(dialog);
        clickButton(dialog, 0);
        ASSERT_TRUE(waitUntil([&] { return !alive || alive->lastExternalCall() == QStringLiteral("onButtonClick"); }));
        // What must happen happens; nothing else follows within a while.
        const std::vector<bool> expected = {!c.expected.isEmpty(), c.showsGame, c.workerEnds};
        // The entries follow the order of expected. A row without an expected call reports false
        // for the first entry without asking the recorder.
        auto happened = [&] {
            return std::vector<bool>{!c.expected.isEmpty() && services.called(c.expected),
                                     services.called(QStringLiteral("hideGameWindow:0")), worker.isNull()};
        };
        kivotest::waitForEffects(expected, happened);
        // The whole vector is compared, so an effect too many fails the row just as a missing one
        // does.
        EXPECT_EQ(happened(), expected);
        // Rows whose action does not end the worker must end it here, or the next open() could
        // find the old dialog.
        if (worker)
            worker->quit();
        waitUntil([] { return sdkuitest::findWindow<AntiAddictionDialog>() == nullptr; });
    }
}

TEST_F(PopupTest, CountdownEndsWithAFreshHeartbeat) {
    kos::setTimeScale(0.01);  // the page's second lasts 10 ms
    PopupContent c = popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}});
    // At the scale set above, 125 seconds pass in 125 * 10 ms = 1.25 s.
    c.beforeStart = 125;
    c.beforeStartText = QStringLiteral("%before_start%后下线");
    c.beforeStartFormat = QStringLiteral("%min%分%sec%秒");
    AntiAddictionDialog* dialog = open(c, 1);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->page()->hasEngine());
    // No button is clicked in this case: the countdown reaching zero has to restart the engine,
    // bring the game window back and end the worker by itself.
    ASSERT_TRUE(waitUntil([&] { return services.called(QStringLiteral("restartEngine")); }));
    EXPECT_TRUE(services.loggedContaining(QStringLiteral("倒计时结束，关闭弹窗，请求token为空的心跳")));
    EXPECT_TRUE(services.called(QStringLiteral("hideGameWindow:0")));
    EXPECT_TRUE(waitUntil([] { return AntiAddictUIWorker::mostRecent() == nullptr; }));
}

TEST_F(PopupTest, TheCountdownStartsFromTheShownMinutesAndSeconds) {
    PopupContent c = popup();
    c.beforeStart = 125;
    c.beforeStartText = QStringLiteral("%before_start%");
    c.beforeStartFormat = QStringLiteral("%min%:%sec%");
    AntiAddictionDialog* dialog = open(c);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->page()->hasEngine());
    // 2:05 at first, counting down from there once a second.
    const QString shown = evaluate(dialog->page(), QStringLiteral("document.getElementById('min').innerText + ':' + "
                                                                  "document.getElementById('sec').innerText"))
                              .toString();
    // Time is not scaled here, so one second may pass between the filling of the page and the
    // reading; hence 2:4 is accepted beside 2:5. The colon comes from the script above, and the
    // seconds are not padded.
    EXPECT_TRUE(shown == QStringLiteral("2:5") || shown == QStringLiteral("2:4")) << shown.toStdString();
}

TEST_F(PopupTest, ACertifyingPopupHidesTheGameAndClearsItsFlagWhenItEnds) {
    PopupContent c = popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}});
    c.popCode = 201;
    c.validating = QStringLiteral("1");
    AntiAddictionDialog* dialog = open(c);
    ASSERT_NE(dialog, nullptr);
    // open() was called with hideMain at 0, so the hiding comes from the configuration, popCode
    // 201 with validating "1", and not from the argument.
    EXPECT_TRUE(services.called(QStringLiteral("hideGameWindow:1")));
    EXPECT_TRUE(services.loggedContaining(QStringLiteral("隐藏游戏窗口, m_gPopupConfig.popCode=201")));
    // The general page that certified the player asks its opener to close.
    QCoreApplication::postEvent(dialog, new QEvent(static_cast<QEvent::Type>(kCloseOpenerEvent)));
    // A posted event is handled only once the event loop runs, so the closing has to be waited
    // for.
    ASSERT_TRUE(waitUntil([] { return sdkuitest::findWindow<AntiAddictionDialog>() == nullptr; }));
    EXPECT_TRUE(services.loggedContaining(QStringLiteral("收到关闭防沉迷弹窗的消息")));
    EXPECT_TRUE(services.called(QStringLiteral("setPopupShown:0")));
    EXPECT_TRUE(services.loggedContaining(QStringLiteral("201认证中弹窗, OnCancel(), 设置弹窗状态:不存在")));
    EXPECT_TRUE(waitUntil([] { return sdkuitest::findWindow<TransBkDialog>() == nullptr; }));
    // The key filter has to go with the backdrop, or the host's shortcuts would stay blocked after
    // the pop-up.
    EXPECT_FALSE(TransBkDialog::keyFilterActive());
}

TEST_F(PopupTest, CertificationFirstShowsThePopupOnlyWhenTheCertificationFails) {
    services.facts.uid = QStringLiteral("9");
    services.facts.gameId = QStringLiteral("g");
    AntiAddictUIWorker::Start(popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}}),
                              PopupMode::CertificationFirst, 0);
    RealNameCertDialog* cert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (cert = sdkuitest::findWindow<RealNameCertDialog>()) != nullptr; }));
    EXPECT_TRUE(cert->address().endsWith(QStringLiteral("&stage=0")));
    // While the certification page is open there must be no pop-up yet; it comes only after a
    // failed result.
    EXPECT_EQ(sdkuitest::findWindow<AntiAddictionDialog>(), nullptr);
    ASSERT_TRUE(cert->page()->hasEngine());
    ASSERT_TRUE(sdkuitest::pageHas(cert->page(), QStringLiteral("certPage")));
    // The page reports a failed certification.
    evaluate(cert->page(), QStringLiteral("window.external.realNameCertResult('10003')"));
    // Result 10003 makes the request go on to its pop-up, whereas 10000 in the next case ends it.
    ASSERT_TRUE(waitUntil([] { return sdkuitest::findWindow<AntiAddictionDialog>() != nullptr; }));
    EXPECT_TRUE(services.loggedContaining(QStringLiteral("RealNameCertDialog::RealNameCertResult, result=10003")));
}

TEST_F(PopupTest, ACertificationThatStandsEndsTheRequest) {
    AntiAddictUIWorker::Start(popup(), PopupMode::CertificationFirst, 0);
    RealNameCertDialog* cert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (cert = sdkuitest::findWindow<RealNameCertDialog>()) != nullptr; }));
    ASSERT_TRUE(cert->page()->hasEngine());
    ASSERT_TRUE(sdkuitest::pageHas(cert->page(), QStringLiteral("certPage")));
    // Taken before the result is reported, so that the wait follows the deletion of this very
    // worker.
    QPointer<AntiAddictUIWorker> worker(AntiAddictUIWorker::mostRecent());
    ASSERT_FALSE(worker.isNull());
    evaluate(cert->page(), QStringLiteral("window.external.realNameCertResult('10000')"));
    ASSERT_TRUE(waitUntil([&] { return worker.isNull(); }));
    EXPECT_TRUE(services.called(QStringLiteral("realNameFollowUp")));
    EXPECT_EQ(sdkuitest::findWindow<AntiAddictionDialog>(), nullptr);
}

TEST_F(PopupTest, ACertifyingRequestClearsItsFlagHoweverItsWindowGoes) {
    // The real-name page first, closed without a result (its Cancel, its own
    // close): the engine may show the next certifying pop-up.
    server.put("/realname", [] {
        // This page takes the place of the one from SetUp: it keeps certPage, which the case waits
        // for, and adds the cancel button.
        kivotest::HttpFile page;
        page.block =
            "<!DOCTYPE html><html><body><p id=certPage>certify</p><button id=ButtonCancel>x</button>"
            "</body></html>";
        page.contentType = "text/html; charset=utf-8";
        return page;
    }());
    for (const char* how : {"ButtonCancel", "close"}) {
        SCOPED_TRACE(how);
        // Each round gets its own recorder; otherwise the setPopupShown:0 of the first round would
        // satisfy the check of the second. The page address has to be copied over, as a new
        // recorder does not have it.
        sdkuitest::RecordingServices fresh;
        fresh.realNamePage = services.realNamePage;
        portalkit::ui::setServices(&fresh);
        PopupContent c = popup({{QStringLiteral("立即认证"), QStringLiteral("wssfxx")}});
        c.popCode = 201;
        c.validating = QStringLiteral("1");
        AntiAddictUIWorker::Start(c, PopupMode::CertificationFirst, 1);
        RealNameCertDialog* cert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (cert = sdkuitest::findWindow<RealNameCertDialog>()) != nullptr; }));
        ASSERT_TRUE(sdkuitest::pageHas(cert->page(), QStringLiteral("certPage")));
        ASSERT_TRUE(sdkuitest::watchingClicks(cert->page()));
        EXPECT_TRUE(fresh.called(QStringLiteral("hideGameWindow:1")));
        // Wrapped in QLatin1String to compare the characters; == on the bare pointers would
        // compare addresses.
        if (QLatin1String(how) == QLatin1String("close"))
            cert->close();
        else
            evaluate(cert->page(), QStringLiteral("document.getElementById('ButtonCancel').click()"));
        EXPECT_TRUE(waitUntil([&] { return fresh.called(QStringLiteral("setPopupShown:0")); }));
        // Leaving without a result is not a failed certification: unlike result 10003, it does not
        // bring up the pop-up.
        EXPECT_EQ(sdkuitest::findWindow<AntiAddictionDialog>(), nullptr);
        // The recorder lives only for this round, so the fixture's own services are put back
        // before it goes out of scope.
        portalkit::ui::setServices(&services);
    }
}

// The page's background picture fills the dialog to its right edge, as the
// screen shows it: its padding on both sides shows the picture's colours.
// On a display of its own: the pop-ups of the cases beside it on the shared
// display stand on full-screen backdrops, over this one's.
TEST_F(PopupTest, ThePictureFillsTheDialogToItsRightEdge) {
    // When this returns true the case has had its run on the other display, and nothing is left to
    // do here.
    if (kivotest::ranOnPrivateDisplay(sandbox, false))
        return;
    AntiAddictionDialog* dialog = open(popup({{QStringLiteral("知道了"), QStringLiteral("exit_popup")}}));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->page()->hasEngine()) << "the browser engine did not load";
    // The colours are read from the screen, so the window has to be exposed before they mean
    // anything.
    ASSERT_TRUE(kivotest::waitExposed(dialog->windowHandle()));
    const QImage picture(QStringLiteral(":/portalkit/popup_bg.png"));
    ASSERT_FALSE(picture.isNull());
    // The picture is a gradient from top to bottom: each row has one colour.
    auto near = [](QColor a, QColor b) {
        // Each channel may differ by up to 4, which absorbs small rounding in drawing: 100 against
        // 104 passes, 100 against 105 does not.
        return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 &&
               std::abs(a.blue() - b.blue()) <= 4;
    };
    const QRect area = dialog->geometry();
    auto seen = [&](int x, int y) {
        return kivotest::screenArea(QRect(area.topLeft() + QPoint(x, y), QSize(1, 1))).pixelColor(0, 0);
    };
    // The dialog is 330 pixels high, so all three rows lie inside it, the last one 10 pixels above
    // the bottom.
    const int rows[] = {150, 250, 320};
    // Drawn once the left edge shows the picture.
    ASSERT_TRUE(waitUntil([&] {
        for (int y : rows)
            if (!near(seen(4, y), picture.pixelColor(4, y)))
                return false;
        return true;
    })) << "the page was not drawn";
    for (int y : rows) {
        // Each side is measured from its own right edge, so a picture of another width is still
        // compared at its fourth column from the right. With the dialog's width of 608 the screen
        // is read at x = 604.
        const QColor right = seen(area.width() - 4, y);
        EXPECT_TRUE(near(right, picture.pixelColor(picture.width() - 4, y)))
            << "row " << y << ": " << right.name().toStdString() << " against the picture's "
            << picture.pixelColor(picture.width() - 4, y).name().toStdString();
        // A browser page that is not painted over is white by default, so white is ruled out
        // separately, whatever the tolerance above lets through.
        EXPECT_NE(right, QColor(Qt::white)) << "row " << y;
    }
}
