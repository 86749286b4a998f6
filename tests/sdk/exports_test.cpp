// The six exports as a host calls them, against the sample platform: start
// and login with the game-status check, payments by order answer, the
// login record, the game window and the ending of processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "sdk/antiaddict.h"
#include "sdk/cookies.h"
#include "sdk/devicefacts.h"
#include "oslayer/files.h"
#include "oslayer/ini.h"
#include "oslayer/process.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"
#include "ownprocess.h"
#include "sandbox.h"
#include "sdk/portalkit.h"
#include "sdkfixture.h"
#include "sdk/sdkthreads.h"

namespace {

using kivotest::waitUntil;
using portalkit::Session;
using portalkit::UserManager;
using sdktest::jsonField;

// Guards both lists while the callbacks append to them. The exports take plain function pointers,
// which cannot carry a test object along, so the results are gathered in globals.
std::mutex g_lock;
std::vector<std::string> g_logins;
std::vector<int> g_pays;

void onLogin(const char* data) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A null pointer is recorded as a text of its own, so a test that expects "" fails if the SDK
    // passes null.
    g_logins.push_back(data ? data : "<null>");
}
void onPay(int code) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_pays.push_back(code);
}

class ExportsTest : public sdktest::SdkPlatformTest {
protected:
    void SetUp() override {
        SdkPlatformTest::SetUp();
        // The lists are globals and outlive a test, so what an earlier test received has to go
        // before the next one counts its calls.
        g_logins.clear();
        g_pays.clear();
    }

    // A player has logged in (as far as a payment asks), without the
    // checks and the heartbeat a login starts.
    static void playerLoggedIn() {
        // Call this after initFor and not before it, because a start empties the uid and the user
        // name again.
        Session::Instance().update([](portalkit::SessionValues& v) {
            v.uid = "10002";
            v.username = "sample";
        });
    }
};

TEST_F(ExportsTest, LoginWithoutAStartReportsNobodyAndSendsNothing) {
    // A start made by another test in the same process would spoil the premise, so the body runs
    // in a process of its own and the other process leaves here.
    if (kivotest::ranInOwnProcess())
        return;
    EXPECT_EQ(0, DoQmLogin(onLogin));
    // The callback has already run when DoQmLogin returns, and it gets an empty text instead of
    // being left out. A host that waits for it is not left hanging.
    EXPECT_EQ(std::vector<std::string>{""}, g_logins);
    EXPECT_EQ(0, ui.loginDialogs);
    EXPECT_TRUE(requestsTo("/v2/service/sdk/gameStatus").empty());
    // After a refused start it is the same.
    platform.setFaults("GET /v2/service/sdk/init body={\"code\":10002}");
    EXPECT_EQ(0, InitWqmSDK("sample-game"));
    DoQmLogin(onLogin);
    // The list is not cleared in between, so 2 means one call for the login before any start and
    // one for the login after the refused start.
    EXPECT_EQ(2u, g_logins.size());
    EXPECT_TRUE(requestsTo("/v2/service/sdk/gameStatus").empty());
}

