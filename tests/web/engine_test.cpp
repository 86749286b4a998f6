// The engine through its interface, as the SDK's HTML dialogs use it:
// functions on a global object, argument texts, script results, new-window
// requests left to the host, a released view that stays silent.
#include <QApplication>
#include <QDirIterator>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QDateTime>

#include "oslayer/library.h"
#include "sampleplatform.h"
#include "waituntil.h"
#include "webtest.h"
#include "webview/kivoweb.h"

namespace {

using webtest::kWaitMs;

// Keeps what the view tells its host, in order of arrival, for the tests to compare. New windows
// are discarded unless a test sets answer. Assigning a fresh Recorder empties it in place, so the
// pointer the view was given stays good.
struct Recorder final : kivoweb::IWebViewEvents {
    std::vector<bool> finished;
    QStringList newWindows;
    std::vector<kivoweb::Opener> openers;
    QStringList refused;
    QStringList downloads;
    int closes = 0;
    kivoweb::NewWindowAction answer = kivoweb::NewWindowAction::Discard;

    void loadFinished(bool ok, const QString&, const QString&) override { finished.push_back(ok); }
    kivoweb::NewWindowAction newWindowRequested(const QString& url, kivoweb::Opener opener) override {
        newWindows << url;
        openers.push_back(opener);
        return answer;
    }
    // One text holds both addresses, the refused target first and then the site that asked for it,
    // so a test can compare the pair as one string.
    void navigationRefused(const QString& url, const QString& by) override { refused << url + " by " + by; }
    void closeRequested() override { ++closes; }
    void downloadRequested(const QString& url) override { downloads << url; }
};

// Gives each test a shown host widget with one view in it, whose events go to the recorder.
// TearDown releases the view while host and events still exist. A test that releases the view
// itself must set view to null, or it would be released a second time.
class EngineTest : public webtest::WebTest {
protected:
    void SetUp() override {
        useEngine();
        engine = kivoweb::engine();
        // A failed ASSERT here ends SetUp and skips the test's body, but TearDown still runs; that
        // is why it checks view for null.
        ASSERT_NE(engine, nullptr) << kivoweb::engineError();
        host.resize(400, 300);
        host.show();
        view = engine->createView(&host);
        ASSERT_NE(view, nullptr);
        view->widget()->resize(400, 300);
        view->widget()->show();
        view->setEvents(&events);
        // The local server's pages are the host's own.
        view->setTrustedOrigins({QString::fromStdString(server.url("/"))});
    }
    void TearDown() override {
        if (view)
            view->release();
    }
    // True means that a load ended in time, not that it succeeded; a test that cares looks at
    // events.finished for the outcome. Bindings and trusted origins a page's inline script depends
    // on must be set before the call.
    bool load(const std::string& path, const std::string& html) {
        // Counted before the load starts: with two ends already recorded, only a third satisfies
        // the wait, so an earlier page's end is not taken for this one's.
        const size_t before = events.finished.size();
        view->loadUrl(QString::fromStdString(page(path, html)));
        return kivotest::waitUntil([&] { return events.finished.size() > before; }, kWaitMs);
    }

