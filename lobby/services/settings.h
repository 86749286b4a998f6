#pragma once
// Every setting of the lobby, in six groups read at start-up from five INI
// files: "settings.cfg", "linknode.cfg" and "source.cfg" in the program
// folder, "KivoAssist.cfg" and the shared database "Vavovuz.od" in the
// folder "Kivo.net" of the common data folder. The screens read and assign
// the fields directly and call Save, which writes [General], [GameSetting]
// and [AssistSetting] back; the destructor saves once more.
//
// Reading rules (values are read into 260 characters, so an absent key and
// an empty value look the same, and a value is cut to 259 characters):
// - text: a non-empty value replaces the default;
// - flag: a non-empty value sets the flag to (value is exactly "1"), so
//   "true" reads false; flags are written back as "1" or "0";
// - number: a non-empty value is its leading decimal number (0 when there
//   is none); an empty one gives the default.
#include <iterator>
#include <string>
#include <string_view>

#include "merchant.h"

// The download folder a player has not chosen: "Download/" in the program
// folder (slash form, trailing '/').
std::wstring DefaultDownloadFolder();
// The folder games go into when the player has not chosen one: the parent
// of the program folder (slash form).
std::wstring DefaultInstallFolder();

// Every key of a group, one row each: the field's type (a text, a flag or a
// number), its name, which is the key's, its value when the file gives
// none, and when the key is read and written: Read (by Load only), Saved
// (read by Load, written back by Save, in row order), Kept (read by Load,
// written by the call that changes it) or Written (by that call, never
// read). The rows declare the fields and drive Load and Save; a check box
// whose property "settingKey" names a flag shows and sets it
// (settings/settingboxes.h). A new setting is one row, its check box one
// more.
// clang-format off
#define KIVO_GENERAL_SETTINGS(ROW)                                                              \
    ROW(bool, MiniToTray, false, Saved)                                                         \
    ROW(bool, SavePsw, true, Saved)                                                             \
    ROW(bool, AutoLogin, false, Saved)                                                          \
    ROW(bool, RunOnStartup, false, Saved)                                                       \
    ROW(bool, EmbedBrowser, true, Saved)                                                        \
    ROW(bool, MiniAfterGameRun, true, Saved)                                                    \
    ROW(bool, NeedLoginOnStartup, true, Read)                                                   \
    ROW(bool, CompareNewUpdateUrl, true, Read)                                                  \
    ROW(std::wstring, Skin, L"blue", Saved) /* "classic", "blue" or "gray" */

#define KIVO_GAME_SETTINGS(ROW)                                                                 \
    ROW(std::wstring, SavePath, DefaultDownloadFolder(), Saved)                                 \
    ROW(std::wstring, InstallPath, DefaultInstallFolder(), Saved)                               \
    ROW(int, DelDays, 7, Read)                                                                  \
    ROW(bool, AutoDel, true, Saved)