// The files that keep the login (Pauth) are their owner's alone from the
// start, whatever mode an earlier program or a cut-off write left them in,
// not only from their next write.
TEST_F(ExportsTest, InitNarrowsTheLoginFilesLeftReadableByOthers) {
    // With this mask new files are readable by others by default, so the 0600 found below is the
    // SDK's own doing and not the effect of a strict mask in the environment. The old mask is put
    // back at the end.
    const mode_t oldMask = ::umask(022);
    ASSERT_TRUE(kos::makeDirectories(portalkit::SdkUserFolder()));
    const std::string ini = portalkit::SdkUserIniPath();
    const std::string cookies = portalkit::CookieStore::FilePath();
    kivotest::writeFile(ini, "[Quix]\r\nPauth=v3\r\n");
    kivotest::writeFile(cookies, "# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t4102063200\tPauth\tv3\n");
    for (const std::string& file : {ini, cookies})
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // What their cut-off writes left, and files of like names that are not.
    const std::string folder = portalkit::SdkUserFolder() + "/", ended = std::to_string(kivotest::endedProcessId());
    // These names consist of a dot, the target file's name, a process id, two numbers and the
    // ending .tmp. The id belongs to a process that has ended, so no writer can still be busy with
    // the file.
    const std::vector<std::string> stale = {folder + ".cookies.txt." + ended + ".0.3.tmp",
                                            folder + ".portalkit.ini." + ended + ".2.9.tmp"};
    // Each of these misses one part of the pattern: the first has no process id and no numbers,
    // the second has no leading dot. A looser match in the clean-up would delete them.
    const std::vector<std::string> kept = {folder + ".cookies.txt.tmp", folder + "cookies.txt." + ended + ".0.3.tmp"};
    for (const std::string& file : stale)
        kivotest::writeFile(file, "Pauth");
    for (const std::string& file : kept)
        kivotest::writeFile(file, "kept");
    // Everything above has to be on disk before this call, because narrowing and clean-up are
    // checked as work of the start itself.
    initFor("sample-game");
    for (const std::string& file : stale)
        EXPECT_FALSE(kos::pathExists(file)) << file;
    for (const std::string& file : kept)
        EXPECT_TRUE(kos::pathExists(file)) << file;
    for (const std::string& file : {ini, cookies}) {
        SCOPED_TRACE(file);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type from st_mode and keeps the permission bits together with
        // setuid, setgid and sticky. 0600 is reading and writing for the owner alone.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Only the mode may change. A start that replaced the files with empty ones would pass the
    // check above but log the player out.
    EXPECT_EQ(L"v3", kos::iniGetString(ini, L"Quix", L"Pauth", L"", 260));
    EXPECT_NE(std::string::npos, kivotest::readFile(cookies).find("\tPauth\tv3\n"));
    ::umask(oldMask);
}

TEST_F(ExportsTest, InitResetsTheLoginStateAndStartsItsStatistics) {
    // The session is filled with an earlier player's values, so the empty ones afterwards are the
    // work of the start. popupId is not part of the login state and has to survive.
    Session::Instance().update([](portalkit::SessionValues& v) {
        v.uid = "old";
        v.username = "old";
        v.type = 1;
        v.cert = 1;
        v.popupId = "kept";
    });
    initFor("sample-game");
    const auto s = Session::Instance().get();
    EXPECT_EQ("", s.uid);
    EXPECT_EQ("", s.username);
    // -2 stands apart from 0, the type a minor has, so a player nobody has asked about yet is not
    // taken for one.
    EXPECT_EQ(-2, s.type);
    EXPECT_EQ(0, s.cert);
    EXPECT_EQ("sample-game", s.gameId);
    EXPECT_EQ("kept", s.popupId);
    // The statistics may arrive after the start has returned, so the test waits for them instead
    // of looking once.
    ASSERT_TRUE(waitUntil([&] { return !sdkCalls("statistics").empty(); }));
    const std::string query = jsonField(sdkCalls("statistics")[0], "query");
    // The empty u= also shows the order: the old uid was gone before the statistics were put
    // together.
    EXPECT_EQ(0u, query.find("op=init&g=sample-game&u=&ua=")) << query;
    const std::string log = debugLogText();
    EXPECT_NE(std::string::npos, log.find("Version: sdk_1.3.5"));
    EXPECT_NE(std::string::npos, log.find("防沉迷弹窗全局置顶"));
}

// The version a game reads is the one the SDK announces to the platform:
// in its requests, in its statistics and in its log.
TEST_F(ExportsTest, VersionIsTheOneTheSdkAnnounces) {
    initFor("sample-game");
    // The expected version comes from the export and not from a literal, so this test needs no
    // change when the version is raised.
    const std::string version = GetQmVersion();
    const auto init = sdkCalls("init");
    ASSERT_FALSE(init.empty());
    EXPECT_EQ("game_id=sample-game&sdk_version=" + version, jsonField(init[0], "query"));
    ASSERT_TRUE(waitUntil([&] { return !sdkCalls("statistics").empty(); }));
    const std::string query = jsonField(sdkCalls("statistics")[0], "query");
    const std::string tail = "&v=" + version;
    // This has to hold before the subtraction below: the sizes are unsigned, and a query shorter
    // than the tail would wrap round to a huge position, at which substr throws.
    ASSERT_GE(query.size(), tail.size());
    EXPECT_EQ(tail, query.substr(query.size() - tail.size())) << query;
    EXPECT_NE(std::string::npos, debugLogText().find("Version: sdk_" + version));
}

TEST_F(ExportsTest, OnlineGameOpensTheLoginDialogOverTheGameWindow) {
    // Both the game and the host have a visible window, so the owner 77 checked below shows that
    // the game's was preferred to the host's 11.
    windows.add(4242, 77, true, "Game");
    windows.add(kos::currentProcessId(), 11, true, "Host");
    SetGameProcessId(4242);
    // The two games differ in the status the service gives them; integration-game has status 1.
    // Both are let through to the login dialog.
    for (const char* game : {"sample-game", "integration-game"}) {
        initFor(game);
        ui.loginData = "uid=10001&username=zhang&time=1&token=t";
        DoQmLogin(onLogin);
    }
    EXPECT_EQ(2, ui.loginDialogs);
    EXPECT_EQ(77u, ui.loginOwner);
    EXPECT_EQ(2u, g_logins.size());
    EXPECT_EQ("uid=10001&username=zhang&time=1&token=t", g_logins[0]);
    // The page's login is the player's: taken into the session.
    EXPECT_EQ("10001", Session::Instance().get().uid);
    EXPECT_EQ("zhang", UserManager::Instance().record().username);
    EXPECT_TRUE(processes.terminated.empty());
    EXPECT_EQ(0, processes.selfEnds.load());
}

// A refusal is recognised by the code in the answer and not by the HTTP status: the last row comes
// with 403 and still counts as the service's word. The expected box is written as title, bar and
// text.
TEST_F(ExportsTest, RefusedGameShowsTheServiceTextAndEndsGameAndHost) {
    struct Case {
        const char* game;
        const char* faults;
        const char* box;
    } cases[] = {
        {"withdrawn-game", "", "提示|游戏已下架"},
        {"missing-game", "", "提示|游戏不存在"},
        {"sample-game", "POST /v2/service/sdk/gameStatus body={\"code\":10005,\"msg\":\"%E5%81%9C%E6%9C%8D\"}",
         "提示|停服"},
        // The service's refusal in an answer of its own status.
        {"sample-game",
         "POST /v2/service/sdk/gameStatus status=403 body={\"code\":10003,\"msg\":\"%E7%AD%BE%E5%90%8D\"}",
         "提示|签名"},
    };
    SetGameProcessId(4242);
    int n = 0;
    for (const Case& c : cases) {
        platform.setFaults("");
        initFor(c.game);
        platform.setFaults(c.faults);
        DoQmLogin(onLogin);
        ++n;
        ASSERT_EQ(static_cast<size_t>(n), ui.boxCount()) << c.game;
        EXPECT_EQ(c.box, ui.boxes.back());
        EXPECT_EQ(0u, ui.boxOwners.back());
        // The ending is only counted here, not carried out, which is why the loop can go on. Each
        // case adds one ending of the host and one termination of the game.
        EXPECT_EQ(n, processes.selfEnds.load());
        ASSERT_EQ(static_cast<size_t>(n), processes.terminated.size());
        EXPECT_EQ(4242, processes.terminated.back());
    }
    // After a refusal the callback is not called at all, whereas a failed request calls it with
    // "".
    EXPECT_TRUE(g_logins.empty());
    EXPECT_EQ(0, ui.loginDialogs);
}

// A request that fails is no refusal: a server error, no answer, an answer
// that says nothing (no code: an empty object, a page of a server's or a
// proxy's own, whatever its status). The login answers "" after the box
// the machine offline gets, and nothing ends.
TEST_F(ExportsTest, AFailedGameStatusRequestRefusesNobody) {
    // Two rows mark the border with a refusal. With status 502 even a readable code 10005 is a
    // failure, because the server itself reports an error. With 403 it is the null code that makes
    // it one; the same status with a number as its code ends the game.
    const char* faults[] = {
        "POST /v2/service/sdk/gameStatus status=503",
        "POST /v2/service/sdk/gameStatus status=500 body=",
        "POST /v2/service/sdk/gameStatus status=502 body={\"code\":10005,\"msg\":\"x\"}",
        "POST /v2/service/sdk/gameStatus drop",
        "POST /v2/service/sdk/gameStatus body=<html></html>",
        "POST /v2/service/sdk/gameStatus body={}",
        "POST /v2/service/sdk/gameStatus status=404 body={\"error\":\"not-found\",\"msg\":\"x\"}",
        "POST /v2/service/sdk/gameStatus status=403 body={\"code\":null,\"msg\":\"x\"}",
        "POST /v2/service/sdk/gameStatus body={\"code\":\"none\",\"msg\":\"x\"}",
    };
    SetGameProcessId(4242);
    // One start serves all the rows: a failed status request does not undo it, so DoQmLogin can
    // simply be called again.
    initFor("sample-game");
    size_t n = 0;
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        platform.setFaults(fault);
        DoQmLogin(onLogin);
        ++n;
        ASSERT_EQ(n, ui.boxCount());
        EXPECT_EQ("提示|网络异常, 请检查网络", ui.boxes.back());
        ASSERT_EQ(n, g_logins.size());
        EXPECT_EQ("", g_logins.back());
    }
    EXPECT_EQ(0, ui.loginDialogs);
    EXPECT_TRUE(processes.terminated.empty());
    EXPECT_EQ(0, processes.selfEnds.load());
    // Answered again, the service lets the player log in.
    platform.setFaults("");
    // The login data is set only now, as no dialog opened in any of the failing rows. The count of
    // 1 below would show one that had.
    ui.loginData = "uid=10001&username=a";
    DoQmLogin(onLogin);
    EXPECT_EQ(1, ui.loginDialogs);
    EXPECT_EQ("uid=10001&username=a", g_logins.back());
}