    kivoweb::IWebEngine* engine = nullptr;
    QWidget host;
    kivoweb::IWebView* view = nullptr;
    Recorder events;
};

// The number given with a name fixes how many argument texts arrive. fnCloseWnd is bound with 0,
// so its 'ignored' is dropped and the list is empty; ping is bound with 3 and gets undefined, null
// and 1.5 as "", "" and "1.5".
TEST_F(EngineTest, DottedNamesBindMembersOfGlobalObjects) {
    std::vector<QStringList> opened;
    int closed = 0;
    EXPECT_TRUE(view->bindFunction("external.fnOpenNewPage", 1, [&](const QStringList& a) { opened.push_back(a); }));
    EXPECT_TRUE(view->bindFunction("external.fnCloseWnd", 0, [&](const QStringList& a) {
        EXPECT_TRUE(a.isEmpty());
        ++closed;
    }));
    EXPECT_TRUE(view->bindFunction("kivo.dialog.ping", 3, [&](const QStringList& a) { opened.push_back(a); }));
    ASSERT_TRUE(load("/external.html", R"(<script>
        window.external.fnOpenNewPage('http://example.invalid/x');
        window.external.fnCloseWnd('ignored');
        kivo.dialog.ping(undefined, null, 1.5);
        </script>)"));

    // The calls reach the host through its event loop and may still be on their way when the load
    // ends, so both counts are waited for before the lists are indexed.
    ASSERT_TRUE(kivotest::waitUntil([&] { return opened.size() == 2 && closed == 1; }, kWaitMs));
    EXPECT_EQ(opened[0], QStringList({"http://example.invalid/x"}));
    EXPECT_EQ(opened[1], QStringList({"", "", "1.5"}));
}

TEST_F(EngineTest, OnlyPagesOfATrustedOriginGetTheFunctions) {
    int calls = 0;
    view->bindFunction("ping", 0, [&](const QStringList&) { ++calls; });
    const std::string url = page("/ping.html", "<script>ping();</script>");
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* what;
        QStringList trusted;
        bool called;
    };
    // Scheme, host and port make the origin; the path does not count.
    const Case cases[] = {
        {"nothing trusted", {}, false},
        {"the same origin elsewhere on it",
         {QString::fromStdString("http://127.0.0.1:" + port + "/other/x.html")},
         true},
        {"the other scheme", {QString::fromStdString("https://127.0.0.1:" + port + "/")}, false},
        {"another port",
         {QString::fromStdString("http://127.0.0.1:" + std::to_string(server.port() + 1) + "/")},
         false},
        {"another name of the host", {QString::fromStdString("http://localhost:" + port + "/")}, false},
        {"files", {QStringLiteral("file:///")}, false},
    };
    // The page stays the same and only the trusted list changes, set before the load so that it
    // holds for the page about to run. Cases share one view, so a list left over from the case
    // before would show as a wrong answer here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->setTrustedOrigins(c.trusted);
        const int before = calls;
        const size_t finished = events.finished.size();
        view->loadUrl(QString::fromStdString(url));
        ASSERT_TRUE(kivotest::waitUntil([&] { return events.finished.size() > finished; }, kWaitMs));
        QVariant type;
        bool answered = false;
        // typeof gives a text even for a name that does not exist, where ping alone would throw;
        // so both outcomes come back as an answer to compare.
        view->runScript("typeof ping", [&](const QVariant& v) { type = v, answered = true; });
        ASSERT_TRUE(kivotest::waitUntil([&] { return answered; }, kWaitMs));
        EXPECT_EQ(type.toString(), c.called ? "function" : "undefined");
        // A call that is due may arrive after the load's end and is waited for. Where none is due,
        // the page has already been seen to lack the function, so the count is compared at once.
        if (c.called)
            EXPECT_TRUE(kivotest::waitUntil([&] { return calls == before + 1; }, kWaitMs));
        else
            EXPECT_EQ(calls, before);
    }
}

// Scheme names ignore case, so both spellings must be refused. The title is asked for after both
// attempts: had either script run in the page, it would read 'ran' instead of 'shown'.
TEST_F(EngineTest, AScriptAddressLoadsNothingAndRunsNothing) {
    ASSERT_TRUE(load("/shown.html", "<title>shown</title>"));
    view->loadUrl(QStringLiteral("javascript:document.title='ran'"));
    view->loadUrl(QStringLiteral("JavaScript:document.title='ran'"));
    QVariant title;
    bool answered = false;
    view->runScript("document.title", [&](const QVariant& v) { title = v, answered = true; });
    ASSERT_TRUE(kivotest::waitUntil([&] { return answered; }, kWaitMs));
    EXPECT_EQ(title.toString(), "shown");
}

TEST_F(EngineTest, NamesThatAreNoScriptIdentifiersAreRefused) {
    // Every part between dots has to be an identifier: "a..b" and "a." each have an empty part,
    // "1abc" starts with a digit, and the rest carry characters no identifier has. The accepted
    // name below shows that $, _ and later digits are fine.
    for (const char* bad : {"", "1abc", "a..b", "a.", "alert('x')", "a b", "a-b"})
        EXPECT_FALSE(view->bindFunction(bad, 0, [](const QStringList&) {})) << bad;
    EXPECT_TRUE(view->bindFunction("$ok_1.b2", 0, [](const QStringList&) {}));
}

