// The settings store: defaults, reading rules, the device identifier, the
// test switch, the channel name, and what Save writes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "casename.h"
#include "oslayer/http.h"
#include "oslayer/ini.h"
#include "oslayer/text.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "services/settings.h"

namespace {

using kivotest::readFile;
using kivotest::writeFile;

// INI text as the platform writes it: CR LF line ends.
std::string crlf(std::string text) {
    // Puts a CR before every LF and drops nothing. Callers pass bare LF text; text that already
    // had CR LF would come out with two CRs.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Gives each test a program folder without settings files. Three files belong in that folder and
// two in data/Kivo.net, which stays absent until a test needs it. A test writes its files first
// and then builds a CSettings, because the constructor does the reading. The destructor saves, so
// a test that looks at stored text has to mind whether its store is still alive.
class SettingsTest : public kivotest::SandboxTest {
protected:
    // The program folder must be set before a test builds its first CSettings, which looks for its
    // files there.
    void SetUp() override { prog = sandbox.useProgramDir(); }

    // Only builds the path. Whether the folder exists is part of what several tests check, so
    // nothing is created here.
    std::string shared() const { return sandbox.path("data/Kivo.net"); }
    void makeSharedFolder() const { std::filesystem::create_directories(shared()); }

    void writeSettings(const std::string& text) const { writeFile(prog + "settings.cfg", crlf(text)); }
    void writeLinkNode(const std::string& text) const { writeFile(prog + "linknode.cfg", crlf(text)); }
    void writeSource(const std::string& text) const { writeFile(prog + "source.cfg", crlf(text)); }

    // Reads the file directly and not through CSettings, so a test sees what was really stored. A
    // missing key gives <absent>, a text that no test stores as a value.
    std::wstring iniValue(const std::string& file, const wchar_t* section, const wchar_t* key) const {
        return kos::iniGetString(file, section, key, L"<absent>");
    }

    // Ends with a path separator: file names are appended to it directly, and the default save
    // path is this text followed by Download/.
    std::string prog;
};

// Accepts exactly 32 characters out of 0-9 and a-f. Capitals, hyphens and braces fail, so the
// common dashed form of a GUID does not pass.
bool isLowerHex32(const std::wstring& s) {
    if (s.size() != 32)
        return false;
    for (wchar_t c : s)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')))
            return false;
    return true;
}

// No file is written first, so each value comes from the code. The other tests rely on these
// defaults when they pick values that differ from them.
TEST_F(SettingsTest, WithoutAnyFileEveryDefaultHolds) {
    CSettings s;
    const std::wstring progW = kos::utf8ToWide(prog);
    // The install path defaults to the sandbox root, while the save path lies below the program
    // folder.
    EXPECT_EQ(s.m_game.InstallPath, kos::utf8ToWide(sandbox.root()));
    EXPECT_EQ(s.m_game.SavePath, progW + L"Download/");
    EXPECT_EQ(s.m_game.DelDays, 7);
    EXPECT_TRUE(s.m_game.AutoDel);

    EXPECT_FALSE(s.m_general.MiniToTray);
    EXPECT_TRUE(s.m_general.SavePsw);
    EXPECT_FALSE(s.m_general.AutoLogin);
    EXPECT_FALSE(s.m_general.RunOnStartup);
    EXPECT_TRUE(s.m_general.NeedLoginOnStartup);
    EXPECT_TRUE(s.m_general.CompareNewUpdateUrl);
    EXPECT_TRUE(s.m_general.EmbedBrowser);
    EXPECT_TRUE(s.m_general.MiniAfterGameRun);
    EXPECT_EQ(s.m_general.Skin, L"blue");

    EXPECT_FALSE(s.m_webUrl.test);
    // Scheme and path are checked and the host is left out, so a change of host does not break
    // this test.
    EXPECT_EQ(s.m_webUrl.LoginAPI.substr(0, 8), L"https://");
    EXPECT_NE(s.m_webUrl.LoginAPI.find(L"/sdk/Rv7Hn4W.lg"), std::wstring::npos);
    EXPECT_NE(s.m_webUrl.DataUpUrl.find(L":8032/api/index?serviceCode=30003"), std::wstring::npos);
    EXPECT_EQ(s.m_webUrl.RegetPassword.substr(0, 8), L"https://");
    // HeroData has no built-in address, so its user has to be ready for an empty text.
    EXPECT_TRUE(s.m_webUrl.HeroData.empty());

    // The assist flags live in the shared folder, which does not exist here; a missing folder must
    // still leave them on.
    for (bool flag : {s.m_assist.YGTime, s.m_assist.SJTime, s.m_assist.SYTime, s.m_assist.ScrShot, s.m_assist.LevTip,
                      s.m_assist.DZTime})
        EXPECT_TRUE(flag);

    EXPECT_EQ(s.m_kivoNet.LASTCALL, L"PLATFORM");
    EXPECT_EQ(s.m_kivoNet.HeaderNo, L"01");

    EXPECT_EQ(s.m_source.LoginType, L"30");
    EXPECT_EQ(s.m_source.ParamFormat, L"HOST=%s PARAM1=%s SERVER=%s");
    EXPECT_EQ(s.m_source.InnerSource, L"kivo");
    EXPECT_EQ(s.m_source.CT, L"platform");
    EXPECT_EQ(s.m_source.CO, L"766819");
    EXPECT_TRUE(s.m_source.SourceType.empty());
    EXPECT_TRUE(s.m_source.AppKey.empty());
    // Derived from the two values above: login type 30 with channel code 766819 gives KIVO.
    EXPECT_EQ(s.m_source.ChannelName, L"KIVO");
}

// The defaults exist twice, in the files of the dist folder and in the code, and this test keeps
// the copies equal. Both stores use the same program folder, so paths derived from it can be
// compared as well.
TEST_F(SettingsTest, TheShippedDefaultFilesReadAsTheBuiltInDefaults) {
    const std::string dist = KIVO_BUILT_DIST_DIR;
    for (const char* name : {"settings.cfg", "linknode.cfg", "source.cfg"})
        writeFile(prog + name, readFile(dist + "/" + name));
    CSettings shipped;
    // The files must be gone before the second store is built, or it would read them too. The
    // first store keeps the values it has read, and its save on destruction comes only at the end
    // of the test.
    std::filesystem::remove(prog + "settings.cfg");
    std::filesystem::remove(prog + "linknode.cfg");
    std::filesystem::remove(prog + "source.cfg");
    CSettings builtIn;
    EXPECT_EQ(shipped.m_game.DelDays, builtIn.m_game.DelDays);
    EXPECT_EQ(shipped.m_game.InstallPath, builtIn.m_game.InstallPath);
    EXPECT_EQ(shipped.m_general.Skin, builtIn.m_general.Skin);
    EXPECT_EQ(shipped.m_general.SavePsw, builtIn.m_general.SavePsw);
    EXPECT_EQ(shipped.m_general.NeedLoginOnStartup, builtIn.m_general.NeedLoginOnStartup);
    EXPECT_EQ(shipped.m_webUrl.LoginAPI, builtIn.m_webUrl.LoginAPI);
    EXPECT_EQ(shipped.m_webUrl.DataUpUrl, builtIn.m_webUrl.DataUpUrl);
    EXPECT_EQ(shipped.m_webUrl.SBIM, builtIn.m_webUrl.SBIM);
    EXPECT_EQ(shipped.m_webUrl.OfficialSite, builtIn.m_webUrl.OfficialSite);
    EXPECT_EQ(shipped.m_source.ParamFormat, builtIn.m_source.ParamFormat);
    EXPECT_EQ(shipped.m_source.CO, builtIn.m_source.CO);
}

// Every key the store reads, each in its own file and section, with a
// value that is no default.
TEST_F(SettingsTest, EveryKeyIsReadFromItsFileAndSection) {
    // Each flag gets the opposite of its default. A key that was not read would leave the default
    // in place and fail the check below.
    writeSettings(
        "[General]\nMiniToTray=1\nSavePsw=0\nAutoLogin=1\nRunOnStartup=1\nEmbedBrowser=0\nMiniAfterGameRun=0\n"
        "NeedLoginOnStartup=0\nCompareNewUpdateUrl=0\nSkin=classic\n"
        "[GameSetting]\nSavePath=/s/\nInstallPath=/i\nDelDays=3\nAutoDel=0\n");
    // The order must match the fields array further down, since the two are paired by index.
    const char* const addresses[] = {"RegetPassword",
                                     "Register",
                                     "NewAdPush",
                                     "LiveVideo",
                                     "OfficialForum",
                                     "LoginAPI",
                                     "HelpFeedback",
                                     "AdUrlOnLogin",
                                     "LogBaseUrl",
                                     "SurveyUrl",
                                     "DataUpUrl",
                                     "HeroData",
                                     "PassportUrl",
                                     "WxQQLogin",
                                     "Captcha",
                                     "CaptchaLogin",
                                     "PayLimit",
                                     "BUid",
                                     "Bm",
                                     "Cm",
                                     "Bip",
                                     "BUid2",
                                     "SBIM",
                                     "RoleService",
                                     "ActivityHost",
                                     "TestActivityHost",
                                     "LoginByGetUrl",
                                     "CcLogUrl",
                                     "ReportUrl",
                                     "SdkApiUrl",
                                     "AccountCenter",
                                     "OfficialSite"};
    std::string linkNode = "[WebUrl]\n";
    for (const char* key : addresses)
        linkNode += std::string(key) + "=http://127.0.0.1/" + key + "\n";
    writeLinkNode(linkNode);
    // Every key gets its own short value, so that the joined text checked below shows which one is
    // missing or misplaced.
    writeSource(
        "[Source]\nLoginType=36\nParamFormat=P\nInnerSource=I\nCT=T\nCO=O\nSourceType=S\nCustomUrl=U\n"
        "CustomMainUrl=M\nAppKey=A\nUnionId=N\n");
    makeSharedFolder();
    writeFile(shared() + "/KivoAssist.cfg",
              crlf("[AssistSetting]\nYGTime=0\nSJTime=0\nSYTime=0\nScrShot=0\nLevTip=0\nDZTime=0\n"));
    // One file with two sections: the GUID is kept under KivoNet and the header number under 82.
    writeFile(shared() + "/Vavovuz.od", crlf("[KivoNet]\nGUID=g-1\n[82]\nHeaderNo=07\n"));
    CSettings s;

    const GeneralSetting& g = s.m_general;
    // Flags that were set to 1 are negated here, so that all eight are expected to be false.
    for (bool flag : {!g.MiniToTray, g.SavePsw, !g.AutoLogin, !g.RunOnStartup, g.EmbedBrowser, g.MiniAfterGameRun,
                      g.NeedLoginOnStartup, g.CompareNewUpdateUrl})
        EXPECT_FALSE(flag);
    EXPECT_EQ(g.Skin, L"classic");
    EXPECT_EQ(s.m_game.SavePath, L"/s/");
    EXPECT_EQ(s.m_game.InstallPath, L"/i");
    EXPECT_EQ(s.m_game.DelDays, 3);
    EXPECT_FALSE(s.m_game.AutoDel);

    const WebUrlSetting& w = s.m_webUrl;
    const std::wstring* fields[] = {&w.RegetPassword,
                                    &w.Register,
                                    &w.NewAdPush,
                                    &w.LiveVideo,
                                    &w.OfficialForum,
                                    &w.LoginAPI,
                                    &w.HelpFeedback,
                                    &w.AdUrlOnLogin,
                                    &w.LogBaseUrl,
                                    &w.SurveyUrl,
                                    &w.DataUpUrl,
                                    &w.HeroData,
                                    &w.PassportUrl,
                                    &w.WxQQLogin,
                                    &w.Captcha,
                                    &w.CaptchaLogin,
                                    &w.PayLimit,
                                    &w.BUid,
                                    &w.Bm,
                                    &w.Cm,
                                    &w.Bip,
                                    &w.BUid2,
                                    &w.SBIM,
                                    &w.RoleService,
                                    &w.ActivityHost,
                                    &w.TestActivityHost,
                                    &w.LoginByGetUrl,
                                    &w.CcLogUrl,
                                    &w.ReportUrl,
                                    &w.SdkApiUrl,
                                    &w.AccountCenter,
                                    &w.OfficialSite};
    // A key added to only one of the lists stops the build. A wrong order is not seen here but
    // fails in the loop, where each value is compared with its key.
    static_assert(std::size(fields) == std::size(addresses));
    for (size_t i = 0; i < std::size(fields); ++i)
        EXPECT_EQ(*fields[i], L"http://127.0.0.1/" + kos::utf8ToWide(addresses[i])) << addresses[i];

    const SourceSetting& src = s.m_source;
    // Joined in this order, the ten values spell 36, P, I, T, O, S, U, M, A, N. One comparison
    // thus covers ten fields, and a missing or exchanged value changes the text.
    EXPECT_EQ(src.LoginType + src.ParamFormat + src.InnerSource + src.CT + src.CO + src.SourceType + src.CustomUrl +
                  src.CustomMainUrl + src.AppKey + src.UnionId,
              L"36PITOSUMAN");
    const AssistSetting& a = s.m_assist;
    for (bool flag : {a.YGTime, a.SJTime, a.SYTime, a.ScrShot, a.LevTip, a.DZTime})
        EXPECT_FALSE(flag);
    EXPECT_EQ(s.m_kivoNet.GUID, L"g-1");
    EXPECT_EQ(s.m_kivoNet.HeaderNo, L"07");
}

// ---- the device identifier

TEST_F(SettingsTest, AMissingGuidIsGeneratedAndStoredWhenTheSharedFolderExists) {
    // The folder alone is enough: the database file does not exist yet and is created when the new
    // GUID is stored.
    makeSharedFolder();
    std::wstring first;
    {
        // The inner scope ends the first run, so that the store built later is a true second
        // start.
        CSettings s;
        first = s.m_kivoNet.GUID;
    }
    EXPECT_TRUE(isLowerHex32(first)) << kos::wideToUtf8(first);
    EXPECT_EQ(iniValue(shared() + "/Vavovuz.od", L"KivoNet", L"GUID"), first);
    // The second start must take the stored identifier and not make another; otherwise the device
    // would change its identity with each run.
    CSettings again;
    EXPECT_EQ(again.m_kivoNet.GUID, first);
}

// With no place to store it, the GUID lasts as long as its store. Only the form of the two is
// checked, and they are not compared with each other.
TEST_F(SettingsTest, WithoutTheSharedFolderTheGuidServesOneRunAndIsMadeAgain) {
    std::wstring first, second;
    {
        CSettings s;
        first = s.m_kivoNet.GUID;
    }
    // Checked after the first store is destroyed, so neither reading nor the save at the end may
    // have made the folder.
    EXPECT_FALSE(std::filesystem::exists(shared())) << "the store must not create the folder";
    {
        CSettings s;
        second = s.m_kivoNet.GUID;
    }
    EXPECT_TRUE(isLowerHex32(first));
    EXPECT_TRUE(isLowerHex32(second));
    // Later in the run the folder appears; the next start stores its GUID.
    makeSharedFolder();
    CSettings third;
    // The third store is still alive here, so the GUID is on disk as soon as the constructor has
    // run and does not wait for the save in the destructor.
    EXPECT_EQ(iniValue(shared() + "/Vavovuz.od", L"KivoNet", L"GUID"), third.m_kivoNet.GUID);
}

TEST_F(SettingsTest, AStoredGuidAndHeaderNumberAreRead) {
    // The GUID abc does not have the form of a generated one. It is taken as it stands, since only
    // a missing GUID is replaced.
    writeFile(shared() + "/Vavovuz.od", crlf("[KivoNet]\nGUID=abc\nLastCall=VekGame\n[82]\nHeaderNo=07\n"));
    CSettings s;
    EXPECT_EQ(s.m_kivoNet.GUID, L"abc");
    EXPECT_EQ(s.m_kivoNet.HeaderNo, L"07");
    EXPECT_EQ(s.m_kivoNet.LASTCALL, L"PLATFORM") << "LASTCALL is written, never read";
}

// ---- reading rules

struct FlagCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits or underscores.
    const char* name;
    const char* value;  // nullptr: key absent
    bool miniToTray;    // default false
    bool savePsw;       // default true
};

// GoogleTest finds this function by the argument's type and prints the row with it. The brackets
// make blanks visible and tell an empty value, [], from an absent key.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << (c.value ? "[" + std::string(c.value) + "]" : "absent"); }

// Each row runs as its own test with a new SetUp, so no settings file is carried from one row to
// the next.
class SettingsFlagTest : public SettingsTest, public ::testing::WithParamInterface<FlagCase> {};

// The same text goes to two keys with opposite defaults, which separates a value read as false
// from one that was not used. The text true makes both flags false, while an empty value leaves
// them at false and true.
TEST_P(SettingsFlagTest, OnlyTheExactTextOneIsTrue) {
    const FlagCase& c = GetParam();
    // For the absent row no file is written at all, so the section is missing along with the keys.
    if (c.value)
        writeSettings(std::string("[General]\nMiniToTray=") + c.value + "\nSavePsw=" + c.value + "\n");
    CSettings s;
    EXPECT_EQ(s.m_general.MiniToTray, c.miniToTray);
    EXPECT_EQ(s.m_general.SavePsw, c.savePsw);
}

// Blanks around the value and a pair of quotes are dropped before the comparison, so both of those
// rows count as 1. An empty value counts as absent. Everything else is false, including 11, which
// merely begins with a 1.
INSTANTIATE_TEST_SUITE_P(Values, SettingsFlagTest,
                         ::testing::Values(FlagCase{"Absent", nullptr, false, true}, FlagCase{"Empty", "", false, true},
                                           FlagCase{"One", "1", true, true}, FlagCase{"Zero", "0", false, false},
                                           FlagCase{"True", "true", false, false}, FlagCase{"Yes", "yes", false, false},
                                           FlagCase{"Eleven", "11", false, false},
                                           FlagCase{"QuotedOne", "\"1\"", true, true},
                                           FlagCase{"OneBetweenBlanks", "  1  ", true, true}),
                         [](const ::testing::TestParamInfo<FlagCase>& row) { return std::string(row.param.name); });

// A row holds the whole key line and not just the value, so that it can also leave the key out.
struct NumberCase {
    const char* line;  // nullptr: no key
    int delDays;
};

// The null pointer needs a text of its own, because a null char pointer must not be sent to a
// stream.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << (c.line ? c.line : "absent"); }

class SettingsNumberTest : public SettingsTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(SettingsNumberTest, DelDaysIsItsLeadingNumber) {
    const NumberCase& c = GetParam();
    // A null line leaves the section header standing alone: the section exists but has no DelDays
    // key.
    writeSettings(std::string("[GameSetting]\n") + (c.line ? c.line : "") + "\n");
    CSettings s;
    EXPECT_EQ(s.m_game.DelDays, c.delDays);
}

// An empty value falls back to the default 7, but abc is a value without digits and reads as 0.
// Reading stops at the first character that is no digit, so 12days gives 12, and a sign is kept. A
// number that is too large stops at 2147483647, the largest 32-bit int, and does not wrap round.
INSTANTIATE_TEST_SUITE_P(Values, SettingsNumberTest,
                         ::testing::Values(NumberCase{nullptr, 7}, NumberCase{"DelDays=", 7},
                                           NumberCase{"DelDays=abc", 0}, NumberCase{"DelDays=30", 30},
                                           NumberCase{"DelDays=12days", 12}, NumberCase{"DelDays=-3", -3},
                                           NumberCase{"DelDays=99999999999", 2147483647}),
                         kivotest::PrintedName());

// Both values are 280 characters long; the path is the 7 of /games/ plus 273. The last 21
// characters are lost without an error, so a path near the limit can come back as a different
// path.
TEST_F(SettingsTest, AValueIsCutToItsFirst259Characters) {
    const std::string longSkin(280, 's');
    const std::string longPath = "/games/" + std::string(273, 'p');
    writeSettings("[General]\nSkin=" + longSkin + "\n[GameSetting]\nInstallPath=" + longPath + "\n");
    CSettings s;
    EXPECT_EQ(s.m_general.Skin, std::wstring(259, L's'));
    // The path is plain ASCII, so cutting it in bytes before the conversion equals cutting it in
    // characters afterwards.
    EXPECT_EQ(s.m_game.InstallPath, kos::utf8ToWide(longPath.substr(0, 259)));
}

// Names are written in other capitals than the store uses, and each must still be found. Values
// keep their case, as Quix shows.
TEST_F(SettingsTest, SectionAndKeyNamesIgnoreCaseAndEveryFileHasItsOwnPart) {
    writeSettings("[general]\nskin=gray\n[gamesetting]\nINSTALLPATH=/srv/games\n");
    writeLinkNode("[webUrl]\nloginapi=http://127.0.0.1:9000/login\n");
    // The blanks on both sides of the value are dropped, which leaves app-7.
    writeSource("[SOURCE]\nsourcetype=Quix\nAppKey=  app-7  \n");
    makeSharedFolder();
    writeFile(shared() + "/KivoAssist.cfg", crlf("[assistsetting]\nScrShot=0\nlevtip=1\n"));
    CSettings s;
    EXPECT_EQ(s.m_general.Skin, L"gray");
    EXPECT_EQ(s.m_game.InstallPath, L"/srv/games");
    EXPECT_EQ(s.m_webUrl.LoginAPI, L"http://127.0.0.1:9000/login");
    EXPECT_EQ(s.m_source.SourceType, L"Quix");
    EXPECT_EQ(s.m_source.AppKey, L"app-7");
    EXPECT_FALSE(s.m_assist.ScrShot);
    EXPECT_TRUE(s.m_assist.LevTip);
    // YGTime is not in the file. A missing key takes its own default even when its neighbours in
    // the section are set.
    EXPECT_TRUE(s.m_assist.YGTime);
}

// A configured address replaces the default as a whole, scheme, host and port included. A key that
// was ignored would keep its default host and fail the prefix check.
TEST_F(SettingsTest, EveryServiceAddressCanBeAimedAtLoopback) {
    writeLinkNode(
        "[WebUrl]\n"
        "DataUpUrl=http://127.0.0.1:18032/api/index?serviceCode=30003\n"
        "LogBaseUrl=http://127.0.0.1:18032/ptlog\n"
        "RoleService=http://127.0.0.1:13000\n"
        "ActivityHost=http://127.0.0.1:18080\n"
        "TestActivityHost=http://127.0.0.1:18081\n"
        "LoginByGetUrl=http://127.0.0.1:13001\n"
        "CcLogUrl=http://127.0.0.1:11300\n"
        "ReportUrl=http://127.0.0.1:18032/api/index?serviceCode=30003\n"
        "SdkApiUrl=http://127.0.0.1:18090\n"
        "AccountCenter=http://127.0.0.1:18091/\n"
        "OfficialSite=http://127.0.0.1:18092/\n"
        "SurveyUrl=http://127.0.0.1:18093/survey\n");
    CSettings s;
    const WebUrlSetting& w = s.m_webUrl;
    // Searching backwards from position 0 can match only at the start, so rfind serves as a prefix
    // test here and in later tests.
    for (const std::wstring* address :
         {&w.DataUpUrl, &w.LogBaseUrl, &w.RoleService, &w.ActivityHost, &w.TestActivityHost, &w.LoginByGetUrl,
          &w.CcLogUrl, &w.ReportUrl, &w.SdkApiUrl, &w.AccountCenter, &w.OfficialSite, &w.SurveyUrl})
        EXPECT_EQ(address->rfind(L"http://127.0.0.1:", 0), 0u) << kos::wideToUtf8(*address);
}

// The lobby files that the sample run copies aim every address at the
// platform, and the platform answers what the lobby asks there.
TEST_F(SettingsTest, TheSamplePlatformsLobbyFilesAimEveryAddressAtIt) {
    // The platform must be running before its linknode.cfg is copied, and it must stay alive until
    // the last request below has been answered.
    kivotest::SamplePlatform platform;
    // Asserted and not merely expected, because nothing below makes sense without a running
    // platform.
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    writeFile(prog + "linknode.cfg", readFile(platform.stateDir() + "/site/lobby/linknode.cfg"));
    CSettings s;
    const WebUrlSetting& w = s.m_webUrl;
    const std::string base = platform.url("");

    using Address = std::wstring WebUrlSetting::*;
    // clang-format off
    const std::pair<const char*, Address> addresses[] = {
        {"RegetPassword", &WebUrlSetting::RegetPassword}, {"Register", &WebUrlSetting::Register},
        {"NewAdPush", &WebUrlSetting::NewAdPush},         {"LiveVideo", &WebUrlSetting::LiveVideo},
        {"OfficialForum", &WebUrlSetting::OfficialForum}, {"LoginAPI", &WebUrlSetting::LoginAPI},
        {"HelpFeedback", &WebUrlSetting::HelpFeedback},   {"AdUrlOnLogin", &WebUrlSetting::AdUrlOnLogin},
        {"LogBaseUrl", &WebUrlSetting::LogBaseUrl},       {"SurveyUrl", &WebUrlSetting::SurveyUrl},
        {"DataUpUrl", &WebUrlSetting::DataUpUrl},         {"PassportUrl", &WebUrlSetting::PassportUrl},
        {"WxQQLogin", &WebUrlSetting::WxQQLogin},         {"Captcha", &WebUrlSetting::Captcha},
        {"CaptchaLogin", &WebUrlSetting::CaptchaLogin},   {"PayLimit", &WebUrlSetting::PayLimit},
        {"BUid", &WebUrlSetting::BUid},                   {"Bm", &WebUrlSetting::Bm},
        {"Cm", &WebUrlSetting::Cm},                       {"Bip", &WebUrlSetting::Bip},
        {"BUid2", &WebUrlSetting::BUid2},                 {"SBIM", &WebUrlSetting::SBIM},
        {"RoleService", &WebUrlSetting::RoleService},     {"ActivityHost", &WebUrlSetting::ActivityHost},
        {"TestActivityHost", &WebUrlSetting::TestActivityHost}, {"LoginByGetUrl", &WebUrlSetting::LoginByGetUrl},
        {"CcLogUrl", &WebUrlSetting::CcLogUrl},           {"ReportUrl", &WebUrlSetting::ReportUrl},
        {"SdkApiUrl", &WebUrlSetting::SdkApiUrl},         {"AccountCenter", &WebUrlSetting::AccountCenter},
        {"OfficialSite", &WebUrlSetting::OfficialSite},
    };
    // clang-format on
    // The pages the lobby shows in its own web views come over HTTPS, on
    // the same port.
    const std::set<std::string> pages = {"RegetPassword", "Register",    "NewAdPush",
                                         "OfficialForum", "PassportUrl", "WxQQLogin"};
    // A page address must begin with this base and every other listed address with the plain one.
    // A page given over plain HTTP therefore fails even when its host and port are right.
    const std::string pagesBase = platform.url("", "https");
    // The pairs hold member pointers, so w.*address picks the field from the store that has read
    // the platform's file.
    for (const auto& [key, address] : addresses)
        EXPECT_EQ(kos::wideToUtf8(w.*address).rfind(pages.count(key) ? pagesBase : base, 0), 0u)
            << key << "=" << kos::wideToUtf8(w.*address);
    // HeroData is absent from the list above because the platform's file gives it no address.
    EXPECT_TRUE(w.HeroData.empty());
    EXPECT_FALSE(w.test);
    // The game service reads the update service's address from the same file.
    const std::string update = kos::wideToUtf8(kos::iniGetString(prog + "linknode.cfg", L"WebUrl", L"UpdateBaseUrl"));
    EXPECT_EQ(update, base + "/update/vek");

    // What the lobby's services request below those addresses.
    auto text = [](const std::wstring& address) { return kos::wideToUtf8(address); };
    // The paths are joined as plain text, which fixes how a configured address must end.
    // RoleService may not end in a slash, and DataUpUrl must already hold a query, since its
    // parameter is added with '&' and not '?'.
    const std::pair<const char*, std::string> requests[] = {
        {"GET", text(w.DataUpUrl) + "&ts=1"},
        {"POST", text(w.ReportUrl)},
        {"POST", text(w.LogBaseUrl) + "/index.html"},
        {"GET", base + "/clentCancelLog?type=1"},  // on the host of LogBaseUrl
        {"GET", text(w.RoleService) + "/api/query/role?msg=1"},
        {"GET", text(w.RoleService) + "/api/vip/level?accountid=1"},
        {"GET", text(w.ActivityHost) + "/cases2020/battle/userid?userid=1"},
        {"GET", text(w.TestActivityHost) + "/cases2020/battle/userid?userid=1"},
        {"GET", text(w.LoginByGetUrl) + "/sdk/Rv7Hn4W.lg?AccountName=x"},
        {"GET", text(w.CcLogUrl) + "/cclog/"},
        {"GET", text(w.SdkApiUrl) + "/user/realname/status"},
        {"POST", text(w.SdkApiUrl) + "/user/realname/submit"},
        {"POST", text(w.LoginAPI)},
        {"POST", text(w.PayLimit)},
        {"POST", text(w.Captcha)},
        {"POST", text(w.CaptchaLogin)},
        {"GET", update + "/xclient_unpack/bin/launchercfg/newupdatecfg.xml?1"},
        {"GET", update + "/xclient_unpack/bin/config/serverlist.ini?1"},
    };
    for (const auto& [method, url] : requests) {
        kos::HttpRequest request;
        request.method = method;
        request.url = url;
        const kos::HttpResult result = kos::httpFetch(request);
        // Status 0 is checked apart from 404 and reported with the result's message. Any other
        // status passes, even an error such as 400, because the question is only whether the
        // platform serves the path.
        EXPECT_NE(result.status, 0) << method << " " << url << ": " << result.message;
        EXPECT_NE(result.status, 404) << method << " " << url;
    }
}

// ---- the test switch

TEST_F(SettingsTest, TheTestSwitchMovesTheAccountServicesToTheTestDomain) {
    // Built before linknode.cfg is written, so it holds the default addresses for comparison.
    CSettings production;
    // Bm is set to an address without the domain label, to show that the switch has nothing to
    // replace in it.
    writeLinkNode("[WebUrl]\ntest=1\nBm=http://127.0.0.1:9000/sdk/bindmobile.kivo\n");
    CSettings test;
    EXPECT_TRUE(test.m_webUrl.test);
    EXPECT_NE(test.m_webUrl.Register, production.m_webUrl.Register);
    // Only the domain label changes; the path stays.
    EXPECT_NE(test.m_webUrl.Register.find(L"/passport/views/register.jsp"), std::wstring::npos);
    // The label kivogame has to be gone and kivotest in its place; checking only one of them would
    // miss a label that was added or just removed.
    EXPECT_EQ(test.m_webUrl.Register.find(L"kivogame"), std::wstring::npos);
    EXPECT_NE(test.m_webUrl.Register.find(L"kivotest"), std::wstring::npos);
    // Bm is not in this list because its address is configured above. An address that newly takes
    // part in the switch belongs here.
    for (const std::wstring* a :
         {&test.m_webUrl.RegetPassword, &test.m_webUrl.LoginAPI, &test.m_webUrl.WxQQLogin, &test.m_webUrl.Captcha,
          &test.m_webUrl.CaptchaLogin, &test.m_webUrl.PayLimit, &test.m_webUrl.BUid, &test.m_webUrl.Cm,
          &test.m_webUrl.Bip, &test.m_webUrl.BUid2, &test.m_webUrl.SBIM})
        EXPECT_EQ(a->find(L"kivogame"), std::wstring::npos) << kos::wideToUtf8(*a);
    // A configured address without the label, and the addresses outside the
    // switch, keep their values.
    EXPECT_EQ(test.m_webUrl.Bm, L"http://127.0.0.1:9000/sdk/bindmobile.kivo");
    EXPECT_EQ(test.m_webUrl.HelpFeedback, production.m_webUrl.HelpFeedback);
    EXPECT_EQ(test.m_webUrl.DataUpUrl, production.m_webUrl.DataUpUrl);
    EXPECT_EQ(test.m_webUrl.PassportUrl, production.m_webUrl.PassportUrl);
}

// The switch follows the rule of the other flags: only the text 1 turns it on. Register is
// compared because the switch would have changed it.
TEST_F(SettingsTest, TheTestSwitchWrittenAsTrueStaysOff) {
    CSettings production;
    writeLinkNode("[WebUrl]\ntest=true\n");
    CSettings s;
    EXPECT_FALSE(s.m_webUrl.test);
    EXPECT_EQ(s.m_webUrl.Register, production.m_webUrl.Register);
}

// ---- the channel name

struct ChannelCase {
    // Both codes are texts, and every row writes both keys, so no row depends on the defaults of
    // LoginType or CO.
    const char* loginType;
    const char* co;
    const wchar_t* name;
};

// Both inputs are printed because neither identifies a row alone: login type 30 and channel code
// 766819 each occur in several.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << "LoginType " << c.loginType << ", CO " << c.co; }

class SettingsChannelTest : public SettingsTest, public ::testing::WithParamInterface<ChannelCase> {};

// The constructor has already derived ChannelName. Calling MakeChannelName again must give the
// same name, so the result depends on the fields and not on when it is called.
TEST_P(SettingsChannelTest, LoginTypeWinsThenTheChannelCode) {
    const ChannelCase& c = GetParam();
    writeSource(std::string("[Source]\nLoginType=") + c.loginType + "\nCO=" + c.co + "\n");
    CSettings s;
    EXPECT_EQ(s.m_source.ChannelName, c.name);
    EXPECT_EQ(s.MakeChannelName(), c.name);
}

// In the first row, login type 36 gives Quix although channel code 893813 gives Lenovo_cps under
// type 30. The channel code decides only when the login type has no name of its own. In the last
// row, 360 and 8938130 merely begin with known codes; they match nothing and give KIVO.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsChannelTest,
    ::testing::Values(ChannelCase{"36", "893813", L"Quix"}, ChannelCase{"15", "766819", L"FH"},
                      ChannelCase{"9", "766819", L"SW"}, ChannelCase{"25", "766819", L"QQ"},
                      ChannelCase{"30", "766819", L"KIVO"}, ChannelCase{"30", "893813", L"Lenovo_cps"},
                      ChannelCase{"30", "893847", L"matigengxin2_cps"}, ChannelCase{"30", "893817", L"shudaixiong_cps"},
                      ChannelCase{"30", "893820", L"swcloudgame_cps"}, ChannelCase{"30", "893827", L"sipulin_cps"},
                      ChannelCase{"30", "893798", L"wangyu_cps"}, ChannelCase{"360", "8938130", L"KIVO"}),
    kivotest::PrintedName());