TEST_F(ExportsTest, WithoutAGameOnlyTheHostEnds) {
    // Process id 0 means that no game is known. Nothing may be terminated for it, while the host
    // still ends once.
    SetGameProcessId(0);
    initFor("withdrawn-game");
    DoQmLogin(onLogin);
    EXPECT_TRUE(processes.terminated.empty());
    EXPECT_EQ(1, processes.selfEnds.load());
    EXPECT_NE(std::string::npos, debugLogText().find("Set Game ProcessId=0"));
}

TEST_F(ExportsTest, PaymentWithoutAStartReports90003) {
    if (kivotest::ranInOwnProcess())
        return;
    // The server is null here. The payment has to be turned down before any order is sent, and the
    // callback still hears the code.
    PayInfo info{L"金币", 6, nullptr, L"1"};
    DoQmPay(&info, onPay);
    EXPECT_EQ(std::vector<int>{90003}, g_pays);
    EXPECT_TRUE(requestsTo("/v2/service/recharge/orderpre").empty());
}

TEST_F(ExportsTest, PaymentBeforeALoginSendsNoOrder) {
    initFor("sample-game");
    PayInfo info{L"金币", 6, L"S1", L"1"};
    DoQmPay(&info, onPay);
    EXPECT_EQ(std::vector<int>{90003}, g_pays);
    EXPECT_TRUE(requestsTo("/v2/service/recharge/orderpre").empty());
    EXPECT_TRUE(ui.payDialogs.empty());
    // Once the player has logged in, the same payment is ordered.
    ui.loginData = "uid=10002&username=sample&time=9&token=t";
    // This goes through the real login export and not through playerLoggedIn, so it shows that a
    // login made by the player is what opens the way to an order.
    DoQmLogin(onLogin);
    DoQmPay(&info, onPay);
    EXPECT_EQ((std::vector<int>{90003, 90002}), g_pays);
    // The list holds one order after two payments: the first was stopped before anything was sent.
    ASSERT_EQ(1u, requestsTo("/v2/service/recharge/orderpre").size());
    EXPECT_NE(std::string::npos, queryOf("/v2/service/recharge/orderpre").find("&uid=10002&uname=sample"));
    EXPECT_EQ(1u, ui.payDialogs.size());
}