// Results come back as typed values rather than as texts: the list keeps its boolean beside its
// string, and undefined becomes an invalid QVariant, which a host can tell from an empty text.
TEST_F(EngineTest, ScriptResultsKeepTheirTypes) {
    ASSERT_TRUE(load("/blank.html", "<p>x</p>"));
    QVariant number, text, list, nothing;
    int answers = 0;
    view->runScript("6 * 7", [&](const QVariant& v) { number = v, ++answers; });
    view->runScript("'中文'", [&](const QVariant& v) { text = v, ++answers; });
    view->runScript("[true, 'x']", [&](const QVariant& v) { list = v, ++answers; });
    view->runScript("undefined", [&](const QVariant& v) { nothing = v, ++answers; });
    // Each callback adds one, so the values are read only after all four have been written, in
    // whatever order they came.
    ASSERT_TRUE(kivotest::waitUntil([&] { return answers == 4; }, kWaitMs));
    EXPECT_EQ(number.toInt(), 42);
    EXPECT_EQ(text.toString(), QStringLiteral("中文"));
    EXPECT_EQ(list.toList(), QVariantList({true, "x"}));
    EXPECT_FALSE(nothing.isValid());
}

// The page opens its window from a click, as a player would cause it. The body is given a height
// because an empty one would leave the click nothing to land on.
TEST_F(EngineTest, DiscardedNewWindowIsReportedAndOpensNothing) {
    const std::string target = page("/target.html", "<p>target</p>");
    ASSERT_TRUE(load("/opener.html", "<body style=\"height:300px\" onclick=\"window.open('" + target + "')\"></body>"));
    webtest::clickPage(view->widget());
    ASSERT_TRUE(kivotest::waitUntil([&] { return !events.newWindows.isEmpty(); }, kWaitMs));
    EXPECT_EQ(events.newWindows, QStringList({QString::fromStdString(target)}));
    // A window opened in spite of the answer could appear a little after the request was told, so
    // the loop runs on before the top-level widgets are looked through.
    kivotest::serveEventsFor(300);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w != &host && w->isVisible() && w->inherits("kivoweb::PopupWindow"));
}

// A frame of another site, clicked by the player, moves the host's page
// while the page still loads (a frame of its own whose server holds its
// answer): the move is refused and told, and the page's own load goes on
// and is told once, when it ends (the held frame goes).
TEST_F(EngineTest, AMoveRefusedWhileThePageLoadsLeavesItsLoadToEndOnce) {
    // Another loopback address makes this server another site to the page, which comes from
    // 127.0.0.1.
    kivotest::ScriptedHttpServer other{"", "", "127.0.0.2"};
    kivotest::HttpFile frame;
    // The frame's onload requests an image below /report/, which is how the test learns that the
    // frame is there to be clicked. The host's own load events cannot tell it, as the page is
    // still loading then.
    frame.block = "<!DOCTYPE html><body style=\"margin:0;height:200px\" onclick=\"top.location = '" +
                  other.url("/away.html") + "'\" onload=\"new Image().src = '/report/loaded'\"></body>";
    frame.contentType = "text/html; charset=utf-8";
    other.put("/frame.html", frame);
    kivotest::HttpFile held;
    held.block = "<!DOCTYPE html><p>held</p>";
    held.contentType = "text/html; charset=utf-8";
    held.thereafter = kivotest::HttpFault::stallAt(0);
    server.put("/held.html", held);
    view->loadUrl(QString::fromStdString(
        page("/loading.html", "<body style=\"margin:0\"><iframe src=\"" + other.url("/frame.html") +
                                  "\" style=\"border:0;width:400px;height:200px\"></iframe>"
                                  "<iframe id=\"held\" src=\"/held.html\"></iframe>")));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !other.pathsUnder("/report/").empty(); }, kWaitMs));
    // The clicked frame covers the top 400 by 200 of the page, so (100, 100) lies inside it and
    // the handler that runs is the other site's.
    webtest::clickPage(view->widget(), QPoint(100, 100));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !events.refused.isEmpty(); }, kWaitMs));
    EXPECT_EQ(events.refused, QStringList({QString::fromStdString(other.url("/away.html") + " by " + other.url(""))}));
    // The held frame still keeps the page loading, so an entry here could only be the refused move
    // reported as an end of the load.
    EXPECT_TRUE(events.finished.empty());
    view->runScript(QStringLiteral("document.getElementById('held').remove()"), {});
    ASSERT_TRUE(kivotest::waitUntil([&] { return !events.finished.empty(); }, kWaitMs));
    // Nothing is required to happen here: the single false marks a second end as unwanted, and the
    // wait gives it up to 300 ms to show itself before the list is compared.
    kivotest::waitForEffects({false}, [&] { return std::vector<bool>{events.finished.size() > 1}; });
    EXPECT_EQ(events.finished, std::vector<bool>{true});
    // The refusal has to come before the network: the other server must not even have been asked
    // for the target.
    EXPECT_TRUE(other.requests("/away.html").empty());
}

