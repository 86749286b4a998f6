// The usage report: its fields by event code, their encoding, its
// signature, and delivery to the sample platform's usage-report service.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "libcommon/md5checksum.h"
#include "oslayer/clock.h"
#include "platformrecords.h"
#include "sampleplatform.h"
#include "oslayer/text.h"
#include "sandbox.h"
#include "libcommon/usagereport.h"

namespace {

// Expected signatures in these tests are the MD5 hex of this text followed by device id, chanId
// and ts, joined in that order with no separator.
const std::string kKey = "5d0e9a3c71f24b86a0c3e5d7f9b1a2c4";

// Identity and time scale outlive a test, so TearDown resets both; otherwise one test's device id
// would reach the next one's signature.
class UsageReportTest : public kivotest::SandboxTest {
protected:
    void TearDown() override {
        kos::setTimeScale(1.0);
        SetUsageReportIdentity("", "");
    }
};

struct CodeCase {
    int code;
    const char* dataType;
    const char* chanId;
    bool sendsInfo;
};

// Codes 23, 24 and 34 travel as their own number, while 12 becomes data type 6 and both 5 and 0
// become 0. The channel also depends on the code: 12 goes out under platform_82 although it sends
// no info.
TEST_F(UsageReportTest, FieldsFollowTheEventCode) {
    const CodeCase cases[] = {
        {12, "6", "platform_82", false},  // update finished: data type 6, no info
        {23, "23", "platform_82", true},  {24, "24", "platform_82", true},  {34, "34", "platform_82", true},
        {5, "0", "kivo_platform", false}, {0, "0", "kivo_platform", false},
    };
    SetUsageReportIdentity("device-1", "Debian12");
    for (const CodeCase& c : cases) {
        // The same failure text is passed for every code, so "N/A" in extend proves that it was
        // dropped and not merely absent.
        const auto q = kivotest::queryMap(MakeUsageReportUrl(c.code, "why it failed", 1700000000));
        SCOPED_TRACE(c.code);
        EXPECT_EQ(q.at("dataType"), c.dataType);
        EXPECT_EQ(q.at("chanId"), c.chanId);
        EXPECT_EQ(q.at("extend"), c.sendsInfo ? "why it failed" : "N/A");
        EXPECT_EQ(q.at("merId"), "935905");
        EXPECT_EQ(q.at("gameid"), "100882");
        EXPECT_EQ(q.at("ts"), "1700000000");
        EXPECT_EQ(q.at("sign"), CMD5Checksum::ComputeHex(kKey + "device-1" + c.chanId + "1700000000"));
    }
}

TEST_F(UsageReportTest, EveryValueIsEncodedAndTheOrderKept) {
    // The device id holds a blank, '&' and '=', which would split the query if left raw. The empty
    // OS version must come out as "Windows".
    SetUsageReportIdentity("dev id&x=1", "");
    const std::string url = MakeUsageReportUrl(24, "a b&c=d+e%f", 42);
    // Blanks become '+', the query's own characters are escaped.
    EXPECT_NE(url.find("&extend=a+b%26c%3Dd%2Be%25f"), std::string::npos) << url;
    EXPECT_NE(url.find("&deviceId=dev+id%26x%3D1&osVersion=Windows&chanId="), std::string::npos) << url;
    const auto q = kivotest::queryMap(url);
    EXPECT_EQ(q.size(), 10u);  // serviceCode and the nine fields
    EXPECT_EQ(q.at("deviceId"), "dev id&x=1");
    EXPECT_EQ(q.at("extend"), "a b&c=d+e%f");
    // Texts are UTF-8 in the lobby; the service reads the ANSI code page.
    EXPECT_EQ(kivotest::queryMap(MakeUsageReportUrl(34, "用户取消下载并退出", 42)).at("extend"),
              kos::wideToAnsi(L"用户取消下载并退出"));
    // The signature covers the values, not their encoded forms.
    EXPECT_EQ(q.at("sign"), CMD5Checksum::ComputeHex(kKey + "dev id&x=1" + "platform_82" + "42"));
    // Each search starts where the previous key was found, so a key standing too early is not
    // found again and the test fails.
    const char* order[] = {"serviceCode", "deviceId", "osVersion", "chanId",   "merId",
                           "gameid",      "sign",     "ts",        "dataType", "extend"};
    size_t at = 0;
    for (const char* key : order) {
        const size_t pos = url.find(std::string(key) + "=", at);
        ASSERT_NE(pos, std::string::npos) << key;
        at = pos;
    }
}

// Codes 24 and 34 share the channel platform_82, so with the same device and time only dataType
// and extend differ. Equal signatures show that neither of these is signed.
TEST_F(UsageReportTest, SameSecondSameSignature) {
    SetUsageReportIdentity("d", "o");
    EXPECT_EQ(kivotest::queryMap(MakeUsageReportUrl(24, "one", 7)).at("sign"),
              kivotest::queryMap(MakeUsageReportUrl(34, "two", 7)).at("sign"));
}

TEST_F(UsageReportTest, ReportArrivesDecodedAsSent) {
    kivotest::writeFile(sandbox.path("data/empty.txt"), "");
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"), {"--data", sandbox.path("data")})) << platform.error();
    // The address is known only after the platform has started. It already carries serviceCode, so
    // the report's fields are appended to an existing query.
    SetUsageReportEndpoint(platform.url("/api/index?serviceCode=30003"));
    SetUsageReportIdentity("3f2a 设备&id=+%", "Debian 12");
    // Blanks, '&', '%' and '+' all change meaning in a query, so a missing or doubled encoding
    // step would alter this text on arrival.
    const std::string info = "GetExitCodeProcess:3(922) & 100%+";
    EXPECT_TRUE(ReportUsageEvent(24, info));
    EXPECT_TRUE(ReportUsageEvent(12, "ignored"));

    // Records are expected in sending order: index 0 is event 24, index 1 is event 12, whose text
    // must have been replaced.
    const auto records = kivotest::platformRecords(platform.stateDir(), "usage");
    ASSERT_EQ(records.size(), 2u);
    const kivotest::PlatformRecord& r = records[0];
    EXPECT_EQ(r.method, "GET");
    // The report takes its time when it is sent, so the expected signature is computed from the ts
    // that arrived. An empty result means that no parameter differs.
    EXPECT_EQ(kivotest::paramMismatches(
                  r, {{"serviceCode", "30003"},
                      {"extend", info},
                      {"deviceId", "3f2a 设备&id=+%"},
                      {"osVersion", "Debian 12"},
                      {"chanId", "platform_82"},
                      {"dataType", "24"},
                      {"merId", "935905"},
                      {"gameid", "100882"},
                      {"sign", CMD5Checksum::ComputeHex(kKey + "3f2a 设备&id=+%" + "platform_82" + r.param("ts"))}}),
              "");
    EXPECT_TRUE(r.signOk);
    EXPECT_EQ(records[1].param("dataType"), "6");
    EXPECT_EQ(records[1].param("extend"), "N/A");
}

TEST_F(UsageReportTest, UnreachableServiceGivesFalse) {
    kos::setTimeScale(0.01);
    // Port 1 on loopback: nothing listens there.
    SetUsageReportEndpoint("http://127.0.0.1:1/api/index?serviceCode=30003");
    EXPECT_FALSE(ReportUsageEvent(24, "x"));
    // A text that is no URL must fail in the same way as a refused connection: with false, not an
    // exception.
    SetUsageReportEndpoint("not a url");
    EXPECT_FALSE(ReportUsageEvent(24, "x"));
}

}  // namespace
