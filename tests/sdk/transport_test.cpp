// The SDK's HTTP layer against a local server whose answers each test
// writes: attempts, the truncated-page rule, charsets, cookies, headers,
// parameter order and the debug log of each exchange.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

#include "sdk/httprequest.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "scriptedpeer.h"
#include "sdkfixture.h"
#include "waituntil.h"
#include "sdk/winhttpclient.h"

namespace {

using portalkit::HttpRequest;
using portalkit::ParamMap;
using portalkit::WinHttpClient;

// A server on 127.0.0.1 that remembers what it received.
class LocalServer {
public:
    LocalServer() {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~LocalServer() {
        server.stop();
        thread.join();
    }
    std::wstring url(const std::string& path) const {
        return kos::utf8ToWide("http://127.0.0.1:" + std::to_string(port) + path);
    }
    void remember(const httplib::Request& req) {
        std::lock_guard<std::mutex> hold(lock);
        targets.push_back(req.target);
        deployments.push_back(req.has_header("deployment") ? req.get_header_value("deployment") : "<none>");
        bodies.push_back(req.body);
        cookies.push_back(req.get_header_value("Cookie"));
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::vector<std::string> targets, deployments, bodies, cookies;
};

class TransportTest : public sdktest::SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        local.server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            local.remember(req);
            res.set_content("ok", "text/plain");
        });
        local.server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            local.remember(req);
            res.set_content("posted", "text/plain");
        });
    }
    LocalServer local;
};

TEST(ParamMapTest, JoinsInKeyOrderWithoutEscaping) {
    const ParamMap params = {{L"uid", L"7"}, {L"gid", L"g"}, {L"token", L"a&b=c d"}, {L"ptid", L"3"}};
    EXPECT_EQ(L"gid=g&ptid=3&token=a&b=c d&uid=7", HttpRequest::JoinParams(params));
    EXPECT_EQ(L"", HttpRequest::JoinParams({}));
}

TEST(UrlDecodeTest, DecodesPercentAndPlusOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%41b", "aAb"}, {"%e4%b8%ad", "\xe4\xb8\xad"}, {"1+2", "1 2"}, {"100%", "100%"}, {"%zz%4", "%zz%4"},
        {"%4a%4A", "JJ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, portalkit::UrlDecodeBytes(c.in)) << c.in;
}

TEST_F(TransportTest, GetAppendsParametersAfterQuestionMarkOrAmpersand) {
    HttpRequest::Get(local.url("/echo"), {{L"b", L"2"}, {L"a", L"1"}});
    HttpRequest::Get(local.url("/echo?x=0"), {{L"a", L"1"}});
    HttpRequest::Get(local.url("/echo"), {});
    std::lock_guard<std::mutex> hold(local.lock);
    ASSERT_EQ(3u, local.targets.size());
    EXPECT_EQ("/echo?a=1&b=2", local.targets[0]);
    EXPECT_EQ("/echo?x=0&a=1", local.targets[1]);
    EXPECT_EQ("/echo", local.targets[2]);
}

TEST_F(TransportTest, ValuesGoOutUnescapedExceptWhatARequestLineCannotCarry) {
    HttpRequest::Get(local.url("/echo"), {{L"a", L"x&y=z"}, {L"b", L"one two"}, {L"c", L"50%"}});
    std::lock_guard<std::mutex> hold(local.lock);
    ASSERT_EQ(1u, local.targets.size());
    EXPECT_EQ("/echo?a=x&y=z&b=one%20two&c=50%", local.targets[0]);
}

TEST_F(TransportTest, DeploymentHeaderOnlyWhenTheEnvironmentNamesOne) {
    HttpRequest::Get(local.url("/echo"), {});
    writeEnv("127.0.0.1:9", "deployment=canary\n");
    HttpRequest::Get(local.url("/echo"), {});
    std::lock_guard<std::mutex> hold(local.lock);
    ASSERT_EQ(2u, local.deployments.size());
    EXPECT_EQ("<none>", local.deployments[0]);
    EXPECT_EQ("canary", local.deployments[1]);
}

TEST_F(TransportTest, TruncatedPageIsFetchedThreeTimesAndTheLastBodyReturned) {
    std::atomic<int> calls{0};
    local.server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body>part " + std::to_string(++calls), "text/html");
    });
    local.server.Post("/page", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        res.set_content("<html>cut", "text/html");
    });
    EXPECT_EQ(L"<html><body>part 3", HttpRequest::Get(local.url("/page"), {}));
    EXPECT_EQ(3, calls.load());

    WinHttpClient client(local.url("/page"));
    EXPECT_FALSE(client.SendHttpRequest(L"get"));
    EXPECT_EQ(13u, client.GetLastError());

    // A POST answer is taken as it comes.
    calls = 0;
    WinHttpClient post(local.url("/page"));
    EXPECT_TRUE(post.SendHttpRequest(L"POST"));
    EXPECT_EQ(1, calls.load());
}

