// The browser-engine view: page functions into CGlobal's signals, the
// engine's state changes as the view's signals, navigation, pop-up
// windows, and the empty view without the engine.
#include <QApplication>
#include <QFile>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "services/global.h"
#include "services/startup.h"
#include "web/miniblink.h"
#include "web/pagefunctions.h"
#include "web/platformpages.h"
#include "gamefixtures.h"
#include "libcommon/libcommon.h"
#include "webtest.h"
#include "ownprocess.h"
#include "waituntil.h"

namespace {

using webtest::kWaitMs;
using webtest::waitForCount;

// Each test chooses the engine for itself, with useEngine() or withoutEngine(), as one case needs
// a process that has not loaded it and the catalogue case makes no view at all. For that reason
// the choice is not made in SetUp().
class MiniblinkTest : public webtest::WebTest {
protected:
    // Runs before each test's body, so the address is in the settings before a view is made or a
    // page is asked for.
    void SetUp() override {
        // The local server is the platform's start page's.
        CGlobal::instance()->m_settings.m_webUrl.OfficialForum = QString::fromStdString(server.url("/")).toStdWString();
    }
    // The view comes back shown and owned by the test. Being a local of the test's body, it is
    // destroyed before TearDown() and before the fixture's server goes.
    std::unique_ptr<Miniblink> makeView() {
        auto view = std::make_unique<Miniblink>();
        view->resize(400, 300);
        view->show();
        return view;
    }
};

// One page calls the five functions in a row, each with a different fault or form in its
// arguments, and each call is read back from the signal it ends in.
TEST_F(MiniblinkTest, ALoginPopUpsFunctionsReachGlobalSignalsWithTheirArguments) {
    useEngine();
    CGlobal* global = CGlobal::instance();
    // The spies are on the global object and are connected before the load, since the page calls
    // from its head, long before a finish signal could be waited for.
    QSignalSpy click(global, &CGlobal::sigKivoClick);
    QSignalSpy reg(global, &CGlobal::sigKivoReg);
    QSignalSpy login(global, &CGlobal::sigKivoLogin);
    QSignalSpy token(global, &CGlobal::sigKivoQQAndWeChatLogin);
    QSignalSpy msg(global, &CGlobal::sigKivoQQAndWeChatMsg);
    // Called from the page's first script, before the page has loaded:
    // nothing is lost while the bridge comes up. Arguments beyond the bound
    // count are dropped, missing ones arrive empty.
    const std::string url = page("/calls.html", R"(<html><head><script>
        KivoClick('a', 'b');
        callback2platform('player1', 'secret', 'extra');
        KivoLogin();
        sendToken('token:中文');
        showMsg(42);
        </script></head><body>calls</body></html>)");
    auto view = makeView();
    // Must come before LoadUrl(): the page's first script already calls the login functions, and a
    // function it does not find would end the script there.
    view->EnableLoginFunctions();
    view->LoadUrl(QUrl(QString::fromStdString(url)));

    // showMsg() is the script's last call, so its signal is the only one waited for; the others
    // are expected to be there by then.
    ASSERT_TRUE(waitForCount(msg, 1));
    ASSERT_EQ(click.count(), 1);
    EXPECT_EQ(click[0][0].toString(), "a");
    EXPECT_EQ(click[0][1].toString(), "b");
    ASSERT_EQ(reg.count(), 1);
    // Of the three arguments passed, 'player1' and 'secret' fill the signal's two places and
    // 'extra' goes nowhere.
    EXPECT_EQ(reg[0][0].toString(), "player1");
    EXPECT_EQ(reg[0][1].toString(), "secret");
    EXPECT_EQ(login.count(), 1);
    ASSERT_EQ(token.count(), 1);
    // Text outside ASCII must come through the bridge unchanged.
    EXPECT_EQ(token[0][0].toString(), QStringLiteral("token:中文"));
    ASSERT_EQ(msg.count(), 1);
    // The page passed the number 42, not a string; it arrives as its text.
    EXPECT_EQ(msg[0][0].toString(), "42");
}

// The counterpart of the test above: without EnableLoginFunctions() the login functions must be
// undefined on the page, even though the page is served from the platform's own address.
TEST_F(MiniblinkTest, AnyOtherViewHasOnlyEveryViewsFunctions) {
    useEngine();
    auto view = makeView();
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(QString::fromStdString(page("/main.html", "<p>main</p>"))));
    // The types are asked for only after the load, so that they are those of this page's window
    // and not of whatever document was there before it.
    ASSERT_TRUE(waitForCount(finished, 1));
    // The names come from the objects' meta-objects, so a login function added later is checked
    // here without a change. One added for every view fails the next assertion until the list
    // there is widened on purpose.
    const QStringList every = PageFunctionNames(PageFunctions::staticMetaObject);
    const QStringList login = PageFunctionNames(LoginPageFunctions::staticMetaObject);
    ASSERT_EQ(every, QStringList({"KivoClick"}));
    // Builds a script that gives the type of each name, joined by commas: for KivoClick alone it
    // is ['KivoClick'].map(...).join(), which yields "function".
    auto types = [&](const QStringList& names) {
        return view->RunJs("['" + names.join("', '") + "'].map(function (n) { return typeof window[n]; }).join()");
    };
    EXPECT_EQ(types(every), "function");
    // One "undefined" per login function, joined by a comma as JavaScript's join() does. Were the
    // list of names empty, the script would still look up one empty name and answer "undefined"
    // against an empty expectation, so the test cannot pass by checking nothing.
    QStringList absent;
    for (int i = 0; i < login.size(); ++i)
        absent << QStringLiteral("undefined");
    EXPECT_EQ(types(login), absent.join(','));
}

