// The SDK web service's requests against the sample platform: what each
// sends (addresses, parameter order, signature) and what each takes from
// its answer; the JSON readers and the digest.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "sdk/apiservice.h"
#include "sdk/md5.h"
#include "oslayer/text.h"
#include "sdkfixture.h"
#include "secretreplies.h"
#include "sdk/winhttpclient.h"

namespace {

using portalkit::ApiService;
using portalkit::Session;
using sdktest::jsonField;

// Expected texts are written as wide literals and brought into the ANSI code page here, because
// the session and the answer records hold narrow strings in that code page. A plain narrow literal
// would be compared in the source file's encoding.
std::string ansi(const wchar_t* text) { return kos::wideToAnsi(text); }

class ApiServiceTest : public sdktest::SdkPlatformTest {};

TEST(Md5Test, DigestsTheAnsiBytesInLowercaseHex) {
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", portalkit::Md5HexOfText(L"abc"));
    // Empty text is hashed as zero bytes instead of being refused, which gives MD5's well-known
    // digest of no input.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", portalkit::Md5HexOfText(L""));
    // GBK bytes of "中", not its UTF-8.
    EXPECT_EQ(portalkit::Md5HexOfBytes("\xd6\xd0"), portalkit::Md5HexOfText(L"中"));
}

TEST(GameStatusSignTest, PairsThenAmpersandAndTheKey) {
    // The time is handed in as an argument, so the text is fixed and can be compared whole. The
    // key follows the last ampersand without a name of its own; another order or separator would
    // fail here.
    EXPECT_EQ("game_id=g1&time=1700000000&7f3e9a1c5b2d8e4f6a0c9b7d3e1f5a28",
              portalkit::GameStatusSignText("g1", "1700000000"));
}

TEST(JsonReaderTest, IntegersFromNumbersAndLeadingDigits) {
    rapidjson::Document doc;
    doc.Parse(R"({"i":42,"neg":-7,"f":3.9,"nf":-3.9,"s":"12abc","sx":"x1","b":true,"n":null,"o":{}})");
    struct Case {
        const char* name;
        int32_t expected;
    } cases[] = {{"i", 42}, {"neg", -7}, {"f", 3},  {"nf", -3}, {"s", 12},
                 {"sx", 0}, {"b", 99},   {"n", 99}, {"o", 99},  {"missing", 99}};
    // v starts at 99, which no member holds, so 99 afterwards means the reader wrote nothing: that
    // is the rule for true, null, an object and an absent name. A text is always written, even
    // "x1", which has no leading digits and gives 0. Fractions are cut towards zero, so -3.9 gives
    // -3 and not -4.
    for (const Case& c : cases) {
        int32_t v = 99;
        portalkit::ReadJsonInt(doc, c.name, v);
        EXPECT_EQ(c.expected, v) << c.name;
    }
    // rapidjson asserts when a member is looked up in a value that is no object, so the reader has
    // to look at the root's type first. With the root [1], v keeps its 5.
    rapidjson::Document notObject;
    notObject.Parse("[1]");
    int32_t v = 5;
    portalkit::ReadJsonInt(notObject, "i", v);
    EXPECT_EQ(5, v);
}

TEST(JsonReaderTest, StringsTakenIntoTheAnsiCodePage) {
    rapidjson::Document doc;
    doc.Parse(R"({"s":"中文","n":1,"enc":"%E4%B8%AD+1","cut":"a%E4%B8","plain":"a+b%41"})");
    // The same v goes through all the calls below, so each check also shows that the call replaced
    // what the one before had left. The number under "n" is not turned into text, and "keep"
    // survives it.
    std::string v = "keep";
    portalkit::ReadJsonString(doc, "n", v);
    EXPECT_EQ("keep", v);
    portalkit::ReadJsonString(doc, "s", v);
    EXPECT_EQ(ansi(L"中文"), v);
    portalkit::ReadJsonDecodedString(doc, "enc", v);
    // %E4%B8%AD is 中 in UTF-8. The bytes are first decoded as UTF-8 and then put into the ANSI
    // code page, and the plus sign becomes a space.
    EXPECT_EQ(ansi(L"中 1"), v);
    // A sequence cut short ends the text.
    portalkit::ReadJsonDecodedString(doc, "cut", v);
    // %E4%B8 is two of the three bytes of 中. The whole character is dropped without a substitute,
    // and the "a" before it stays.
    EXPECT_EQ("a", v);
    portalkit::ReadJsonDecodedString(doc, "plain", v);
    EXPECT_EQ("a bA", v);
}

TEST(ParseAnswerTest, DeepNestingIsReadWithoutRecursion) {
    // 2 MB of nested arrays took the parser's recursion through the stack.
    const size_t depth = 1000000;
    // A million opening and a million closing brackets balance, so this is valid JSON and only its
    // depth is unusual.
    const std::wstring arrays = std::wstring(depth, L'[') + std::wstring(depth, L']');
    rapidjson::Document doc;
    // The result says whether there is an answer object to read, not whether the syntax was right:
    // an array at the root gives false with no parse error. Callers have to go by the result,
    // since HasParseError alone would let this document through.
    EXPECT_FALSE(portalkit::ParseAnswer(arrays, doc));
    EXPECT_FALSE(doc.HasParseError());
    // Inside an answer object, the answer is read and its deep member left.
    rapidjson::Document answer;
    ASSERT_TRUE(portalkit::ParseAnswer(L"{\"code\":10000,\"data\":" + arrays + L"}", answer));
    int32_t code = 0;
    portalkit::ReadJsonInt(answer, "code", code);
    EXPECT_EQ(10000, code);
    // Cut short, it is an error like any other.
    rapidjson::Document cut;
    EXPECT_FALSE(portalkit::ParseAnswer(std::wstring(depth, L'['), cut));
}

TEST_F(ApiServiceTest, InitTakesTheAddressesOverHttps) {
    EXPECT_EQ(1, ApiService::Init("sample-game"));
    const auto s = Session::Instance().get();
    const std::string base = "https://127.0.0.1:" + std::to_string(platform.port());
    EXPECT_EQ(base + "/portal/login.html", s.loginUrl);
    EXPECT_EQ("pu-sample-game", s.payUnionId);
    EXPECT_EQ(base + "/portal/pay.html", s.payUrl);
    const auto calls = sdkCalls("init");
    // The exact count guards the index below and also shows that one start sends one request.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("game_id=sample-game&sdk_version=1.3.5", jsonField(calls[0], "query"));
    EXPECT_EQ("staging", jsonField(calls[0], "deployment"));
    // The addresses checked above have the scheme the answer wrote into them. This line checks the
    // scheme the request itself travelled on.
    EXPECT_EQ("https", jsonField(requestsTo("/v2/service/sdk/init")[0], "scheme"));
}

TEST_F(ApiServiceTest, InitTrustsOnlyACertificateTheSystemOrTheBundleVouchesFor) {
    struct Case {
        const char* what;
        const char* variable;  // names the platform's CA; nullptr: none does
        int result;
    };
    const Case cases[] = {
        {"nothing vouches", nullptr, 0},
        {"CURL_CA_BUNDLE", "CURL_CA_BUNDLE", 1},
        {"SSL_CERT_FILE", "SSL_CERT_FILE", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are removed before at most one is set, so a case cannot succeed through
        // the certificate file that an earlier case named.
        sandbox.unsetEnv("CURL_CA_BUNDLE");
        sandbox.unsetEnv("SSL_CERT_FILE");
        if (c.variable)
            sandbox.setEnv(c.variable, platform.caFile());
        // With the login address emptied first, one found after Init can only have come from this
        // case's answer.
        Session::Instance().update([](portalkit::SessionValues& v) { v.loginUrl.clear(); });
        // The platform's list of calls grows over the whole test, so each case compares with the
        // count before it: a refused connection adds nothing, an accepted one adds one.
        const size_t asked = sdkCalls("init").size();
        EXPECT_EQ(c.result, ApiService::Init("sample-game"));
        // Refused, the service heard nothing and gave nothing.
        EXPECT_EQ(asked + (c.result ? 1 : 0), sdkCalls("init").size());
        EXPECT_EQ(c.result == 1, !Session::Instance().get().loginUrl.empty());
    }
    const std::string log = debugLogText();
    // Only the first case fails, so the error line has to come from that one.
    EXPECT_NE(log.find("请求失败, 错误码 12175: "), std::string::npos) << log;
}

// Someone who can answer plain http has the service's https redirect there
// (here once: the request's first attempt meets it): the answer there would
// name a login page of its own, which the SDK's pages would trust. The
// redirect is refused, and so is the request, with no attempt after it;
// nothing is asked over plain http, and the debug log names both
// addresses.
TEST_F(ApiServiceTest, InitRedirectedToPlainHttpIsRefused) {
    const std::string plain = platform.url("/v2/service/sdk/init", "http");
    // The fault applies to https and to one request only. A second attempt, or one that followed
    // the redirect to plain http, would get the platform's normal answer, and the checks on the
    // result and on the number of requests would show it.
    platform.setFaults("GET /v2/service/sdk/init scheme=https times=1 status=302 location=" + plain + "\n");
    EXPECT_EQ(0, ApiService::Init("sample-game"));
    EXPECT_EQ("", Session::Instance().get().loginUrl);
    const auto asked = requestsTo("/v2/service/sdk/init");
    ASSERT_EQ(asked.size(), 1u);
    for (const std::string& line : asked)
        EXPECT_EQ("https", jsonField(line, "scheme")) << line;
    // The redirect was answered by the fault and not by the service, so the request is found among
    // those to the path but not among the service's calls.
    EXPECT_TRUE(sdkCalls("init").empty());
    const std::string log = debugLogText();
    // The address stops before the version number, so the check on the log does not depend on it.
    const std::string start = platform.url("/v2/service/sdk/init", "https") + "?game_id=sample-game&sdk_version=";
    EXPECT_NE(log.find("请求失败, 错误码 12006: " + start), std::string::npos) << log;
    EXPECT_NE(
        log.find(" was redirected to " + plain + ", which is refused: what starts on https goes on over https only"),
        std::string::npos)
        << log;
}

// The rule behind the table: once an answer has a code, its addresses replace the old ones, and a
// refusal leaves them empty even if it carries a loginUrl. Without a code the old addresses stay.
// The result is 1 for code 10000 only.
TEST_F(ApiServiceTest, InitAnswerDecidesTheAddresses) {
    struct Case {
        const char* faults;
        int result;
        bool keepsOld;
    } cases[] = {
        // 10000 without data: three empty addresses, still a success.
        {"GET /v2/service/sdk/init body={\"code\":10000}", 1, false},
        {"GET /v2/service/sdk/init body={\"code\":10002,\"data\":{\"loginUrl\":\"x\"}}", 0, false},
        // Nothing usable: the addresses stay.
        {"GET /v2/service/sdk/init status=500 body=", 0, true},
        {"GET /v2/service/sdk/init body=not-json", 0, true},
        {"GET /v2/service/sdk/init body=[10000]", 0, true},
        // No code: the answer says nothing.
        {"GET /v2/service/sdk/init body={}", 0, true},
        {"GET /v2/service/sdk/init status=404 body={\"error\":\"not-found\"}", 0, true},
        // A code written as a text is the service's word.
        {"GET /v2/service/sdk/init body={\"code\":\"10002\"}", 0, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a good Init without faults, which fills all three addresses.
        // Otherwise a case that empties them would leave nothing for the next one to keep.
        platform.setFaults("");
        ASSERT_EQ(1, ApiService::Init("sample-game"));
        platform.setFaults(c.faults);
        EXPECT_EQ(c.result, ApiService::Init("sample-game")) << c.faults;
        const auto s = Session::Instance().get();
        EXPECT_EQ(c.keepsOld, !s.loginUrl.empty()) << c.faults;
        EXPECT_EQ(c.keepsOld, !s.payUnionId.empty()) << c.faults;
        EXPECT_EQ(c.keepsOld, !s.payUrl.empty()) << c.faults;
    }
}

TEST_F(ApiServiceTest, OrderSendsItsParametersInKeyOrder) {
    Session::Instance().update([](portalkit::SessionValues& v) {
        v.gameId = "g1";
        v.uid = "10001";
        v.username = "%E5%BC%A0+san";
    });
    // The goods name is part of the record but does not appear in the expected query. The mark,
    // 1700000000 here, is sent as the host gave it.
    portalkit::PayRecord record{L"金币", 600, L"S 1", L"1700000000"};
    portalkit::OrderAnswer answer;
    ApiService::OrderPre(record, answer);
    EXPECT_EQ(10000, answer.code);
    EXPECT_EQ("ORD1001", answer.orderId);
    const auto calls = sdkCalls("order");
    ASSERT_EQ(1u, calls.size());
    // The name is decoded before it is sent; values otherwise as they are.
    EXPECT_EQ("game_id=g1&mark=1700000000&money=600&sdk_version=1.3.5&server=S%201&uid=10001&uname=%E5%BC%A0%20san",
              jsonField(calls[0], "query"));
}

TEST_F(ApiServiceTest, OrderRefusalsInTestModeCarryFixedTexts) {
    struct Case {
        int code;
        const wchar_t* msg;
    } cases[] = {
        {10011, L"未开通支付或已关闭支付功能"},
        {10012, L"该账号不在测试模式的白名单中"},
        {10013, L"与服务器端联调失败,请检查游戏服务器是否开发完成"},
        {10020, L"中 1"},
    };
    // All four answers carry the same msg, so a different text in the result must be the SDK's
    // own. Code 10020 has no fixed text, and there the service's msg comes through decoded as "中
    // 1".
    for (const Case& c : cases) {
        platform.setFaults("GET /v2/service/recharge/orderpre body={\"code\":" + std::to_string(c.code) +
                           ",\"msg\":\"%E4%B8%AD+1\",\"data\":{\"orderId\":\"x\"}}");
        portalkit::OrderAnswer answer;
        ApiService::OrderPre(portalkit::PayRecord{L"g", 1, L"", L"m"}, answer);
        EXPECT_EQ(c.code, answer.code);
        EXPECT_EQ(ansi(c.msg), answer.msg) << c.code;
        // Each of these answers carries the order id "x". It must not be taken from a refusal,
        // since a caller could go on to pay for it.
        EXPECT_EQ("", answer.orderId) << c.code;
    }
}

TEST_F(ApiServiceTest, OrderWithoutAnAnswerLeavesTheRecord) {
    platform.setFaults("GET /v2/service/recharge/orderpre status=502 body=");
    portalkit::OrderAnswer answer;
    // -5 is set beforehand and is still there afterwards: OrderPre reports a missing answer by
    // leaving the record alone. A caller therefore has to put a value of its own into code before
    // the call.
    answer.code = -5;
    ApiService::OrderPre(portalkit::PayRecord{L"g", 1, L"", L"m"}, answer);
    EXPECT_EQ(-5, answer.code);
    EXPECT_NE(std::string::npos, debugLogText().find("EMPTY RESPONSE"));
}

TEST_F(ApiServiceTest, RealNameStatusSetsTypeAndCert) {
    Session::Instance().update([](portalkit::SessionValues& v) {
        v.type = -2;
        v.cert = 0;
    });
    EXPECT_EQ(1, ApiService::RealNameStatus("10001"));
    EXPECT_TRUE(Session::Instance().get().certifiedAdult());
    EXPECT_EQ("userId=10001", jsonField(sdkCalls("realname")[0], "query"));
    // The result 0 does not mean uncertified: this player has type 0 and cert 1. Callers who need
    // to know about the certification have to look at cert.
    EXPECT_EQ(0, ApiService::RealNameStatus("10002"));
    EXPECT_EQ(0, Session::Instance().get().type);
    EXPECT_EQ(1, Session::Instance().get().cert);
}

// The first row is the partial case: with code 30000 and no type, the result is -2, yet cert is
// already taken into the session. With code 30001 neither value is taken, though both are there.
TEST_F(ApiServiceTest, RealNameStatusAnswersThatSayNothing) {
    struct Case {
        const char* body;
        int result;
        int cert;  // session values start at type 5, cert 5
    } cases[] = {
        {"{\"code\":30000,\"data\":{\"cert\":1}}", -2, 1},
        {"{\"code\":30001,\"data\":{\"type\":1,\"cert\":1}}", -2, 5},
        {"{\"code\":30000}", -2, 5},
        {"{\"data\":{\"type\":1}}", -2, 5},
        {"garbage", -2, 5},
    };
    for (const Case& c : cases) {
        // Both values are set again for each case because the first one changes cert to 1, which
        // the later rows would otherwise inherit.
        Session::Instance().update([](portalkit::SessionValues& v) { v.type = v.cert = 5; });
        platform.setFaults(std::string("GET /v2/service/realname/status body=") + c.body);
        EXPECT_EQ(c.result, ApiService::RealNameStatus("7")) << c.body;
        EXPECT_EQ(5, Session::Instance().get().type) << c.body;
        EXPECT_EQ(c.cert, Session::Instance().get().cert) << c.body;
    }
}

// The debug log shows the status answers by a mask's first characters of
// who the player is at most: the table the lobby's log is held to as well.
// The answer is still read.
TEST_F(ApiServiceTest, RealNameStatusAnswersKeepWhoThePlayerIsOutOfTheDebugLog) {
    for (const kivotest::SecretReply& reply : kivotest::secretReplies()) {
        SCOPED_TRACE(reply.what);
        platform.setFaults("GET /v2/service/realname/status body=" + reply.body + "\n");
        // The expected result is read off the body's text, so a row added to the table must spell
        // the code exactly like this, without a space. A row with this code must also describe an
        // adult, because a minor's answer gives 0 and not 1.
        const bool certified = reply.body.find("\"code\":30000") != std::string::npos;
        EXPECT_EQ(certified ? 1 : -2, ApiService::RealNameStatus("7"));
    }
    const std::string log = debugLogText();
    // The path must be in the log first. Without this check an empty log would pass the search for
    // hidden parts below.
    EXPECT_NE(log.find("/v2/service/realname/status"), std::string::npos) << log;
    for (const std::string& part : kivotest::kHiddenParts)
        EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
}

TEST_F(ApiServiceTest, CertificationOnThePortalPageCountsFromThenOn) {
    // The player starts uncertified, so the certification found at the end comes from the
    // submitted page and was not there before.
    EXPECT_EQ(0, ApiService::RealNameStatus("555"));
    EXPECT_EQ(0, Session::Instance().get().cert);
    const std::string page = platform.url("/v2/service/heartbeat/realname?uid=555&gameId=g&stage=1");
    portalkit::WinHttpClient pageClient(kos::utf8ToWide(page));
    ASSERT_TRUE(pageClient.SendHttpRequest(L"GET"));
    EXPECT_NE(std::wstring::npos, pageClient.GetResponseContent().find(L"realNameCertResult"));
    // The submit goes to the platform directly, past the SDK, and leaves the session as it was.
    // The new certification arrives only with the next RealNameStatus call.
    portalkit::WinHttpClient submit(
        kos::utf8ToWide(platform.url("/v2/service/heartbeat/realname/submit?uid=555&adult=1")));
    ASSERT_TRUE(submit.SendHttpRequest(L"GET"));
    EXPECT_EQ(1, ApiService::RealNameStatus("555"));
    EXPECT_TRUE(Session::Instance().get().certifiedAdult());
}

TEST_F(ApiServiceTest, GameStatusIsASignedFormPost) {
    // GameOnlineStatus has no parameter for the game and takes the id from the session, so it has
    // to be set before the call.
    Session::Instance().update([](portalkit::SessionValues& v) { v.gameId = "integration-game"; });
    portalkit::GameStatusAnswer answer;
    ApiService::GameOnlineStatus(answer);
    EXPECT_EQ(10000, answer.code);
    EXPECT_EQ(1, answer.status);
    const auto calls = sdkCalls("gamestatus");
    ASSERT_EQ(1u, calls.size());
    // The signature covers the current time, so no fixed value can be expected here; the
    // platform's own check of it stands in for a comparison.
    EXPECT_EQ("true", jsonField(calls[0], "signOk"));
    EXPECT_EQ("POST", jsonField(calls[0], "method"));
    const std::string body = jsonField(calls[0], "body");
    // In the body the sign stands between game_id and time, in key order, although the signed text
    // has only game_id and time.
    EXPECT_EQ(0u, body.find("game_id=integration-game&sign=")) << body;
    EXPECT_NE(std::string::npos, body.find("&time=")) << body;
    // Always plain http, whatever the API base.
    EXPECT_EQ("http", jsonField(requestsTo("/v2/service/sdk/gameStatus")[0], "scheme"));
    EXPECT_NE(std::string::npos, debugLogText().find("status=1, content=对接中"));
}

TEST_F(ApiServiceTest, GameStatusAnswers) {
    Session::Instance().update([](portalkit::SessionValues& v) { v.gameId = "withdrawn-game"; });
    portalkit::GameStatusAnswer answer;
    ApiService::GameOnlineStatus(answer);
    EXPECT_EQ(3, answer.status);
    EXPECT_EQ(ansi(L"游戏已下架"), answer.popContent);

    platform.setFaults("POST /v2/service/sdk/gameStatus body={oops");
    // A fresh record is used because the first one already holds a code and a status. In the new
    // one both are 0 after the broken answer, which a caller can tell from a real code such as
    // 10000.
    portalkit::GameStatusAnswer broken;
    ApiService::GameOnlineStatus(broken);
    EXPECT_EQ(0, broken.code);
    EXPECT_EQ(0, broken.status);
    EXPECT_NE(std::string::npos, debugLogText().find("ApiService::GameOnlineStatus, json解析失败"));
}

}  // namespace
