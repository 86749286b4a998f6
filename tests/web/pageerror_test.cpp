// A lobby view whose page cannot be shown: the page loaded again after its
// page process was killed; the lobby's own error page, in Chinese, over a
// page that could not be loaded, and the view back on its page once the
// address answers again.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "services/global.h"
#include "web/miniblink.h"
#include "webtest.h"
#include "waituntil.h"

namespace {

using webtest::kWaitMs;
using webtest::waitForCount;

std::string commandLineOf(int pid) {
    std::string command = kivotest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

// The browser engine's page processes: the children of the zygote it
// forks them from (a child of this process; the other zygote, without the
// sandbox's, makes its helper processes).
std::vector<int> pageProcesses() {
    std::map<int, int> parents;
    for (const kos::ProcessInfo& p : kos::listProcesses()) {
        const std::string stat = kivotest::readFile("/proc/" + std::to_string(p.pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 4 < stat.size())
            parents[p.pid] = std::atoi(stat.c_str() + close + 4);  // ") S ppid ..."
    }
    const auto isPageZygote = [&](int pid) {
        auto it = parents.find(pid);
        if (it == parents.end() || it->second != ::getpid())
            return false;
        const std::string command = commandLineOf(pid);
        return command.find("--type=zygote") != std::string::npos &&
               command.find("--no-zygote-sandbox") == std::string::npos;
    };
    std::vector<int> pages;
    for (const auto& [pid, parent] : parents)
        if (isPageZygote(parent))
            pages.push_back(pid);
    return pages;
}

// Ends the page processes as a crash of theirs would; their ids go to
// killed. With none to end, the test fails.
void killPageProcesses(std::vector<int>* killed = nullptr) {
    const std::vector<int> pids = pageProcesses();
    ASSERT_FALSE(pids.empty());
    for (int pid : pids)
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    if (killed)
        *killed = pids;
}

class PageErrorTest : public webtest::WebTest {
protected:
    void SetUp() override {
        useEngine();
        // The view's own retries come ten times as often (less so as the
        // load stretches the case's limits: the engine's error page must
        // still be read within the view's wait for its text).
        kos::setTimeScale(kivotest::stretchedScale(0.1));
        CGlobal::instance()->m_settings.m_webUrl.OfficialForum = QString::fromStdString(server.url("/")).toStdWString();
    }
    void TearDown() override { kos::setTimeScale(1.0); }

    std::unique_ptr<Miniblink> makeView() {
        auto view = std::make_unique<Miniblink>();
        view->resize(400, 300);
        view->show();
        return view;
    }
    // The error page while it is shown; null otherwise.
    static QWidget* errorPage(Miniblink& view) {
        auto* panel = view.findChild<QWidget*>(QStringLiteral("pageErrorPanel"));
        return panel && panel->isVisible() ? panel : nullptr;
    }
    static QString reasonOf(Miniblink& view) {
        QWidget* panel = errorPage(view);
        auto* label = panel ? panel->findChild<QLabel*>(QStringLiteral("lbPageError")) : nullptr;
        return label ? label->text() : QString();
    }
    static QPushButton* retryButton(Miniblink& view) {
        QWidget* panel = errorPage(view);
        return panel ? panel->findChild<QPushButton*>(QStringLiteral("btnPageRetry")) : nullptr;
    }
    size_t requestsFor(const std::string& path) const { return server.requests(path).size(); }
};

// The page came from a form the player sent: it is asked for again at its
// address, and the form is not sent twice.
TEST_F(PageErrorTest, AVisibleViewWhosePageProcessIsKilledLoadsItsPageAgain) {
    page("/alive.html", "<title>alive</title><p>alive</p>");
    const QString form =
        QString::fromStdString(page("/form.html",
                                    "<form method=\"post\" action=\"/alive.html\"><input name=\"n\" value=\"1\"></form>"
                                    "<script>document.forms[0].submit();</script>"));
    auto view = makeView();
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(form));
    ASSERT_TRUE(kivotest::waitUntil([&] { return view->RunJs("document.title") == "alive"; }, kWaitMs));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !finished.isEmpty() && finished.last()[0].toBool(); }, kWaitMs));
    const int before = finished.count();
    ASSERT_EQ(requestsFor("/alive.html"), 1u);
    EXPECT_EQ(server.requests("/alive.html")[0].method, "POST");

    std::vector<int> killed;
    ASSERT_NO_FATAL_FAILURE(killPageProcesses(&killed));

    ASSERT_TRUE(kivotest::waitUntil([&] { return requestsFor("/alive.html") == 2; }, kWaitMs)) << "not loaded again";
    EXPECT_EQ(server.requests("/alive.html")[1].method, "GET");
    ASSERT_TRUE(waitForCount(finished, before + 1));
    EXPECT_TRUE(finished.last()[0].toBool());
    EXPECT_EQ(view->RunJs("document.title"), "alive");
    EXPECT_EQ(errorPage(*view), nullptr);
    for (int pid : pageProcesses())
        EXPECT_EQ(std::count(killed.begin(), killed.end(), pid), 0) << "the page runs in a process of its own again";
}