// Two rows report 90002 for different reasons. In the first the order is accepted and the code
// comes from the payment dialog; with 10010 the test mode reports success by itself, with a box
// and no dialog. An unknown code and an unreadable answer both end in 90010.
TEST_F(ExportsTest, PaymentByOrderAnswer) {
    struct Case {
        const char* body;  // "" = the platform's own answer
        int code;
        const char* box;  // "" = none
        bool dialog;
    } cases[] = {
        {"", 90002, "", true},
        {"{\"code\":10001}", 90003, "", false},
        {"{\"code\":10010}", 90002,
         "----测试模式-----|联调状态:  充值成功!\n恭喜您与服务端联调成功,可联系相关人员为您开通《正式模式》", false},
        {"{\"code\":10012,\"msg\":\"x\"}", 90001,
         "----测试模式-----|联调状态: 充值失败! \n\n具体原因如下: \n\n错误码:10012  \n详细信息: "
         "该账号不在测试模式的白名单中",
         false},
        {"{\"code\":10099}", 90010, "", false},
        {"no-json", 90010, "", false},
    };
    initFor("sample-game");
    playerLoggedIn();
    for (const Case& c : cases) {
        // Payment codes are cleared for each case, but boxes and dialogs pile up over the test, so
        // those two are compared with their counts before the call.
        g_pays.clear();
        const size_t boxes = ui.boxCount();
        const size_t dialogs = ui.payDialogs.size();
        // For the first row an empty text goes in, which removes the fault of any earlier case and
        // lets the platform answer by itself.
        platform.setFaults(*c.body ? std::string("GET /v2/service/recharge/orderpre body=") + c.body : "");
        PayInfo info{L"金币", 6, L"S1", L"1700000000"};
        DoQmPay(&info, onPay);
        EXPECT_EQ(std::vector<int>{c.code}, g_pays) << c.body;
        EXPECT_EQ(*c.box ? boxes + 1 : boxes, ui.boxCount()) << c.body;
        // Without an expected box the list may still be empty, and back() on an empty vector is
        // undefined.
        if (*c.box) {
            EXPECT_EQ(c.box, ui.boxes.back());
        }
        EXPECT_EQ(c.dialog ? dialogs + 1 : dialogs, ui.payDialogs.size()) << c.body;
    }
    // The dialog got a copy whose mark is the order id.
    ASSERT_EQ(1u, ui.payDialogs.size());
    EXPECT_EQ(L"金币", ui.payDialogs[0].goodsName);
    EXPECT_EQ(6, ui.payDialogs[0].money);
    EXPECT_EQ(L"S1", ui.payDialogs[0].server);
    // The host passed 1700000000 as the mark. The order id ORD1001 has taken its place in the
    // dialog's copy.
    EXPECT_EQ(L"ORD1001", ui.payDialogs[0].mark);
}

