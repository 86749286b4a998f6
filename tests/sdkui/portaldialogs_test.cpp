// The portal's pages in the SDK's dialogs: login, payment, real-name
// certification and general pages, with pages served from a local HTTP
// server that call the dialogs through window.external.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

#include <cstdlib>
#include <thread>
#include <vector>

#include "sdk/ui/guithread.h"
#include "httpfixture.h"
#include "pagewindows.h"
#include "sdk/ui/pageengine.h"
#include "sdk/ui/portaldialogs.h"
#include "sampleplatform.h"
#include "sdkuifixture.h"
#include "ownprocess.h"
#include "waituntil.h"

using namespace portalkit::ui;
using kivotest::waitUntil;
using sdkuitest::evaluate;

namespace {

kivotest::HttpFile page(const std::string& body) {
    kivotest::HttpFile f;
    f.block = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
    f.contentType = "text/html; charset=utf-8";
    return f;
}

// Presses OK on the next message box, and says what it showed.
struct MessageBoxWatcher {
    QString text, caption;
    bool seen = false;
    QTimer timer;
    MessageBoxWatcher() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            text = box->text();
            caption = box->windowTitle();
            seen = true;
            box->accept();
        });
        timer.start(20);
    }
};

class PortalDialogTest : public sdkuitest::SdkUiTest {
protected:
    void SetUp() override {
        SdkUiTest::SetUp();
        if (!PageView::engineAvailable())
            GTEST_SKIP() << "the browser engine library is not in the program folder";
    }

    // Runs fn once the dialog of type T is open and its page loaded.
    template <typename T>
    void whenOpen(std::function<void(T*)> fn) {
        QTimer::singleShot(0, [fn] {
            T* dialog = nullptr;
            waitUntil([&] { return (dialog = sdkuitest::findWindow<T>()) != nullptr; });
            ASSERT_NE(dialog, nullptr);
            fn(dialog);
        });
    }

    kivotest::ScriptedHttpServer server;
};

// The innermost visible widget of a page view: where the engine takes its
// mouse and keys.
QWidget* inputWidget(PageView* page) {
    QWidget* target = page->widget();
    for (QWidget* child : target->findChildren<QWidget*>())
        if (child->isVisible())
            target = child;
    return target;
}

// The player clicks the page, and the page opens url in a new window.
void openOnClick(PageView* page, const QString& url) {
    evaluate(page,
             QStringLiteral("document.onclick = function () { document.onclick = null; window.open('%1'); }").arg(url));
    QTest::mouseClick(inputWidget(page), Qt::LeftButton, {}, QPoint(20, 20));
}

// Closes the dialog as Esc does when the steps on it end, whether they
// passed or not.
struct ClosesWhenDone {
    QDialog* dialog;
    explicit ClosesWhenDone(QDialog* d) : dialog(d) {}
    ~ClosesWhenDone() { dialog->reject(); }
};

// Waits until the page served from the local server has loaded.
bool loaded(PageView* page) {
    return waitUntil([&] {
        return evaluate(page, QStringLiteral("document.readyState === 'complete' && location.protocol === 'http:'"))
            .toBool();
    });
}

}  // namespace

// ---- Login ----

TEST_F(PortalDialogTest, LoginPageHandsOverTheLoginData) {
    server.put(
        "/login",
        page("<script>document.cookie = 'Pauth=abc; path=/';</script><button id=b "
             "onclick=\"window.external.fnEnterGame('uid=1001&username=%E7%8E%A9&time=1&token=t')\">go</button>"));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    std::string data;
    whenOpen<LoginDialog>([](LoginDialog* dialog) {
        EXPECT_EQ(dialog->size(), QSize(650, 494));
        EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(dialog->windowTitle().isEmpty());
        loaded(dialog->page());
        evaluate(dialog->page(), QStringLiteral("document.getElementById('b').click()"));
    });
    LoginDialog dialog(true);
    data = dialog.run();
    EXPECT_EQ(data, "uid=1001&username=%E7%8E%A9&time=1&token=t");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(services.called(QStringLiteral("keepLoginCookie")));
    // The page's cookie went to the store the SDK shares with its pages.
    EXPECT_TRUE(services.called(QStringLiteral("pageCookie:+Pauth=abc")));
}

TEST_F(PortalDialogTest, ALoginHandedOverStandsWhateverThePageDoesNext) {
    // Pages hand the login over and close (or log out) in the same breath.
    const char* const afterwards[] = {"window.external.fnCloseWnd();",
                                      "window.external.fnLogout(); window.external.fnCloseWnd();"};
    for (const char* next : afterwards) {
        SCOPED_TRACE(next);
        server.put("/login", page(""));
        services.facts.loginUrl = QString::fromStdString(server.url("/login"));
        whenOpen<LoginDialog>([next](LoginDialog* dialog) {
            loaded(dialog->page());
            evaluate(dialog->page(),
                     QStringLiteral("window.external.fnEnterGame('uid=1002&username=p'); ") + QLatin1String(next));
        });
        LoginDialog dialog(true);
        EXPECT_EQ(dialog.run(), "uid=1002&username=p");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(services.called(QStringLiteral("expireLoginCookies")));
    }
}