// A move of the host page that the engine gives up leaves the page as it
// was, and its end is no failure: another site's move that the next one
// replaced before it was refused, a refused move with the page's own next
// at once, the page's own link to a file. The host hears of the refusals
// and of the pages loaded only.
TEST_F(EngineTest, MovesGivenUpLeaveThePageAndAreNoFailures) {
    kivotest::ScriptedHttpServer other{"", "", "127.0.0.2"};
    const std::string away = other.url("/away.html");
    struct Case {
        const char* name;
        std::string onClick;         // in the frame of the other site, or the host page's own link
        bool refused;                // the host hears of a refused move
        std::vector<bool> finished;  // the loads told after the first page's
        const char* shownPath;       // the page shown at the end
    };
    // A click on the first page starts each case. Finished lists only what comes after that page's
    // own load, so {} means that the moves given up add no entry at all, neither a success nor a
    // failure.
    const std::vector<Case> cases = {
        {"two moves of the other site",
         "top.location = '" + away + "?1'; top.location = '" + away + "?2';",
         true,
         {},
         "/first.html"},
        {"the other site's second move at the next turn",
         "top.location = '" + away + "?1'; setTimeout(function () { top.location = '" + away + "?2'; }, 0);",
         true,
         {},
         "/first.html"},
        {"the host page's own move at once after a refusal",
         "top.location = '" + away + "?1';",
         true,
         {true},
         "/second.html"},
        {"the host page's link to a file", "", false, {}, "/first.html"},
    };
    // Served before the loop starts, so that the one case that moves on finds it; the call's
    // result is not needed, as the page names it by path.
    page("/second.html", "<p>second</p>");
    kivotest::HttpFile file;
    file.block = "setup bytes";
    server.put("/setup.bin", file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivotest::HttpFile frame;
        frame.block = "<!DOCTYPE html><body style=\"margin:0;height:200px\" onclick=\"" + c.onClick + "\"></body>";
        frame.contentType = "text/html; charset=utf-8";
        other.put("/frame.html", frame);
        // Emptied for each case, so that the comparisons below count from this case's first page
        // and an old refusal or download cannot satisfy a wait.
        events = Recorder{};
        // An empty onClick picks the host page's own link to the file; otherwise the other site's
        // frame takes its place. Both are 200 high, so the same click hits either.
        const std::string own = c.onClick.empty()
                                    ? "<a href=\"/setup.bin\" style=\"display:block;height:200px\">file</a>"
                                    : "<iframe src=\"" + other.url("/frame.html") +
                                          "\" style=\"border:0;width:400px;height:200px\"></iframe>";
        // On any message the page moves itself to /second.html. This lets the test start the
        // page's own move from outside at a chosen moment, without a second click.
        ASSERT_TRUE(load("/first.html", "<body style=\"margin:0\">" + own +
                                            "<script>addEventListener('message', function () {"
                                            " location.href = '/second.html'; });</script>"));
        ASSERT_EQ(events.finished, std::vector<bool>{true});
        webtest::clickPage(view->widget(), QPoint(100, 100));
        ASSERT_TRUE(kivotest::waitUntil(
            [&] { return c.refused ? !events.refused.isEmpty() : !events.downloads.isEmpty(); }, kWaitMs));
        // Sent as soon as the refusal is heard, with no pause, so that the page's own move follows
        // right behind the one given up.
        if (c.refused && !c.finished.empty())
            view->runScript(QStringLiteral("postMessage('next', '*')"), {});
        // The first page's load comes first, then the case's own: {true, true} for the move to
        // /second.html and {true} for the other cases.
        std::vector<bool> expected{true};
        expected.insert(expected.end(), c.finished.begin(), c.finished.end());
        ASSERT_TRUE(kivotest::waitUntil([&] { return events.finished.size() >= expected.size(); }, kWaitMs));
        // Ends that must not come are given a full second, longer than the usual 300 ms, since the
        // second move in one case starts only at the next turn of the page's script.
        kivotest::waitForEffects(
            {false}, [&] { return std::vector<bool>{events.finished.size() > expected.size()}; }, 1000);
        EXPECT_EQ(events.finished, expected);
        // The view's address must be that of the page still shown: a move given up may not leave
        // its target behind in url().
        EXPECT_EQ(QUrl(view->url()).path().toStdString(), c.shownPath);
        EXPECT_TRUE(other.requests("/away.html").empty());
    }
}

