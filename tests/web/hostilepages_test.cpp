// Pages of another site in the lobby's views, served from a second local
// server on another origin (127.0.0.2) and reached from a platform page as
// a player would reach them: a redirect, a frame, a new window. They get no
// page function, cannot hand a call to the platform page, open no window
// without a click, and no window of theirs carries the lobby's title; the
// platform's own pages and their frames of the same origin keep theirs.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "services/global.h"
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
        return QTest::qWaitFor([&] { return reports().size() >= count; }, kWaitMs);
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

    ASSERT_TRUE(QTest::qWaitFor([&] { return calls(clicks).contains("done|frame"); }, kWaitMs));
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(reports(), std::vector<std::string>{"frame/none/undefined"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls(clicks).contains("frame|own"); }, kWaitMs));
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

TEST_F(HostilePagesTest, ANewWindowGetsNoFunctionNoRelayToItsOpenerAndNoLobbyTitle) {
    QSignalSpy clicks(CGlobal::instance(), &CGlobal::sigKivoClick);
    const std::string popup = hostilePage("/popup.html",
                                          "<title>基沃竞台</title><body onload=\"attack('popup');"
                                          " window.opener.postMessage({attackDone: 1}, '*')\">another site</body>");
    const std::string opener = page("/opener.html",
                                    "<script>window.addEventListener('message', function (e) {"
                                    " if (e.data && e.data.attackDone) KivoClick('done', 'popup'); });"
                                    " window.open('" +
                                        popup + "');</script>");
    view->LoadUrl(QUrl(QString::fromStdString(opener)));

    ASSERT_TRUE(QTest::qWaitFor([&] { return calls(clicks).contains("done|popup"); }, kWaitMs));
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(reports(), std::vector<std::string>{"popup/none/undefined"});
    EXPECT_EQ(calls(clicks), QStringList({"done|popup"}));
    QWidget* window = popupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromStdString(hostile.url("")));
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
    QWidget* input = view->WebView()->widget();
    for (QWidget* child : input->findChildren<QWidget*>())
        if (child->isVisible())
            input = child;
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return popupWindows() > 0 && !hostile.requests("/target.html").empty(); }, kWaitMs));
    EXPECT_EQ(popupWindows(), 1);
    EXPECT_EQ(hostile.requests("/target.html").size(), 1u);
}

}  // namespace
