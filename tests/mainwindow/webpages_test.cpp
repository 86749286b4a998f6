// The main window's web page and the daily pushed page: the push runs at
// most once per calendar day, the window shows once the day's page has
// loaded and any page's click closes it; the web page passes back and
// refresh on only while it is shown, and reports whether it can go back.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <filesystem>
#include <memory>
#include <optional>

#include "services/global.h"
#include "guiapp.h"
#include "httpfixture.h"
#include "sampleplatform.h"
#include "mainwindow/iebrowserwidget.h"
#include "libcommon/inifile.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "mainwindow/messagepushwidget.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "libcommon/pathutil.h"
#include "sandbox.h"
#include "widgets/titlebarex.h"
#include "mainwindow/toolbarwidget.h"
#include "web/miniblink.h"
#include "waituntil.h"

namespace {

// The browser engine shares its graphics contexts with the application's;
// the attribute must be set before the application object exists.
const bool kShareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

const QDate kToday(2024, 3, 5);

class PushTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        kivotest::guiApplication();
        EnsureCommonDataFolder(L"Kivo.net");
        push = std::make_unique<MessagePushWidget>();
    }

    std::wstring lastPush() const { return CIniFile(GameDatabasePath()).ReadString(L"NewsPush", L"LastPush"); }
    void storeLastPush(const std::wstring& day) const {
        ASSERT_TRUE(CIniFile(GameDatabasePath()).WriteString(L"NewsPush", L"LastPush", day));
    }
    // The view reports the end of a load.
    void pageLoaded(bool ok) { emit push->view()->loadingFinishSignal(ok, ok ? QString() : QStringLiteral("failed")); }

    std::unique_ptr<MessagePushWidget> push;
};

TEST_F(PushTest, WindowIsATopLevelPickOfTheDay) {
    EXPECT_EQ(push->databasePath(), QString::fromStdWString(GameDatabasePath()));
    EXPECT_EQ(push->windowTitle(), QStringLiteral("今日推荐"));
    EXPECT_EQ(push->titleBar()->title(), QStringLiteral("今日推荐"));
    EXPECT_EQ(push->size(), QSize(482, 644));
    EXPECT_TRUE(push->isWindow());
    EXPECT_FALSE(push->isVisible());
    // The local page's end of loading shows nothing.
    pageLoaded(true);
    EXPECT_FALSE(push->isVisible());
}

struct DayCase {
    const char* name;
    std::optional<std::wstring> stored;  // none: never pushed
    bool pushes;
};

void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class DailyPushTest : public PushTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(DailyPushTest, PushRunsOncePerCalendarDay) {
    if (GetParam().stored)
        storeLastPush(*GetParam().stored);
    push->CheckDailyPush(kToday);
    EXPECT_EQ(push->pushPending(), GetParam().pushes);
    EXPECT_EQ(lastPush(), GetParam().pushes ? L"2024-03-05" : GetParam().stored.value_or(L""));
    EXPECT_FALSE(push->isVisible());

    // Shown once the page has loaded, whether or not it loaded well.
    pageLoaded(false);
    EXPECT_EQ(push->isVisible(), GetParam().pushes);
    push->close();

    // A second look the same day does nothing; the next day pushes again.
    push->CheckDailyPush(kToday);
    EXPECT_EQ(lastPush(), GetParam().pushes ? L"2024-03-05" : GetParam().stored.value_or(L""));
    push->CheckDailyPush(kToday.addDays(1));
    EXPECT_TRUE(push->pushPending());
    EXPECT_EQ(lastPush(), L"2024-03-06");
}

INSTANTIATE_TEST_SUITE_P(Days, DailyPushTest,
                         ::testing::Values(DayCase{"PushedToday", L"2024-03-05", false},
                                           DayCase{"PushedYesterday", L"2024-03-04", true},
                                           DayCase{"NeverPushed", std::nullopt, true}, DayCase{"EmptyValue", L"", true},
                                           DayCase{"OtherFormat", L"2024/03/05", true},
                                           DayCase{"LastYear", L"2023-03-05", true}),
                         [](const ::testing::TestParamInfo<DayCase>& row) { return row.param.name; });

