// The outgoing request queue and its sender thread, the analytics events
// and the request builders, against the sample platform's analytics, usage
// and role services.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/applog.h"
#include "eventloop.h"
#include "services/global.h"
#include "services/httphelper.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "platformrecords.h"
#include "libcommon/procutil.h"
#include "qtapp.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "silentservice.h"
#include "libcommon/usagereport.h"

namespace fs = std::filesystem;

namespace {

using kivotest::PlatformRecord;
using kivotest::readFile;
using kivotest::writeFile;

// Leads the text behind an event's signature: the tests expect the MD5 of this key, the device id,
// the chanId and the ts value, joined without separators.
const std::string kEventKey = "5d0e9a3c71f24b86a0c3e5d7f9b1a2c4";
// Holds a space and the characters that have a meaning in a query, so a value sent without
// percent-encoding would split into further pairs or decode to something else.
const std::string kDevice = "dev 1&x=y+z%";
const int kAccountId = 10001;
const std::string kAccountName = "玩家 a&b";
// The characters +, / and = are easily altered in a URL or a form, so the token comes back equal
// only if it was carried exactly.
const std::string kToken = "tok+/=";

// Hashes the UTF-8 bytes and gives lowercase hex. The tests compare it with the sent signature as
// plain text, so the case of the letters counts.
std::string md5(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

using kivotest::SilentService;

// Gives each test its own sandbox, sample platform and helper, with the global settings pointed at
// that platform. Settings, account source, reply parsers and time scale outlive a single test, so
// the set-up writes what the helper needs and the tear-down undoes the hooks and the time scale.
class HttpHelperTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        // The returned path ends in a separator, as the tests append "cache" to it directly.
        prog = sandbox.useProgramDir();
        // Goes into the directory passed to the platform as --data; the tests fetch it later as
        // /files/hello.txt.
        writeFile(sandbox.path("data/files/hello.txt"), "hello\n");
        ASSERT_TRUE(platform.start(sandbox.path("platform"), {"--data", sandbox.path("data")})) << platform.error();
        WebUrlSetting& w = CGlobal::instance()->m_settings.m_webUrl;
        // The address already has a query, so a builder has to go on with "&": the event test
        // expects "?serviceCode=30003&deviceId=" at the start of the result.
        w.DataUpUrl = wide(platform.url("/api/index?serviceCode=30003"));
        w.ReportUrl = wide(platform.url("/api/index?serviceCode=30003"));
        w.LogBaseUrl = wide(platform.url("/ptlog"));
        w.RoleService = wide(platform.url(""));
        // The two activity hosts differ in their path, which lets a test tell which one was used:
        // the queued war query arrives under /live, the one with a callback under /test.
        w.ActivityHost = wide(platform.url("/live"));
        w.TestActivityHost = wide(platform.url("/test"));
        w.CcLogUrl = wide(platform.url(""));
        w.LoginByGetUrl = wide(platform.url(""));
        CGlobal::instance()->m_settings.m_kivoNet.GUID = wide(kDevice);
        // The source belongs to the class, not to one helper, so it can be set before a helper
        // exists and has to be cleared afterwards. The ReportData cases take their user id, 10001,
        // from here.
        CHttpHelper::SetAccountSource([] {
            return CHttpHelper::AccountFacts{kAccountId, QString::fromStdString(kAccountName),
                                             QString::fromStdString(kToken)};
        });
        helper = std::make_unique<CHttpHelper>();
    }

    void TearDown() override {
        // The helper goes first because its destructor ends the sender thread, which could
        // otherwise still call a parser or ask for the account while these are being cleared
        // below.
        helper.reset();
        // The scale holds for the whole process. A test that shortened its waits to a hundredth
        // would otherwise shorten those of the tests after it.
        kos::setTimeScale(1.0);
        CHttpHelper::SetAccountSource({});
        // Parsers set by a test capture its local variables by reference, and those are gone by
        // now, so no parser may stay registered. An empty function takes the place of each.
        for (const char* tag : {"Role", "Vip", "War", "Log"})
            CHttpHelper::SetReplyParser(tag, {});
    }

    static std::wstring wide(const std::string& text) { return kos::utf8ToWide(text); }

    // Reads what the platform has recorded for one service so far. A request still under way may
    // be absent, so the tests first wait for the sender's end or for the callback.
    std::vector<PlatformRecord> records(const std::string& service) const {
        return kivotest::platformRecords(platform.stateDir(), service);
    }

    std::string logText() const {
        return readFile(sandbox.path("Log/KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log"));
    }

