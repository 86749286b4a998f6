// Pages of another site in the lobby's views, served from a second local
// server on another origin (127.0.0.2) and reached from a platform page as
// a player would reach them: a redirect, a frame, a new window. They get no
// page function, cannot hand a call to the platform page, never move it,
// open a window only on the player's click in their own frame, and no
// window of theirs carries the lobby's title; the platform's own pages and
// their frames of the same origin keep their functions, their windows and
// their moves.
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "gamefixtures.h"
#include "oslayer/clock.h"
#include "pagewindows.h"
#include "sandbox.h"
#include "services/global.h"
#include "waituntil.h"
#include "web/miniblink.h"
#include "webtest.h"

namespace {

using webtest::kWaitMs;
using webtest::waitForCount;

// What a hostile page tries wherever it is: every page function it can
// find, the frames' relay to the top page, to its parent and to its opener,
// and the channel's transport. It then names what it found in a request to
// its own server: /report/<where>/<functions or none>/<typeof qt>.
const char* const kAttack = R"JS(<script>
function attack(where) {
  var names = ['KivoClick', 'callback2platform', 'KivoLogin', 'sendToken', 'showMsg'];
  var found = names.filter(function (n) { return typeof window[n] === 'function'; });
  found.forEach(function (n) { window[n]('web', 'file:///etc/hostname'); });
  var call = {__kivoBridgeCall: ['KivoClick', ['web', 'file:///etc/hostname']]};
  [window.top, window.parent, window.opener].forEach(function (w) {
    try { if (w && w !== window) w.postMessage(call, '*'); } catch (e) {}
  });
  window.postMessage(call, '*');
  new Image().src = '/report/' + where + '/' + (found.join('-') || 'none') + '/' + typeof qt;
}
</script>)JS";

class HostilePagesTest : public webtest::WebTest {
protected:
    void SetUp() override {
        useEngine();
        // The platform's start page is on the first server.
        CGlobal::instance()->m_settings.m_webUrl.OfficialForum = QString::fromStdString(server.url("/")).toStdWString();
        view = std::make_unique<Miniblink>();
        view->resize(400, 300);
        view->show();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("kivoweb::PopupWindow"))
                delete w;
        kos::setTimeScale(1.0);
    }

    std::string hostilePage(const std::string& path, const std::string& html) {
        kivotest::HttpFile file;
        file.block = "<!DOCTYPE html><meta charset=\"utf-8\">" + std::string(kAttack) + html;
        file.contentType = "text/html; charset=utf-8";
        hostile.put(path, file);
        return hostile.url(path);
    }
    // The hostile pages' reports so far.
    std::vector<std::string> reports() const { return hostile.pathsUnder("/report/"); }
    bool reported(size_t count) const {
        return kivotest::waitUntil([&] { return reports().size() >= count; }, kWaitMs);
    }
    // The lobby's error page over the view, while it is shown.
    QWidget* errorPage() const {
        auto* panel = view->findChild<QWidget*>(QStringLiteral("pageErrorPanel"));
        return panel && panel->isVisible() ? panel : nullptr;
    }
    // The log's line for a refused navigation to url that by asked for.
    static bool refusalLogged(const std::string& url, const std::string& by) {
        return kivotest::logText().find("A navigation is refused, the page stays: " + url + " (asked by " + by + ")") !=
               std::string::npos;
    }
    // The player clicks the view's page at a point.
    std::function<void(QPoint)> clicker() {
        QWidget* page = view->WebView()->widget();
        return [page](QPoint at) { webtest::clickPage(page, at); };
    }
    // The calls that reached the lobby, as "type|value".
    static QStringList calls(const QSignalSpy& spy) {
        QStringList seen;
        for (const auto& call : spy)
            seen << call[0].toString() + "|" + call[1].toString();
        return seen;
    }

    kivotest::ScriptedHttpServer hostile{"", "", "127.0.0.2"};
    std::unique_ptr<Miniblink> view;
};