// The frameless pushed page is dragged with the left button anywhere on it.
TEST_F(PushTest, LeftButtonDragsTheWindow) {
    push->move(200, 150);
    push->show();
    const QPoint start = push->pos();
    kivotest::dragBy(push.get(), QPoint(40, 60), QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(push->pos(), start + QPoint(30, 20));
    kivotest::dragBy(push.get(), QPoint(40, 60), QPoint(30, 20), Qt::RightButton);
    EXPECT_EQ(push->pos(), start + QPoint(30, 20)) << "the right button does not drag";
}

TEST_F(PushTest, UnwritableDatabasePushesAgainAtTheNextLook) {
    std::filesystem::remove_all(kos::nativePath(kos::wideToUtf8(GetParentDir(GameDatabasePath()))));
    push->CheckDailyPush(kToday);
    EXPECT_TRUE(push->pushPending());
    pageLoaded(true);
    EXPECT_TRUE(push->isVisible());
    EXPECT_EQ(lastPush(), L"");
}

TEST_F(PushTest, AnyPageClickAndTheCloseButtonCloseTheWindow) {
    push->CheckDailyPush(kToday);
    pageLoaded(true);
    ASSERT_TRUE(push->isVisible());
    emit CGlobal::instance()->sigKivoClick(QStringLiteral("game"), QStringLiteral("82"));
    EXPECT_FALSE(push->isVisible());
    // Hidden already: nothing happens.
    emit CGlobal::instance()->sigKivoClick(QString(), QString());
    EXPECT_FALSE(push->isVisible());

    // Every later load shows it again once the day's page was pushed.
    pageLoaded(true);
    ASSERT_TRUE(push->isVisible());
    QPushButton* close = push->titleBar()->findChild<QPushButton*>(QStringLiteral("btnTitleExit"));
    ASSERT_TRUE(close);
    close->click();
    EXPECT_FALSE(push->isVisible());
}

class WebPageTest : public kivotest::LoggedInTest {
protected:
    void SetUp() override {
        LoggedInTest::SetUp();
        if (HasFatalFailure())
            return;
        beforeWindow();
        if (HasFatalFailure())
            return;
        EnsureCommonDataFolder(L"Kivo.net");
        window = std::make_unique<MainWindow>();
        ASSERT_FALSE(window->startFailed());
        ASSERT_TRUE(window->InitProgress({}));
        window->InitWidget();
        window->show();
        page = window->webPage();
    }

    // What a case needs in place before the window is made.
    virtual void beforeWindow() {}
    QPushButton* button(const char* name) const { return window->toolbar()->button(name); }
    int shownPage() const {
        return window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex();
    }

    std::unique_ptr<MainWindow> window;
    IEBrowserWidget* page = nullptr;
};

TEST_F(WebPageTest, BackAndRefreshReachTheWebPageOnlyWhileItIsShown) {
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), QStringLiteral("pageWebBrowser"));
    QSignalSpy back(page, &IEBrowserWidget::sigGoBack);
    QSignalSpy refresh(page, &IEBrowserWidget::sigRefresh);
    window->on_btnWebBack_clicked();
    window->on_btnWebRefresh_clicked();
    EXPECT_EQ(back.count(), 0);
    EXPECT_EQ(refresh.count(), 0);

    // The video page is a web page: the web page comes forward.
    button("btnVideoPage")->click();
    EXPECT_EQ(shownPage(), 1);
    EXPECT_FALSE(button("btnGamePage")->isChecked());
    window->on_btnWebBack_clicked();
    window->on_btnWebRefresh_clicked();
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(refresh.count(), 1);

    button("btnGamePage")->click();
    EXPECT_EQ(shownPage(), 0);
    window->on_btnWebBack_clicked();
    EXPECT_EQ(back.count(), 1);
}

TEST_F(WebPageTest, EveryFinishedLoadTellsTheBackButtonWhetherItCanGoBack) {
    QSignalSpy canGoBack(page, &IEBrowserWidget::sigCanGoBack);
    window->on_btnGoback_statusChanged(true);
    ASSERT_TRUE(button("btnWebBack")->isEnabled());
    emit page->view()->loadingFinishSignal(true, QString());
    ASSERT_EQ(canGoBack.count(), 1);
    EXPECT_EQ(canGoBack[0][0].toBool(), page->view()->CanGoBack());
    EXPECT_EQ(button("btnWebBack")->isEnabled(), page->view()->CanGoBack());

    // Pushed and signed pages open on the web page.
    for (auto open :
         {&MainWindow::on_slot_webToCoin, &MainWindow::on_slot_webToCustomer, &MainWindow::on_btnBBSPage_clicked}) {
        button("btnGamePage")->click();
        (window.get()->*open)();
        EXPECT_EQ(shownPage(), 1);
    }
    button("btnGamePage")->click();
    CGlobal::instance()->sigGWebPush(QStringLiteral("http://www.kivotest.com/news.html"));
    EXPECT_EQ(shownPage(), 1);
}