    // Starts a request builder and waits for its callback.
    CHttpResult call(const std::function<void(CHttpHelper::HttpCallback)>& start) {
        int calls = 0;
        CHttpResult result;
        start([&](CHttpResult& r) {
            ++calls;
            // The callback only gets a reference, so the result is copied out for use after the
            // callback has returned.
            result = r;
        });
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. If the callback does not come in time, the test is marked failed and a default
        // result is returned.
        EXPECT_TRUE(spinUntil([&] { return calls > 0; }));
        return result;
    }

    // Declared first and so destroyed last of these members: the Qt application object outlives
    // the helper and the platform. The helper in turn is destroyed before the platform it talks
    // to.
    TestApp<QCoreApplication> app;
    kivotest::SamplePlatform platform;
    std::unique_ptr<CHttpHelper> helper;
    std::string prog;
};

// ---- analytics events

struct EventCase {
    int event;
    // The id passed to DataUp. For game events 82 turns into chanId platform_82 and gameid 100882;
    // for the lobby's own events the chanId is kivo_platform and the id is sent as it is, as with
    // event 33 and id 77.
    int id;
    const char* info;
    const char* chanId;
    const char* gameid;
    const char* dataType;
    const char* serverName;
    const char* extend;
};

// No sender thread is started, so each pair stays in the queue and can be taken out and examined
// without any request being made. The last three cases have no row of their own: despite id 82
// they get the defaults, dataType 0, chanId kivo_platform and gameid 1008.
TEST_F(HttpHelperTest, EventRowsFollowTheEventNumber) {
    const EventCase cases[] = {
        {7, 82, "a b&c=d", "platform_82", "100882", "1", "N/A", "a b&c=d"},
        {13, 82, "srv & one", "platform_82", "100882", "7", "srv & one", "N/A"},
        {14, 82, "", "platform_82", "100882", "8", "N/A", kAccountName.c_str()},
        {15, 82, "x", "platform_82", "100882", "100", "N/A", "N/A"},
        {16, 82, "x", "platform_82", "100882", "103", "N/A", "N/A"},
        {10, 82, "x", "platform_82", "100882", "4", "N/A", "N/A"},
        {24, 82, "err 1", "platform_82", "100882", "24", "N/A", "err 1"},
        {5, 1008, "x", "kivo_platform", "1008", "5", "N/A", kAccountName.c_str()},
        {6, 1008, "x", "kivo_platform", "1008", "6", "N/A", "N/A"},
        {20, 1008, "", "kivo_platform", "1008", "20", "N/A", "Kivonet Crash 1015"},
        {31, 1008, "[ParseRoleResponse]No RES.[{}]", "kivo_platform", "1008", "31", "N/A",
         "[ParseRoleResponse]No RES.[{}]"},
        {33, 77, "x", "kivo_platform", "77", "0", "N/A", "10001"},
        {101, 1008, "x", "kivo_platform", "1008", "101", "N/A", "N/A"},
        {19, 82, "x", "kivo_platform", "1008", "0", "N/A", "N/A"},  // no row
        {3, 82, "x", "kivo_platform", "1008", "0", "N/A", "N/A"},
        {102, 82, "x", "kivo_platform", "1008", "0", "N/A", "N/A"},
    };
    const char* order[] = {"serviceCode", "deviceId", "osVersion", "chanId",     "merId", "gameid",
                           "sign",        "ts",       "dataType",  "serverName", "extend"};
    // An event never carries an empty system name: where the short name is unknown, "Windows" is
    // sent.
    const std::string osName = GetOSShortName().empty() ? "Windows" : GetOSShortName();
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_TRUE(helper->DataUp(c.event, c.id, QString::fromUtf8(c.info)));
        // Takes out the pair just queued, so the next round starts with an empty queue and sees
        // its own event first.
        const auto [tag, url] = helper->PopFirstLog();
        EXPECT_EQ(tag, "Log");
        EXPECT_EQ(url.rfind(platform.url("/api/index?serviceCode=30003&deviceId="), 0), 0u) << url;
        const auto pairs = kivotest::queryPairs(url);
        // Has to be an ASSERT: the loop below indexes the order array by the position of the pair,
        // and a surplus pair would read past its end.
        ASSERT_EQ(pairs.size(), std::size(order)) << url;  // no value spills into another key
        for (size_t i = 0; i < pairs.size(); ++i)
            EXPECT_EQ(pairs[i].first, order[i]);
        const auto q = kivotest::queryMap(url);
        EXPECT_EQ(q.at("deviceId"), kDevice);
        EXPECT_EQ(q.at("osVersion"), osName);
        EXPECT_EQ(q.at("merId"), "935905");
        EXPECT_EQ(q.at("chanId"), c.chanId);
        EXPECT_EQ(q.at("gameid"), c.gameid);
        EXPECT_EQ(q.at("dataType"), c.dataType);
        EXPECT_EQ(q.at("serverName"), c.serverName);
        EXPECT_EQ(q.at("extend"), c.extend);
        // The signature covers the plain values, not their percent-encoded form. The time is read
        // back from the address because the test cannot know which second the helper used.
        EXPECT_EQ(q.at("sign"), md5(kEventKey + kDevice + c.chanId + q.at("ts")));
    }
    EXPECT_EQ(helper->QueuedCount(), 0u);
}