TEST_F(PageErrorTest, APageWhoseReloadAfterItsProcessEndedFailsShowsTheErrorPage) {
    const QString url = QString::fromStdString(page("/alive.html", "<title>alive</title>"));
    auto view = makeView();
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(url));
    ASSERT_TRUE(waitForCount(finished, 1));

    server.closePort();
    ASSERT_NO_FATAL_FAILURE(killPageProcesses());
    ASSERT_TRUE(waitForCount(finished, 2)) << "the reload's failure is not told";
    EXPECT_FALSE(finished[1][0].toBool());
    EXPECT_TRUE(finished[1][1].toString().startsWith("ERR_CONNECTION_REFUSED"))
        << finished[1][1].toString().toStdString();
    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) != nullptr; }, kWaitMs));
    EXPECT_EQ(reasonOf(*view), QStringLiteral("无法连接到服务器"));
}

// What the ended process left is no reason of a later load's failure.
TEST_F(PageErrorTest, AFailureAfterThePageProcessEndedIsToldWithItsOwnReason) {
    const QString url = QString::fromStdString(page("/alive.html", "<title>alive</title>"));
    auto view = makeView();
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(url));
    ASSERT_TRUE(waitForCount(finished, 1));

    server.closePort();
    ASSERT_NO_FATAL_FAILURE(killPageProcesses());
    // The view loads its page once more, which fails (the case above); the
    // host's load comes after that. One asked for while the view's own was
    // under way would take its place, and its error page with it: that
    // failure would be told without its reason.
    ASSERT_TRUE(waitForCount(finished, 2)) << "the reload's failure is not told";
    view->LoadUrl(QUrl(url));
    ASSERT_TRUE(waitForCount(finished, 3));
    for (int i = 1; i < finished.count(); ++i)
        EXPECT_TRUE(finished[i][1].toString().startsWith("ERR_CONNECTION_REFUSED"))
            << finished[i][1].toString().toStdString();
}

// The view's own retries find the address answering again: the page shows
// without a click, and only the load that succeeded is told.
TEST_F(PageErrorTest, AnAddressThatRefusesShowsTheErrorPageUntilItAnswersAgain) {
    const QString url = QString::fromStdString(page("/home.html", "<title>home</title><p>home</p>"));
    server.closePort();
    auto view = makeView();
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(url));
    ASSERT_TRUE(waitForCount(finished, 1));
    EXPECT_FALSE(finished[0][0].toBool());

    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) != nullptr; }, kWaitMs));
    EXPECT_EQ(reasonOf(*view), QStringLiteral("无法连接到服务器"));
    ASSERT_NE(retryButton(*view), nullptr);
    EXPECT_EQ(retryButton(*view)->text(), QStringLiteral("重试"));
    // It covers the whole view: nothing of the engine's own page shows.
    EXPECT_EQ(errorPage(*view)->geometry(), view->rect());
    kivotest::serveEventsFor(kos::scaledMs(15000));
    EXPECT_EQ(finished.count(), 1) << "a retry that failed again is not told";
    EXPECT_NE(errorPage(*view), nullptr);

    server.openPort();
    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) == nullptr; }, kWaitMs));
    EXPECT_EQ(requestsFor("/home.html"), 1u);
    EXPECT_EQ(view->RunJs("document.title"), "home");
    ASSERT_EQ(finished.count(), 2);
    EXPECT_TRUE(finished[1][0].toBool());
    EXPECT_EQ(view->Url(), QUrl(url));
}