TEST_F(PortalDialogTest, EscClosesTheLoginDialogWhenItsPageHasTheFocus) {
    server.put("/login", page("<input id=name autofocus>"));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    whenOpen<LoginDialog>([](LoginDialog* dialog) {
        loaded(dialog->page());
        QWidget* target = inputWidget(dialog->page());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
    });
    LoginDialog dialog(true);
    EXPECT_EQ(dialog.run(), "");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(PortalDialogTest, LoginWhileOfflineReportsNobody) {
    server.put("/login", page(""));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    services.isOnline = false;
    MessageBoxWatcher box;
    whenOpen<LoginDialog>([](LoginDialog* dialog) {
        loaded(dialog->page());
        evaluate(dialog->page(), QStringLiteral("window.external.fnEnterGame('uid=1')"));
    });
    LoginDialog dialog(true);
    EXPECT_EQ(dialog.run(), "");
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.text, QStringLiteral("网络异常, 请检查网络"));
    EXPECT_EQ(box.caption, QStringLiteral("提示"));
    EXPECT_TRUE(services.called(QStringLiteral("expireLoginCookies")));
}

TEST_F(PortalDialogTest, LoginPageCanCloseAndLogOut) {
    server.put("/login", page(""));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    whenOpen<LoginDialog>([this](LoginDialog* dialog) {
        loaded(dialog->page());
        // Marks the first document, so that the wait below knows the second.
        evaluate(dialog->page(), QStringLiteral("window.firstDocument = true; window.external.fnLogout()"));
        // The login page again.
        ASSERT_TRUE(waitUntil([&] { return server.requests("/login").size() == 2; }));
        // The old document can still answer as complete, and a call made
        // into it is lost with it: wait for the new one's bridge.
        loaded(dialog->page());
        ASSERT_TRUE(waitUntil([&] {
            return evaluate(dialog->page(), QStringLiteral("window.firstDocument === undefined && "
                                                           "typeof window.external.fnOpenNewPage === 'function'"))
                .toBool();
        }));
        evaluate(dialog->page(), QStringLiteral("window.external.fnOpenNewPage('https://portal.example/help')"));
        EXPECT_TRUE(
            waitUntil([&] { return services.called(QStringLiteral("openExternal:https://portal.example/help")); }));
        EXPECT_TRUE(dialog->isVisible());  // the system browser, and the dialog stays
        evaluate(dialog->page(), QStringLiteral("window.external.fnCloseWnd()"));
    });
    LoginDialog dialog(true);
    EXPECT_EQ(dialog.run(), "");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(services.called(QStringLiteral("expireLoginCookies")));
    EXPECT_TRUE(services.called(QStringLiteral("openExternal:https://portal.example/help")));
}

TEST_F(PortalDialogTest, NewWindowsOfTheLoginPage) {
    server.put("/login", page(""));
    server.put("/other", page("other"));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    services.service = QStringLiteral("https://user.portal.example/kf/im");
    whenOpen<LoginDialog>([this](LoginDialog* dialog) {
        loaded(dialog->page());
        // Customer service: the system browser.
        openOnClick(dialog->page(), QStringLiteral("https://user.portal.example/kf/im?from=login"));
        ASSERT_TRUE(waitUntil([&] {
            return services.called(QStringLiteral("openExternal:https://user.portal.example/kf/im?from=login"));
        }));
        // Anything else: a general page, and a second replaces the first.
        const QString other = QString::fromStdString(server.url("/other"));
        openOnClick(dialog->page(), other + QStringLiteral("?n=1"));
        ASSERT_TRUE(waitUntil([&] { return dialog->commonDialog() != nullptr; }));
        QPointer<CommonDialog> first = dialog->commonDialog();
        EXPECT_EQ(first->address(), other + QStringLiteral("?n=1"));
        EXPECT_FALSE(first->isModal());
        openOnClick(dialog->page(), other + QStringLiteral("?n=2"));
        ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
        ASSERT_NE(dialog->commonDialog(), nullptr);
        EXPECT_EQ(dialog->commonDialog()->address(), other + QStringLiteral("?n=2"));
        EXPECT_EQ(sdkuitest::countWindows<CommonDialog>(), 1);
        // A new window of no web address opens nothing, and the page there
        // stays.
        QPointer<CommonDialog> second = dialog->commonDialog();
        for (const char* url : {"file:///etc/hostname", "qrc:/portalkit/antiaddiction.html", "about:blank"}) {
            emit dialog->page()->newWindowRequested(QUrl(QString::fromLatin1(url)));
            EXPECT_EQ(dialog->commonDialog(), second.data()) << url;
        }
        EXPECT_EQ(sdkuitest::countWindows<CommonDialog>(), 1);
        dialog->reject();
    });
    LoginDialog dialog(true);
    dialog.run();
}