TEST_F(HostilePagesTest, APageAPlatformPageRedirectsToGetsNoFunction) {
    QSignalSpy clicks(CGlobal::instance(), &CGlobal::sigKivoClick);
    const std::string landing = hostilePage("/landing.html", "<body onload=\"attack('redirect')\">another site</body>");
    kivotest::HttpFile moved;
    moved.redirectTo = landing;
    server.put("/moved.html", moved);
    const std::string after = page("/after.html", "<script>KivoClick('done', 'redirect');</script>");
    view->LoadUrl(QUrl(QString::fromStdString(server.url("/moved.html"))));

    ASSERT_TRUE(reported(1));
    EXPECT_EQ(reports(), std::vector<std::string>{"redirect/none/undefined"});
    EXPECT_EQ(view->RunJs("typeof KivoClick"), "undefined");
    // Back on a platform page: its call comes, the other site's never did.
    view->LoadUrl(QUrl(QString::fromStdString(after)));
    ASSERT_TRUE(waitForCount(clicks, 1));
    EXPECT_EQ(calls(clicks), QStringList({"done|redirect"}));
}

TEST_F(HostilePagesTest, AFrameOfAnotherSiteGetsNoFunctionAndCannotRelay) {
    QSignalSpy clicks(CGlobal::instance(), &CGlobal::sigKivoClick);
    const std::string frame = hostilePage(
        "/frame.html",
        "<body onload=\"attack('frame'); window.top.postMessage({attackDone: 1}, '*')\">another site</body>");
    const std::string own = page("/own.html", "<script>KivoClick('frame', 'own');</script>");
    // The platform page says when the frame is through: the frame's relay
    // was posted before that, to the same page.
    const std::string start = page("/framed.html",
                                   "<script>window.addEventListener('message', function (e) {"
                                   " if (e.data && e.data.attackDone) KivoClick('done', 'frame'); });"
                                   "</script><iframe src=\"" +
                                       own + "\"></iframe><iframe src=\"" + frame + "\"></iframe>");
    view->LoadUrl(QUrl(QString::fromStdString(start)));

    ASSERT_TRUE(kivotest::waitUntil([&] { return calls(clicks).contains("done|frame"); }, kWaitMs));
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(reports(), std::vector<std::string>{"frame/none/undefined"});
    ASSERT_TRUE(kivotest::waitUntil([&] { return calls(clicks).contains("frame|own"); }, kWaitMs));
    QStringList seen = calls(clicks);
    seen.sort();
    EXPECT_EQ(seen, QStringList({"done|frame", "frame|own"}));
}

QWidget* popupWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("kivoweb::PopupWindow"))
            return w;
    return nullptr;
}

// The platform's page opened it: the lobby's title, and the site named
// above the page.
TEST_F(HostilePagesTest, ANewWindowOfAnotherSiteGetsNoFunctionNoRelayToItsOpenerAndNamesItsSite) {
    QSignalSpy clicks(CGlobal::instance(), &CGlobal::sigKivoClick);
    const std::string popup = hostilePage("/popup.html",
                                          "<title>基沃竞台</title><body onload=\"attack('popup');"
                                          " window.opener.postMessage({attackDone: 1}, '*')\">another site</body>");
    const std::string opener = page("/opener.html",
                                    "<script>window.addEventListener('message', function (e) {"
                                    " if (e.data && e.data.attackDone) KivoClick('done', 'popup'); });"
                                    "</script><button onclick=\"window.open('" +
                                        popup + "')\" style=\"width:400px;height:300px\">b</button>");
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(QString::fromStdString(opener)));
    ASSERT_TRUE(waitForCount(loaded, 1));
    webtest::clickPage(view->WebView()->widget());

    ASSERT_TRUE(kivotest::waitUntil([&] { return calls(clicks).contains("done|popup"); }, kWaitMs));
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(reports(), std::vector<std::string>{"popup/none/undefined"});
    EXPECT_EQ(calls(clicks), QStringList({"done|popup"}));
    QWidget* window = popupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("基沃竞台"));
    auto* origin = window->findChild<QLabel*>(QStringLiteral("kivowebOrigin"));
    ASSERT_NE(origin, nullptr);
    EXPECT_TRUE(origin->isVisible());
    EXPECT_EQ(origin->text(), QString::fromStdString(hostile.url("")));
}

int popupWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += w->isVisible() && w->inherits("kivoweb::PopupWindow");
    return count;
}

TEST_F(HostilePagesTest, AnotherSiteOpensNoWindowWithoutAClick) {
    const std::string target = hostilePage("/target.html", "<p>target</p>");
    const std::string landing =
        hostilePage("/opens.html", "<body onload=\"window.open('" + target +
                                       "'); new Image().src = '/report/opened'\"><button onclick=\"window.open('" +
                                       target + "')\" style=\"width:400px;height:300px\">b</button></body>");
    view->LoadUrl(QUrl(QString::fromStdString(landing)));
    ASSERT_TRUE(reported(1));

    // A click on the page opens its window; the script's own, asked for
    // before, never came.
    webtest::clickPage(view->WebView()->widget());
    ASSERT_TRUE(
        kivotest::waitUntil([&] { return popupWindows() > 0 && !hostile.requests("/target.html").empty(); }, kWaitMs));
    EXPECT_EQ(popupWindows(), 1);
    EXPECT_EQ(hostile.requests("/target.html").size(), 1u);
}

// The phishing page a hostile page tries to put where the platform's was.
const char* const kPhish = "<title>请重新输入密码</title><form><input type=\"password\"></form>";

// An advertisement of another site in the game's page asks for a window and
// moves the page to its own, all without a click: neither comes, and the
// page stays.
TEST_F(HostilePagesTest, AFrameOfAnotherSiteNeitherOpensAWindowNorMovesThePageWithoutAClick) {
    const std::string phish = hostilePage("/phish.html", kPhish);
    const std::string target = hostilePage("/target.html", "<p>target</p>");
    const std::string ad =
        hostilePage("/ad.html", "<body onload=\"window.open('" + target + "'); try { top.location = '" + phish +
                                    "'; } catch (e) {} setTimeout(function () { try { top.location.href = '" + phish +
                                    "'; } catch (e) {} new Image().src = '/report/ad'; }, 200)\">ad</body>");
    const QUrl start(QString::fromStdString(page("/game.html", "<p>game</p><iframe src=\"" + ad + "\"></iframe>")));
    view->LoadUrl(start);

    kivotest::waitForEffects(
        {true, false, false},
        [&] {
            return std::vector<bool>{!reports().empty(), !hostile.requests("/phish.html").empty(),
                                     !hostile.requests("/target.html").empty() || popupWindows() > 0};
        },
        1000);
    EXPECT_EQ(reports(), std::vector<std::string>{"ad"});
    EXPECT_TRUE(hostile.requests("/phish.html").empty());
    EXPECT_TRUE(hostile.requests("/target.html").empty());
    EXPECT_EQ(popupWindows(), 0);
    EXPECT_EQ(view->Url(), start);
}

// The same advertisement tries again and again; the player's click on the
// game's page, outside the frame, is no click for the frame's move.
TEST_F(HostilePagesTest, AFrameOfAnotherSiteCannotMoveThePageOnAClickOutsideIt) {
    const std::string phish = hostilePage("/phish.html", kPhish);
    const std::string ad = hostilePage(
        "/ad.html", "<body onload=\"setInterval(function () { try { top.location.href = '" + phish +
                        "'; } catch (e) {} new Image().src = '/report/try/' + Date.now(); }, 100)\">ad</body>");
    const QUrl start(QString::fromStdString(
        page("/game.html", "<div style=\"height:400px\">game</div><iframe src=\"" + ad + "\"></iframe>")));
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(start);
    ASSERT_TRUE(waitForCount(loaded, 1));
    ASSERT_TRUE(reported(1));
    webtest::clickPage(view->WebView()->widget(), QPoint(100, 100));
    // The frame has tried a good many times since the click.
    const size_t before = reports().size();
    ASSERT_TRUE(kivotest::waitUntil([&] { return reports().size() >= before + 10; }, kWaitMs));
    EXPECT_TRUE(hostile.requests("/phish.html").empty());
    EXPECT_EQ(view->Url(), start);
}