// The README lists the page functions of each kind of view, in one
// sentence: the list is the page-function objects' own.
TEST(PageFunctionsDocs, TheReadmeListsEveryPageFunctionOfEachView) {
    QFile readme(QStringLiteral(KIVO_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // simplified() turns line breaks and runs of spaces into single spaces, so the sentence may be
    // wrapped anywhere in the README.
    const QString text = QString::fromUtf8(readme.readAll()).simplified();
    // Puts names as the README writes them: three names a, b, c become `a`, `b` and `c`, each in
    // backquotes, and a single name stands alone.
    auto listed = [](const QStringList& names) {
        QStringList quoted;
        for (const QString& name : names)
            quoted << '`' + name + '`';
        // Has to return before takeLast(), which must not be called on an empty list, and which
        // would leave a single name with a stray " and " before it.
        if (quoted.size() < 2)
            return quoted.join(QString());
        const QString last = quoted.takeLast();
        return quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    };
    // The names stand in the order the meta-objects give them, so reordering the functions in
    // their class asks for the same change in the README.
    const QString sentence =
        QStringLiteral("The page functions (the lobby's %1; %2 only in the login dialog's own pop-ups;")
            .arg(listed(PageFunctionNames(PageFunctions::staticMetaObject)),
                 listed(PageFunctionNames(LoginPageFunctions::staticMetaObject)));
    EXPECT_TRUE(text.contains(sentence)) << "README.md lacks: " << sentence.toStdString();
}

// The frame passes null as the second argument and the outer page leaves it out; both must arrive
// as an empty string.
TEST_F(MiniblinkTest, MissingArgumentsArriveEmptyAndFramesCanCallToo) {
    useEngine();
    QSignalSpy click(CGlobal::instance(), &CGlobal::sigKivoClick);
    // The frame's page is put on the server first, since its address goes into the outer page's
    // text.
    const std::string inner = page("/inner.html", "<script>KivoClick('frame', null);</script>");
    const std::string url =
        page("/outer.html", "<body onload=\"KivoClick('late')\"><iframe src=\"" + inner + "\"></iframe></body>");
    auto view = makeView();
    view->LoadUrl(QUrl(QString::fromStdString(url)));

    ASSERT_TRUE(waitForCount(click, 2));
    // Sorted before comparing, so the test does not depend on whether the frame's call or the
    // outer page's arrives first.
    QStringList seen;
    for (const auto& call : click)
        seen << call[0].toString() + "|" + call[1].toString();
    seen.sort();
    EXPECT_EQ(seen, QStringList({"frame|", "late|"}));
}

TEST_F(MiniblinkTest, LoadReportsUrlTitleAndSuccess) {
    useEngine();
    const QString url = QString::fromStdString(page("/titled.html", "<title>Kivo 页面</title><p>x</p>"));
    auto view = makeView();
    // The spies are made before LoadUrl(), as the started signal is sent inside that call and a
    // later spy would miss it.
    QSignalSpy started(view.get(), &Miniblink::loadStartedSignal);
    QSignalSpy urls(view.get(), &Miniblink::urlChangedSignal);
    QSignalSpy titles(view.get(), &Miniblink::titleChangedSignal);
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(url));
    EXPECT_EQ(started.count(), 1);  // sent by LoadUrl itself

    ASSERT_TRUE(waitForCount(finished, 1));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(finished[0][1].toString(), "");
    // At least one change of address is asked for, not exactly one: only the last has to be the
    // page's.
    ASSERT_GE(urls.count(), 1);
    EXPECT_EQ(urls.last()[0].toString(), url);
    // Waited for separately, because the end of the load does not promise that the title has been
    // told. Only the last title counts.
    EXPECT_TRUE(kivotest::waitUntil(
        [&] { return !titles.isEmpty() && titles.last()[0].toString() == QStringLiteral("Kivo 页面"); }, kWaitMs));
    // The address stays the one asked for: LoadUrl() was given no redirect to follow.
    EXPECT_EQ(view->Url(), QUrl(url));
}

TEST_F(MiniblinkTest, AWebPageLoadsByItsAddressAndNothingElseDoes) {
    useEngine();
    auto view = makeView();
    QSignalSpy started(view.get(), &Miniblink::loadStartedSignal);
    for (const char* address :
         {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<p>x</p>", "about:blank", "", "http://"})
        EXPECT_FALSE(view->LoadWebPage(QString::fromUtf8(address), L"Test")) << address;
    EXPECT_EQ(started.count(), 0) << "nothing was loaded";

    // The same view then loads a proper address, which shows that the refusals left it usable.
    const QString next = QString::fromStdString(page("/next.html", "<title>next</title>"));
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    EXPECT_TRUE(view->LoadWebPage(next, L"Test"));
    ASSERT_TRUE(waitForCount(finished, 1));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(view->Url(), QUrl(next));
}

TEST_F(MiniblinkTest, FailedLoadReportsFalseWithAReason) {
    useEngine();
    // A port nobody listens on: the server of another fixture, gone.
    QString url;
    {
        // The server lives for this block only. Its address is copied out, and once the block ends
        // a connection to that port is refused.
        kivotest::ScriptedHttpServer gone;
        url = QString::fromStdString(gone.url("/nothing.html"));
    }
    auto view = makeView();
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(url));

    ASSERT_TRUE(waitForCount(finished, 1));
    // The signal carries success first and the reason second; a successful load gives an empty
    // reason, a failed one must not.
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_FALSE(finished[0][1].toString().isEmpty());
    // After the failure the view still names the address it was asked for, not one of an error
    // page.
    EXPECT_EQ(view->Url(), QUrl(url));
}

TEST_F(MiniblinkTest, GoesBackReloadsAndRunsScript) {
    useEngine();
    const QString first = QString::fromStdString(page("/first.html", "<title>first</title>"));
    const QString second = QString::fromStdString(page("/second.html", "<title>second</title>"));
    auto view = makeView();
    // This spy is never cleared, so the counts add up: 1 and 2 for the two loads, 3 for going
    // back, 4 for the reload.
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    EXPECT_FALSE(view->CanGoBack());
    view->LoadUrl(QUrl(first));
    ASSERT_TRUE(waitForCount(finished, 1));
    view->LoadUrl(QUrl(second));
    ASSERT_TRUE(waitForCount(finished, 2));

    EXPECT_TRUE(view->CanGoBack());
    // How results become text: a string comes without quotes, a number as its digits, an array as
    // JSON, and undefined as an empty string.
    EXPECT_EQ(view->RunJs("document.title"), "second");
    EXPECT_EQ(view->RunJs("20 + 22"), "42");
    EXPECT_EQ(view->RunJs("[1, 'a']"), "[1,\"a\"]");
    EXPECT_EQ(view->RunJs("undefined"), "");

    // The result says whether there was a page to go to, so it can be checked before the page has
    // arrived.
    EXPECT_TRUE(view->GoBack());
    ASSERT_TRUE(waitForCount(finished, 3));
    EXPECT_EQ(view->Url(), QUrl(first));
    EXPECT_FALSE(view->GoBack());  // nothing before the first page

    // Made only now, so that the one signal counted below is the reload's and none of the earlier
    // loads'.
    QSignalSpy started(view.get(), &Miniblink::loadStartedSignal);
    view->slot_Refresh();
    EXPECT_EQ(started.count(), 1);
    ASSERT_TRUE(waitForCount(finished, 4));
    // The first page was shown three times, by the load, by going back and by the reload, yet
    // asked for twice: going back needs no new request.
    EXPECT_EQ(server.requests("/first.html").size(), 2u);
}

// A view made while the lobby's start holds the engine back makes its
// engine view once the first window has been shown, and loads then the last
// page it was asked for; nothing was fetched before.
TEST_F(MiniblinkTest, AViewMadeDuringTheStartLoadsItsLastPageOnceTheFirstWindowIsShown) {
    useEngine();
    const QString first = QString::fromStdString(page("/first.html", "<title>first</title>"));
    const QString last = QString::fromStdString(page("/last.html", "<title>last</title>"));
    // Comes before makeView(), since the view must be made while the hold is on.
    HoldUntilFirstWindow();
    auto view = makeView();
    QSignalSpy started(view.get(), &Miniblink::loadStartedSignal);
    QSignalSpy finished(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(first));
    view->LoadUrl(QUrl(last));
    // A reload asked for during the hold must neither start a load nor add a second one later; the
    // single started signal and single request below prove both.
    view->slot_Refresh();
    // Gives anything wrongly queued the chance to run before the zeros are checked.
    QApplication::processEvents();
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(view->CanGoBack());

    // The release hangs on this separate window's first paint, not on the view, which is already
    // shown. The paint happens while waitForCount() serves events.
    QWidget window;
    window.show();
    ReleaseAfterFirstPaint(&window);
    ASSERT_TRUE(waitForCount(finished, 1));
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(view->Url(), QUrl(last));
    EXPECT_EQ(view->RunJs("document.title"), "last");
    EXPECT_TRUE(server.requests("/first.html").empty());
    EXPECT_EQ(server.requests("/last.html").size(), 1u);
}

// Finds the first visible pop-up by its class name, through Qt's meta-object, so the class's
// header is not needed. Returns null when there is none; the test that gets the window deletes it.
QWidget* findPopup() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("kivoweb::PopupWindow"))
            return w;
    return nullptr;
}