TEST_F(TransportTest, CharsetDecidesTheDecoding) {
    // "中文" in UTF-8 and in GBK.
    const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87";
    const std::string gbk = "\xd6\xd0\xce\xc4";
    struct Case {
        const char* type;
        std::string body;
        const wchar_t* charset;
    } cases[] = {
        {"text/plain; charset=utf-8", utf8, L"utf-8"},
        {"text/plain; charset=UTF-8", utf8, L"UTF-8"},
        {"text/plain; charset=utf-8-variant", utf8, L"utf-8-variant"},
        {"text/plain; charset=gbk", gbk, L"gbk"},
        {"text/plain", gbk, L""},
        // Not UTF-8 after all: read in the ANSI code page.
        {"text/plain; charset=utf-8", gbk, L"utf-8"},
    };
    const Case* current = nullptr;
    local.server.Get("/text", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(current->body, current->type);
    });
    for (const Case& c : cases) {
        current = &c;
        WinHttpClient client(local.url("/text"));
        ASSERT_TRUE(client.SendHttpRequest(L"GET")) << c.type;
        EXPECT_EQ(L"中文", client.GetResponseContent()) << c.type;
        EXPECT_EQ(c.charset, client.GetResponseCharset()) << c.type;
        EXPECT_EQ(c.body, client.GetRawResponseContent());
    }
}

TEST_F(TransportTest, ResponseFactsAreTaken) {
    local.server.Get("/facts", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_header("Set-Cookie", "a=1; path=/");
        res.set_header("Set-Cookie", "A=1; PATH=/");
        res.set_header("Set-Cookie", "b=2");
        res.set_header("Location", "/elsewhere");
        res.set_content("none here", "text/plain");
    });
    WinHttpClient client(local.url("/facts"));
    // Any answer is an answer; the status is the caller's to read.
    ASSERT_TRUE(client.SendHttpRequest(L"GET"));
    EXPECT_EQ(L"404", client.GetResponseStatusCode());
    EXPECT_EQ(L"a=1; path=/; b=2;", client.GetResponseCookies());
    EXPECT_EQ(L"/elsewhere", client.GetResponseLocation());
    EXPECT_EQ(9u, client.GetContentLength());
    EXPECT_NE(std::wstring::npos, client.GetResponseHeader().find(L"Set-Cookie"));
}

TEST_F(TransportTest, RequestHeadersAndCookiesCoalesce) {
    WinHttpClient client(local.url("/echo"));
    client.SetAdditionalRequestHeaders(L"X-One: 1\r\nCookie: first=1\r\n");
    client.SetAdditionalRequestCookies(L"second=2");
    ASSERT_TRUE(client.SendHttpRequest(L"GET"));
    std::lock_guard<std::mutex> hold(local.lock);
    ASSERT_EQ(1u, local.cookies.size());
    EXPECT_EQ("first=1; second=2", local.cookies[0]);
}

TEST_F(TransportTest, PostSendsTheFormInTheAnsiCodePage) {
    const std::wstring answer = HttpRequest::Send(L"POST", local.url("/echo"), L"name=中&b=2",
                                                  L"Content-Type: application/x-www-form-urlencoded", L"");
    EXPECT_EQ(L"posted", answer);
    std::lock_guard<std::mutex> hold(local.lock);
    ASSERT_EQ(1u, local.bodies.size());
    EXPECT_EQ("name=\xd6\xd0&b=2", local.bodies[0]);
    EXPECT_EQ("/echo", local.targets[0]);
}

TEST_F(TransportTest, RefusedVerbsAndAddressesFailWithTheirNumbers) {
    struct Case {
        std::wstring url;
        const wchar_t* verb;
        uint32_t error;
    } cases[] = {
        {L"", L"GET", 3},
        {local.url("/echo"), L"PUT", 87},
        {L"ftp://127.0.0.1/x", L"GET", portalkit::kErrUnrecognizedScheme},
    };
    for (const Case& c : cases) {
        WinHttpClient client(c.url);
        EXPECT_FALSE(client.SendHttpRequest(c.verb));
        EXPECT_EQ(c.error, client.GetLastError()) << kos::wideToUtf8(c.url);
    }
    std::lock_guard<std::mutex> hold(local.lock);
    EXPECT_TRUE(local.targets.empty());
}

TEST_F(TransportTest, NoServerGivesAnEmptyAnswerAfterThreeAttempts) {
    // Port 9 on loopback refuses connections.
    WinHttpClient client(L"http://127.0.0.1:9/x");
    EXPECT_FALSE(client.SendHttpRequest(L"GET"));
    EXPECT_EQ(portalkit::kErrCannotConnect, client.GetLastError());
    EXPECT_EQ(L"", HttpRequest::Get(L"http://127.0.0.1:9/x", {{L"a", L"1"}}));
}

TEST_F(TransportTest, ASilentServerEndsTheAttemptAtTheReceiveTimeout) {
    std::atomic<int> calls{0};
    local.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    WinHttpClient client(local.url("/silent"));
    client.SetTimeouts(0, 5000, 300, 300);
    EXPECT_FALSE(client.SendHttpRequest(L"GET"));
    EXPECT_EQ(portalkit::kErrTimeout, client.GetLastError());
    // Every attempt reached the server, though a slow server may take the
    // last ones in after the client has given up on them.
    EXPECT_TRUE(kivotest::waitUntil([&] { return calls.load() == 3; }, 10000)) << calls.load();
}