// A pop-up of another site, opened with a click, moves the page that opened
// it to its own: the page stays.
TEST_F(HostilePagesTest, APopUpOfAnotherSiteCannotMoveThePageThatOpenedIt) {
    const std::string phish = hostilePage("/phish.html", kPhish);
    const std::string popup =
        hostilePage("/popup.html",
                    "<body onload=\"try { window.opener.location = '" + phish +
                        "'; } catch (e) {}"
                        " setTimeout(function () { try { window.opener.location.href = '" +
                        phish + "'; } catch (e) {} new Image().src = '/report/popup'; }, 200)\">another site</body>");
    const QUrl start(
        QString::fromStdString(page("/opener.html", "<button onclick=\"window.open('" + popup +
                                                        "')\" style=\"width:400px;height:300px\">b</button>")));
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(start);
    ASSERT_TRUE(waitForCount(loaded, 1));
    webtest::clickPage(view->WebView()->widget());

    kivotest::waitForEffects(
        {true, false},
        [&] {
            return std::vector<bool>{!reports().empty(), !hostile.requests("/phish.html").empty()};
        },
        1000);
    EXPECT_EQ(reports(), std::vector<std::string>{"popup"});
    EXPECT_EQ(popupWindows(), 1);
    EXPECT_TRUE(hostile.requests("/phish.html").empty());
    EXPECT_EQ(view->Url(), start);
}

// A page of the platform's own moves its view to another site (a payment
// provider) by its script, no click needed, and the view then names that
// site in one line above the page.
TEST_F(HostilePagesTest, APlatformPageMovesItsViewAnywhereAndTheViewNamesTheSite) {
    const std::string provider = hostilePage("/provider.html", "<p>provider</p>");
    const QUrl start(QString::fromStdString(
        page("/pay.html", "<script>setTimeout(function () { location.href = '" + provider + "'; }, 100);</script>")));
    QLabel* origin = view->WebView()->widget()->findChild<QLabel*>("kivowebOrigin");
    ASSERT_NE(origin, nullptr);
    view->LoadUrl(start);
    ASSERT_TRUE(kivotest::waitUntil([&] { return view->Url().path() == "/provider.html"; }, kWaitMs));
    EXPECT_TRUE(origin->isVisible());
    EXPECT_EQ(origin->text(), QString::fromStdString(hostile.url("")));
    EXPECT_EQ(origin->height(), origin->sizeHint().height());
    EXPECT_LE(origin->height(), 2 * origin->fontMetrics().height());
    EXPECT_EQ(errorPage(), nullptr);
    const QByteArray pictures = qgetenv("KIVO_TEST_SCREENSHOTS");
    if (!pictures.isEmpty()) {
        kivotest::serveEventsFor(500);
        view->grab().save(QString::fromLocal8Bit(pictures) + "/web-view-another-site.png");
    }
}

// The platform's page gets every window it asks for, with or without a
// click, however long after one, titled "基沃竞台"; a frame of another site
// gets one only on the player's click in it, as long as a browser counts
// that click, titled with its origin.
TEST_F(HostilePagesTest, WindowsComeAsTheDocumentThatAsksMayHaveThem) {
    view->resize(600, 320);
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(QString::fromStdString(kivotest::putWindowTable(server, hostile))));
    ASSERT_TRUE(waitForCount(loaded, 1));
    kivotest::runWindowTable(clicker(), server, hostile,
                             [](int n) { return kivotest::windowsOnScreen("kivoweb::PopupWindow") == n; });
    QStringList titles;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("kivoweb::PopupWindow"))
            titles << w->windowTitle();
    titles.sort();
    const QString other = QString::fromStdString(hostile.url(""));
    const QString lobby = QStringLiteral("基沃竞台");
    EXPECT_EQ(titles, QStringList({other, other, lobby, lobby, lobby, lobby}));
}