// A platform page's new window: titled "基沃竞台", with no site named above
// its page, which is the platform's own and still without the functions.
TEST_F(MiniblinkTest, NewWindowOpensAPopUpTitledAsTheLobbyWithoutThePageFunctions) {
    useEngine();
    // The test has no handle on the pop-up's page, so the page reports through the server: its
    // image request goes to /seen/undefined without the function, or /seen/function with it.
    const std::string popup = page("/popup.html",
                                   "<title>基沃竞台</title><script>"
                                   "new Image().src = '/seen/' + typeof KivoClick;</script>");
    const QString opener = QString::fromStdString(
        page("/opener.html", "<body style=\"height:300px\" onclick=\"window.open('" + popup + "')\"></body>"));
    auto view = makeView();
    QSignalSpy urls(view.get(), &Miniblink::urlChangedSignal);
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(opener));
    ASSERT_TRUE(waitForCount(loaded, 1));
    // The window is opened from the page's onclick, so a mouse click on the engine's widget is
    // what sets it off.
    webtest::clickPage(view->WebView()->widget());

    ASSERT_TRUE(kivotest::waitUntil([&] { return findPopup() != nullptr; }, kWaitMs));
    EXPECT_EQ(findPopup()->windowTitle(), QStringLiteral("基沃竞台"));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !server.requests("/seen/undefined").empty(); }, kWaitMs))
        << "the pop-up's page has the functions";
    EXPECT_EQ(view->Url(), QUrl(opener));
    // The new window must not navigate the view that opened it: whatever addresses were told are
    // the opener's.
    for (const auto& u : urls)
        EXPECT_EQ(u[0].toString(), opener);
    // The part naming a foreign site exists in the pop-up but stays hidden, so its absence from
    // the screen is checked on the widget and not by a failed search.
    auto* origin = findPopup()->findChild<QWidget*>(QStringLiteral("kivowebOrigin"));
    ASSERT_NE(origin, nullptr);
    EXPECT_FALSE(origin->isVisible());
    // Removed by hand, so that no visible pop-up is left for a later findPopup() to take as its
    // own.
    delete findPopup();
}

