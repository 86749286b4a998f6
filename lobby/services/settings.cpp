#include "settings.h"

#include <QRegularExpression>
#include <QString>

#include <cwchar>
#include <variant>

#include "libcommon/gamedefs.h"
#include "libcommon/inifile.h"
#include "libcommon/pathutil.h"
#include "utils.h"

namespace {

const std::wstring kGameSetting = L"GameSetting";
const std::wstring kGeneral = L"General";
const std::wstring kWebUrl = L"WebUrl";
const std::wstring kAssistSetting = L"AssistSetting";
const std::wstring kKivoNet = L"KivoNet";
const std::wstring kSource = L"Source";
const std::wstring kMainGameSection = std::to_wstring(GAME_ID_MAIN);

// Host names of the default addresses. The test switch replaces the
// production domain's label with the test domain's in the account
// services' addresses; no default path holds either label.
const QString kProductionLabel = QStringLiteral("kivogame");
const QString kTestLabel = QStringLiteral("kivotest");

// The leading decimal number, as the C library reads it: blanks, a sign,
// digits; 0 when there is none; saturated to the int range.
int leadingNumber(const std::wstring& text) {
    const wchar_t* p = text.c_str();
    while (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\r' || *p == L'\v' || *p == L'\f')
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    long long value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int>(value);
}

// When a key is read and written.
enum class Use {
    Read,     // read by Load only
    Saved,    // read by Load, written back by Save
    Kept,     // read by Load, written by the call that changes it
    Written,  // written by the call that changes it, never read
};

// One key of a group's file and the field it fills. A text replaces the
// field when the value is not empty; a flag is (value is "1") when it is
// not empty, written "1" or "0"; a number is the value's leading number,
// the group's default when the value is empty.
template <typename Group>
struct SettingKey {
    const std::wstring& section;
    const wchar_t* key;
    std::variant<std::wstring Group::*, bool Group::*, int Group::*> field;
    Use use;
};

// clang-format off
const SettingKey<GeneralSetting> kGeneralKeys[] = {
    // Save writes them in this order.
    {kGeneral, L"MiniToTray", &GeneralSetting::MiniToTray, Use::Saved},
    {kGeneral, L"SavePsw", &GeneralSetting::SavePsw, Use::Saved},
    {kGeneral, L"AutoLogin", &GeneralSetting::AutoLogin, Use::Saved},
    {kGeneral, L"RunOnStartup", &GeneralSetting::RunOnStartup, Use::Saved},
    {kGeneral, L"EmbedBrowser", &GeneralSetting::EmbedBrowser, Use::Saved},
    {kGeneral, L"MiniAfterGameRun", &GeneralSetting::MiniAfterGameRun, Use::Saved},
    {kGeneral, L"NeedLoginOnStartup", &GeneralSetting::NeedLoginOnStartup, Use::Read},
    {kGeneral, L"CompareNewUpdateUrl", &GeneralSetting::CompareNewUpdateUrl, Use::Read},
    {kGeneral, L"Skin", &GeneralSetting::Skin, Use::Saved},
};
const SettingKey<GameSetting> kGameKeys[] = {
    {kGameSetting, L"SavePath", &GameSetting::SavePath, Use::Saved},
    {kGameSetting, L"InstallPath", &GameSetting::InstallPath, Use::Saved},
    {kGameSetting, L"DelDays", &GameSetting::DelDays, Use::Read},
    {kGameSetting, L"AutoDel", &GameSetting::AutoDel, Use::Saved},
};
const SettingKey<WebUrlSetting> kWebUrlKeys[] = {
    {kWebUrl, L"RegetPassword", &WebUrlSetting::RegetPassword, Use::Read},
    {kWebUrl, L"Register", &WebUrlSetting::Register, Use::Read},
    {kWebUrl, L"NewAdPush", &WebUrlSetting::NewAdPush, Use::Read},
    {kWebUrl, L"LiveVideo", &WebUrlSetting::LiveVideo, Use::Read},
    {kWebUrl, L"OfficialForum", &WebUrlSetting::OfficialForum, Use::Read},
    {kWebUrl, L"LoginAPI", &WebUrlSetting::LoginAPI, Use::Read},
    {kWebUrl, L"HelpFeedback", &WebUrlSetting::HelpFeedback, Use::Read},
    {kWebUrl, L"AdUrlOnLogin", &WebUrlSetting::AdUrlOnLogin, Use::Read},
    {kWebUrl, L"LogBaseUrl", &WebUrlSetting::LogBaseUrl, Use::Read},
    {kWebUrl, L"SurveyUrl", &WebUrlSetting::SurveyUrl, Use::Read},
    {kWebUrl, L"DataUpUrl", &WebUrlSetting::DataUpUrl, Use::Read},
    {kWebUrl, L"HeroData", &WebUrlSetting::HeroData, Use::Read},
    {kWebUrl, L"PassportUrl", &WebUrlSetting::PassportUrl, Use::Read},
    {kWebUrl, L"WxQQLogin", &WebUrlSetting::WxQQLogin, Use::Read},
    {kWebUrl, L"Captcha", &WebUrlSetting::Captcha, Use::Read},
    {kWebUrl, L"CaptchaLogin", &WebUrlSetting::CaptchaLogin, Use::Read},
    {kWebUrl, L"PayLimit", &WebUrlSetting::PayLimit, Use::Read},
    {kWebUrl, L"BUid", &WebUrlSetting::BUid, Use::Read},
    {kWebUrl, L"Bm", &WebUrlSetting::Bm, Use::Read},
    {kWebUrl, L"Cm", &WebUrlSetting::Cm, Use::Read},
    {kWebUrl, L"Bip", &WebUrlSetting::Bip, Use::Read},
    {kWebUrl, L"BUid2", &WebUrlSetting::BUid2, Use::Read},
    {kWebUrl, L"SBIM", &WebUrlSetting::SBIM, Use::Read},
    {kWebUrl, L"test", &WebUrlSetting::test, Use::Read},
    {kWebUrl, L"RoleService", &WebUrlSetting::RoleService, Use::Read},
    {kWebUrl, L"ActivityHost", &WebUrlSetting::ActivityHost, Use::Read},
    {kWebUrl, L"TestActivityHost", &WebUrlSetting::TestActivityHost, Use::Read},
    {kWebUrl, L"LoginByGetUrl", &WebUrlSetting::LoginByGetUrl, Use::Read},
    {kWebUrl, L"CcLogUrl", &WebUrlSetting::CcLogUrl, Use::Read},
    {kWebUrl, L"ReportUrl", &WebUrlSetting::ReportUrl, Use::Read},
    {kWebUrl, L"SdkApiUrl", &WebUrlSetting::SdkApiUrl, Use::Read},
    {kWebUrl, L"AccountCenter", &WebUrlSetting::AccountCenter, Use::Read},
    {kWebUrl, L"OfficialSite", &WebUrlSetting::OfficialSite, Use::Read},
};
const SettingKey<AssistSetting> kAssistKeys[] = {
    // In the order they are sent to the assistant.
    {kAssistSetting, L"YGTime", &AssistSetting::YGTime, Use::Saved},
    {kAssistSetting, L"SJTime", &AssistSetting::SJTime, Use::Saved},
    {kAssistSetting, L"SYTime", &AssistSetting::SYTime, Use::Saved},
    {kAssistSetting, L"ScrShot", &AssistSetting::ScrShot, Use::Saved},
    {kAssistSetting, L"LevTip", &AssistSetting::LevTip, Use::Saved},
    {kAssistSetting, L"DZTime", &AssistSetting::DZTime, Use::Saved},
};
const SettingKey<KivoNetSetting> kKivoNetKeys[] = {
    {kKivoNet, L"GUID", &KivoNetSetting::GUID, Use::Kept},
    {kMainGameSection, L"HeaderNo", &KivoNetSetting::HeaderNo, Use::Kept},
    {kKivoNet, L"LASTCALL", &KivoNetSetting::LASTCALL, Use::Written},
};
const SettingKey<SourceSetting> kSourceKeys[] = {
    {kSource, L"LoginType", &SourceSetting::LoginType, Use::Read},
    {kSource, L"ParamFormat", &SourceSetting::ParamFormat, Use::Read},
    {kSource, L"InnerSource", &SourceSetting::InnerSource, Use::Read},
    {kSource, L"CT", &SourceSetting::CT, Use::Read},
    {kSource, L"CO", &SourceSetting::CO, Use::Read},
    {kSource, L"SourceType", &SourceSetting::SourceType, Use::Read},
    {kSource, L"CustomUrl", &SourceSetting::CustomUrl, Use::Read},
    {kSource, L"CustomMainUrl", &SourceSetting::CustomMainUrl, Use::Read},
    {kSource, L"AppKey", &SourceSetting::AppKey, Use::Read},
    {kSource, L"UnionId", &SourceSetting::UnionId, Use::Read},
};
// clang-format on

// The account services' addresses, which the test switch moves.
std::wstring WebUrlSetting::*const kTestSwitched[] = {&WebUrlSetting::RegetPassword,
                                                      &WebUrlSetting::Register,
                                                      &WebUrlSetting::LoginAPI,
                                                      &WebUrlSetting::WxQQLogin,
                                                      &WebUrlSetting::Captcha,
                                                      &WebUrlSetting::CaptchaLogin,
                                                      &WebUrlSetting::PayLimit,
                                                      &WebUrlSetting::BUid,
                                                      &WebUrlSetting::Bm,
                                                      &WebUrlSetting::Cm,
                                                      &WebUrlSetting::Bip,
                                                      &WebUrlSetting::BUid2,
                                                      &WebUrlSetting::SBIM};

template <typename Group>
void readKey(const CIniFile& ini, const SettingKey<Group>& k, Group& group) {
    const std::wstring value = ini.ReadString(k.section, k.key);
    if (const auto text = std::get_if<std::wstring Group::*>(&k.field)) {
        if (!value.empty())
            group.*(*text) = value;
    } else if (const auto flag = std::get_if<bool Group::*>(&k.field)) {
        if (!value.empty())
            group.*(*flag) = value == L"1";
    } else if (const auto number = std::get_if<int Group::*>(&k.field)) {
        static const Group defaults;
        group.*(*number) = value.empty() ? defaults.*(*number) : leadingNumber(value);
    }
}

template <typename Group>
void writeKey(const CIniFile& ini, const SettingKey<Group>& k, const Group& group) {
    if (const auto text = std::get_if<std::wstring Group::*>(&k.field))
        ini.WriteString(k.section, k.key, group.*(*text));
    else if (const auto flag = std::get_if<bool Group::*>(&k.field))
        ini.WriteIniString(k.section, k.key, group.*(*flag) ? 1 : 0);
    else if (const auto number = std::get_if<int Group::*>(&k.field))
        ini.WriteIniString(k.section, k.key, group.*(*number));
}

// Load's part: every key that is read.
template <typename Group, size_t N>
void readKeys(const CIniFile& ini, const SettingKey<Group> (&keys)[N], Group& group) {
    for (const SettingKey<Group>& k : keys)
        if (k.use != Use::Written)
            readKey(ini, k, group);
}

// Save's part: the keys written back, in their order.
template <typename Group, size_t N>
void saveKeys(const CIniFile& ini, const SettingKey<Group> (&keys)[N], const Group& group) {
    for (const SettingKey<Group>& k : keys)
        if (k.use == Use::Saved)
            writeKey(ini, k, group);
}

// Writes the key of one field, for the call that changes it.
template <typename Group, typename Field, size_t N>
void writeField(const CIniFile& ini, const SettingKey<Group> (&keys)[N], Field Group::*field, const Group& group) {
    for (const SettingKey<Group>& k : keys)
        if (auto f = std::get_if<Field Group::*>(&k.field); f && *f == field)
            writeKey(ini, k, group);
}

std::wstring toTestDomain(const std::wstring& address) {
    QString text = QString::fromStdWString(address);
    text.replace(QRegularExpression(QRegularExpression::escape(kProductionLabel)), kTestLabel);
    return text.toStdWString();
}

}  // namespace

CSettings::CSettings() {
    m_settingsFile = CollapseDotDot(GetSpecialPath(0) + L"\\settings.cfg");
    m_linkNodeFile = CollapseDotDot(GetSpecialPath(0) + L"\\linknode.cfg");
    m_sourceFile = CollapseDotDot(GetSpecialPath(0) + L"\\source.cfg");
    m_assistFile = CollapseDotDot(GetSpecialPath(12) + L"\\Kivo.net\\KivoAssist.cfg");
    m_databaseFile = GameDatabasePath();
    InitGameSetting();
    InitWebUrl();
    Load();
}

CSettings::~CSettings() { Save(); }

std::wstring DefaultDownloadFolder() { return NormalizePath(GetSpecialPath(0) + L"Download/"); }

void CSettings::InitGameSetting() {
    m_game.InstallPath = GetParentDir(NormalizePath(GetModuleDir()));
    m_game.SavePath = DefaultDownloadFolder();
    m_game.DelDays = GameSetting().DelDays;
    m_game.AutoDel = true;
}

void CSettings::InitWebUrl() {
    WebUrlSetting& w = m_webUrl;
    w.RegetPassword = L"https://passport.kivogame.com/views/rspassword.jsp";
    w.Register = L"https://passport.kivogame.com/passport/views/register.jsp";
    w.NewAdPush = L"https://vek.kivogame.com/gamePage/gg.html";
    w.LiveVideo = L"https://act.kivogame.com/videocenter";
    w.OfficialForum = L"https://www.kivotest.com/";
    w.LoginAPI = L"https://sdk.kivogame.com/sdk/Rv7Hn4W.lg";
    w.HelpFeedback = L"https://kf.kivogame.com/p/home.jsp";
    w.AdUrlOnLogin = L"https://act.kivogame.com/activity/pmtkd/";
    w.LogBaseUrl = L"https://log.kivogame.com/ptlog";
    w.SurveyUrl = L"https://survey.kivogame.com/s/lobby-feedback";
    w.DataUpUrl = L"https://log.kivogame.com:8032/api/index?serviceCode=30003";
    w.HeroData.clear();
    w.PassportUrl = L"https://passport.kivogame.com/views/pay/client/qrcode.jsp";
    w.WxQQLogin = L"https://sdk.kivogame.com/sdk/snsLogin";
    w.Captcha = L"https://sdk.kivogame.com/sdk/Kt3Wz8d";
    w.CaptchaLogin = L"https://sdk.kivogame.com/sdk/v2/captcha.login";
    w.PayLimit = L"https://sdk.kivogame.com/sdk/checkoutpaylimit";
    w.BUid = L"https://sdk.kivogame.com/sdk/binduseridentity";
    w.Bm = L"https://sdk.kivogame.com/sdk/bindmobile.kivo";
    w.Cm = L"https://sdk.kivogame.com/sdk/chkmobile.kivo";
    w.Bip = L"https://sdk.kivogame.com/sdk/bindidentityphone";
    w.BUid2 = L"https://sdk.kivogame.com/sdk/binduseridentityv2";
    w.SBIM = L"https://sdk.kivogame.com/sdk/sendbindidentitymsg";
    w.test = false;
    w.RoleService = L"https://role.kivogame.com:3000";
    w.ActivityHost = L"https://act.kivogame.com";
    w.TestActivityHost = L"https://act.kivotest.com";
    w.LoginByGetUrl = L"https://sdk.kivogame.com:13001";
    w.CcLogUrl = L"https://log.kivogame.com:1300";
    w.ReportUrl = L"https://log.kivogame.com:8032/api/index?serviceCode=30003";
    w.SdkApiUrl = L"https://sdkapi.kivopub.com";
    w.AccountCenter = L"https://passport.kivogame.com/";
    w.OfficialSite = L"https://www.kivogame.com";
}

void CSettings::Load() {
    LoadGeneral(m_settingsFile);
    LoadGameSetting(m_settingsFile);
    LoadWebUrl(m_linkNodeFile);
    LoadAssistSetting(m_assistFile);
    LoadKivoNet(m_databaseFile);
    LoadSource(m_sourceFile);
}

void CSettings::LoadGeneral(const std::wstring& path) { readKeys(CIniFile(path), kGeneralKeys, m_general); }

void CSettings::LoadGameSetting(const std::wstring& path) { readKeys(CIniFile(path), kGameKeys, m_game); }

void CSettings::LoadWebUrl(const std::wstring& path) {
    readKeys(CIniFile(path), kWebUrlKeys, m_webUrl);
    if (m_webUrl.test) {
        for (std::wstring WebUrlSetting::*address : kTestSwitched)
            m_webUrl.*address = toTestDomain(m_webUrl.*address);
    }
}

void CSettings::LoadAssistSetting(const std::wstring& path) { readKeys(CIniFile(path), kAssistKeys, m_assist); }

void CSettings::LoadKivoNet(const std::wstring& path) {
    CIniFile ini(path);
    readKeys(ini, kKivoNetKeys, m_kivoNet);
    if (m_kivoNet.GUID.empty()) {
        // Kept for every later start and for the platform's other programs;
        // without the folder it serves this run only.
        m_kivoNet.GUID = CUtils::MakeMachineGuid().toStdWString();
        writeField(ini, kKivoNetKeys, &KivoNetSetting::GUID, m_kivoNet);
    }
}

void CSettings::LoadSource(const std::wstring& path) {
    readKeys(CIniFile(path), kSourceKeys, m_source);
    MakeChannelName();
}

std::wstring CSettings::MakeChannelName() {
    struct Entry {
        const wchar_t* code;
        const wchar_t* name;
    };
    static const Entry kByLoginType[] = {{L"36", L"Quix"}, {L"15", L"FH"}, {L"9", L"SW"}, {L"25", L"QQ"}};
    static const Entry kByChannel[] = {{L"893813", L"Lenovo_cps"},      {L"893847", L"matigengxin2_cps"},
                                       {L"893817", L"shudaixiong_cps"}, {L"893820", L"swcloudgame_cps"},
                                       {L"893827", L"sipulin_cps"},     {L"893798", L"wangyu_cps"}};
    auto pick = [this]() -> std::wstring {
        for (const Entry& e : kByLoginType)
            if (m_source.LoginType == e.code)
                return e.name;
        for (const Entry& e : kByChannel)
            if (m_source.CO == e.code)
                return e.name;
        return L"KIVO";
    };
    m_source.ChannelName = pick();
    return m_source.ChannelName;
}

void CSettings::SetSavePath(const std::wstring& path) { m_game.SavePath = path; }

void CSettings::Save() {
    SaveGeneral(m_settingsFile);
    SaveGameSetting(m_settingsFile);
    SaveAssistSetting(m_assistFile);
}

void CSettings::SaveGeneral(const std::wstring& path) { saveKeys(CIniFile(path), kGeneralKeys, m_general); }

void CSettings::SaveGameSetting(const std::wstring& path) { saveKeys(CIniFile(path), kGameKeys, m_game); }

void CSettings::SaveAssistSetting(const std::wstring& path) { saveKeys(CIniFile(path), kAssistKeys, m_assist); }

void CSettings::SetHeaderNo(std::wstring no) {
    m_kivoNet.HeaderNo = std::move(no);
    writeField(CIniFile(m_databaseFile), kKivoNetKeys, &KivoNetSetting::HeaderNo, m_kivoNet);
}

void CSettings::WriteLastCall() {
    writeField(CIniFile(m_databaseFile), kKivoNetKeys, &KivoNetSetting::LASTCALL, m_kivoNet);
}