TEST_F(HttpHelperTest, StartEventCarriesBothVersions) {
    helper->DataUp(ePointPlfmStart, 1008, QString());
    const auto q = kivotest::queryMap(helper->PopFirstLog().second);
    // No launcher beside us: its version is empty.
    EXPECT_EQ(q.at("extend"), "lver: mver:" + GetModuleVersionString(nullptr));
    EXPECT_EQ(q.at("dataType"), "4");
}

TEST_F(HttpHelperTest, EventHandsItsIdentityToTheUsageReport) {
    helper->DataUp(ePointLogout, 1008, QString());
    // Built by a free function that is given no helper. The identity in it can only come from what
    // DataUp left behind for the usage report.
    const auto q = kivotest::queryMap(MakeUsageReportUrl(24, "x", 1));
    EXPECT_EQ(q.at("deviceId"), kDevice);
    EXPECT_EQ(q.at("osVersion"), GetOSShortName().empty() ? "Windows" : GetOSShortName());
    // The helper points the usage report at the report service.
    EXPECT_EQ(UsageReportEndpoint(), platform.url("/api/index?serviceCode=30003"));
}

TEST_F(HttpHelperTest, EventArrivesSignedWithItsFields) {
    ASSERT_TRUE(helper->StartSendLogThread());
    const std::string info = "下载 a&b=c+d% 完成";
    helper->DataUp(ePointGameDownloadStart, 82, QString::fromStdString(info));
    helper->DataUp(ePointGameSelectSever, 82, QStringLiteral("一区 & two"));
    // True means the queue was drained and the sender has ended, so both events are on record when
    // they are read next.
    EXPECT_TRUE(helper->WaitSendLog());
    const auto events = records("event");
    ASSERT_EQ(events.size(), 2u);
    const PlatformRecord& e = events[0];
    EXPECT_EQ(e.method, "GET");
    // Gives a text naming the parameters that differ, hence the comparison with an empty one. The
    // values are compared after decoding, so the Chinese text, "&", "=", "+" and "%" in the extend
    // field must have survived the trip.
    EXPECT_EQ(kivotest::paramMismatches(e, {{"serviceCode", "30003"},
                                            {"deviceId", kDevice},
                                            {"chanId", "platform_82"},
                                            {"gameid", "100882"},
                                            {"merId", "935905"},
                                            {"dataType", "1"},
                                            {"serverName", "N/A"},
                                            {"extend", info},
                                            {"sign", md5(kEventKey + kDevice + "platform_82" + e.param("ts"))}}),
              "");
    EXPECT_TRUE(e.signOk);
    EXPECT_EQ(events[1].param("serverName"), "一区 & two");
    EXPECT_EQ(events[1].param("dataType"), "7");
    EXPECT_TRUE(events[1].signOk);
}

// ---- the queue and its thread

TEST_F(HttpHelperTest, QueueDrainsInOrderUnderManyProducers) {
    ASSERT_TRUE(helper->StartSendLogThread());
    std::mutex order;  // makes the queue's order known to the test
    int next = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The lock spans both taking the number and pushing the pair. Otherwise one thread
                // could take 5, another take and push 6 first, and the expected order would no
                // longer be that of the queue.
                std::lock_guard<std::mutex> hold(order);
                helper->PushLog(t % 2 ? "Log" : "other", platform.url("/api/index?seq=" + std::to_string(next++) +
                                                                      "&from=" + std::to_string(t)));
            }
        });
    }
    // All producers must be done before WaitSendLog: it announces the end, and a pair pushed after
    // that might not be sent.
    for (auto& p : producers)
        p.join();
    EXPECT_TRUE(helper->WaitSendLog());
    std::vector<int> seen;
    for (const PlatformRecord& r : records("usage"))
        seen.push_back(std::stoi(r.param("seq")));
    // Four producers with 50 pairs each. Comparing the whole list 0 to 199 finds a lost, a
    // repeated and a misplaced pair alike.
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i)
        expected[i] = i;
    EXPECT_EQ(seen, expected);
    EXPECT_NE(logText().find("[App][SendLogThreadProc]Receive main thread quit signal."), std::string::npos);
}