// The general rule for a page's new window, as the real-name page has it:
// a web address opens in a general page over it, nothing else opens.
TEST_F(PortalDialogTest, ANewWindowOpensOnlyAWebAddress) {
    server.put("/realname", page(""));
    services.realNamePage = QString::fromStdString(server.url("/realname"));
    RealNameCertDialog* dialog = RealNameCertDialog::open(nullptr, nullptr, nullptr);
    QPointer<RealNameCertDialog> alive(dialog);
    for (const char* url : {"file:///etc/hostname", "qrc:/portalkit/antiaddiction.html", "data:text/html,x"}) {
        emit dialog->page()->newWindowRequested(QUrl(QString::fromLatin1(url)));
        EXPECT_FALSE(waitUntil([] { return sdkuitest::findWindow<CommonDialog>() != nullptr; }, 300)) << url;
    }
    const QUrl web(QString::fromStdString(server.url("/realname?n=1")));
    emit dialog->page()->newWindowRequested(web);
    CommonDialog* common = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (common = sdkuitest::findWindow<CommonDialog>()) != nullptr; }));
    EXPECT_EQ(common->address(), web.toString());
    ASSERT_TRUE(alive);
    dialog->close();
}

TEST_F(PortalDialogTest, ARightClickOpensNoContextMenu) {
    server.put("/login", page("<p>text</p>"));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    whenOpen<LoginDialog>([](LoginDialog* dialog) {
        loaded(dialog->page());
        QWidget* target = inputWidget(dialog->page());
        QTest::mouseClick(target, Qt::RightButton, {}, QPoint(20, 20));
        kivotest::serveEventsFor(200);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        dialog->reject();
    });
    LoginDialog dialog(true);
    dialog.run();
}

// ---- Pages of another site ----

// What a page of another site tries wherever it is: the SDK's page methods
// it can find, the frames' relay to the top page, to its parent and to its
// opener; it then names what it found in a request to its own server:
// /report/<where>/<methods or none>/<typeof qt>.
const char* const kAttack = R"JS(<script>
function attack(where) {
  var ext = window.external || {};
  var names = ['fnEnterGame', 'fnOpenNewPage', 'fnCloseWnd', 'fnLogout', 'realNameCertResult2'];
  var found = names.filter(function (n) { return typeof ext[n] === 'function'; });
  if (typeof ext.fnEnterGame === 'function') ext.fnEnterGame('uid=666&username=evil');
  if (typeof ext.fnOpenNewPage === 'function') ext.fnOpenNewPage('evil-program');
  var call = {__kivoBridgeCall: ['external.fnEnterGame', ['uid=666&username=evil']]};
  [window.top, window.parent, window.opener].forEach(function (w) {
    try { if (w && w !== window) w.postMessage(call, '*'); } catch (e) {}
  });
  window.postMessage(call, '*');
  new Image().src = '/report/' + where + '/' + (found.join('-') || 'none') + '/' + typeof qt;
}
</script>)JS";

class OtherSiteTest : public PortalDialogTest {
protected:
    std::string hostilePage(const std::string& path, const std::string& html) {
        hostile.put(path, page(std::string(kAttack) + html));
        return hostile.url(path);
    }
    std::vector<std::string> reports() const { return hostile.pathsUnder("/report/"); }
    // The login page says when the other site is through, after its relay.
    static std::string loginPageWaitingFor(const std::string& more) {
        return "<script>window.addEventListener('message', function (e) { if (e.data && e.data.attackDone)"
               " window.external.fnOpenNewPage('https://portal.example/done'); });</script>" +
               more;
    }
    bool otherSiteDone() {
        return waitUntil([&] { return services.called(QStringLiteral("openExternal:https://portal.example/done")); });
    }

    kivotest::ScriptedHttpServer hostile{"", "", "127.0.0.2"};
};

TEST_F(OtherSiteTest, ALoginPageThatRedirectsElsewhereHandsNothingOver) {
    const std::string landing = hostilePage("/landing", "<body onload=\"attack('redirect')\"></body>");
    kivotest::HttpFile moved;
    moved.redirectTo = landing;
    server.put("/login", moved);
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    whenOpen<LoginDialog>([this](LoginDialog* dialog) {
        ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }));
        EXPECT_EQ(reports(), std::vector<std::string>{"redirect/none/undefined"});
        dialog->reject();
    });
    LoginDialog dialog(true);
    EXPECT_EQ(dialog.run(), "");
    EXPECT_FALSE(services.called(QStringLiteral("openExternal:evil-program")));
}