TEST_F(MiniblinkTest, ANewWindowForAnAddressThatIsNoWebPageIsNotOpened) {
    useEngine();
    // Each click opens one: the page's first, then the web page.
    const QString opener =
        QString::fromStdString(page("/opener.html",
                                    "<body style=\"height:300px\"><script>var n = 0; document.onclick = function () {"
                                    " window.open(n++ ? '" +
                                        page("/next.html", "") + "' : 'about:blank#x'); };</script></body>"));
    auto view = makeView();
    QSignalSpy loaded(view.get(), &Miniblink::loadingFinishSignal);
    view->LoadUrl(QUrl(opener));
    ASSERT_TRUE(waitForCount(loaded, 1));
    // n is 0 at the first click, which asks for about:blank#x, and 1 at the second, which asks for
    // next.html. Awaiting the second window gives the first its time to appear, which a mere wait
    // for nothing could not.
    webtest::clickPage(view->WebView()->widget());
    webtest::clickPage(view->WebView()->widget());
    // The web page's window comes; the other never does.
    ASSERT_TRUE(kivotest::waitUntil([&] { return findPopup() != nullptr; }, kWaitMs));
    QApplication::processEvents();
    int windows = 0;
    // Counts all visible pop-ups, since findPopup() would stop at the first and hide a second.
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->isVisible() && w->inherits("kivoweb::PopupWindow");
    EXPECT_EQ(windows, 1);
    // next.html is empty and has no title, and the window is still named as the lobby.
    EXPECT_EQ(findPopup()->windowTitle(), QStringLiteral("基沃竞台"));
    delete findPopup();
}