TEST_F(HttpHelperTest, PairsTheSenderQueuesWhileDrainingGoOutBeforeItEnds) {
    CHttpHelper* h = helper.get();
    // Atomic because the parser runs on the sender thread while the test's thread waits and reads.
    std::atomic<int> parsed{0};
    CHttpHelper::SetReplyParser("Role", [h, &parsed](const QString&) {
        ++parsed;
        // As a parser that reports a broken reply does.
        h->DataUp(ePointAPIErr, 1008, QStringLiteral("[ParseRoleResponse]No RES.[x]"));
        return false;
    });
    // Queued before the thread starts, so the event pushed by the parser comes when the queue may
    // already be empty and the end announced. It must still go out before the sender stops.
    h->GetUserRoleNameAsync();
    ASSERT_TRUE(h->StartSendLogThread());
    EXPECT_TRUE(h->WaitSendLog());
    EXPECT_EQ(parsed, 1);
    ASSERT_EQ(records("role").size(), 1u);
    const auto events = records("event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param("dataType"), "31");
}

TEST_F(HttpHelperTest, RepliesReachTheParserOfTheirTag) {
    // Guards the map while the parsers fill it from the sender thread. The checks after
    // WaitSendLog read it without the lock, since the sender has ended by then.
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> got;
    for (const char* tag : {"Role", "Vip", "War", "Log"}) {
        CHttpHelper::SetReplyParser(tag, [&lock, &got, tag](const QString& reply) {
            std::lock_guard<std::mutex> hold(lock);
            got[tag].push_back(reply.toStdString());
            return true;
        });
    }
    // The first role query fails: its pair is dropped without a parse.
    platform.setFaults("GET /api/query/role times=1 status=500\n");
    helper->GetUserRoleNameAsync();
    helper->GetUserRoleNameAsync();
    helper->GetVipLevelAsync();
    helper->GetWorldWarStatusAsync();
    helper->DataUp(ePointLogout, 1008, QString());
    helper->PushLog("quit", platform.url("/files/hello.txt"));  // an ordinary pair
    helper->PushLog("Other", platform.url("/files/hello.txt"));
    // Started only once everything is queued, so the single scripted fault is sure to meet the
    // first role query and the second one gets the service's real answer.
    ASSERT_TRUE(helper->StartSendLogThread());
    EXPECT_TRUE(helper->WaitSendLog());

    ASSERT_EQ(got["Role"].size(), 1u);
    const QJsonObject roles = QJsonDocument::fromJson(QByteArray::fromStdString(got["Role"][0])).object();
    EXPECT_EQ(roles.value("RES").toInt(-1), 0);
    EXPECT_EQ(roles.value("MSG").toArray().size(), 2);
    EXPECT_NE(got["Role"][0].find("青龙"), std::string::npos);
    ASSERT_EQ(got["Vip"].size(), 1u);
    EXPECT_EQ(got["Vip"][0], R"({"RES":0,"ERR":"","MSG":3})");
    ASSERT_EQ(got["War"].size(), 1u);
    EXPECT_EQ(got["War"][0], R"({"code":1,"msg":"active"})");
    // The event was sent and a parser is registered under its tag, yet that parser is given
    // nothing.
    EXPECT_TRUE(got["Log"].empty());
    EXPECT_EQ(platform.countRequests("/files/hello.txt"), 2);

    // The failed query was answered by the scripted fault, not the service.
    EXPECT_EQ(platform.countRequests("/api/query/role"), 2);
    const auto role = records("role");
    ASSERT_EQ(role.size(), 1u);
    for (const PlatformRecord& r : role) {
        EXPECT_TRUE(r.signOk);
        EXPECT_EQ(r.param("userid"), "10001");
        EXPECT_EQ(r.param("gameid"), "82");
    }
    const auto vip = records("vip");
    ASSERT_EQ(vip.size(), 1u);
    EXPECT_TRUE(vip[0].signOk);
    const auto activity = records("activity");
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_TRUE(activity[0].signOk);
    EXPECT_EQ(activity[0].path, "/live/cases2020/battle/userid");

    const std::string log = logText();
    for (const char* line :
         {"[App]Start GetUserRoleNameAsync.", "[App]Start GetVipLevelAsync.", "[App]Start GetWorldWarStatusAsync.",
          "[App][WaitSendLog]WaitSendLog.", "[App][PopFirstLog]MakeQuitPair.",
          "[App]{\"RES\":0,\"ERR\":\"\",\"MSG\":3}", "[App]{\"code\":1,\"msg\":\"active\"}"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The service address is logged without its query.
    EXPECT_NE(log.find("[App]" + platform.url("/api/query/role") + "\n"), std::string::npos) << log;
}

// The sender thread's fetches keep to the lobby's rules: a query begun on
// https that is redirected to plain http is refused, its forged answer
// never parsed, and the log names both addresses.
TEST_F(HttpHelperTest, QueuedQueryRedirectedToPlainHttpIsRefused) {
    // Lets the https connection to the sample platform pass certificate checks. Without it the
    // query would fail before any redirect, and the test would not reach the refusal it is about.
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    // A well-formed answer waits at the plain address, so if the redirect were followed the parser
    // would be called and the count below would show it.
    writeFile(platform.stateDir() + "/site/forged/api/query/role", R"({"code":1,"data":[{"rolename":"forged"}]})");
    writeFile(platform.stateDir() + "/download-switches.txt", "forged_http\n");
    const std::string plain = platform.url("/api/query/role", "http");
    platform.setFaults("GET /api/query/role scheme=https status=302 location=" + plain + "\n");
    std::atomic<int> parsed{0};
    CHttpHelper::SetReplyParser("Role", [&](const QString&) {
        ++parsed;
        return true;
    });
    const std::string asked = platform.url("/api/query/role", "https") + "?userid=1";
    helper->PushLog("Role", asked);
    ASSERT_TRUE(helper->StartSendLogThread());
    EXPECT_TRUE(helper->WaitSendLog());
    EXPECT_EQ(parsed, 0);
    // Looks at what the platform received: the plain address must not even have been asked, which
    // is more than dropping its answer.
    for (const std::string& line : platform.requests())
        EXPECT_EQ(line.find("\"scheme\":\"http\""), std::string::npos) << line;
    EXPECT_NE(logText().find("[App][CHttpClient]" + asked + " was redirected to " + plain +
                             ", which is refused: what starts on https goes on over https only"),
              std::string::npos)
        << logText();
}

TEST_F(HttpHelperTest, WithoutAThreadPopGivesQuitOnlyOnceEmpty) {
    // Before WaitSendLog has been called, an empty queue gives an empty pair, which is distinct
    // from the quit pair.
    EXPECT_EQ(helper->PopFirstLog(), CHttpHelper::LogPair());
    helper->PushLog("Log", "http://127.0.0.1:1/a");
    // No thread to drain the queue: it returns at once.
    EXPECT_FALSE(helper->WaitSendLog());
    // Although WaitSendLog returned false, it has announced the end. Pairs still queued are handed
    // out first; the quit pair, with its empty address, follows once nothing is left.
    EXPECT_EQ(helper->PopFirstLog(), CHttpHelper::LogPair("Log", "http://127.0.0.1:1/a"));
    EXPECT_EQ(helper->PopFirstLog(), CHttpHelper::LogPair("quit", ""));
    EXPECT_NE(logText().find("[App][PopFirstLog]MakeQuitPair."), std::string::npos);
}

TEST_F(HttpHelperTest, WaitSendLogEndsWithinItsBoundWhenTheServiceIsDead) {
    SilentService silent;
    struct Case {
        const char* name;
        std::string url;
        double timeScale;
        // What WaitSendLog must return: true if the sender got through the queue by itself, false
        // if the wait ran into its bound.
        bool drained;
    };
    const Case cases[] = {
        // Refused at once: every pair is tried and dropped.
        {"refusing", "http://127.0.0.1:1/api/index?x=1", 1.0, true},
        // Accepts and never answers: the bound ends the wait.
        {"silent", silent.url("/api/index?x=1"), 0.01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the helper is made and waited for. At 0.01 the bound on the silent service
        // passes in a hundredth of its usual time.
        kos::setTimeScale(c.timeScale);
        auto h = std::make_unique<CHttpHelper>();
        for (int i = 0; i < 20; ++i)
            h->PushLog("Log", c.url);
        ASSERT_TRUE(h->StartSendLogThread());
        EXPECT_EQ(h->WaitSendLog(), c.drained);
        // Holds in both cases: pairs left over when the bound ends the wait are discarded, not
        // kept for a later sender.
        EXPECT_EQ(h->QueuedCount(), 0u);
        // Ended for good.
        EXPECT_FALSE(h->StartSendLogThread());
    }
    EXPECT_NE(logText().find("The sender did not finish in time;"), std::string::npos);
}

TEST_F(HttpHelperTest, DestructorEndsASenderStuckInAFetch) {
    SilentService silent;
    kos::setTimeScale(0.01);
    {
        auto h = std::make_unique<CHttpHelper>();
        h->PushLog("Log", silent.url("/a"));
        h->PushLog("Log", silent.url("/b"));
        ASSERT_TRUE(h->StartSendLogThread());
        // Fewer than two queued pairs means the sender has taken the first and is on its way into
        // a fetch that gets no answer. The helper is destroyed in that state.
        ASSERT_TRUE(spinUntil([&] { return h->QueuedCount() < 2; }));
    }
    // The real check is getting here: a destructor that waited for the fetch without a bound would
    // hang the test.
    SUCCEED();
}

// ---- builders sent at once

TEST_F(HttpHelperTest, CallbackQueriesAreSigned) {
    CHttpResult role = call([&](auto cb) { helper->GetUserRoleName(cb); });
    EXPECT_TRUE(role.success) << role.error.toStdString();
    EXPECT_TRUE(role.body.contains(QStringLiteral("青龙")));
    auto r = records("role");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_TRUE(r[0].signOk);
    EXPECT_EQ(r[0].param("userid"), "10001");

    CHttpResult war = call([&](auto cb) { helper->GetWorldWarStatus(cb); });
    EXPECT_EQ(war.body.toStdString(), R"({"code":1,"msg":"active"})");
    auto a = records("activity");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].path, "/test/cases2020/battle/userid");
    // Here the signature covers the user id, then the timestamp, then a fixed key, in contrast to
    // the events, where the key comes first.
    EXPECT_EQ(a[0].param("sign"), md5("10001" + a[0].param("timestamp") + "4b8e2f71c09a3d56e7f1a2b8c4d09e63"));
}

TEST_F(HttpHelperTest, RecordsAreSignedJsonWhateverTheName) {
    // The quotation mark and the backslash need escapes in JSON, the others need percent-encoding
    // in the request; a name that skipped either step would not come back equal.
    const std::string name = "名\"a&b+c% d\\";
    CHttpResult login = call(
        [&](auto cb) { helper->RecordLogin(kAccountId, QString::fromStdString(name), QStringLiteral("key 1"), cb); });
    EXPECT_TRUE(login.success);
    call([&](auto cb) {
        helper->RecordAdClick(5, QStringLiteral("n"), 3, QStringLiteral("http://x/a.png?b=1&c=2"), cb);
    });
    call([&](auto cb) { helper->RecordGameStartup(5, QStringLiteral("n"), 82, QStringLiteral("{g-1}"), cb); });
    call([&](auto cb) { helper->RecordLogout(5, QStringLiteral("ignored"), QStringLiteral("k"), cb); });

    const auto rec = records("record");
    // Each call waits for its callback before the next starts, so the records stand in call order
    // and can be checked by index against typeid 1 to 4.
    ASSERT_EQ(rec.size(), 4u);
    for (const PlatformRecord& r : rec) {
        EXPECT_EQ(r.path, "/ptlog/index.html");
        EXPECT_TRUE(r.signOk);
        // Signed over the JSON text exactly as sent, so changing the order of members or the
        // spacing changes the signature too.
        EXPECT_EQ(r.param("sign"), md5("qarnx.net_zxlog" + r.param("msg") + r.param("timestamp")));
    }
    const QJsonObject first = QJsonDocument::fromJson(QByteArray::fromStdString(rec[0].param("msg"))).object();
    EXPECT_EQ(first.value("accountname").toString().toStdString(), name);
    EXPECT_EQ(first.value("accountid").toString(), QStringLiteral("10001"));
    EXPECT_EQ(first.value("onlykey").toString(), QStringLiteral("key 1"));
    // The message and the request must use one reading of the clock; two readings could fall on
    // different seconds.
    EXPECT_EQ(first.value("outtime").toString().toStdString(), rec[0].param("timestamp"));
    EXPECT_EQ(rec[0].param("typeid"), "1");
    EXPECT_EQ(rec[0].param("msg").find("{\"accountid\":\"10001\",\"accountname\":"), 0u);
    // Compared as text, so the order of members counts: type comes before imgurl, whereas a
    // QJsonObject would write its keys sorted, with imgurl first.
    EXPECT_EQ(rec[1].param("msg"),
              R"({"accountid":"5","accountname":"n","type":"3","imgurl":"http://x/a.png?b=1&c=2"})");
    EXPECT_EQ(rec[1].param("typeid"), "2");
    EXPECT_EQ(rec[2].param("msg"), R"({"accountid":"5","accountname":"n","gameid":"82","guid":"{g-1}"})");
    EXPECT_EQ(rec[2].param("typeid"), "3");
    // The account id and name passed to RecordLogout are left out; the key alone identifies the
    // login that ends.
    EXPECT_EQ(rec[3].param("msg"), R"({"onlykey":"k"})");
    EXPECT_EQ(rec[3].param("typeid"), "4");
}

struct ReportCase {
    const char* name;
    std::function<CHttpClient*(CHttpHelper&, CHttpHelper::HttpCallback)> start;
    // The ReportData cases expect the current account, 10001; the others expect the id they pass
    // in, 777.
    const char* userAccountId;
    // ReportData sends 1008 whatever game it is given and mentions the game only in the remark, as
    // in "gameid = 5". The other builders send the game's own id.
    const char* gameId;
    const char* code;
    const char* description;  // before Base64
    // A remark passed to ReportData is used only for code 10080001, and "First startup." stands in
    // when it is empty. The install and close codes replace the given "x" with their own text, and
    // the unknown code 42 sends none.
    const char* remark;
};

TEST_F(HttpHelperTest, ReportsCarryCodeDescriptionAndRemark) {
    using CB = CHttpHelper::HttpCallback;
    const ReportCase cases[] = {
        {"start", [](CHttpHelper& h, CB cb) { return h.ReportData(10080001, 5, QString(), cb); }, "10001", "1008",
         "10080001", "竞台app启动", "First startup."},
        {"start with remark", [](CHttpHelper& h, CB cb) { return h.ReportData(10080001, 5, "again & again", cb); },
         "10001", "1008", "10080001", "竞台app启动", "again & again"},
        {"install", [](CHttpHelper& h, CB cb) { return h.ReportData(10080201, 5, "x", cb); }, "10001", "1008",
         "10080201", "竞台用户下载安装游戏", "User install game: gameid = 5"},
        {"close", [](CHttpHelper& h, CB cb) { return h.ReportData(10080303, 82, "x", cb); }, "10001", "1008",
         "10080303", "竞台用户关闭游戏", "User close game: gameid = 82"},
        {"unknown", [](CHttpHelper& h, CB cb) { return h.ReportData(42, 5, "x", cb); }, "10001", "1008", "42", "", ""},
        {"game install", [](CHttpHelper& h, CB cb) { return h.ReportGameInstall(777, 82, cb); }, "777", "82",
         "10080201", "用户下载安装游戏", "Game install"},
        {"game startup", [](CHttpHelper& h, CB cb) { return h.ReportGameStartup(777, 82, cb); }, "777", "82",
         "10080301", "用户启动游戏", "Game startup"},
        {"game uninstall", [](CHttpHelper& h, CB cb) { return h.ReportGameUninstall(777, 82, cb); }, "777", "82",
         "10080202", "用户卸载游戏", "Game uninstall"},
        {"game update", [](CHttpHelper& h, CB cb) { return h.ReportGameUpdate(777, 82, cb); }, "777", "82", "10080302",
         "用户更新游戏", "Game update"},
        {"user login", [](CHttpHelper& h, CB cb) { return h.ReportUserLogin(777, 82, cb); }, "777", "82", "10080101",
         "竞台用户登录", "user login"},
        {"user logout", [](CHttpHelper& h, CB cb) { return h.ReportUserLogout(777, 82, cb); }, "777", "82", "10080102",
         "竞台用户退出", "user logout"},
    };
    for (const ReportCase& c : cases) {
        CHttpResult r = call([&](CB cb) { c.start(*helper, cb); });
        EXPECT_TRUE(r.success) << c.name;
    }
    const auto got = records("cancelLog");
    // Stops the test on a different count, because the loop below uses one index for both the
    // records and the cases.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        const ReportCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(got[i].path, "/clentCancelLog");
        EXPECT_EQ(got[i].param("userAccountID"), c.userAccountId);
        EXPECT_EQ(got[i].param("gameID"), c.gameId);
        EXPECT_EQ(got[i].param("bNormalCancel"), c.code);
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(got[i].param("descrition"))).toStdString(),
                  c.description);
        EXPECT_EQ(got[i].param("remark"), c.remark);
    }
}