// A page's close() is only a request to the host. The widget has to stay visible, as the recorder
// counts the request and does nothing about it.
TEST_F(EngineTest, WindowCloseIsLeftToTheHost) {
    ASSERT_TRUE(load("/closer.html", "<script>setTimeout(function () { window.close(); }, 10);</script>"));
    EXPECT_TRUE(kivotest::waitUntil([&] { return events.closes == 1; }, kWaitMs));
    EXPECT_TRUE(view->widget()->isVisible());
}

// The file's address is loaded directly, so the engine learns only from the answer that it is no
// page. The host then gets the address, and the engine itself must write nothing.
TEST_F(EngineTest, DownloadsAreReportedAndNotSaved) {
    kivotest::HttpFile file;
    file.block = "setup bytes";
    server.put("/setup.bin", file);  // served as application/octet-stream
    const QString url = QString::fromStdString(server.url("/setup.bin"));
    view->loadUrl(url);
    ASSERT_TRUE(kivotest::waitUntil([&] { return !events.downloads.isEmpty(); }, kWaitMs));
    EXPECT_EQ(events.downloads, QStringList({url}));
    kivotest::serveEventsFor(300);
    const QString home = qEnvironmentVariable("HOME");
    // Looks through the whole of HOME for any name containing "setup", so a copy saved under a
    // changed or temporary name of that kind is found too, whatever folder it went to.
    QDirIterator it(home, {"*setup*"}, QDir::Files, QDirIterator::Subdirectories);
    // The text after << is evaluated only when the check fails, that is when there is a next file,
    // so next() is not called on an exhausted iterator.
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
}

TEST_F(EngineTest, PageAlertsCarryTheHostsCaption) {
    view->setDialogCaption(QStringLiteral("Kivo 提示"));
    QString caption, text;
    QTimer poll;
    // The alert's box is modal and waits for an answer that nobody at the test would give. The
    // timer goes on firing in the box's own event loop, where it reads the caption and text before
    // accept() lets the box go.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    poll.start(20);
    ASSERT_TRUE(load("/alert.html", "<script>setTimeout(function () { alert('<b>hi</b>'); }, 10);</script>"));
    EXPECT_TRUE(kivotest::waitUntil([&] { return !caption.isEmpty(); }, kWaitMs));
    EXPECT_EQ(caption, QStringLiteral("Kivo 提示"));
    // The markup has to arrive as the characters the page passed, neither stripped nor escaped.
    EXPECT_EQ(text, "<b>hi</b>");
}

TEST_F(EngineTest, ReleasedViewDeliversNothingMore) {
    int calls = 0;
    view->bindFunction("late", 0, [&](const QStringList&) { ++calls; });
    ASSERT_TRUE(load("/late.html", "<p>x</p>"));
    bool answered = false;
    // The script is sent but no events are served before the release, so both the bound call and
    // the result are still outstanding when the view goes.
    view->runScript("late(); 1", [&](const QVariant&) { answered = true; });
    view->release();
    // Keeps TearDown from releasing the view again.
    view = nullptr;
    const size_t finishedBefore = events.finished.size();
    // Half a second of event loop gives outstanding answers every chance to arrive. The callbacks
    // write to locals of this test, which live until after the checks.
    kivotest::serveEventsFor(500);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(answered);
    EXPECT_EQ(events.finished.size(), finishedBefore);
}