TEST_F(WebPageTest, DailyPushIsLookedAtOnceAfterTheWindowIsFilled) {
    QTimer* timer = window->adPushTimer();
    ASSERT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_FALSE(window->pushWindow()) << "the push window is made only when its page is due";
    // What the timer runs when it fires.
    window->on_timeout_check_adpush();
    EXPECT_FALSE(timer->isActive());
    ASSERT_TRUE(window->pushWindow());
    EXPECT_TRUE(window->pushWindow()->pushPending());
    EXPECT_EQ(CIniFile(GameDatabasePath()).ReadString(L"NewsPush", L"LastPush"),
              QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdWString());

    // The exit path closes the push window.
    emit window->pushWindow()->view()->loadingFinishSignal(true, QString());
    ASSERT_TRUE(window->pushWindow()->isVisible());
    window->HandleBusMessage(kos::BusMessage{kos::kMsgClose, 0, 0, 0, {}});
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->pushWindow()->isVisible());
}

TEST_F(WebPageTest, AlreadyPushedTodayMakesNoPushWindow) {
    CIniFile(GameDatabasePath())
        .WriteString(L"NewsPush", L"LastPush",
                     QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdWString());
    window->on_timeout_check_adpush();
    EXPECT_FALSE(window->adPushTimer()->isActive());
    EXPECT_FALSE(window->pushWindow());
}

// Puts the built browser engine into the program folder, as the lobby has it.
void linkEngine(const std::string& prog) {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
    std::filesystem::create_symlink(std::string(dist) + "/libkivoweb.so", prog + "libkivoweb.so");
}

// The main window with the browser engine: what a platform page's
// "KivoClick('web', ...)" names opens on the web page only when it is a web
// page; a file, a script or a data address never loads or runs.
class WebClickTest : public WebPageTest {
protected:
    void beforeWindow() override {
        linkEngine(prog);
        CGlobal::instance()->m_settings.m_webUrl.OfficialForum = kos::utf8ToWide(platform.url("/"));
    }
    std::string put(kivotest::ScriptedHttpServer& server, const std::string& path, const std::string& html) {
        kivotest::HttpFile file;
        file.block = html;
        file.contentType = "text/html; charset=utf-8";
        server.put(path, file);
        return server.url(path);
    }

    kivotest::ScriptedHttpServer platform;
    kivotest::ScriptedHttpServer elsewhere{"", "", "127.0.0.2"};
};

TEST_F(WebClickTest, APagesWebClickOpensOnlyWebPages) {
    kivotest::writeFile(sandbox.path("secret.txt"), "secret");
    const std::string next = put(platform, "/next.html", "<title>next</title>");
    const std::string js = "javascript:(function(){var x=new XMLHttpRequest();x.open('GET','" +
                           elsewhere.url("/from-script") + "',false);x.send();})()";
    const std::string data = "data:text/html,<script>new Image().src='" + elsewhere.url("/from-data") + "'<\\/script>";
    const std::string click =
        put(platform, "/click.html",
            "<script>KivoClick('web', 'file://" + sandbox.path("secret.txt") + "'); KivoClick('web', \"" + js +
                "\"); KivoClick('web', \"" + data + "\"); KivoClick('web', '" + next + "');</script>");
    Miniblink* view = page->view();
    // The start page first (the lobby's start loads it from its event loop).
    QSignalSpy started(view, &Miniblink::loadingFinishSignal);
    ASSERT_TRUE(kivotest::waitUntil([&] { return !started.isEmpty(); }, 60000));
    QSignalSpy urls(view, &Miniblink::urlChangedSignal);
    QSignalSpy finished(view, &Miniblink::loadingFinishSignal);
    CGlobal::instance()->sigGWebPush(QString::fromStdString(click));

    const bool reached = kivotest::waitUntil(
        [&] { return view->Url() == QUrl(QString::fromStdString(next)) && !finished.isEmpty(); }, 60000);
    for (const auto& u : urls)
        EXPECT_TRUE(u[0].toString().startsWith(QStringLiteral("http://127.0.0.1:"))) << u[0].toString().toStdString();
    EXPECT_TRUE(elsewhere.requests().empty()) << "a script or data address ran: " << elsewhere.requests().front().path;
    EXPECT_TRUE(reached) << "the last web page did not show";
}

// The sample platform's pushed page, over HTTPS with the platform's own CA
// as the sample run has it: its link reaches the lobby and closes the window.
class PushPageTest : public kivotest::SandboxTest {};

