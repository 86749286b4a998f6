#include "settings.h"

#include <QRegularExpression>
#include <QString>

#include <cwchar>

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
const std::wstring kMainGameSection = L"82";

constexpr int kDefaultDelDays = 7;

// Host names of the default addresses. The test switch replaces the
// production domain's label with the test domain's in the account
// services' addresses; no default path holds either label.
const QString kProductionLabel = QStringLiteral("kivogame");
const QString kTestLabel = QStringLiteral("kivotest");

void readText(const CIniFile& ini, const std::wstring& section, const wchar_t* key, std::wstring& field) {
    std::wstring v = ini.ReadString(section, key);
    if (!v.empty())
        field = v;
}

void readFlag(const CIniFile& ini, const std::wstring& section, const wchar_t* key, bool& field) {
    std::wstring v = ini.ReadString(section, key);
    if (!v.empty())
        field = v == L"1";
}

void writeFlag(const CIniFile& ini, const std::wstring& section, const wchar_t* key, bool value) {
    ini.WriteIniString(section, key, value ? 1 : 0);
}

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

template <typename Group>
struct FlagKey {
    const wchar_t* key;
    bool Group::*field;
};

// The flags Save writes back, in their order; then those only read.
const FlagKey<GeneralSetting> kGeneralSaved[] = {
    {L"MiniToTray", &GeneralSetting::MiniToTray},     {L"SavePsw", &GeneralSetting::SavePsw},
    {L"AutoLogin", &GeneralSetting::AutoLogin},       {L"RunOnStartup", &GeneralSetting::RunOnStartup},
    {L"EmbedBrowser", &GeneralSetting::EmbedBrowser}, {L"MiniAfterGameRun", &GeneralSetting::MiniAfterGameRun}};
const FlagKey<GeneralSetting> kGeneralReadOnly[] = {{L"NeedLoginOnStartup", &GeneralSetting::NeedLoginOnStartup},
                                                    {L"CompareNewUpdateUrl", &GeneralSetting::CompareNewUpdateUrl}};
const FlagKey<AssistSetting> kAssistFlags[] = {
    {L"YGTime", &AssistSetting::YGTime},   {L"SJTime", &AssistSetting::SJTime}, {L"SYTime", &AssistSetting::SYTime},
    {L"ScrShot", &AssistSetting::ScrShot}, {L"LevTip", &AssistSetting::LevTip}, {L"DZTime", &AssistSetting::DZTime}};

template <typename Group>
struct TextKey {
    const wchar_t* key;
    std::wstring Group::*field;
};

const TextKey<WebUrlSetting> kWebUrlTexts[] = {{L"RegetPassword", &WebUrlSetting::RegetPassword},
                                               {L"Register", &WebUrlSetting::Register},
                                               {L"NewAdPush", &WebUrlSetting::NewAdPush},
                                               {L"LiveVideo", &WebUrlSetting::LiveVideo},
                                               {L"OfficialForum", &WebUrlSetting::OfficialForum},
                                               {L"LoginAPI", &WebUrlSetting::LoginAPI},
                                               {L"HelpFeedback", &WebUrlSetting::HelpFeedback},
                                               {L"AdUrlOnLogin", &WebUrlSetting::AdUrlOnLogin},
                                               {L"LogBaseUrl", &WebUrlSetting::LogBaseUrl},
                                               {L"SurveyUrl", &WebUrlSetting::SurveyUrl},
                                               {L"DataUpUrl", &WebUrlSetting::DataUpUrl},
                                               {L"HeroData", &WebUrlSetting::HeroData},
                                               {L"PassportUrl", &WebUrlSetting::PassportUrl},
                                               {L"WxQQLogin", &WebUrlSetting::WxQQLogin},
                                               {L"Captcha", &WebUrlSetting::Captcha},
                                               {L"CaptchaLogin", &WebUrlSetting::CaptchaLogin},
                                               {L"PayLimit", &WebUrlSetting::PayLimit},
                                               {L"BUid", &WebUrlSetting::BUid},
                                               {L"Bm", &WebUrlSetting::Bm},
                                               {L"Cm", &WebUrlSetting::Cm},
                                               {L"Bip", &WebUrlSetting::Bip},
                                               {L"BUid2", &WebUrlSetting::BUid2},
                                               {L"SBIM", &WebUrlSetting::SBIM},
                                               {L"RoleService", &WebUrlSetting::RoleService},
                                               {L"ActivityHost", &WebUrlSetting::ActivityHost},
                                               {L"TestActivityHost", &WebUrlSetting::TestActivityHost},
                                               {L"LoginByGetUrl", &WebUrlSetting::LoginByGetUrl},
                                               {L"CcLogUrl", &WebUrlSetting::CcLogUrl},
                                               {L"ReportUrl", &WebUrlSetting::ReportUrl},
                                               {L"SdkApiUrl", &WebUrlSetting::SdkApiUrl},
                                               {L"AccountCenter", &WebUrlSetting::AccountCenter},
                                               {L"OfficialSite", &WebUrlSetting::OfficialSite}};