// Each press asks the page where it went; the answers still on their way
// when the view goes are given while the page is taken down, and must find
// nothing of it to write to (the sanitizer build sees it).
TEST_F(EngineTest, AViewReleasedWhilePressesAreLookedUpIsLeftAlone) {
    ASSERT_TRUE(load("/presses.html", "<p style='height:2000px'>x</p>"));
    // A script's round trip shows that the page is answering again. The flag is shared with the
    // callback rather than kept on the stack: if the wait runs out, a late answer still writes to
    // memory that exists.
    const auto answered = [&] {
        auto done = std::make_shared<bool>(false);
        view->runScript("1", [done](const QVariant&) { *done = true; });
        return kivotest::waitUntil([&] { return *done; }, kWaitMs);
    };
    for (int i = 0; i < 5; ++i)
        webtest::clickPage(view->widget(), QPoint(20 + i, 20));
    // The first five presses are followed by an answered script with the view alive; the forty
    // after them are not waited for, so the release meets lookups that are still open.
    ASSERT_TRUE(answered());
    for (int i = 0; i < 40; ++i)
        webtest::clickPage(view->widget(), QPoint(20 + i, 40));
    view->release();
    view = nullptr;
    // The engine goes on serving a view of its own.
    view = engine->createView(&host);
    ASSERT_NE(view, nullptr);
    // SetUp gave its recorder and trusted origin to the released view only, so this one needs its
    // own before load() can see an end.
    view->setEvents(&events);
    view->setTrustedOrigins({QString::fromStdString(server.url("/"))});
    EXPECT_TRUE(load("/after.html", "<p>y</p>"));
}

// The host widget owns the place a view is shown in; without one the engine returns null instead
// of a view in a window of its own.
TEST_F(EngineTest, AViewNeedsAParent) { EXPECT_EQ(engine->createView(nullptr), nullptr); }

TEST_F(EngineTest, PagesTrustWhatTheHttpClientsTrust) {
    // A platform whose CA only the environment names, as the HTTP clients
    // take it (CURL_CA_BUNDLE).
    kivotest::writeFile(sandbox.path("data/page.html"), "<!DOCTYPE html><p id=ok>ok</p>");
    // Two platforms, so that the second case can name a bundle that exists and is well formed but
    // holds the wrong CA. That tells a real check from one that is content with any bundle.
    kivotest::SamplePlatform platform, other;
    ASSERT_TRUE(platform.start(sandbox.path("platform"), {"--data", sandbox.path("data")})) << platform.error();
    ASSERT_TRUE(other.start(sandbox.path("other"), {"--data", sandbox.path("data")})) << other.error();
    // These variables can name CAs too. They are cleared so that CURL_CA_BUNDLE alone decides
    // between the cases.
    sandbox.unsetEnv("SSL_CERT_FILE");
    sandbox.unsetEnv("SSL_CERT_DIR");
    struct Case {
        const char* what;
        std::string bundle;
        bool loads;
    };
    // Refusals first: an accepted certificate stays accepted for the run.
    const Case cases[] = {
        {"nothing names its CA", "", false},
        {"another CA", other.caFile(), false},
        {"the bundle names its CA", platform.caFile(), true},
    };
    const QString url = QString::fromStdString(platform.url("/page.html", "https"));
    // The variable changes between loads of one running engine and one view, so the last case
    // passes only if a new value is taken up without a restart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bundle.empty())
            sandbox.unsetEnv("CURL_CA_BUNDLE");
        else
            sandbox.setEnv("CURL_CA_BUNDLE", c.bundle);
        // load() serves its page from the local server, while this one comes from the platform
        // over https, so the counting is done here.
        const size_t before = events.finished.size();
        view->loadUrl(url);
        ASSERT_TRUE(kivotest::waitUntil([&] { return events.finished.size() > before; }, kWaitMs));
        EXPECT_EQ(events.finished.back(), c.loads);
    }
}

// Writes each change as a sign and the pair, such as "+set=2" for a cookie added, so that one list
// shows what was told and in which order.
struct JarRecorder final : kivoweb::ICookieJarEvents {
    QStringList told;
    void cookieAdded(const kivoweb::Cookie& c) override { told << "+" + QString::fromLatin1(c.name + "=" + c.value); }
    void cookieRemoved(const kivoweb::Cookie& c) override { told << "-" + QString::fromLatin1(c.name + "=" + c.value); }
};