TEST_F(HttpHelperTest, FullReportPostsEveryField) {
    CHttpResult r =
        call([&](auto cb) { helper->PostReport(ePointGameSelectSever, 82, QStringLiteral("一区 a&b"), cb); });
    EXPECT_EQ(r.body.toStdString(), R"({"code":0,"msg":"success"})");
    call([&](auto cb) { helper->PostReport(ePointCrash, 1008, QString(), cb); });
    const auto got = records("report");
    ASSERT_EQ(got.size(), 2u);
    const PlatformRecord& a = got[0];
    EXPECT_TRUE(a.signOk);
    EXPECT_EQ(a.params.size(), 24u);  // serviceCode and 23 form fields
    EXPECT_EQ(a.param("serverName"), "一区 a&b");
    EXPECT_EQ(a.param("chanId"), "platform_82");
    EXPECT_EQ(a.param("gameid"), "100882");
    EXPECT_EQ(a.param("dataType"), "7");
    EXPECT_EQ(a.param("deviceId"), kDevice);
    // The full report sends the system's display name, while the events of DataUp send the short
    // one.
    EXPECT_EQ(a.param("osVersion"), GetOSDisplayNameString());
    EXPECT_EQ(a.param("model"), "Windows");
    EXPECT_EQ(a.param("os"), "PC");
    EXPECT_EQ(a.param("roleCreateTime"), a.param("ts"));
    // Empty here, where an event from DataUp would carry "N/A"; the text passed in went to
    // serverName.
    EXPECT_EQ(a.param("extend"), "");
    // Event 20 has no row here: the default one.
    EXPECT_EQ(got[1].param("dataType"), "0");
    EXPECT_EQ(got[1].param("chanId"), "kivo_platform");
    EXPECT_EQ(got[1].param("gameid"), "1008");
}