// ---- saving

TEST_F(SettingsTest, SaveWritesThreeSectionsThatReadBackTheSame) {
    // Needed for the assist flags: without the shared folder their part of the save would be lost.
    makeSharedFolder();
    {
        CSettings s;
        s.m_general.MiniToTray = true;
        s.m_general.SavePsw = false;
        s.m_general.AutoLogin = true;
        s.m_general.RunOnStartup = true;
        s.m_general.EmbedBrowser = false;
        s.m_general.MiniAfterGameRun = false;
        s.m_general.Skin = L"gray";
        s.m_game.InstallPath = L"/srv/游戏";
        s.m_game.SavePath = L"/srv/packages/";
        s.m_game.AutoDel = false;
        s.m_assist.SJTime = false;
        s.m_assist.DZTime = false;
        // Saved here explicitly and once more by the destructor at the end of the scope, with the
        // same values.
        s.Save();
    }
    const std::string settings = prog + "settings.cfg";
    EXPECT_EQ(iniValue(settings, L"General", L"MiniToTray"), L"1");
    EXPECT_EQ(iniValue(settings, L"General", L"SavePsw"), L"0");
    EXPECT_EQ(iniValue(settings, L"GameSetting", L"AutoDel"), L"0");
    EXPECT_EQ(iniValue(shared() + "/KivoAssist.cfg", L"AssistSetting", L"SJTime"), L"0");
    // YGTime was not changed and is in the file all the same, because Save writes all its keys and
    // not only the changed ones.
    EXPECT_EQ(iniValue(shared() + "/KivoAssist.cfg", L"AssistSetting", L"YGTime"), L"1");
    // Read-only settings are never written.
    EXPECT_EQ(iniValue(settings, L"General", L"NeedLoginOnStartup"), L"<absent>");
    EXPECT_EQ(iniValue(settings, L"GameSetting", L"DelDays"), L"<absent>");

    // A new store reads the files again, so equal values show that writing and reading agree, also
    // for the install path with its characters outside ASCII.
    CSettings r;
    EXPECT_TRUE(r.m_general.MiniToTray);
    EXPECT_FALSE(r.m_general.SavePsw);
    EXPECT_TRUE(r.m_general.AutoLogin);
    EXPECT_TRUE(r.m_general.RunOnStartup);
    EXPECT_FALSE(r.m_general.EmbedBrowser);
    EXPECT_FALSE(r.m_general.MiniAfterGameRun);
    EXPECT_EQ(r.m_general.Skin, L"gray");
    EXPECT_EQ(r.m_game.InstallPath, L"/srv/游戏");
    EXPECT_EQ(r.m_game.SavePath, L"/srv/packages/");
    EXPECT_FALSE(r.m_game.AutoDel);
    EXPECT_TRUE(r.m_assist.YGTime);
    EXPECT_FALSE(r.m_assist.SJTime);
    EXPECT_FALSE(r.m_assist.DZTime);
}