const TextKey<SourceSetting> kSourceTexts[] = {{L"LoginType", &SourceSetting::LoginType},
                                               {L"ParamFormat", &SourceSetting::ParamFormat},
                                               {L"InnerSource", &SourceSetting::InnerSource},
                                               {L"CT", &SourceSetting::CT},
                                               {L"CO", &SourceSetting::CO},
                                               {L"SourceType", &SourceSetting::SourceType},
                                               {L"CustomUrl", &SourceSetting::CustomUrl},
                                               {L"CustomMainUrl", &SourceSetting::CustomMainUrl},
                                               {L"AppKey", &SourceSetting::AppKey},
                                               {L"UnionId", &SourceSetting::UnionId}};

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

template <typename Group, size_t N>
void readTexts(const CIniFile& ini, const std::wstring& section, const TextKey<Group> (&keys)[N], Group& group) {
    for (const TextKey<Group>& k : keys)
        readText(ini, section, k.key, group.*k.field);
}

template <typename Group, size_t N>
void readFlags(const CIniFile& ini, const std::wstring& section, const FlagKey<Group> (&keys)[N], Group& group) {
    for (const FlagKey<Group>& k : keys)
        readFlag(ini, section, k.key, group.*k.field);
}

template <typename Group, size_t N>
void writeFlags(const CIniFile& ini, const std::wstring& section, const FlagKey<Group> (&keys)[N], const Group& group) {
    for (const FlagKey<Group>& k : keys)
        writeFlag(ini, section, k.key, group.*k.field);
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

void CSettings::InitGameSetting() {
    m_game.InstallPath = GetParentDir(NormalizePath(GetModuleDir()));
    m_game.SavePath = NormalizePath(GetSpecialPath(0) + L"Download\\");
    m_game.DelDays = kDefaultDelDays;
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

void CSettings::LoadGeneral(const std::wstring& path) {
    CIniFile ini(path);
    readFlags(ini, kGeneral, kGeneralSaved, m_general);
    readFlags(ini, kGeneral, kGeneralReadOnly, m_general);
    readText(ini, kGeneral, L"Skin", m_general.Skin);
}

void CSettings::LoadGameSetting(const std::wstring& path) {
    CIniFile ini(path);
    readText(ini, kGameSetting, L"InstallPath", m_game.InstallPath);
    readText(ini, kGameSetting, L"SavePath", m_game.SavePath);
    std::wstring days = ini.ReadString(kGameSetting, L"DelDays");
    m_game.DelDays = days.empty() ? kDefaultDelDays : leadingNumber(days);
    readFlag(ini, kGameSetting, L"AutoDel", m_game.AutoDel);
}

void CSettings::LoadWebUrl(const std::wstring& path) {
    CIniFile ini(path);
    readTexts(ini, kWebUrl, kWebUrlTexts, m_webUrl);
    readFlag(ini, kWebUrl, L"test", m_webUrl.test);
    if (m_webUrl.test) {
        for (std::wstring WebUrlSetting::*address : kTestSwitched)
            m_webUrl.*address = toTestDomain(m_webUrl.*address);
    }
}

void CSettings::LoadAssistSetting(const std::wstring& path) {
    readFlags(CIniFile(path), kAssistSetting, kAssistFlags, m_assist);
}

void CSettings::LoadKivoNet(const std::wstring& path) {
    CIniFile ini(path);
    readText(ini, kKivoNet, L"GUID", m_kivoNet.GUID);
    readText(ini, kMainGameSection, L"HeaderNo", m_kivoNet.HeaderNo);
    if (m_kivoNet.GUID.empty()) {
        // Kept for every later start and for the platform's other programs;
        // without the folder it serves this run only.
        m_kivoNet.GUID = CUtils::MakeMachineGuid().toStdWString();
        ini.WriteString(kKivoNet, L"GUID", m_kivoNet.GUID);
    }
}

void CSettings::LoadSource(const std::wstring& path) {
    readTexts(CIniFile(path), kSource, kSourceTexts, m_source);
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

void CSettings::SaveGeneral(const std::wstring& path) {
    CIniFile ini(path);
    writeFlags(ini, kGeneral, kGeneralSaved, m_general);
    ini.WriteString(kGeneral, L"Skin", m_general.Skin);
}

void CSettings::SaveGameSetting(const std::wstring& path) {
    CIniFile ini(path);
    ini.WriteString(kGameSetting, L"SavePath", m_game.SavePath);
    ini.WriteString(kGameSetting, L"InstallPath", m_game.InstallPath);
    writeFlag(ini, kGameSetting, L"AutoDel", m_game.AutoDel);
}

void CSettings::SaveAssistSetting(const std::wstring& path) {
    writeFlags(CIniFile(path), kAssistSetting, kAssistFlags, m_assist);
}

void CSettings::SetHeaderNo(std::wstring no) {
    m_kivoNet.HeaderNo = std::move(no);
    CIniFile(m_databaseFile).WriteString(kMainGameSection, L"HeaderNo", m_kivoNet.HeaderNo);
}

void CSettings::WriteLastCall() { CIniFile(m_databaseFile).WriteString(kKivoNet, L"LASTCALL", m_kivoNet.LASTCALL); }