TEST_F(PushPageTest, TheSamplePlatformsPushedPageClosesItsWindowThroughItsLink) {
    kivotest::guiApplication();
    EnsureCommonDataFolder(L"Kivo.net");
    const std::string prog = sandbox.useProgramDir();
    linkEngine(prog);
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    std::filesystem::copy_file(platform.stateDir() + "/site/lobby/linknode.cfg", prog + "linknode.cfg");
    CGlobal::instance()->m_settings.LoadWebUrl(kos::utf8ToWide(prog + "linknode.cfg"));
    auto shown = std::make_unique<MessagePushWidget>();
    QSignalSpy finished(shown->view(), &Miniblink::loadingFinishSignal);
    shown->CheckDailyPush(kToday);
    ASSERT_TRUE(kivotest::waitUntil([&] { return shown->isVisible(); }, 60000));
    EXPECT_EQ(shown->view()->Url().scheme(), "https");
    // The window shows once its page has loaded and loads it again as it
    // shows: a click before that second load ends would be the first
    // page's, which the second takes away with its call to the lobby.
    ASSERT_TRUE(kivotest::waitUntil([&] { return finished.size() >= 2; }, 60000)) << finished.size() << " loads";
    const QString clicked = shown->view()->RunJs(
        QStringLiteral("var a = document.getElementById('play'); if (a) a.click(); (a ? 'clicked' : 'no link') + "
                       "' on ' + location.href"));
    const bool closed = kivotest::waitUntil([&] { return !shown->isVisible(); }, 60000);
    std::string ends;
    for (const auto& end : finished)
        ends += (end[0].toBool() ? " ok" : " failed: " + end[1].toString().toStdString()) + ";";
    EXPECT_TRUE(closed) << "the script: " << clicked.toStdString() << "; the loads:" << ends;
}

// The forum's page of the player's role: whatever the name holds, it stays
// one query value (a name with "&" or "#" must not add a parameter or cut
// the address); without a role, the forum's front page.
struct RolePageCase {
    const char* name;
    const wchar_t* role;  // null: no role on the chosen server
};

void PrintTo(const RolePageCase& c, std::ostream* os) { *os << c.name; }

const RolePageCase kRolePages[] = {
    {"Chinese", L"剑圣"},       {"Ampersand", L"剑客&1"}, {"Hash", L"a#b"},
    {"SpaceAndPlus", L"x y+z"}, {"Equals", L"k=v"},       {"NoRole", nullptr},
};

class RolePageTest : public kivotest::LoggedInTest, public ::testing::WithParamInterface<RolePageCase> {};

TEST_P(RolePageTest, TheRoleIsOneValueOfTheAddress) {
    CGlobal::instance()->m_settings.m_webUrl.OfficialForum = L"https://forum.example/";
    CKivoAccount& account = CGlobal::instance()->m_account;
    account.Roles.clear();
    if (GetParam().role) {
        RoleInfo role;
        role.GUID = "7001";
        role.RoleName = kos::wideToAnsi(GetParam().role);
        account.Roles = {role};
    }
    CGlobal::instance()->m_guid.SetGuid(QStringLiteral("7001"));
    const QUrl address(MainWindow::VideoPageUrl());
    EXPECT_EQ(address.host(), QStringLiteral("forum.example"));
    if (!GetParam().role) {
        EXPECT_EQ(address.toString(), QStringLiteral("https://forum.example/"));
        return;
    }
    EXPECT_EQ(address.path(), QStringLiteral("/list.html"));
    EXPECT_TRUE(address.fragment().isEmpty()) << address.toString().toStdString();
    const QUrlQuery query(address);
    EXPECT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
              QString::fromStdWString(GetParam().role));
}

INSTANTIATE_TEST_SUITE_P(Roles, RolePageTest, ::testing::ValuesIn(kRolePages),
                         [](const ::testing::TestParamInfo<RolePageCase>& row) { return std::string(row.param.name); });

// The coin page's address names the player and the platform's merchant.
using SignedPageTest = kivotest::LoggedInTest;

TEST_F(SignedPageTest, TheCoinPageNamesThePlayerAndTheMerchant) {
    CGlobal::instance()->m_settings.m_webUrl.PassportUrl = L"https://passport.example/qrcode.jsp";
    CGlobal::instance()->m_account.Token = QStringLiteral("tok");
    const QUrl address(MainWindow::CoinPageUrl());
    EXPECT_EQ(address.host(), QStringLiteral("passport.example"));
    const QUrlQuery query(address);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("token")), QStringLiteral("tok"));
    EXPECT_FALSE(query.queryItemValue(QStringLiteral("sig")).isEmpty());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("os")), QStringLiteral("766819"));
    EXPECT_EQ(query.queryItems().size(), 4);
}

}  // namespace