// The SDK's own limits as they ship (connect 60 s, 30 s without data, three
// attempts), through the time seam: the client gives up after three limits,
// a server gone wrong sees three connections, each given up when its limit
// struck, and one that resets costs no wait at all. Without the seam each
// case would wait its limit in full, three times.
// 30 s last 1.2 s on a quiet machine; longer as the load stretches the
// case's limits, so that a moment's wait for a core stays small beside
// them and three attempts are still told from four.
constexpr double kLimitScale = 0.04;

struct LimitCase {
    const char* name;
    kivotest::ScriptedPeer::Manner manner;
    const char* scheme;
    int limitMs;  // the limit that ends each attempt, unscaled; 0: none is waited
    uint32_t error;
};

using Manner = kivotest::ScriptedPeer::Manner;
// clang-format off
const LimitCase kLimitCases[] = {
    {"SilentServerMeetsTheReceiveLimit",        Manner::Silent,       "http",  30000, portalkit::kErrTimeout},
    {"UnansweredHandshakeMeetsTheConnectLimit", Manner::Silent,       "https", 60000, portalkit::kErrTimeout},
    {"UnfinishedConnectMeetsTheConnectLimit",   Manner::Unaccepting,  "http",  60000, portalkit::kErrTimeout},
    {"BodyStalledMidwayMeetsTheReceiveLimit",   Manner::StallMidBody, "http",  30000, portalkit::kErrTimeout},
    {"ResetIsTriedAgainAtOnce",                 Manner::Reset,        "http",  0,     portalkit::kErrConnectionError},
};
// clang-format on

// Printed by name in the test list.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class TransportLimits : public sdktest::SdkTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(TransportLimits, ThreeAttemptsEachEndedByItsLimit) {
    const LimitCase& c = GetParam();
    kivotest::ScriptedPeer peer(c.manner);
    const double scale = kivotest::stretchedScale(kLimitScale);
    kos::setTimeScale(scale);
    WinHttpClient client(kos::utf8ToWide(peer.url(c.scheme)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.SendHttpRequest(L"GET"));
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(c.error, client.GetLastError()) << client.GetLastErrorText();
    const double limitMs = c.limitMs * scale;
    const double receiveLimitMs = 30000 * scale;
    // Three attempts, each ended by its limit: not two, not four.
    EXPECT_GE(tookMs, 3 * limitMs * 0.9);
    EXPECT_LT(tookMs, limitMs > 0 ? 3.5 * limitMs : receiveLimitMs / 2);
    if (c.manner == Manner::Unaccepting)
        return;  // the peer never sees a connect that does not complete

    ASSERT_TRUE(kivotest::waitUntil([&] { return peer.endedCount() >= 3; }, 10000)) << peer.endedCount();
    const std::vector<kivotest::ScriptedPeer::Connection> attempts = peer.connections();
    EXPECT_EQ(3u, attempts.size());
    for (const auto& attempt : attempts) {
        // The limit runs from the client's connect, a moment before the
        // peer takes the connection; the next limit up is twice as long.
        EXPECT_GE(attempt.lifetimeMs(), limitMs * 0.9);
        EXPECT_LT(attempt.lifetimeMs(), limitMs > 0 ? limitMs * 1.5 : receiveLimitMs / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, TransportLimits, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& row) { return row.param.name; });

TEST_F(TransportTest, HeartbeatAnswerIsUrlDecoded) {
    local.server.Get("/online/heartbeat", [this](const httplib::Request& req, httplib::Response& res) {
        local.remember(req);
        res.set_content("%7B%22code%22%3A200%2C%22t%22%3A%22%E4%B8%AD+1%22%7D", "text/plain");
    });
    writeEnv("127.0.0.1:" + std::to_string(local.port));
    const std::wstring answer = HttpRequest::GetHeartBeat({{L"uid", L"7"}, {L"gid", L"g"}});
    EXPECT_EQ(L"{\"code\":200,\"t\":\"中 1\"}", answer);
    std::lock_guard<std::mutex> hold(local.lock);
    ASSERT_EQ(1u, local.targets.size());
    EXPECT_EQ("/online/heartbeat?result_encode=urlencode&gid=g&uid=7", local.targets[0]);
}

TEST_F(TransportTest, EachExchangeWritesItsBlockToTheDebugLog) {
    HttpRequest::Get(local.url("/echo"), {{L"q", L"1"}});
    const std::string log = debugLogText();
    const char* records[] = {"**************Http请求响应**************",    "] GET\n", "echo\n", "q=1\n", "] ok\n",
                             "**************Http请求响应结束**************"};
    size_t at = 0;
    for (const char* r : records) {
        at = log.find(r, at);
        ASSERT_NE(std::string::npos, at) << r << "\n" << log;
    }
}

}  // namespace