// Save writes the keys it owns, each once and in their order, and no other.
TEST_F(SettingsTest, SaveWritesItsKeysInOrderAndNoOther) {
    makeSharedFolder();
    // The temporary store is destroyed at the end of this statement, which saves a second time.
    // The keys listed below have thus been through two saves and must still occur once.
    CSettings().Save();
    // The names go into a vector and not a set, so that both their order and a repeated key would
    // show.
    auto keys = [](const std::string& file, const wchar_t* section) {
        std::vector<std::wstring> names;
        for (const auto& [key, value] : kos::iniSection(file, section))
            names.push_back(key);
        return names;
    };
    const std::string settings = prog + "settings.cfg";
    EXPECT_EQ(keys(settings, L"General"),
              (std::vector<std::wstring>{L"MiniToTray", L"SavePsw", L"AutoLogin", L"RunOnStartup", L"EmbedBrowser",
                                         L"MiniAfterGameRun", L"Skin"}));
    EXPECT_EQ(keys(settings, L"GameSetting"), (std::vector<std::wstring>{L"SavePath", L"InstallPath", L"AutoDel"}));
    // The whole list of sections is compared, so a section added by mistake fails here even if the
    // keys of these two are right.
    EXPECT_EQ(kos::iniSectionNames(settings), (std::vector<std::wstring>{L"General", L"GameSetting"}));
    EXPECT_EQ(keys(shared() + "/KivoAssist.cfg", L"AssistSetting"),
              (std::vector<std::wstring>{L"YGTime", L"SJTime", L"SYTime", L"ScrShot", L"LevTip", L"DZTime"}));
    // The addresses and the source values are only read. Saving must not create their files, or
    // the defaults of today would be fixed in them.
    EXPECT_FALSE(std::filesystem::exists(prog + "linknode.cfg"));
    EXPECT_FALSE(std::filesystem::exists(prog + "source.cfg"));
}