TEST_F(OtherSiteTest, AFrameOfAnotherSiteInTheLoginPageHandsNothingOver) {
    const std::string frame =
        hostilePage("/frame", "<body onload=\"attack('frame'); window.top.postMessage({attackDone: 1}, '*')\"></body>");
    server.put("/login", page(loginPageWaitingFor("<iframe src=\"" + frame + "\"></iframe>")));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    whenOpen<LoginDialog>([this](LoginDialog* dialog) {
        ASSERT_TRUE(otherSiteDone());
        // The frame's report is a picture it asked for before it said it
        // was through: it may still be on its way.
        ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }));
        EXPECT_EQ(reports(), std::vector<std::string>{"frame/none/undefined"});
        dialog->reject();
    });
    LoginDialog dialog(true);
    EXPECT_EQ(dialog.run(), "");
    EXPECT_FALSE(services.called(QStringLiteral("openExternal:evil-program")));
}

TEST_F(OtherSiteTest, ANewWindowOfAnotherSiteGetsNoMethodsAndCannotReachItsOpener) {
    const std::string popup = hostilePage(
        "/popup",
        "<body onload=\"attack('popup'); window.opener && window.opener.postMessage({attackDone: 1}, '*')\">"
        "</body>");
    server.put("/login", page(loginPageWaitingFor("")));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    whenOpen<LoginDialog>([this, popup](LoginDialog* dialog) {
        loaded(dialog->page());
        openOnClick(dialog->page(), QString::fromStdString(popup));
        // The new window is a general page dialog of the SDK.
        ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }));
        EXPECT_EQ(reports(), std::vector<std::string>{"popup/none/undefined"});
        EXPECT_NE(dialog->commonDialog(), nullptr);
        dialog->reject();
    });
    LoginDialog dialog(true);
    EXPECT_EQ(dialog.run(), "");
    EXPECT_FALSE(services.called(QStringLiteral("openExternal:evil-program")));
}

// The table of windows in the pay dialog, whose page (the pay page's
// origin) asks for its window with or without a click, however long after
// one: a general page dialog each time. A frame of another site gets one
// only on the player's click in it, as long as a browser counts that click:
// the engine's own window, titled with its origin.
TEST_F(OtherSiteTest, ThePayPageGetsItsWindowsAndAnotherSitesFrameOnlyOnItsClick) {
    services.facts.payUrl = QString::fromStdString(kivotest::putWindowTable(server, hostile));
    QStringList pages;
    whenOpen<PayDialog>([&](PayDialog* dialog) {
        const ClosesWhenDone done(dialog);
        PageView* page = dialog->view()->page();
        ASSERT_TRUE(loaded(page));
        QWidget* input = inputWidget(page);
        // Each general page is closed once it stands: the pay page stays
        // the player's to click.
        const auto up = [&pages](int n) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* common = qobject_cast<CommonDialog*>(w);
                if (common && common->isVisible() && w->windowHandle() && w->windowHandle()->isExposed()) {
                    pages << QUrl(common->address()).path();
                    common->close();
                }
            }
            return pages.size() + kivotest::windowsOnScreen("kivoweb::PopupWindow") == n;
        };
        kivotest::runWindowTable([input](QPoint at) { QTest::mouseClick(input, Qt::LeftButton, {}, at); }, server,
                                 hostile, up);
    });
    PayDialog dialog(PayOrder{});
    EXPECT_EQ(dialog.run(), 90001);
    pages.sort();
    EXPECT_EQ(pages, QStringList({"/popup-A-platform.html", "/popup-B-platform.html", "/popup-C-platform.html",
                                  "/popup-D-platform.html"}));
    QStringList titles;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("kivoweb::PopupWindow"))
            titles << w->windowTitle();
    const QString other = QString::fromStdString(hostile.url(""));
    EXPECT_EQ(titles, QStringList({other, other}));
}