TEST_F(ExportsTest, PaymentOddities) {
    initFor("sample-game");
    playerLoggedIn();
    // A very long order id is cut to 99 characters.
    platform.setFaults("GET /v2/service/recharge/orderpre body={\"code\":10000,\"data\":{\"orderId\":\"" +
                       std::string(150, 'x') + "\"}}");
    // A null server is sent empty; a null callback hears nothing.
    PayInfo info{L"g", 5, nullptr, L"m"};
    // The dialog must still open without a callback, since the player can pay even if the host
    // does not want to hear about it.
    DoQmPay(&info, nullptr);
    ASSERT_EQ(1u, ui.payDialogs.size());
    // Of the 150 characters in the answer the first 99 stay. A longer id is shortened and the
    // payment goes on; it is not refused.
    EXPECT_EQ(std::wstring(99, L'x'), ui.payDialogs[0].mark);
    EXPECT_EQ(L"", ui.payDialogs[0].server);
    // The ampersand after the equals sign shows that the parameter is sent with an empty value and
    // not left out.
    EXPECT_NE(std::string::npos, queryOf("/v2/service/recharge/orderpre").find("&server=&"));
    EXPECT_TRUE(g_pays.empty());
}

TEST_F(ExportsTest, WithoutWindowsTheDialogsAnswerAsIfClosed) {
    portalkit::setUiHooks({});
    initFor("sample-game");
    DoQmLogin(onLogin);
    // The login dialog was not shown, so nobody has logged in. Without this step the payment would
    // stop at 90003 and never reach its dialog.
    playerLoggedIn();
    PayInfo info{L"g", 5, L"s", L"m"};
    DoQmPay(&info, onPay);
    EXPECT_EQ(std::vector<std::string>{""}, g_logins);
    EXPECT_EQ(std::vector<int>{90001}, g_pays);
    // A message box, too, is only logged.
    platform.setFaults("GET /v2/service/recharge/orderpre body={\"code\":10010}");
    // The result of a test order does not depend on the box: it is 90002 though nobody could see
    // the message.
    DoQmPay(&info, onPay);
    EXPECT_EQ((std::vector<int>{90001, 90002}), g_pays);
    const std::string log = debugLogText();
    for (const char* line : {"login dialog not shown", "pay dialog not shown",
                             "message box not shown: ----测试模式-----: 联调状态:  充值成功!"})
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
}