// A load the host asks for while the error page shows is the view's load
// from then on: the view's own retry of the failed page, due while that load
// is under way, does not start it again in its place (whose end, were it a
// failure, would go untold as a retry's).
TEST_F(PageErrorTest, ALoadAskedForOnTheErrorPageIsNotReplacedByTheViewsRetry) {
    const std::string refused = [] {
        kivotest::ScriptedHttpServer gone;
        return gone.url("/home.html");
    }();
    kivotest::HttpFile slow;
    slow.block = "<title>slow</title>" + std::string(480, ' ');
    slow.contentType = "text/html; charset=utf-8";
    // Longer in coming than the retries' interval, however the load
    // stretches it.
    const int paceMs = static_cast<int>(kos::scaledMs(5000)) / 2;
    slow.thereafter = kivotest::HttpFault::pace(100, paceMs);
    server.put("/slow.html", slow);

    auto view = makeView();
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(QString::fromStdString(refused)));
    ASSERT_TRUE(waitForCount(finished, 1));
    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) != nullptr; }, kWaitMs));

    view->LoadUrl(QUrl(QString::fromStdString(server.url("/slow.html"))));
    ASSERT_TRUE(waitForCount(finished, 2));
    EXPECT_TRUE(finished[1][0].toBool()) << finished[1][1].toString().toStdString();
    EXPECT_EQ(requestsFor("/slow.html"), 1u) << "the page was asked for again in the load's place";
    EXPECT_EQ(view->RunJs("document.title"), "slow");
    EXPECT_EQ(errorPage(*view), nullptr);
}

// The reason in a word, for what the player can tell apart: no server, a
// certificate nobody vouches for, a server that answers with an error.
TEST_F(PageErrorTest, TheErrorPageNamesTheReasonInAWord) {
    std::string cert, key;
    ASSERT_TRUE(kivotest::makeLoopbackCertificate(sandbox.root(), cert, key));
    kivotest::ScriptedHttpServer untrusted(cert, key);
    {
        kivotest::HttpFile file;
        file.block = "<title>secret</title>";
        file.contentType = "text/html; charset=utf-8";
        untrusted.put("/secret.html", file);
    }
    const std::string refused = [] {
        kivotest::ScriptedHttpServer gone;
        return gone.url("/home.html");
    }();
    // clang-format off
    const struct {
        std::string address;
        const char* word;
    } cases[] = {
        {refused,                           "无法连接到服务器"},
        {untrusted.url("/secret.html"),     "证书不受信任"},
        {server.url("/missing.html"),       "网页加载失败"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto view = makeView();
        view->LoadUrl(QUrl(QString::fromStdString(c.address)));
        ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) != nullptr; }, kWaitMs));
        EXPECT_EQ(reasonOf(*view), QString::fromUtf8(c.word));
    }
    EXPECT_TRUE(untrusted.requests("/secret.html").empty()) << "a page came over a refused certificate";
}

// A hidden view does not retry by itself; shown again, it does at once.
// The button retries at once, however long the next retry is away.
TEST_F(PageErrorTest, AHiddenViewRetriesWhenShownAndTheButtonRetriesAtOnce) {
    const QString url = QString::fromStdString(page("/home.html", "<title>home</title>"));
    server.closePort();
    auto view = makeView();
    view->LoadUrl(QUrl(url));
    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) != nullptr; }, kWaitMs));

    view->hide();
    server.openPort();
    kivotest::serveEventsFor(kos::scaledMs(15000));
    EXPECT_EQ(requestsFor("/home.html"), 0u) << "a hidden view tried again";
    view->show();
    ASSERT_TRUE(kivotest::waitUntil([&] { return requestsFor("/home.html") == 1; }, kWaitMs));
    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) == nullptr; }, kWaitMs));

    // The next failure, with the view's own retries an hour apart.
    kos::setTimeScale(1000.0);
    server.closePort();
    view->slot_Refresh();
    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) != nullptr; }, kWaitMs));
    server.openPort();
    ASSERT_NE(retryButton(*view), nullptr);
    retryButton(*view)->click();
    ASSERT_TRUE(kivotest::waitUntil([&] { return requestsFor("/home.html") == 2; }, kWaitMs));
    EXPECT_TRUE(kivotest::waitUntil([&] { return errorPage(*view) == nullptr; }, kWaitMs));
    EXPECT_EQ(view->RunJs("document.title"), "home");
}

}  // namespace