// Addresses of the web services and pages; read only. The last nine are
// deployment addresses of the services the lobby's requests reach at a
// fixed place (so that tests and operators can move them).
#define KIVO_WEBURL_SETTINGS(ROW)                                                               \
    ROW(std::wstring, RegetPassword, L"https://passport.kivogame.com/views/rspassword.jsp", Read) \
    ROW(std::wstring, Register, L"https://passport.kivogame.com/passport/views/register.jsp", Read) \
    ROW(std::wstring, NewAdPush, L"https://vek.kivogame.com/gamePage/gg.html", Read)            \
    ROW(std::wstring, LiveVideo, L"https://act.kivogame.com/videocenter", Read)                 \
    ROW(std::wstring, OfficialForum, L"https://www.kivotest.com/", Read)                        \
    ROW(std::wstring, LoginAPI, L"https://sdk.kivogame.com/sdk/Rv7Hn4W.lg", Read)               \
    ROW(std::wstring, HelpFeedback, L"https://kf.kivogame.com/p/home.jsp", Read)                \
    ROW(std::wstring, AdUrlOnLogin, L"https://act.kivogame.com/activity/pmtkd/", Read)          \
    ROW(std::wstring, LogBaseUrl, L"https://log.kivogame.com/ptlog", Read)                      \
    ROW(std::wstring, SurveyUrl, L"https://survey.kivogame.com/s/lobby-feedback", Read)         \
    ROW(std::wstring, DataUpUrl, L"https://log.kivogame.com:8032/api/index?serviceCode=30003", Read) \
    ROW(std::wstring, HeroData, L"", Read)                                                      \
    ROW(std::wstring, PassportUrl, L"https://passport.kivogame.com/views/pay/client/qrcode.jsp", Read) \
    ROW(std::wstring, WxQQLogin, L"https://sdk.kivogame.com/sdk/snsLogin", Read)                \
    ROW(std::wstring, Captcha, L"https://sdk.kivogame.com/sdk/Kt3Wz8d", Read)                   \
    ROW(std::wstring, CaptchaLogin, L"https://sdk.kivogame.com/sdk/v2/captcha.login", Read)     \
    ROW(std::wstring, PayLimit, L"https://sdk.kivogame.com/sdk/checkoutpaylimit", Read)         \
    ROW(std::wstring, BUid, L"https://sdk.kivogame.com/sdk/binduseridentity", Read)             \
    ROW(std::wstring, Bm, L"https://sdk.kivogame.com/sdk/bindmobile.kivo", Read)                \
    ROW(std::wstring, Cm, L"https://sdk.kivogame.com/sdk/chkmobile.kivo", Read)                 \
    ROW(std::wstring, Bip, L"https://sdk.kivogame.com/sdk/bindidentityphone", Read)            \
    ROW(std::wstring, BUid2, L"https://sdk.kivogame.com/sdk/binduseridentityv2", Read)          \
    ROW(std::wstring, SBIM, L"https://sdk.kivogame.com/sdk/sendbindidentitymsg", Read)          \
    ROW(bool, test, false, Read) /* moves the account services to the test domain */            \
    /* role and VIP queries */                                                                  \
    ROW(std::wstring, RoleService, L"https://role.kivogame.com:3000", Read)                     \
    /* the main game's activity service */                                                      \
    ROW(std::wstring, ActivityHost, L"https://act.kivogame.com", Read)                          \
    /* the same on the test domain */                                                           \
    ROW(std::wstring, TestActivityHost, L"https://act.kivotest.com", Read)                      \
    /* the GET login */                                                                         \
    ROW(std::wstring, LoginByGetUrl, L"https://sdk.kivogame.com:13001", Read)                   \
    /* the token download */                                                                    \
    ROW(std::wstring, CcLogUrl, L"https://log.kivogame.com:1300", Read)                         \
    /* the full analytics report */                                                             \
    ROW(std::wstring, ReportUrl, L"https://log.kivogame.com:8032/api/index?serviceCode=30003", Read) \
    /* the publisher's SDK API service */                                                       \
    ROW(std::wstring, SdkApiUrl, L"https://sdkapi.kivopub.com", Read)                           \
    /* the account centre's home page */                                                        \
    ROW(std::wstring, AccountCenter, L"https://passport.kivogame.com/", Read)                   \
    /* the maker's web site */                                                                  \
    ROW(std::wstring, OfficialSite, L"https://www.kivogame.com", Read)

// The in-game assistant's switches, in the order they are sent to it.
#define KIVO_ASSIST_SETTINGS(ROW)                                                               \
    ROW(bool, YGTime, true, Saved)                                                              \
    ROW(bool, SJTime, true, Saved)                                                              \
    ROW(bool, SYTime, true, Saved)                                                              \
    ROW(bool, ScrShot, true, Saved)                                                             \
    ROW(bool, LevTip, true, Saved)                                                              \
    ROW(bool, DZTime, true, Saved)

// In the shared database, where each key names its section first: [KivoNet]
// or the main game's [82].
#define KIVO_KIVONET_SETTINGS(ROW)                                                              \
    ROW(KivoNet, std::wstring, GUID, L"", Kept) /* the device identifier */                     \
    ROW(MainGame, std::wstring, HeaderNo, L"01", Kept) /* the avatar picture */                 \
    ROW(KivoNet, std::wstring, LASTCALL, L"PLATFORM", Written)