TEST_F(SettingsTest, AFlagWrittenAsTrueIsSavedBackAsZero) {
    // The file holds three things that are not the store's to change: a comment line, a key it
    // only reads, and a section it does not know. All of them have to survive the save.
    writeSettings("; kept\n[General]\nMiniToTray=true\nNeedLoginOnStartup=0\n[Launcher]\nRunTime=4000\n");
    {
        CSettings s;
        // The text true reads as false, and the save writes what the field holds. The user's entry
        // therefore turns into 0 even though nobody changed the setting.
        EXPECT_FALSE(s.m_general.MiniToTray);
        EXPECT_FALSE(s.m_general.NeedLoginOnStartup);
    }  // the destructor saves
    const std::string settings = prog + "settings.cfg";
    EXPECT_EQ(iniValue(settings, L"General", L"MiniToTray"), L"0");
    // What the store does not own stays as it was.
    EXPECT_EQ(iniValue(settings, L"General", L"NeedLoginOnStartup"), L"0");
    EXPECT_EQ(iniValue(settings, L"Launcher", L"RunTime"), L"4000");
    // The comment is still the first line and keeps its CR LF, so the save changes entries inside
    // the file and does not write the file anew.
    EXPECT_EQ(readFile(settings).rfind("; kept\r\n", 0), 0u);
}