TEST_F(ExportsTest, LogoutExpiresThePortalCookies) {
    const std::string root = "http://127.0.0.1:" + std::to_string(platform.port()) + "/";
    // One Persist call stores the value under two names, Pauth and WDauth. The logout has to
    // remove both, or the portal's pages could still find a login.
    portalkit::LoginCookie::Persist("Pauth=abc");
    EXPECT_EQ("Pauth=abc", portalkit::LoginCookie::GetPauth());
    EXPECT_EQ("WDauth=abc", portalkit::CookieStore::GetCookie(root, "WDauth"));
    // No start comes before this in the test: a logout works on the stored cookies alone.
    DoQmLogout();
    EXPECT_EQ("", portalkit::LoginCookie::GetPauth());
    EXPECT_EQ("", portalkit::CookieStore::GetCookie(root, "WDauth"));
}

// The services are out of reach here: a login's requests fail at once.
class LoginDataTest : public sdktest::SdkTest {};

// Keys may come in any order and are compared with their case, so UID=3 is not a uid. A key
// without an equals sign counts as absent, and a value ends at a second equals sign: uid=5=extra
// gives 5.
TEST_F(LoginDataTest, FieldsByKey) {
    struct Case {
        const char* data;
        const char* uid;
        const char* username;
        const char* time;
        const char* token;
    } cases[] = {
        {"token=t&time=9&username=u&uid=5", "5", "u", "9", "t"},
        {"uid&username=v&UID=3", "", "v", "", ""},
        {"", "", "", "", ""},
        {"uid=&username=w", "", "w", "", ""},
        {"uid=5=extra&name=x", "5", "", "", ""},
    };
    // The order of the rows matters, because the record outlives each call. The first row stores
    // "u", the next three have no uid and must leave it, and the last has uid 5 but no user name,
    // so it replaces "u" with an empty one.
    for (const Case& c : cases) {
        const portalkit::LoginRecord r = UserManager::ParseLoginData(c.data);
        EXPECT_EQ(c.uid, r.uid) << c.data;
        EXPECT_EQ(c.username, r.username) << c.data;
        EXPECT_EQ(c.time, r.time) << c.data;
        EXPECT_EQ(c.token, r.token) << c.data;
        // Only a record with a uid is taken.
        EXPECT_EQ(*c.uid ? c.username : "u", UserManager::Instance().record().username) << c.data;
    }
}