#define KIVO_SOURCE_SETTINGS(ROW)                                                               \
    ROW(std::wstring, LoginType, L"30", Read)                                                   \
    ROW(std::wstring, ParamFormat, L"HOST=%s PARAM1=%s SERVER=%s", Read)                        \
    ROW(std::wstring, InnerSource, L"kivo", Read)                                               \
    ROW(std::wstring, CT, L"platform", Read)                                                    \
    /* the merchant id */                                                                       \
    ROW(std::wstring, CO, std::wstring(std::begin(kAccountMerchantId), std::end(kAccountMerchantId) - 1), Read) \
    ROW(std::wstring, SourceType, L"", Read) /* "Quix", "KivoLogin" or the lobby's own login */ \
    ROW(std::wstring, CustomUrl, L"", Read)                                                     \
    ROW(std::wstring, CustomMainUrl, L"", Read)                                                 \
    ROW(std::wstring, AppKey, L"", Read)                                                        \
    ROW(std::wstring, UnionId, L"", Read)
// clang-format on

#define KIVO_SETTING_FIELD(type, key, fallback, use) type key = fallback;

struct GameSetting {
    KIVO_GAME_SETTINGS(KIVO_SETTING_FIELD)
};

struct GeneralSetting {
    KIVO_GENERAL_SETTINGS(KIVO_SETTING_FIELD)
};

// The test switch moves the addresses of the account services to the test
// domain.
struct WebUrlSetting {
    KIVO_WEBURL_SETTINGS(KIVO_SETTING_FIELD)
};

struct AssistSetting {
    KIVO_ASSIST_SETTINGS(KIVO_SETTING_FIELD)
};

#define KIVO_SETTING_FIELD_IN(section, type, key, fallback, use) type key = fallback;
struct KivoNetSetting {
    KIVO_KIVONET_SETTINGS(KIVO_SETTING_FIELD_IN)
};

struct SourceSetting {
    KIVO_SOURCE_SETTINGS(KIVO_SETTING_FIELD)
    std::wstring ChannelName = L"KIVO";  // derived, no key
};

class CSettings {
public:
    // Sets every default, then Load.
    CSettings();
    // Save.
    virtual ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Reads all six groups; a missing file or section keeps the defaults.
    void Load();
    // Writes [General], [GameSetting] and [AssistSetting]. A file that
    // cannot be written loses the write; the fields keep their values.
    void Save();

    // HeaderNo = no, written to "Vavovuz.od" [82].
    void SetHeaderNo(std::wstring no);
    // Writes LASTCALL ("PLATFORM") to "Vavovuz.od" [KivoNet].
    void WriteLastCall();

    // The defaults of [GameSetting].
    void InitGameSetting();

    void LoadGeneral(const std::wstring& path);
    void LoadGameSetting(const std::wstring& path);
    void LoadWebUrl(const std::wstring& path);
    void LoadAssistSetting(const std::wstring& path);
    // Also makes and stores the device identifier when none is stored.
    void LoadKivoNet(const std::wstring& path);
    void LoadSource(const std::wstring& path);
    void SaveGeneral(const std::wstring& path);
    void SaveGameSetting(const std::wstring& path);
    void SaveAssistSetting(const std::wstring& path);

    // ChannelName from LoginType, else CO; also returned.
    std::wstring MakeChannelName();
    // SavePath = path; nothing is written.
    void SetSavePath(const std::wstring& path);

    // The flag stored under key in a group the screens set ([General],
    // [GameSetting], [AssistSetting]): what a check box bound to key shows
    // and sets. Null when none of them has a flag of that key.
    bool* Flag(std::wstring_view key);
    const bool* Flag(std::wstring_view key) const;

    // The five files, fixed when the store is made.
    const std::wstring& SettingsFile() const { return m_settingsFile; }
    const std::wstring& LinkNodeFile() const { return m_linkNodeFile; }
    const std::wstring& SourceFile() const { return m_sourceFile; }
    const std::wstring& AssistFile() const { return m_assistFile; }
    const std::wstring& DatabaseFile() const { return m_databaseFile; }

    GameSetting m_game;
    GeneralSetting m_general;
    WebUrlSetting m_webUrl;
    AssistSetting m_assist;
    KivoNetSetting m_kivoNet;
    SourceSetting m_source;

private:
    void InitWebUrl();

    std::wstring m_settingsFile;
    std::wstring m_linkNodeFile;
    std::wstring m_sourceFile;
    std::wstring m_assistFile;
    std::wstring m_databaseFile;
};