// The shared folder is never made here, which is what lets the write of the assist flags fail. The
// order of the two writes must not matter to settings.cfg.
TEST_F(SettingsTest, AnUnwritableSharedFolderLosesOnlyItsOwnWrite) {
    CSettings s;
    s.m_general.Skin = L"classic";
    s.m_assist.LevTip = false;
    // The failed part raises no exception, so a caller cannot count on one to learn that the
    // assist flags were not stored.
    s.Save();
    EXPECT_EQ(iniValue(prog + "settings.cfg", L"General", L"Skin"), L"classic");
    EXPECT_FALSE(std::filesystem::exists(shared()));
    EXPECT_FALSE(s.m_assist.LevTip) << "the field keeps its value";
}

TEST_F(SettingsTest, HeaderNumberAndLastCallGoToTheSharedDatabase) {
    makeSharedFolder();
    // The key is stored in other capitals than LASTCALL, so the write has to find this entry and
    // replace it, not add a second one.
    writeFile(shared() + "/Vavovuz.od", crlf("[KivoNet]\nLastCall=VekGame\n"));
    CSettings s;
    // Neither this call nor the next needs Save: both values are read back from the database while
    // the store is still alive.
    s.SetHeaderNo(L"12");
    s.WriteLastCall();
    const std::string db = shared() + "/Vavovuz.od";
    EXPECT_EQ(s.m_kivoNet.HeaderNo, L"12");
    EXPECT_EQ(iniValue(db, L"82", L"HeaderNo"), L"12");
    // LastCall and LASTCALL are one key.
    EXPECT_EQ(iniValue(db, L"KivoNet", L"LastCall"), L"PLATFORM");
    EXPECT_EQ(kos::iniSection(db, L"KivoNet").size(), 2u);  // LastCall and the new GUID
}