TEST_F(HttpHelperTest, TokenDownloadLandsInTheCache) {
    EXPECT_EQ(helper->CacheDir().toStdString(), prog + "cache");
    EXPECT_TRUE(fs::is_directory(prog + "cache"));
    CHttpResult r = call([&](auto cb) { helper->FetchCcLog(cb); });
    ASSERT_TRUE(r.success) << r.error.toStdString();
    // For a download the body of the result is the path of the saved file, not its content.
    EXPECT_EQ(r.body.toStdString(), prog + "cache/cc log.txt");
    EXPECT_EQ(readFile(prog + "cache/cc log.txt"), "cc log for " + kToken + "\n");
    ASSERT_EQ(records("cclog").size(), 1u);
    EXPECT_EQ(records("cclog")[0].token, kToken);
}

TEST_F(HttpHelperTest, SmallerBuilders) {
    platform.setFaults("GET /sdk/Rv7Hn4W.lg status=200 body=ok\n");
    // The query is already encoded and must be passed on untouched: encoding it again would turn
    // %2B into %252B, and the search below would not find it.
    CHttpResult login = call([&](auto cb) { helper->LoginByGet(QStringLiteral("a=1&b=%2B"), cb); });
    EXPECT_TRUE(login.success);
    bool sent = false;
    for (const std::string& line : platform.requests())
        sent = sent || line.find(R"("path":"/sdk/Rv7Hn4W.lg","query":"a=1&b=%2B")") != std::string::npos;
    EXPECT_TRUE(sent);

    EXPECT_TRUE(helper->DownloadToUrlCache(QString::fromStdString(platform.url("/files/hello.txt"))));
    EXPECT_FALSE(helper->DownloadToUrlCache(QString::fromStdString(platform.url("/files/missing.txt"))));
    int cached = 0;
    for (const auto& e : fs::directory_iterator(prog + "cache")) {
        EXPECT_EQ(readFile(e.path().string()), "hello\n");
        ++cached;
    }
    // Only the successful download leaves a file; the failed one must not leave an empty or
    // partial entry behind.
    EXPECT_EQ(cached, 1);

    helper->GetRealName();
    EXPECT_NE(logText().find("[App]Start GetRealName."), std::string::npos);
    EXPECT_EQ(helper->CancelLogUrl().toStdString(), platform.url("/clentCancelLog"));
    EXPECT_EQ(helper->LogBaseUrl().toStdString(), platform.url("/ptlog"));
}

}  // namespace