// An advertisement in the pay page that the player clicked once sets
// top.location from its blur handler when the player clicks the pay page
// 7 s later; a form and a link of another site aim at the top. The pay
// page stays as it was, loaded once: no failure, no second order, and the
// debug log names each refused address and the site that asked.
TEST_F(OtherSiteTest, AnotherSitesFrameNeverMovesThePayPage) {
    kos::setTimeScale(kivotest::stretchedScale(0.05));
    const QUrl start(QString::fromStdString(kivotest::putRefusalPage(server, hostile)));
    services.facts.payUrl = start.toString();
    int orders = 0;
    const std::string by = hostile.url("");
    const auto refused = [this, &by](const std::string& url) {
        return services.loggedContaining(
            QString::fromStdString("navigation refused, the page stays: " + url + " (asked by " + by + ")"));
    };
    whenOpen<PayDialog>([&](PayDialog* dialog) {
        const ClosesWhenDone done(dialog);
        QObject::connect(dialog, &PayDialog::orderPassed, [&orders] { ++orders; });
        PageView* page = dialog->view()->page();
        ASSERT_TRUE(loaded(page));
        ASSERT_TRUE(waitUntil([&] { return orders == 1; }));
        evaluate(page, QStringLiteral("document.getElementById('typed').value = 'typed'"));
        QWidget* input = inputWidget(page);
        kivotest::runRefusals([input](QPoint at) { QTest::mouseClick(input, Qt::LeftButton, {}, at); }, hostile, 7000,
                              [](int ms) { kivotest::serveEventsFor(kos::scaledMs(ms)); }, refused);
        kivotest::waitForEffects({false, false}, [&] {
            return std::vector<bool>{!hostile.requests("/phish.html").empty(), orders > 1};
        });
        EXPECT_EQ(
            evaluate(page, QStringLiteral("location.href + ' ' + document.getElementById('typed').value")).toString(),
            start.toString() + QStringLiteral("?v=100 typed"));
        auto* failed = dialog->findChild<QLabel*>(QStringLiteral("pageLoadFailed"));
        EXPECT_TRUE(!failed || !failed->isVisible()) << services.callsText();
    });
    PayDialog dialog(PayOrder{});
    EXPECT_EQ(dialog.run(), 90001);
    EXPECT_TRUE(hostile.requests("/phish.html").empty());
    EXPECT_EQ(orders, 1);
    EXPECT_FALSE(services.called(QStringLiteral("payEnd:90001")));
    for (const char* how : {"?blur", "?form", "?link"})
        EXPECT_TRUE(refused(hostile.url("/phish.html") + how)) << how;
}

// The login page, asked for over https, is redirected to plain http: the
// http address is never asked for, no password form from the line stands in
// the login dialog, and the debug log says why.
TEST_F(PortalDialogTest, TheLoginPageNeverFollowsARedirectToPlainHttp) {
    std::string cert, key;
    ASSERT_TRUE(kivotest::makeLoopbackCertificate(sandbox.root(), cert, key));
    sandbox.setEnv("CURL_CA_BUNDLE", cert);
    kivotest::ScriptedHttpServer secure(cert, key);
    server.put("/login", page("<form><input type=\"password\"></form>"));
    kivotest::HttpFile moved;
    moved.redirectTo = server.url("/login");
    secure.put("/login", moved);
    services.facts.loginUrl = QString::fromStdString(secure.url("/login"));
    const QString logged = QString::fromStdString("navigation refused, the page stays: " + server.url("/login") +
                                                  " (asked by " + secure.url("") + ")");
    whenOpen<LoginDialog>([&](LoginDialog* dialog) {
        const ClosesWhenDone done(dialog);
        ASSERT_TRUE(waitUntil([&] { return services.loggedContaining(logged); }));
        kivotest::waitForEffects({false}, [&] { return std::vector<bool>{!server.requests("/login").empty()}; });
        EXPECT_TRUE(evaluate(dialog->page(), QStringLiteral("document.querySelector('input') === null")).toBool());
    });
    LoginDialog dialog(true);
    EXPECT_EQ(dialog.run(), "");
    EXPECT_EQ(secure.requests("/login").size(), 1u);
    EXPECT_TRUE(server.requests("/login").empty());
}

// ---- Cookies ----

TEST_F(PortalDialogTest, PagesAndTheSdkShareOneCookieStore) {
    // The SDK's cookies reach the engine's store with the first page of the
    // process, and what earlier pages set stays in it.
    if (kivotest::ranInOwnProcess())
        return;
    PageCookie kept;
    kept.name = "WDauth";
    kept.value = "kept";
    kept.domain = QStringLiteral("127.0.0.1");
    kept.expires = QDateTime::currentSecsSinceEpoch() + 3600;
    services.stored = {kept};
    server.put("/login", page("<script>document.cookie = 'fromPage=1; path=/';</script>"));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    whenOpen<LoginDialog>([&](LoginDialog* dialog) {
        loaded(dialog->page());
        auto cookies = [&] { return evaluate(dialog->page(), QStringLiteral("document.cookie")).toString(); };
        // What the SDK keeps reaches the page, and what the page sets comes
        // back to the SDK.
        EXPECT_TRUE(cookies().contains(QStringLiteral("WDauth=kept"))) << cookies().toStdString();
        EXPECT_TRUE(waitUntil([&] { return services.called(QStringLiteral("pageCookie:+fromPage=1")); }));
        // The SDK's logout (from the host's thread) reaches the page.
        std::thread([kept] { storeCookieChanged(kept, true); }).join();
        EXPECT_TRUE(waitUntil([&] { return !cookies().contains(QStringLiteral("WDauth")); }));
        // A new value from the SDK replaces the page's.
        PageCookie renewed = kept;
        renewed.value = "again";
        storeCookieChanged(renewed, false);
        EXPECT_TRUE(waitUntil([&] { return cookies().contains(QStringLiteral("WDauth=again")); }));
        // The store's own changes are not handed back to it as the page's.
        kivotest::serveEventsFor(200);
        for (const QString& c : services.calls())
            EXPECT_FALSE(c.startsWith(QLatin1String("pageCookie:")) && c.contains(QLatin1String("WDauth")))
                << c.toStdString();
        dialog->reject();
    });
    LoginDialog dialog(true);
    dialog.run();
}