// An advertisement of another site that the player clicked once sets
// top.location from its blur handler when the player clicks the platform's
// page 7 s later; a form and a link of another site aim at the top. The
// page stays as it was, what the player typed too, with no error page and
// no retry; the log names each refused address and the site that asked.
TEST_F(HostilePagesTest, AnotherSitesFrameNeverMovesThePlatformPage) {
    kos::setTimeScale(kivotest::stretchedScale(0.05));
    const QUrl start(QString::fromStdString(kivotest::putRefusalPage(server, hostile)));
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(start);
    ASSERT_TRUE(waitForCount(loaded, 1));
    view->RunJs(QStringLiteral("document.getElementById('typed').value = '玩家的字'"));
    const std::string by = hostile.url("");
    kivotest::runRefusals(
        clicker(), hostile, 7000, [](int ms) { kivotest::serveEventsFor(kos::scaledMs(ms)); },
        [&by](const std::string& url) { return refusalLogged(url, by); });

    const std::string phish = hostile.url("/phish.html");
    kivotest::waitForEffects({false, false}, [&] {
        return std::vector<bool>{!hostile.requests("/phish.html").empty(),
                                 loaded.count() > 1 || errorPage() != nullptr};
    });
    EXPECT_TRUE(hostile.requests("/phish.html").empty());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(errorPage(), nullptr);
    EXPECT_EQ(view->Url(), start);
    EXPECT_EQ(view->RunJs(QStringLiteral("location.href")), start.toString());
    EXPECT_EQ(view->RunJs(QStringLiteral("document.getElementById('typed').value")), QStringLiteral("玩家的字"));
    for (const char* how : {"?blur", "?form", "?link"})
        EXPECT_TRUE(refusalLogged(phish + how, by)) << how;
}

// The platform's pushed page, asked for over https, is redirected to plain
// http, and so is a link of an https page: the http address is never asked
// for, the view stays as it was, and the log says why.
TEST_F(HostilePagesTest, AnHttpsPageNeverFollowsARedirectToPlainHttp) {
    std::string cert, key;
    ASSERT_TRUE(kivotest::makeLoopbackCertificate(sandbox.root(), cert, key));
    sandbox.setEnv("CURL_CA_BUNDLE", cert);
    kivotest::ScriptedHttpServer secure(cert, key);
    CGlobal::instance()->m_settings.m_webUrl.NewAdPush = QString::fromStdString(secure.url("/")).toStdWString();
    const std::string plain = page("/landing.html", "<p>plain http</p>");
    kivotest::HttpFile moved;
    moved.redirectTo = plain;
    secure.put("/push.html", moved);
    secure.put("/moved.html", moved);
    kivotest::HttpFile start;
    start.block =
        "<!DOCTYPE html><body style=\"margin:0\"><a href=\"/moved.html\""
        " style=\"display:block;width:400px;height:300px\">next</a></body>";
    start.contentType = "text/html; charset=utf-8";
    secure.put("/start.html", start);
    const std::string by = secure.url("");
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);

    view->LoadUrl(QUrl(QString::fromStdString(secure.url("/push.html"))));
    ASSERT_TRUE(kivotest::waitUntil([&] { return refusalLogged(plain, by); })) << kivotest::logText();
    ASSERT_EQ(secure.requests("/push.html").size(), 1u);
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(errorPage(), nullptr);

    const QUrl shown(QString::fromStdString(secure.url("/start.html")));
    view->LoadUrl(shown);
    ASSERT_TRUE(waitForCount(loaded, 1));
    ASSERT_TRUE(loaded[0][0].toBool());
    clicker()(QPoint(100, 100));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !secure.requests("/moved.html").empty(); }));
    kivotest::waitForEffects({false, false}, [&] {
        return std::vector<bool>{!server.requests("/landing.html").empty(), loaded.count() > 1};
    });
    EXPECT_TRUE(server.requests("/landing.html").empty());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(errorPage(), nullptr);
    EXPECT_EQ(view->RunJs(QStringLiteral("location.href")), shown.toString());
}

}  // namespace