// Unlike SetHeaderNo, this setter leaves the disk alone; the path is stored by the next Save or by
// the destructor. The file is therefore looked for while the store is still alive.
TEST_F(SettingsTest, SetSavePathChangesOnlyTheField) {
    CSettings s;
    s.SetSavePath(L"/elsewhere/");
    EXPECT_EQ(s.m_game.SavePath, L"/elsewhere/");
    EXPECT_FALSE(std::filesystem::exists(prog + "settings.cfg"));
}

// A check box is bound to its setting by the key alone: every flag of the
// groups the screens set is found by its key, and nothing else is.
TEST_F(SettingsTest, EveryFlagTheScreensSetIsFoundByItsKeyAlone) {
    CSettings s;
    // The table holds addresses and not values. Many flags are equal, so only the pointer proves
    // that a key leads to its own member. A new flag that a screen is to set needs a row here.
    const std::pair<const wchar_t*, bool*> flags[] = {
        {L"MiniToTray", &s.m_general.MiniToTray},
        {L"SavePsw", &s.m_general.SavePsw},
        {L"AutoLogin", &s.m_general.AutoLogin},
        {L"RunOnStartup", &s.m_general.RunOnStartup},
        {L"EmbedBrowser", &s.m_general.EmbedBrowser},
        {L"MiniAfterGameRun", &s.m_general.MiniAfterGameRun},
        {L"NeedLoginOnStartup", &s.m_general.NeedLoginOnStartup},
        {L"CompareNewUpdateUrl", &s.m_general.CompareNewUpdateUrl},
        {L"AutoDel", &s.m_game.AutoDel},
        {L"YGTime", &s.m_assist.YGTime},
        {L"SJTime", &s.m_assist.SJTime},
        {L"SYTime", &s.m_assist.SYTime},
        {L"ScrShot", &s.m_assist.ScrShot},
        {L"LevTip", &s.m_assist.LevTip},
        {L"DZTime", &s.m_assist.DZTime},
    };
    // The lookup through a const store must lead to the same members as the one that lets a caller
    // change them.
    const CSettings& read = s;
    for (const auto& [key, flag] : flags) {
        EXPECT_EQ(s.Flag(key), flag) << kos::wideToUtf8(key);
        EXPECT_EQ(read.Flag(key), flag) << kos::wideToUtf8(key);
    }
    // Texts, numbers, the read-only switch of the addresses, other groups'
    // keys, and what is no key.
    for (const wchar_t* none : {L"Skin", L"SavePath", L"DelDays", L"test", L"GUID", L"LoginType", L"", L"AutoLogin "})
        EXPECT_EQ(s.Flag(none), nullptr) << kos::wideToUtf8(none);
}

}  // namespace