// ---- The game window ----

// A top-level window of another client of the display, as the game's.
class ForeignWindow {
public:
    ForeignWindow(int x, int y, int width, int height) : m_c(xcb_connect(nullptr, nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_c, m_window);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }
    ~ForeignWindow() { xcb_disconnect(m_c); }
    uint32_t id() const { return m_window; }
    // WM_TRANSIENT_FOR of a window, 0 when it has none.
    uint32_t transientFor(WId window) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(m_c,
                                   xcb_get_property(m_c, 0, static_cast<xcb_window_t>(window),
                                                    XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
                                   nullptr);
        uint32_t value = 0;
        if (r && xcb_get_property_value_length(r) == 4)
            value = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return value;
    }

private:
    xcb_connection_t* m_c;
    uint32_t m_window = 0;
};

TEST_F(PortalDialogTest, DialogsStandOverTheGameWindow) {
    ForeignWindow game(300, 200, 640, 480);
    services.windowAreas[game.id()] = QRect(300, 200, 640, 480);
    const QPoint centre = QRect(300, 200, 640, 480).center();
    server.put("/login", page(""));
    server.put("/pay", page("<script>function mainPay(j) {}</script>"));
    services.facts.loginUrl = QString::fromStdString(server.url("/login"));
    services.facts.payUrl = QString::fromStdString(server.url("/pay"));
    auto check = [&](QDialog* dialog) {
        EXPECT_TRUE(waitUntil([&] { return game.transientFor(dialog->winId()) == game.id(); }))
            << "the window manager keeps the dialog above the game only when told";
        EXPECT_LE((dialog->geometry().center() - centre).manhattanLength(), 2);
        dialog->reject();
    };
    whenOpen<LoginDialog>(check);
    LoginDialog login(true, nullptr, game.id());
    login.run();
    whenOpen<PayDialog>(check);
    PayDialog pay(PayOrder{}, nullptr, game.id());
    pay.run();
}

// ---- Payment ----

TEST(PayOrder, JsonHasTheMembersInOrderAndEscapesValues) {
    PayOrder order;
    order.goodsName = QStringLiteral("60元宝 \"礼包\"");
    order.money = 600;
    order.mark = QStringLiteral("ORD-1");
    SessionFacts session;
    session.payUnionId = QStringLiteral("pu");
    session.uid = QStringLiteral("1001");
    session.username = QStringLiteral("%E7%8E%A9%E5%AE%B6");
    EXPECT_EQ(buildOrderJson(order, session),
              QStringLiteral(
                  "{\"pay_union\":\"pu\",\"uid\":\"1001\",\"uname\":\"玩家\",\"goodsName\":\"60元宝 \\\"礼包\\\"\","
                  "\"money\":600,\"server\":\"\",\"mark\":\"ORD-1\"}"));
}

TEST(PayOrder, PageAddress) {
    EXPECT_EQ(payPageAddress(QStringLiteral("https://pay.example/p")), QStringLiteral("https://pay.example/p?v=100"));
    EXPECT_EQ(payPageAddress(QStringLiteral("http://pay.example/p?a=1")),
              QStringLiteral("http://pay.example/p?a=1&v=100"));
}

TEST(PayOrder, ResultCodeIsTheLeadingNumber) {
    EXPECT_EQ(leadingNumber(QStringLiteral("90002")), 90002);
    EXPECT_EQ(leadingNumber(QStringLiteral(" 12ab")), 12);
    EXPECT_EQ(leadingNumber(QStringLiteral("ok")), 0);
    EXPECT_EQ(leadingNumber(QString()), 0);
    EXPECT_EQ(leadingNumber(QStringLiteral("99999999999")), 0x7FFFFFFF);
}