TEST_F(ExportsTest, ALoginWithAUidStartsTheRecordTheChecksAndTheHeartbeat) {
    initFor("sample-game");
    // ParseLoginData does more than parse: with a uid it also stores the record, asks for the
    // real-name status and starts the heartbeat. Call it only where a login is meant to begin.
    const portalkit::LoginRecord r = UserManager::ParseLoginData("token=t&time=9&username=u&uid=10002=x");
    EXPECT_EQ("10002", r.uid);
    EXPECT_EQ("u", r.username);
    EXPECT_EQ("9", r.time);
    EXPECT_EQ("t", r.token);
    EXPECT_EQ("10002", UserManager::Instance().record().uid);
    EXPECT_EQ("10002", Session::Instance().get().uid);
    EXPECT_EQ("u", Session::Instance().get().username);
    // A certified minor: type 0, cert 1.
    EXPECT_EQ(0, Session::Instance().get().type);
    EXPECT_EQ(1, Session::Instance().get().cert);
    // Type and cert were read above without waiting, so the status has been asked for by the time
    // ParseLoginData returns. The heartbeat and the statistics may come later and are waited for.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("/online/heartbeat").empty(); }));
    const std::string query = queryOf("/online/heartbeat");
    // The token is empty although the login data had token=t: the heartbeat does not send the one
    // from the login.
    EXPECT_EQ("result_encode=urlencode&gid=sample-game&ptid=3&token=&uid=10002", query);
    ASSERT_TRUE(waitUntil([&] {
        // The start has sent statistics of its own with op=init, so the line has to be looked for
        // by its beginning and not by its position.
        for (const auto& line : sdkCalls("statistics"))
            if (jsonField(line, "query").find("op=start&g=sample-game&u=10002&") == 0)
                return true;
        return false;
    }));
    // The statistics carry no deployment header.
    for (const auto& line : sdkCalls("statistics"))
        EXPECT_EQ("", jsonField(line, "deployment"));
}

// The steps first leave something behind in each place that is checked later: session, login
// record, game process, popup flag, cookies and timer. A new piece of process-wide state should be
// added to both halves.
TEST_F(ExportsTest, TheNextTestCaseFindsTheSdkAsFreshlyLoaded) {
    const std::string url = "http://portal.example.com/";
    initFor("sample-game");
    UserManager::ParseLoginData("username=u&uid=10002");
    SetGameProcessId(4242);
    portalkit::AntiAddictManager::Instance().SetPopupShown(true);
    ASSERT_TRUE(portalkit::CookieStore::SetCookie(url, "s=1"));
    ASSERT_EQ("10002", Session::Instance().get().uid);
    // As between two cases: the engine stopped and quiet, then the start.
    portalkit::AntiAddictManager::Instance().StopTimers();
    // The threads must be idle before the reset. One that was still working could write the old
    // player's values into the fresh session afterwards.
    ASSERT_TRUE(portalkit::waitSdkThreadsIdle(20000));
    kos::seams::startTestCase();

    const portalkit::SessionValues s = Session::Instance().get();
    EXPECT_EQ("", s.gameId);
    EXPECT_EQ("", s.uid);
    // Type is 0 here and not -2: only a start sets -2, and none has happened since the reset.
    EXPECT_EQ(0, s.type);
    EXPECT_EQ(0, s.cert);
    EXPECT_EQ("", UserManager::Instance().record().uid);
    EXPECT_EQ(0u, portalkit::HWndProcessManager::Instance().GameProcessId());
    EXPECT_FALSE(portalkit::AntiAddictManager::Instance().PopupShown());
    EXPECT_FALSE(portalkit::AntiAddictManager::Instance().heartbeatTimerRunning());
    EXPECT_EQ("", portalkit::CookieStore::GetCookie(url, "s"));
}

TEST_F(ExportsTest, ALoginWithoutAUidLeavesTheSessionAlone) {
    initFor("sample-game");
    ui.loginData = "username=u&token=t";
    DoQmLogin(onLogin);
    // The host gets the page's text even though the SDK itself takes nothing from it.
    EXPECT_EQ(std::vector<std::string>{"username=u&token=t"}, g_logins);
    EXPECT_EQ("", Session::Instance().get().username);
    // Absence can only be checked once the background work is done; without this wait a late
    // request would go unnoticed.
    portalkit::waitSdkThreadsIdle(5000);
    EXPECT_TRUE(requestsTo("/v2/service/realname/status").empty());
    EXPECT_TRUE(requestsTo("/online/heartbeat").empty());
}