TEST_F(MiniblinkTest, ResizingTheWidgetResizesThePage) {
    useEngine();
    auto view = makeView();
    ASSERT_NE(view->WebView(), nullptr);
    view->resize(500, 400);
    QApplication::processEvents();
    const QWidget* page = view->WebView()->widget();
    EXPECT_EQ(page->size(), QSize(500, 400));
    // Compared in device pixels as well, as the two widgets could have different ratios: with a
    // ratio of 2 on both, each side is 1000 by 800.
    EXPECT_EQ(page->size() * page->devicePixelRatio(), QSize(500, 400) * view->devicePixelRatio());
}

// Goes through the view's calls with no engine behind them: each must return quietly, with an
// empty or false answer where it has one to give.
TEST_F(MiniblinkTest, WithoutTheEngineTheViewIsEmptyAndQuiet) {
    // The body needs a process in which the engine was never loaded; once it has been run in one,
    // nothing is left to do here.
    if (kivotest::ranInOwnProcess())
        return;
    withoutEngine();
    auto view = makeView();
    QSignalSpy started(view.get(), &Miniblink::loadStartedSignal);
    view->LoadUrl(QUrl("http://127.0.0.1:9/"));
    view->LoadHtml("<p>x</p>");
    view->slot_Refresh();
    view->SetFocusState(true);
    view->resize(300, 200);

    // With the engine LoadUrl() sends this signal at once; without it no load is announced that
    // could never finish.
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(view->WebView(), nullptr);
    EXPECT_FALSE(view->CanGoBack());
    EXPECT_FALSE(view->GoBack());
    EXPECT_FALSE(view->GoForward());
    EXPECT_TRUE(view->Url().isEmpty());
    // A fixed text and not an empty string, so it differs from the answer to a script that yields
    // undefined.
    EXPECT_EQ(view->RunJs("1"), QStringLiteral("wke 对象为空"));
}

// The games' pages are the platform's own as the game service read the
// catalogue: every accepted game's home, forum and download page, nothing of
// an entry the reading skipped, and nothing the file says after that.
TEST_F(MiniblinkTest, TheGamesPagesAreTrustedAsTheCatalogueWasRead) {
    const std::string prog = sandbox.useProgramDir();
    kivotest::writeCatalogue(
        prog,
        kivotest::catalogueXml({kivotest::gameXml("82",
                                                  "<MainWebUrl>https://home.example/</MainWebUrl>"
                                                  "<GameForumUrl>https://forum.example/</GameForumUrl>"),
                                kivotest::gameXml("1005", "<DownloadWebPage>https://get.example/</DownloadWebPage>"),
                                "<Game><MainWebUrl>https://no-id.example/</MainWebUrl></Game>"}));
    // Besides checking that the entry without an id was skipped, this makes sure the catalogue has
    // been read before the file is replaced below.
    ASSERT_EQ(GetGameManager()->GetGameCount(), 2);
    kivotest::writeCatalogue(
        prog, kivotest::catalogueXml({kivotest::gameXml("82", "<MainWebUrl>https://later.example/</MainWebUrl>")}));

    // Game 82 now has another home page on disk, but the list must still hold home.example, as
    // first read, and not later.example.
    const QStringList trusted = PlatformPageAddresses();
    for (const char* page : {"https://home.example/", "https://forum.example/", "https://get.example/"})
        EXPECT_TRUE(trusted.contains(QLatin1String(page))) << page;
    for (const char* page : {"https://no-id.example/", "https://later.example/"})
        EXPECT_FALSE(trusted.contains(QLatin1String(page))) << page;
}

}  // namespace