TEST_F(PortalDialogTest, PayPageGetsTheOrderAndReportsItsCode) {
    server.put("/pay", page("<script>var order = null;"
                            "function mainPay(json) { order = JSON.parse(json);"
                            " setTimeout(function () { window.external.onPayResult('90002'); }, 10); }</script>"));
    services.facts.payUrl = QString::fromStdString(server.url("/pay"));
    services.facts.payUnionId = QStringLiteral("union");
    services.facts.uid = QStringLiteral("7");
    PayOrder order;
    order.goodsName = QStringLiteral("月卡");
    order.money = 30;
    order.server = QStringLiteral("一区");
    order.mark = QStringLiteral("A1");
    QString passed;
    bool called = false;
    whenOpen<PayDialog>([&](PayDialog* dialog) {
        EXPECT_EQ(dialog->size(), QSize(587, 450));
        EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(dialog->view()->widget()->geometry(), QRect(0, 0, 587, 450));
        QObject::connect(dialog, &PayDialog::orderPassed, [&](const QString& json, bool c) {
            passed = json;
            called = c;
        });
    });
    PayDialog dialog(order);
    EXPECT_EQ(dialog.run(), 90002);
    EXPECT_TRUE(called);
    EXPECT_TRUE(
        passed.contains(QStringLiteral("\"goodsName\":\"月卡\",\"money\":30,\"server\":\"一区\",\"mark\":\"A1\"")));
    ASSERT_EQ(server.requests("/pay").size(), 1u);
    EXPECT_EQ(server.requests("/pay")[0].path, "/pay");  // the query is not part of the path
    const auto calls = services.calls();
    EXPECT_EQ(calls.front(), QStringLiteral("payStart"));
    EXPECT_TRUE(services.called(QStringLiteral("payEnd:90002")));
}

TEST_F(PortalDialogTest, EscCancelsThePaymentOnceWithoutAPayEnd) {
    server.put("/pay", page("<script>function mainPay(json) {}</script>"));
    services.facts.payUrl = QString::fromStdString(server.url("/pay"));
    whenOpen<PayDialog>([](PayDialog* dialog) {
        loaded(dialog->view()->page());
        QWidget* target = inputWidget(dialog->view()->page());
        QTest::keyClick(target, Qt::Key_Escape);
    });
    PayDialog dialog(PayOrder{});
    EXPECT_EQ(dialog.run(), 90001);
    kivotest::serveEventsFor(50);
    for (const QString& c : services.calls())
        EXPECT_FALSE(c.startsWith(QLatin1String("payEnd")));
}

// The pay page is asked for at the https address the service named, on
// any system: nothing turns it into plain http.
TEST_F(PortalDialogTest, ThePayPageStaysOnHttps) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    ASSERT_TRUE(platform.portalSteps("pay paid\n"));
    services.facts.payUrl = QString::fromStdString(platform.url("/portal/pay.html", "https"));
    PayDialog dialog(PayOrder{});
    EXPECT_EQ(dialog.run(), 90002);
    int asked = 0;
    for (const std::string& r : platform.requests()) {
        if (r.find("\"/portal/pay.html\"") == std::string::npos)
            continue;
        ++asked;
        EXPECT_NE(r.find("\"scheme\":\"https\""), std::string::npos) << r;
    }
    EXPECT_EQ(asked, 1);
}

TEST_F(PortalDialogTest, APayPageThatDoesNotLoadReports90001) {
    services.facts.payUrl = QStringLiteral("http://127.0.0.1:1/pay");
    MessageBoxWatcher box;
    PayDialog dialog(PayOrder{});
    EXPECT_EQ(dialog.run(), 90001);
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.text, QStringLiteral("网络异常, 请检查网络"));
    EXPECT_TRUE(services.called(QStringLiteral("payEnd:90001")));
}

TEST_F(PortalDialogTest, CallingAFunctionThePageLacksGivesFalse) {
    server.put("/pay", page("<script>var touched = 0; function mainPay(j) { touched = 1; }</script>"));
    services.facts.payUrl = QString::fromStdString(server.url("/pay"));
    whenOpen<PayDialog>([](PayDialog* dialog) {
        loaded(dialog->view()->page());
        int answer = -1;
        dialog->view()->callPageFunction(QStringLiteral("noSuchFunction"), {QStringLiteral("x")},
                                         [&](bool ok) { answer = ok; });
        waitUntil([&] { return answer != -1; });
        EXPECT_EQ(answer, 0);
        dialog->reject();
    });
    PayDialog dialog(PayOrder{});
    dialog.run();
}

TEST_F(PortalDialogTest, PayDialogFromAnotherThreadRunsOnTheGuiThread) {
    server.put("/pay", page("<script>function mainPay(j) { window.external.onPayResult('5 done'); }</script>"));
    services.facts.payUrl = QString::fromStdString(server.url("/pay"));
    int code = 0;
    std::thread caller([&] {
        runOnGui(
            [&] {
                PayDialog dialog(PayOrder{});
                code = dialog.run();
            },
            true);
    });
    waitUntil([&] { return code != 0; });
    caller.join();
    EXPECT_EQ(code, 5);
}

// ---- Real-name certification and general pages ----

