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

#include "merchant.h"

struct GameSetting {
    std::wstring InstallPath;  // default: the parent of the program folder
    std::wstring SavePath;     // default: DefaultDownloadFolder()
    int DelDays = 7;
    bool AutoDel = true;
};

struct GeneralSetting {
    bool MiniToTray = false;
    bool SavePsw = true;
    bool AutoLogin = false;
    bool RunOnStartup = false;
    bool NeedLoginOnStartup = true;   // read only
    bool CompareNewUpdateUrl = true;  // read only
    bool EmbedBrowser = true;
    bool MiniAfterGameRun = true;
    std::wstring Skin = L"blue";  // "classic", "blue" or "gray"
};

// Addresses of the web services and pages; read only. The test switch
// moves the addresses of the account services to the test domain.
struct WebUrlSetting {
    std::wstring RegetPassword;
    std::wstring Register;
    std::wstring NewAdPush;
    std::wstring LiveVideo;
    std::wstring OfficialForum;
    std::wstring LoginAPI;
    std::wstring HelpFeedback;
    std::wstring AdUrlOnLogin;
    std::wstring LogBaseUrl;
    std::wstring SurveyUrl;
    std::wstring DataUpUrl;
    std::wstring HeroData;
    std::wstring PassportUrl;
    std::wstring WxQQLogin;
    std::wstring Captcha;
    std::wstring CaptchaLogin;
    std::wstring PayLimit;
    std::wstring BUid;
    std::wstring Bm;
    std::wstring Cm;
    std::wstring Bip;
    std::wstring BUid2;
    std::wstring SBIM;
    bool test = false;

    // Deployment addresses of the services the lobby's requests reach at a
    // fixed place (so that tests and operators can move them):
    std::wstring RoleService;       // role and VIP queries (port 3000)
    std::wstring ActivityHost;      // the main game's activity service
    std::wstring TestActivityHost;  // the same on the test domain
    std::wstring LoginByGetUrl;     // the GET login (port 13001)
    std::wstring CcLogUrl;          // the token download (port 1300)
    std::wstring ReportUrl;         // the full analytics report (port 8032)
    std::wstring SdkApiUrl;         // the publisher's SDK API service
    std::wstring AccountCenter;     // the account centre's home page
    std::wstring OfficialSite;      // the maker's web site
};

// The in-game assistant's switches, in the order they are sent to it.
struct AssistSetting {
    bool YGTime = true;
    bool SJTime = true;
    bool SYTime = true;
    bool ScrShot = true;
    bool LevTip = true;
    bool DZTime = true;
};

struct KivoNetSetting {
    std::wstring GUID;                    // the device identifier
    std::wstring LASTCALL = L"PLATFORM";  // written, never read
    std::wstring HeaderNo = L"01";        // [82] HeaderNo: the avatar picture
};

struct SourceSetting {
    std::wstring LoginType = L"30";
    std::wstring ParamFormat = L"HOST=%s PARAM1=%s SERVER=%s";
    std::wstring InnerSource = L"kivo";
    std::wstring CT = L"platform";
    std::wstring CO{std::begin(kAccountMerchantId), std::end(kAccountMerchantId) - 1};  // the merchant id
    std::wstring SourceType;  // "Quix", "KivoLogin" or the lobby's own login
    std::wstring CustomUrl;
    std::wstring CustomMainUrl;
    std::wstring AppKey;
    std::wstring UnionId;
    std::wstring ChannelName = L"KIVO";  // derived, no key
};

// The download folder a player has not chosen: "Download/" in the program
// folder (slash form, trailing '/').
std::wstring DefaultDownloadFolder();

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