// Follows cookies both ways through a named jar: one the host puts in must be seen by the page,
// and one the page sets must be told to the host. Asking again for the same name gives the same
// jar, not a second one.
TEST_F(EngineTest, AHostsJarHoldsWhatTheHostPutsInAndTellsWhatThePagesDo) {
    kivoweb::ICookieJar* jar = engine->cookieJar(QStringLiteral("host"));
    ASSERT_NE(jar, nullptr);
    EXPECT_EQ(engine->cookieJar(QStringLiteral("host")), jar);
    JarRecorder told;
    jar->setEvents(&told);
    kivoweb::Cookie kept;
    kept.name = "kept";
    kept.value = "1";
    kept.domain = QStringLiteral("127.0.0.1");
    kept.expires = QDateTime::currentSecsSinceEpoch() + 3600;
    // Put in before the jar has a view, so the first page loaded from it can already read the
    // cookie.
    jar->setCookie(kept);

    QWidget jarHost;
    jarHost.resize(400, 300);
    jarHost.show();
    kivoweb::IWebView* jarView = jar->createView(&jarHost);
    ASSERT_NE(jarView, nullptr);
    Recorder jarEvents;
    jarView->setEvents(&jarEvents);
    jarView->loadUrl(QString::fromStdString(page("/jar.html", "<script>document.cookie = 'set=2; path=/';</script>")));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !jarEvents.finished.empty(); }, kWaitMs));
    // Asks the page itself rather than the jar, so the answer is what scripts see. It serves
    // events until the answer is in and takes the view as an argument, so the jar's view and the
    // engine's own are read alike.
    auto cookiesOf = [](kivoweb::IWebView* v) {
        QString text;
        bool done = false;
        v->runScript(QStringLiteral("document.cookie"), [&](const QVariant& value) {
            text = value.toString();
            done = true;
        });
        EXPECT_TRUE(kivotest::waitUntil([&] { return done; }, kWaitMs));
        return text;
    };
    EXPECT_TRUE(cookiesOf(jarView).contains(QStringLiteral("kept=1")));
    ASSERT_TRUE(kivotest::waitUntil([&] { return told.told.contains(QStringLiteral("+set=2")); }, kWaitMs));

    // The host takes its cookie out: the pages lose it, the host is not
    // told of its own doing.
    jar->deleteCookie(kept);
    // The removal may take a moment to reach the page, so the page is asked anew at each poll
    // until the cookie is gone.
    EXPECT_TRUE(kivotest::waitUntil([&] { return !cookiesOf(jarView).contains(QStringLiteral("kept")); }, kWaitMs));
    kivotest::serveEventsFor(200);
    // The whole list is compared: neither putting "kept" in nor taking it out may appear, only
    // what the page did. The 200 ms before it leave room for a late report.
    EXPECT_EQ(told.told, QStringList({QStringLiteral("+set=2")}));

    // The engine's own views see nothing of the jar.
    ASSERT_TRUE(load("/plain.html", "<p>plain</p>"));
    EXPECT_FALSE(cookiesOf(view).contains(QStringLiteral("set=2")));
    // Released by hand, as TearDown knows only the fixture's view, and before the host widget and
    // recorder declared above go out of scope.
    jarView->release();
}

// The engine's sandbox stays on unless the engine's own variable turns it
// off, for root as for anyone; a log line says when it is off.
std::vector<std::string> g_messages;
// Qt takes a plain function as message handler, with no place for a captured list, so the texts go
// to a variable outside the test.
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_messages.push_back(text.toStdString());
}

// Calls the library's entry point directly, once without the variable and once with it, since the
// message and the decision come from that call. It is a plain TEST with a sandbox of its own, so
// no view or page is involved.
TEST(EngineSandbox, OnlyTheEnginesOwnVariableTurnsItOffAndTheLogSaysSo) {
    kivotest::Sandbox sandbox;
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_NE(dist, nullptr);
    const kos::Library library = kos::Library::loadFrom(dist, kivoweb::kLibraryName);
    const auto entry = library.function<kivoweb::EntryPoint>(kivoweb::kEntryPointName);
    ASSERT_NE(entry, nullptr) << library.error();
    g_messages.clear();
    // Until the old handler is put back, the checks are EXPECTs: a failed ASSERT would return from
    // the test and leave keepMessage installed for the tests after it.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);

    sandbox.unsetEnv("QTWEBENGINE_DISABLE_SANDBOX");
    EXPECT_NE(entry(kivoweb::kApiVersion), nullptr);
    // The entry point may not set the variable on its own account, as that would turn the sandbox
    // off without anyone having asked for it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    EXPECT_EQ(g_messages, std::vector<std::string>());

    sandbox.setEnv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    EXPECT_NE(entry(kivoweb::kApiVersion), nullptr);
    qInstallMessageHandler(previous);
    // Nothing was logged by the first call, so the list must hold this one line, which names the
    // variable responsible.
    EXPECT_EQ(g_messages, std::vector<std::string>{
                              "kivoweb: the browser engine runs without its sandbox (QTWEBENGINE_DISABLE_SANDBOX)"});
}

}  // namespace