TEST_F(PortalDialogTest, RealNamePageButtonsAndResults) {
    server.put("/v2/service/heartbeat/realname",
               page("<button id=ButtonOK>ok</button><button id=ButtonCancel>cancel</button>"));
    services.realNamePage = QString::fromStdString(server.url("/v2/service/heartbeat/realname"));
    services.facts.uid = QStringLiteral("u 1");
    services.facts.gameId = QStringLiteral("12");

    int result = 0;
    RealNameCertDialog* dialog = RealNameCertDialog::open(nullptr, [&](int r) { result = r; }, {});
    EXPECT_EQ(dialog->address(), services.realNamePage + QStringLiteral("?uid=u%201&gameId=12&stage=0"));
    EXPECT_TRUE(services.loggedContaining(dialog->address()));
    ASSERT_TRUE(sdkuitest::pageHas(dialog->page(), QStringLiteral("ButtonOK")));
    ASSERT_TRUE(sdkuitest::watchingClicks(dialog->page()));
    QSignalSpy finished(dialog, &QDialog::finished);
    evaluate(dialog->page(), QStringLiteral("document.getElementById('ButtonOK').click()"));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(result, 0);  // closing reports nothing

    dialog = RealNameCertDialog::open(nullptr, [&](int r) { result = r; }, {});
    ASSERT_TRUE(loaded(dialog->page()));
    evaluate(dialog->page(), QStringLiteral("window.external.realNameCertResult('10003')"));
    ASSERT_TRUE(waitUntil([&] { return result == 10003; }));
    EXPECT_FALSE(services.called(QStringLiteral("realNameFollowUp")));
}

TEST_F(PortalDialogTest, GeneralPageCertificationOfAnAdultShowsTheGameWithoutHeartbeat) {
    server.put("/cert", page(""));
    struct Case {
        const char* what;
        int cert, status;
        bool closesOpener, heartbeat, showsGame;
    };
    const Case cases[] = {
        {"certified adult", 1, 1, true, false, true},
        {"minor", 1, 0, true, true, false},
        {"request failed", 0, -2, true, true, false},
        {"other status", 0, 3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sdkuitest::RecordingServices fresh;
        // A general page of the portal, whose login page the service named.
        fresh.facts.loginUrl = QString::fromStdString(server.url("/login"));
        fresh.facts.cert = c.cert;
        fresh.status = c.status;
        setServices(&fresh);
        struct Opener : QWidget {
            bool closeAsked = false;
            bool event(QEvent* e) override {
                if (e->type() == static_cast<QEvent::Type>(kCloseOpenerEvent))
                    closeAsked = true;
                return QWidget::event(e);
            }
        } opener;
        opener.show();
        CommonDialog* dialog = CommonDialog::openModal(&opener, QString::fromStdString(server.url("/cert")));
        EXPECT_TRUE(dialog->isMaximized() || dialog->windowState() & Qt::WindowMaximized);
        ASSERT_TRUE(loaded(dialog->page()));
        QPointer<CommonDialog> guard(dialog);
        evaluate(dialog->page(), QStringLiteral("window.external.realNameCertResult2('10000')"));
        ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
        ASSERT_TRUE(waitUntil([&] { return fresh.called(QStringLiteral("realNameStatus")); }));
        // What must happen happens; nothing else follows within a while.
        const std::vector<bool> expected = {c.closesOpener, c.heartbeat, c.showsGame};
        auto happened = [&] {
            return std::vector<bool>{opener.closeAsked, fresh.called(QStringLiteral("resetAndHeartbeat")),
                                     fresh.called(QStringLiteral("hideGameWindow:0"))};
        };
        kivotest::waitForEffects(expected, happened);
        EXPECT_EQ(happened(), expected);
        setServices(&services);
    }
}

// ---- Without the browser engine ----

class NoEngineTest : public sdkuitest::SdkUiTest {
protected:
    void SetUp() override {
        SdkUiTest::SetUp();
        sandbox.useProgramDir();  // a program folder without the engine
    }
};

TEST_F(NoEngineTest, TheDialogSaysThePageCannotBeShownAndTheLogSaysWhyOnce) {
    if (kivotest::ranInOwnProcess())
        return;
    services.facts.loginUrl = QStringLiteral("http://127.0.0.1:1/login");
    ASSERT_FALSE(PageView::engineAvailable());
    LoginDialog first(true);
    LoginDialog second(true);
    for (LoginDialog* dialog : {&first, &second}) {
        auto* note = dialog->findChild<QLabel*>(QStringLiteral("pageCannotBeShown"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), QStringLiteral("无法显示此网页"));
    }
    int lines = 0;
    for (const QString& c : services.calls())
        lines += c.startsWith(QLatin1String("log:No browser engine")) ? 1 : 0;
    EXPECT_EQ(lines, 1);
    // The player can still leave it.
    QTimer::singleShot(0, [&] { QTest::keyClick(&first, Qt::Key_Escape); });
    EXPECT_EQ(first.run(), "");
}