TEST_F(ExportsTest, CertifiedAdultGetsTheGameWindowBack) {
    windows.add(4242, 77, true, "Game");
    SetGameProcessId(4242);
    // The window is hidden before the start, so the test also covers one that was already hidden
    // when the player logs in.
    portalkit::hideGameWindow(true);
    EXPECT_EQ(77u, portalkit::HWndProcessManager::Instance().HiddenWindow());
    initFor("sample-game");
    // The platform knows 10001 as a certified adult, so the real-name check made during this call
    // brings the window back.
    UserManager::ParseLoginData("uid=10001&username=a");
    EXPECT_EQ(0u, portalkit::HWndProcessManager::Instance().HiddenWindow());
    const auto events = windows.eventList();
    // Guards the two indexes below. More events may follow, but the first two have to be the
    // hiding and then the showing.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ("hide 77", events[0]);
    EXPECT_EQ("show 77", events[1]);
}

TEST_F(ExportsTest, GameWindowSearchAndHiding) {
    const int self = kos::currentProcessId();
    // The game's first window is invisible, and the search has to pass over it to 71 instead of
    // stopping at the first one it meets.
    windows.add(4242, 70, false, "hidden");
    windows.add(4242, 71, true, "Game");
    windows.add(self, 11, true, "Host");
    SetGameProcessId(4242);
    EXPECT_EQ(71u, portalkit::GetMasterProcessHWnd());
    // Hiding twice remembers the first window only.
    portalkit::hideGameWindow(true);
    // The second request is ignored as a whole: 11 is neither remembered nor hidden. If it
    // replaced 71, the game's window could not be brought back.
    portalkit::HWndProcessManager::Instance().HideGameWnd(11);
    EXPECT_EQ(71u, portalkit::HWndProcessManager::Instance().HiddenWindow());
    EXPECT_TRUE(windows.isVisible(11));
    // The game's window is hidden: the host's is the main window now.
    EXPECT_EQ(11u, portalkit::GetMasterProcessHWnd());
    portalkit::hideGameWindow(false);
    EXPECT_TRUE(windows.isVisible(71));
    // Nothing hidden: the current main window is restored.
    portalkit::hideGameWindow(false);
    // With no window remembered the call falls back to the search and restores what that finds, so
    // the event reads "restore" and not "show".
    EXPECT_EQ("restore 71", windows.eventList().back());
    SetGameProcessId(0);
    // Without a game process the search goes to the host's window, though the game's 71 is visible
    // again.
    EXPECT_EQ(11u, portalkit::GetMasterProcessHWnd());
    EXPECT_NE(std::string::npos, debugLogText().find("GetMasterProcessHWnd: title=Host"));
}

TEST_F(ExportsTest, NoWindowAtAllIsLogged) {
    EXPECT_EQ(0u, portalkit::GetMasterProcessHWnd());
    EXPECT_NE(std::string::npos, debugLogText().find("获取当前进程的主窗口句柄失败"));
}

// Each search that finds nothing logs the line above; what the search
// looked at is said once per game process.
TEST_F(ExportsTest, AWindowThatCannotBeFoundIsExplainedOncePerGame) {
    // Counts how often a text occurs in the whole log. Each search goes on one character after the
    // last hit, so it moves forward and ends.
    auto notes = [&](const std::string& what) {
        const std::string log = debugLogText();
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    const std::string self =
        "portalkit: no visible window of this program (process " + std::to_string(kos::currentProcessId()) + ")";
    const std::string game = "portalkit: no visible window of the game (process 4242) nor of this program";
    portalkit::GetMasterProcessHWnd();
    portalkit::GetMasterProcessHWnd();
    EXPECT_EQ(notes(self), 1);
    // A new game process allows one explanation again. Its text names process 4242, so the two
    // notes are counted separately.
    SetGameProcessId(4242);
    portalkit::GetMasterProcessHWnd();
    portalkit::GetMasterProcessHWnd();
    EXPECT_EQ(notes(game), 1);
    // Two searches before the change of process and two after it make four lines: only the
    // explanation is held back, not the report of the failure.
    EXPECT_EQ(notes("获取当前进程的主窗口句柄失败"), 4);
}

}  // namespace
