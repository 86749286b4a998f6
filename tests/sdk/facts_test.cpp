// The SDK's small services: statistics events, the environment file, the
// debug log, the kept portal cookies, device facts and the browser
// emulation value.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "sdk/cookies.h"
#include "sdk/debuglog.h"
#include "sdk/devicefacts.h"
#include "sdk/envconfig.h"
#include "oslayer/files.h"
#include "oslayer/ini.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "ownprocess.h"
#include "sdkfixture.h"
#include "sdk/sdkthreads.h"
#include "sdk/statreport.h"

namespace {

using kivotest::readFile;
using kivotest::waitUntil;
using kivotest::writeFile;
using portalkit::CookieStore;
using portalkit::LoginCookie;
using portalkit::StatReport;
using sdktest::jsonField;

// The plain fixture is enough for these cases: its environment file names hosts where nothing
// listens, and a case that needs other values writes the file again itself.
class FactsTest : public sdktest::SdkTest {};

TEST_F(FactsTest, StatisticsQueryCarriesTheSessionAndTheDevice) {
    portalkit::Session::Instance().update([](portalkit::SessionValues& v) {
        v.gameId = "g1";
        v.uid = "u1";
    });
    auto& device = portalkit::DeviceManager::Instance();
    // The screen is asked once per query; a display may answer differently
    // between two connections, so only its form is checked.
    const std::string q = StatReport::Query("start");
    // The query is checked from both ends. Head and tail are built from the same device object the
    // SDK asks, and whatever lies between them must be the screen size.
    const std::string head = "op=start&g=g1&u=u1&ua=" + device.GetOsName() + "|";
    const std::string tail = "&d=" + device.GetMacAddress() + "&type=0&v=1.3.5";
    ASSERT_EQ(0u, q.find(head)) << q;
    // The tail must stand at the very end. Both ends are asserted rather than expected, because
    // the length of the middle part below is an unsigned subtraction that makes sense only when
    // both are there.
    ASSERT_EQ(q.size() - tail.size(), q.rfind(tail)) << q;
    const std::string screen = q.substr(head.size(), q.size() - head.size() - tail.size());
    EXPECT_NE(std::string::npos, screen.find('*')) << q;
    EXPECT_EQ(std::string::npos, screen.find_first_not_of("0123456789*")) << q;
    EXPECT_EQ(0u, StatReport::Query("pay_duration", 0, 42).find("op=pay_duration&"));
    // The duration follows the version directly, so a code of 0 adds no code or status field to
    // the query.
    EXPECT_NE(std::string::npos, StatReport::Query("pay_duration", 0, 42).find("&v=1.3.5&duration=42"));
    // A status of 1 goes with 90001 and 90002 only; another code, near them or far off like 12, is
    // reported with status 0.
    struct Case {
        int code;
        const char* tail;
    } cases[] = {{90001, "&code=90001&status=1"},
                 {90002, "&code=90002&status=1"},
                 {90003, "&code=90003&status=0"},
                 {12, "&code=12&status=0"}};
    for (const Case& c : cases) {
        const std::string query = StatReport::Query("pay_end", c.code);
        // Comparing the position with the length difference pins the tail to the end. For code 12
        // the tail has 17 characters, so it must begin 17 before the end and nothing may follow
        // the status.
        EXPECT_EQ(query.size() - std::string(c.tail).size(), query.rfind(c.tail)) << query;
    }
}

TEST_F(FactsTest, EnvironmentValuesAreReadAnewAndCut) {
    // The file written by the fixture's SetUp has no such key, and a missing key reads as an empty
    // text.
    EXPECT_EQ(L"", portalkit::EnvConfig::Get(L"deployment"));
    // This replaces the whole file. Of the 300 characters written, 259 come back, and the host
    // changes with the same write, without any restart or reload call.
    writeEnv("h:1", "deployment=" + std::string(300, 'd') + "\n");
    EXPECT_EQ(std::wstring(259, L'd'), portalkit::EnvConfig::Get(L"deployment"));
    EXPECT_EQ("h:1", portalkit::EnvConfig::SdkApiHost());
    kos::removeFile(programDir + "pcQuix_env.ini");
    // With the file gone the value must vanish too, which a copy kept from the earlier read would
    // not do.
    EXPECT_EQ(L"", portalkit::EnvConfig::Get(L"deployment"));
    // Without the file the publisher's own hosts are used.
    EXPECT_FALSE(portalkit::EnvConfig::SdkApiHost().empty());
}

TEST_F(FactsTest, DebugLogFollowsTheLevelInAnyCase) {
    struct Case {
        const char* level;
        // The order of the rows matters. The line of the empty level is the beginning of the other
        // rows' lines, so it would be found in the log once one of them had been written; it has
        // to be tried before the levels that write.
        bool written;
    } cases[] = {{"INFO", false}, {"", false}, {"debug", true}, {"DEBUG", true}};
    for (const Case& c : cases) {
        writeEnv("127.0.0.1:9", std::string("logLevel=") + c.level + "\n");
        const std::string line = std::string("line at level ") + c.level;
        portalkit::debugLog(line);
        // The search is case-sensitive, so the lines for "debug" and "DEBUG" are told apart
        // although both go to the same day's log.
        EXPECT_EQ(c.written, debugLogText().find(line) != std::string::npos) << c.level;
    }
    // The last row left the level at DEBUG, so this call does write. A null text must be logged as
    // a marker instead of being read.
    portalkit::CLogFile::WriteDebugLog(nullptr);
    EXPECT_NE(std::string::npos, debugLogText().find("[CLogFile::WriteDebugLog] (null)"));
    // A text is the argument of the line, never its format.
    portalkit::debugLog("%s%n%d {}");
    EXPECT_NE(std::string::npos, debugLogText().find("%s%n%d {}"));
}

TEST_F(FactsTest, PersistedLoginKeepsPauthAndWdauth) {
    // Persist does not make this folder itself. Without it the login would reach the cookies but
    // not the INI file, as a later case shows.
    kos::makeDirectories(portalkit::SdkUserFolder());
    EXPECT_FALSE(LoginCookie::Persist(""));
    // One login text is kept in three places: the INI value, the Pauth cookie and a WDauth cookie
    // with the same value.
    EXPECT_TRUE(LoginCookie::Persist("Pauth=v1"));
    EXPECT_EQ(L"v1", kos::iniGetString(portalkit::SdkUserIniPath(), L"Quix", L"Pauth", L"", 260));
    EXPECT_EQ("Pauth=v1", LoginCookie::GetPauth());
    const std::string root = portalkit::EnvConfig::CookieRoot();
    EXPECT_EQ("WDauth=v1", CookieStore::GetCookie(root, "WDauth"));
    // Lasting cookies are in the cookie file, for the next process too.
    const std::string file = readFile(CookieStore::FilePath());
    // The line end right after the value shows that name and value are the last two fields of a
    // cookie line.
    EXPECT_NE(std::string::npos, file.find("\tPauth\tv1\n"));
    EXPECT_NE(std::string::npos, file.find("\tWDauth\tv1\n"));
    EXPECT_NE(std::string::npos, file.find("\t4102063200\t"));  // 27 Dec 2099 14:00 GMT
    // Login cookies are secrets: nobody else may read the file.
    struct stat st {};
    ASSERT_EQ(::stat(CookieStore::FilePath().c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Where the SDK's folder was left open to others, links another user
// planted for the login's two files lead nowhere: the files are written in
// their place, owner-only, and the file the links name keeps its bytes and
// its mode, also through the start's protection of the files.
TEST_F(FactsTest, LinksPlantedForTheLoginFilesLeadNowhere) {
    const std::string precious = sandbox.path("victim/precious");
    writeFile(precious, "keep me");
    ASSERT_EQ(::chmod(precious.c_str(), 0644), 0);
    kos::makeDirectories(portalkit::SdkUserFolder());
    // The folder has to be writable by everyone, or the other user could not create the links in
    // it.
    ASSERT_EQ(::chmod(portalkit::SdkUserFolder().c_str(), 0777), 0);
    const std::string files[] = {CookieStore::FilePath(), portalkit::SdkUserIniPath()};
    for (const std::string& file : files) {
        ASSERT_TRUE(sandbox.asOtherUser([&] { return ::symlink(precious.c_str(), file.c_str()) == 0; })) << file;
    }

    // The protection runs while both links are still in place. If it changed modes through them,
    // the 0644 of the target would become 0600, which is checked below.
    LoginCookie::ProtectFiles();
    EXPECT_TRUE(LoginCookie::Persist("Pauth=v4"));
    EXPECT_EQ(readFile(precious), "keep me");
    struct stat st {};
    ASSERT_EQ(::stat(precious.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    for (const std::string& file : files) {
        // lstat looks at the name itself. stat would follow a link that was still there and report
        // the regular file behind it.
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    EXPECT_EQ(L"v4", kos::iniGetString(portalkit::SdkUserIniPath(), L"Quix", L"Pauth", L"", 260));
}

// The INI file holds the login too: it is made owner-only, and narrowed
// again when something left it readable by others, even when the value
// kept is the one it holds already.
TEST_F(FactsTest, TheIniFileThatKeepsTheLoginIsOwnerOnly) {
    struct Case {
        const char* what;
        // The value 0 doubles as the mark for a row that starts without a file; its oldText is
        // then not used.
        unsigned oldMode;  // 0: no file yet
        const char* oldText;
    } cases[] = {
        {"made anew", 0, ""},
        {"made earlier by another write, 0644", 0644u, "[FEATURE_BROWSER_EMULATION]\r\nx=1\r\n"},
        {"left 0664 with the same login", 0664u, "[Quix]\r\nPauth=v3\r\n"},
    };
    // A fixed mask makes the outcome independent of the caller's. Under 022 a file created with
    // the usual 0666 would get 0644, so 0600 can only come from the code that writes it. The old
    // mask is put back at the end, since it belongs to the whole process.
    const mode_t oldMask = ::umask(022);
    kos::makeDirectories(portalkit::SdkUserFolder());
    const std::string ini = portalkit::SdkUserIniPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from its own state; otherwise the file narrowed by the row before would
        // already be 0600.
        kos::removeFile(ini);
        if (c.oldMode) {
            writeFile(ini, c.oldText);
            ASSERT_EQ(::chmod(ini.c_str(), c.oldMode), 0);
        }
        EXPECT_TRUE(LoginCookie::Persist("Pauth=v3"));
        EXPECT_EQ(L"v3", kos::iniGetString(ini, L"Quix", L"Pauth", L"", 260));
        struct stat st {};
        ASSERT_EQ(::stat(ini.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Other values of the file keep it owner-only.
    portalkit::SetBrowserEmulation(11001);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The browser emulation value goes to another section of the same file, so that write must
    // also leave the login of the last row readable.
    EXPECT_EQ(L"v3", kos::iniGetString(ini, L"Quix", L"Pauth", L"", 260));
    ::umask(oldMask);
}

// No folder is made here, so the INI file cannot be written. Persist still answers true, and
// GetPauth still finds the login: a true result is no proof that the INI file holds it.
TEST_F(FactsTest, WithoutTheSdkFolderOnlyTheCookiesAreKept) {
    EXPECT_TRUE(LoginCookie::Persist("Pauth=v2"));
    EXPECT_EQ(L"", kos::iniGetString(portalkit::SdkUserIniPath(), L"Quix", L"Pauth", L"", 260));
    EXPECT_EQ("Pauth=v2", LoginCookie::GetPauth());
}

TEST_F(FactsTest, CookieStoreKeepsSessionCookiesInMemoryAndHonoursExpiry) {
    const std::string url = "http://portal.example.com/a/b";
    EXPECT_TRUE(CookieStore::SetCookie(url, "s=1"));
    EXPECT_EQ("s=1", CookieStore::GetCookie(url, "s"));
    // A cookie without an expiry lives in memory only, so its name must not appear as a field in
    // the file.
    EXPECT_EQ(std::string::npos, readFile(CookieStore::FilePath()).find("\ts\t"));
    // A parent domain covers sub-domains; a foreign one is ignored.
    EXPECT_TRUE(CookieStore::SetCookie(url, "d=2; domain=.example.com; path=/; expires=Sun, 27-Dec-2099 14:00:00 GMT"));
    EXPECT_EQ("d=2", CookieStore::GetCookie("http://www.example.com/", "d"));
    // A foreign domain is not reported as a failure: the call answers true and the cookie is
    // dropped, so only reading it back tells whether it was kept.
    EXPECT_TRUE(CookieStore::SetCookie(url, "f=3; domain=other.com; path=/"));
    EXPECT_EQ("", CookieStore::GetCookie("http://other.com/", "f"));
    // A path limits where it is sent.
    EXPECT_TRUE(CookieStore::SetCookie(url, "p=4; path=/a; expires=Sun, 27-Dec-2099 14:00:00 GMT"));
    EXPECT_EQ("", CookieStore::GetCookie("http://portal.example.com/", "p"));
    EXPECT_EQ("p=4", CookieStore::GetCookie("http://portal.example.com/a/c", "p"));
    // An expiry in the past deletes.
    EXPECT_TRUE(CookieStore::SetCookie(url, "d=; domain=.example.com; path=/; expires=Sun, 31-Dec-2017 23:59:59 GMT"));
    // The deleting text repeats the domain and path the cookie was set with; its empty value is
    // not stored.
    EXPECT_EQ("", CookieStore::GetCookie(url, "d"));
    EXPECT_EQ(std::string::npos, readFile(CookieStore::FilePath()).find("\td\t"));
    // False is left for input that cannot be used at all: a text without an equals sign, or an
    // address without a host.
    EXPECT_FALSE(CookieStore::SetCookie(url, "novalue"));
    EXPECT_FALSE(CookieStore::SetCookie("http:///", "a=1"));
}

TEST_F(FactsTest, CookiesTheFileCannotHoldAreRefused) {
    // The count at the end takes in the whole store, which is shared within a process, so the case
    // runs in one of its own.
    if (kivotest::ranInOwnProcess())
        return;
    const std::string url = "http://portal.example.com/";
    const std::string lasting = "; expires=Sun, 27-Dec-2099 14:00:00 GMT";
    for (const std::string& bad :
         {std::string("a\tb=1"), std::string("a=x\ty"), std::string("a=x\ny"), std::string("a=x\ry")}) {
        EXPECT_FALSE(CookieStore::SetCookie(url, bad + lasting)) << bad;
        // Put takes a finished record and does not pass through the parsing of SetCookie, so it
        // has to refuse the same characters. The text "a\tb=1" gives the name "a\tb" and the value
        // "1".
        portalkit::CookieRecord c;
        c.domain = "portal.example.com";
        c.name = bad.substr(0, bad.find('='));
        c.value = bad.substr(bad.find('=') + 1);
        c.expires = 4102063200;
        EXPECT_FALSE(CookieStore::Put(c)) << bad;
    }
    // Nor does an attribute bring a line of its own into the file.
    for (const std::string& bad :
         {std::string("a=1; path=/\nevil\tTRUE\t/\tFALSE\t4102063200\tx\ty"), std::string("a=1; path=/x\ry")}) {
        // Written as it stands, the first path would end its line early and leave a complete
        // second cookie named x behind it.
        EXPECT_FALSE(CookieStore::SetCookie(url, bad + lasting)) << bad;
    }
    // The file holds only what was kept, one cookie a line.
    EXPECT_TRUE(CookieStore::SetCookie(url, "good=1" + lasting));
    const std::string file = readFile(CookieStore::FilePath());
    // There are two line ends for one cookie, so one line of the file is not a cookie.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
    EXPECT_EQ(CookieStore::All().size(), 1u);
}

TEST_F(FactsTest, EveryChangeOfTheStoreIsToldOnceAndHttpOnlyIsKept) {
    if (kivotest::ranInOwnProcess())
        return;
    std::vector<std::string> told;
    // The listener holds a reference to the local list, so it must be taken off before the case
    // ends.
    CookieStore::SetListener([&](const portalkit::CookieRecord& c, bool removed) {
        told.push_back((removed ? "-" : "+") + c.name + "=" + c.value + (c.httpOnly ? " httponly" : ""));
    });
    const std::string url = "http://portal.example.com/";
    EXPECT_TRUE(CookieStore::SetCookie(url, "s=1; HttpOnly"));
    EXPECT_TRUE(CookieStore::SetCookie(url, "s=1; HttpOnly"));  // nothing new
    // Changing the value and turning a session cookie into a lasting one is told as a single
    // addition, without a removal first.
    EXPECT_TRUE(CookieStore::SetCookie(url, "s=2; expires=Sun, 27-Dec-2099 14:00:00 GMT; HttpOnly"));
    EXPECT_NE(readFile(CookieStore::FilePath()).find("#HttpOnly_portal.example.com\t"), std::string::npos);
    ASSERT_EQ(CookieStore::All().size(), 1u);
    EXPECT_TRUE(CookieStore::All()[0].httpOnly);
    EXPECT_TRUE(CookieStore::SetCookie(url, "s=; expires=Sun, 31-Dec-2017 23:59:59 GMT"));
    EXPECT_TRUE(CookieStore::SetCookie(url, "s=; expires=Sun, 31-Dec-2017 23:59:59 GMT"));  // gone already
    CookieStore::SetListener(nullptr);
    // Five calls give three messages. The removal carries the value that was held, 2, and not the
    // empty one of the deleting text.
    EXPECT_EQ(told, (std::vector<std::string>{"+s=1 httponly", "+s=2 httponly", "-s=2 httponly"}));
    EXPECT_TRUE(CookieStore::All().empty());
}

TEST_F(FactsTest, DeviceFacts) {
    auto& device = portalkit::DeviceManager::Instance();
    const std::string mac = device.GetMacAddress();
    // An empty address is accepted. Otherwise it is six pairs of capital hex digits, with dashes
    // at 2, 5, 8, 11 and 14, which makes 17 characters.
    if (!mac.empty()) {
        ASSERT_EQ(17u, mac.size());
        for (size_t i = 2; i < mac.size(); i += 3)
            EXPECT_EQ('-', mac[i]);
        EXPECT_EQ(std::string::npos, mac.find_first_of("abcdef")) << mac;
    }
    const std::string size = device.GetScreenSize();
    EXPECT_NE(std::string::npos, size.find('*'));
    EXPECT_FALSE(device.GetOsName().empty());
}

TEST_F(FactsTest, BrowserEmulationIsKeptUnderTheProgramName) {
    portalkit::SetBrowserEmulation(11000);
    std::string program = kos::programFilePath();
    // The key is the bare file name. Without a slash find_last_of gives npos, and adding 1 wraps
    // to 0, which keeps the whole name.
    program = program.substr(program.find_last_of('/') + 1);
    EXPECT_EQ(L"11000", kos::iniGetString(portalkit::SdkUserIniPath(), L"FEATURE_BROWSER_EMULATION",
                                          kos::utf8ToWide(program), L"", 260));
}

// These cases need the running platform, because they read back the reports that reached it.
class StatisticsTest : public sdktest::SdkPlatformTest {};

TEST_F(StatisticsTest, EachPaymentReportsItsStartDurationAndEnd) {
    portalkit::Session::Instance().update([](portalkit::SessionValues& v) { v.gameId = "g1"; });
    for (int code : {90002, 90003}) {
        StatReport::PayStart();
        const int64_t started = portalkit::Session::Instance().get().payStartTime;
        EXPECT_GT(started, 0);
        StatReport::PayEnd(code);
    }
    // Two payments with three reports each make six. They arrive in the background, so the record
    // is polled until it is complete.
    ASSERT_TRUE(waitUntil([&] { return sdkCalls("statistics").size() == 6; }));
    std::vector<std::string> ops;
    for (const auto& line : sdkCalls("statistics"))
        ops.push_back(jsonField(line, "query"));
    int starts = 0, durations = 0;
    std::vector<std::string> ends;
    for (const std::string& q : ops) {
        // rfind with position 0 tests only the beginning of the text, and the result counts as 0
        // or 1.
        starts += q.rfind("op=pay_start&", 0) == 0;
        durations += q.rfind("op=pay_duration&", 0) == 0 && q.find("&duration=") != std::string::npos;
        if (q.rfind("op=pay_end&", 0) == 0)
            ends.push_back(q.substr(q.find("&code=")));
    }
    EXPECT_EQ(2, starts);
    EXPECT_EQ(2, durations);
    // The reports may arrive in any order, so the ends are sorted before they are compared.
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ((std::vector<std::string>{"&code=90002&status=1", "&code=90003&status=0"}), ends);
    EXPECT_EQ("/quick_mesh/log.js", jsonField(sdkCalls("statistics")[0], "path"));
}

}  // namespace
