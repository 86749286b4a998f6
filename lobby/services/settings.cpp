#include "settings.h"

#include <QRegularExpression>
#include <QString>

#include <cwchar>
#include <utility>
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
const std::wstring kMainGame = std::to_wstring(GAME_ID_MAIN);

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

// When a key is read and written (the rows in settings.h).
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

// Each group's keys from its rows, in row order (Save writes them so).
#define KIVO_WIDEN(text) L##text
#define KIVO_WIDE(text) KIVO_WIDEN(text)
#define KIVO_KEY(Group, section, key, use) {section, KIVO_WIDE(#key), &Group::key, Use::use},
#define KIVO_GENERAL_KEY(type, key, fallback, use) KIVO_KEY(GeneralSetting, kGeneral, key, use)
#define KIVO_GAME_KEY(type, key, fallback, use) KIVO_KEY(GameSetting, kGameSetting, key, use)
#define KIVO_WEBURL_KEY(type, key, fallback, use) KIVO_KEY(WebUrlSetting, kWebUrl, key, use)
#define KIVO_ASSIST_KEY(type, key, fallback, use) KIVO_KEY(AssistSetting, kAssistSetting, key, use)
#define KIVO_KIVONET_KEY(section, type, key, fallback, use) KIVO_KEY(KivoNetSetting, k##section, key, use)
#define KIVO_SOURCE_KEY(type, key, fallback, use) KIVO_KEY(SourceSetting, kSource, key, use)
const SettingKey<GeneralSetting> kGeneralKeys[] = {KIVO_GENERAL_SETTINGS(KIVO_GENERAL_KEY)};
const SettingKey<GameSetting> kGameKeys[] = {KIVO_GAME_SETTINGS(KIVO_GAME_KEY)};
const SettingKey<WebUrlSetting> kWebUrlKeys[] = {KIVO_WEBURL_SETTINGS(KIVO_WEBURL_KEY)};
const SettingKey<AssistSetting> kAssistKeys[] = {KIVO_ASSIST_SETTINGS(KIVO_ASSIST_KEY)};
const SettingKey<KivoNetSetting> kKivoNetKeys[] = {KIVO_KIVONET_SETTINGS(KIVO_KIVONET_KEY)};
const SettingKey<SourceSetting> kSourceKeys[] = {KIVO_SOURCE_SETTINGS(KIVO_SOURCE_KEY)};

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

// The flag stored under key in group (const or not); null when the group
// has none.
template <typename Group, typename Held, size_t N>
auto findFlag(const SettingKey<Group> (&keys)[N], Held& group, std::wstring_view key)
    -> decltype(&(group.*std::declval<bool Group::*>())) {
    for (const SettingKey<Group>& k : keys)
        if (auto flag = std::get_if<bool Group::*>(&k.field); flag && key == k.key)
            return &(group.**flag);
    return nullptr;
}

// The flag a check box may be bound to (CSettings::Flag).
template <typename Settings>
auto flagOf(Settings& settings, std::wstring_view key) -> decltype(&settings.m_general.MiniToTray) {
    if (auto flag = findFlag(kGeneralKeys, settings.m_general, key))
        return flag;
    if (auto flag = findFlag(kGameKeys, settings.m_game, key))
        return flag;
    return findFlag(kAssistKeys, settings.m_assist, key);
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

std::wstring DefaultInstallFolder() { return GetParentDir(NormalizePath(GetModuleDir())); }

void CSettings::InitGameSetting() { m_game = GameSetting(); }

void CSettings::InitWebUrl() { m_webUrl = WebUrlSetting(); }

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

bool* CSettings::Flag(std::wstring_view key) { return flagOf(*this, key); }

const bool* CSettings::Flag(std::wstring_view key) const { return flagOf(*this, key); }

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
