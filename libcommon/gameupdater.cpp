// CGameUpdater (gameupdater.h). Version check of an installed game: the
// launcher's update file in the installation, the newest version file and
// the server list from the game's update service, the launcher's file
// version, the launcher started with "-checkversion" so that it reports the
// versions it knows (its reports are read in gameupdater_launcher.cpp).
//
// Each game downloads into a cache folder of its own ("cache/<game id>/"),
// so that checks of several games running at once never read each other's
// copies. The version file decides an update and the server list what the
// game connects to: both are fetched over verified https only, never over
// plain http, which anyone on the line could answer.
#include <tinyxml.h>

#include <string_view>
#include <utility>
#include <vector>

#include "applog.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameinstaller.h"
#include "gameupdater.h"
#include "inifile.h"
#include "oslayer/files.h"
#include "oslayer/http.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "protocol/launcherrecords.h"
#include "procutil.h"
#include "shellutil.h"
#include "textutil.h"
#include "xmlload.h"

namespace {

constexpr const char kVersionFilePath[] = "/xclient_unpack/bin/launchercfg/newupdatecfg.xml?";
constexpr const char kServerListPath[] = "/xclient_unpack/bin/config/serverlist.ini?";
constexpr const wchar_t kVersionFileName[] = L"newupdatecfg.xml";
constexpr const wchar_t kServerListName[] = L"serverlist.ini";
constexpr const wchar_t kInstalledUpdateFile[] = L"/LauncherCfg/NewUpdateCfg.xml";

// The update service used when the installed update file is unusable; the
// program folder's "linknode.cfg" may name another ([WebUrl] UpdateBaseUrl).
constexpr const wchar_t kDefaultUpdateBaseUrl[] = L"http://update.kivogame.com/vek";

// The main game's launcher: named once a version file has decided, and for
// the alternative client.
constexpr const wchar_t kLauncherWindowClass[] = L"KIVO_LAUNCHER_VEKHERO";
constexpr const wchar_t kLauncherWindowTitle[] = L"Vek英雄";

constexpr const char kCurrentLauncherVersion[] = "1.0.1.0";
constexpr const char kCheckVersionOption[] = "-checkversion";

// Version files and server lists are small; anything larger is not one.
constexpr int64_t kMaxConfigBytes = 8 * 1024 * 1024;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && kos::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// The secure form of an update address: "http://" becomes "https://" (in
// any letter case); an address that is secure already stays as it is; any
// other text has none.
std::string SecureUrl(const std::string& url) {
    if (StartsWithNoCase(url, "https://"))
        return url;
    if (StartsWithNoCase(url, "http://"))
        return "https://" + url.substr(7);
    return std::string();
}

std::string DefaultUpdateBaseUrl() {
    std::wstring url = CIniFile(GetSpecialPath(0) + L"linknode.cfg").ReadString(L"WebUrl", L"UpdateBaseUrl");
    return kos::wideToUtf8(url.empty() ? std::wstring(kDefaultUpdateBaseUrl) : url);
}

std::string ElementText(const TiXmlElement* element) {
    const char* text = element->GetText();
    return text ? std::string(text) : std::string();
}

// The document's "Root" with its "Version" and "InternetUpdate" elements,
// and the client version; null when any of them is missing.
const TiXmlElement* UpdateSections(const TiXmlDocument& doc, const TiXmlElement*& internetUpdate, std::string& version,
                                   bool& versionRead) {
    versionRead = false;
    const TiXmlElement* root = doc.FirstChildElement("Root");
    if (!root)
        return nullptr;
    const TiXmlElement* versionElement = root->FirstChildElement("Version");
    internetUpdate = root->FirstChildElement("InternetUpdate");
    if (!versionElement || !internetUpdate)
        return nullptr;
    const TiXmlElement* client = versionElement->FirstChildElement("ClientVersion");
    if (!client)
        return nullptr;
    version = ElementText(client);
    versionRead = true;
    return root;
}

// The whole body into the file over verified https, or nothing; a stop
// request cancels it. An address that is not https is not asked at all.
// What failed, and that no plain-http copy is taken instead, goes to the log.
bool FetchToFile(const std::string& url, const std::wstring& path, const kos::Event& cancel, int gameId,
                 const wchar_t* what) {
    if (!StartsWithNoCase(url, "https://")) {
        KIVO_LOGEX(L"[%d]%s: the update service has no https address; no plain-http copy is taken.", gameId, what);
        return false;
    }
    CreateDirectories(GetFileDir(path));
    kos::HttpRequest request;
    request.url = url;
    request.maxBytes = kMaxConfigBytes;
    request.cancel = &cancel;
    const kos::HttpResult result = kos::httpFetchToFile(request, kos::wideToUtf8(path));
    const char* why = result.refusedRedirect.empty() ? kos::httpErrorName(result.error) : "redirect";
    if (!result.ok && result.error != kos::HttpError::Cancelled)
        KIVO_LOGEX(L"[%d]%s not fetched over https (%s: %s); no plain-http copy is taken. Url:%s", gameId, what, why,
                   result.message, url);
    return result.ok;
}

std::string EventInfo(const std::string& text) { return text.substr(0, EVENT_INFO_MAX_CONFIG_DOWNLOAD); }

// Starts a program of a game with one option, as the launcher is started.
// An empty path starts nothing (the command line must never name the
// program).
kos::SpawnResult StartProgram(const std::wstring& path, const char* option, const std::wstring& folder,
                              kos::ShowWindow show, bool shell) {
    if (path.empty()) {
        kos::SpawnResult none;
        none.error = 2;  // no such file
        return none;
    }
    if (!GameProgramRefusal(path).empty()) {
        kos::SpawnResult refused;
        refused.error = 13;  // permission denied
        return refused;
    }
    const std::string program = kos::wideToUtf8(path), dir = kos::wideToUtf8(folder);
    return shell ? kos::shellExecute(program, option, dir, show) : kos::spawn(program, option, dir, show);
}

}  // namespace

CGameUpdater::CGameUpdater(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install)
    : m_core(core), m_catalogue(catalogue), m_install(install), m_lock(core.lock) {}

std::wstring CGameUpdater::CacheFilePath(int gameId, const std::wstring& name) {
    return GetModuleDir() + L"cache/" + std::to_wstring(gameId) + L"/" + name;
}

bool CGameUpdater::ParseUpdateCfg(const std::string& path, std::string& version, std::string& plainUrl,
                                  std::string& secureUrl) {
    TiXmlDocument doc;
    if (!LoadFile(doc, path.c_str()))
        return false;
    const TiXmlElement* internetUpdate = nullptr;
    bool versionRead = false;
    std::string clientVersion;
    const TiXmlElement* root = UpdateSections(doc, internetUpdate, clientVersion, versionRead);
    if (versionRead)
        version = clientVersion;
    if (!root)
        return false;
    const TiXmlElement* netcom = internetUpdate->FirstChildElement("Netcom");
    const TiXmlElement* url = netcom ? netcom->FirstChildElement("UpdateInfoURL") : nullptr;
    if (!url)
        return false;
    plainUrl = ElementText(url);
    secureUrl = SecureUrl(plainUrl);
    return true;
}

bool CGameUpdater::ParseUpdateCfgInto(const std::string& path, GameTextA& version) {
    // The fields keep what a failed parse got to, as the check expects.
    std::string text = version.get(), plain = versionFileUrl.get(), secure = versionFileUrlSecure.get();
    bool usable = ParseUpdateCfg(path, text, plain, secure);
    version.set(text);
    versionFileUrl.set(plain);
    versionFileUrlSecure.set(secure);
    return usable;
}

CGameUpdater::VersionFileResult CGameUpdater::CheckVersionFile(const wchar_t* name) {
    KIVO_LOGEX(L"[%d]%s:Need check update.", m_core.ID, name);
    const int current = m_core.status;
    if (current == STATUS_NO_INSTALL || current == STATUS_OFFLINE)
        return VersionFileResult::NotChecked;

    // One check of this game at a time: a status check and a path change
    // must not replace each other's copy.
    std::lock_guard<RankedMutex> hold(m_checkLock);
    const std::string t = GetUnixTimeString();
    const std::string installed = kos::wideToUtf8(m_install.installRoot.get() + kInstalledUpdateFile);
    if (ParseUpdateCfgInto(installed, localClientVersion)) {
        updateBaseUrl.set(versionFileUrl.get());
        updateBaseUrlSecure.set(versionFileUrlSecure.get());
        versionFileUrl.set(versionFileUrl.get() + kVersionFilePath + t);
        versionFileUrlSecure.set(versionFileUrlSecure.get() + kVersionFilePath + t);
        KIVO_LOGEX(L"[%d]%s:本地版本信息分析成功", m_core.ID, name);
    } else {
        const std::string base = DefaultUpdateBaseUrl();
        updateBaseUrl.set(base);
        updateBaseUrlSecure.set(SecureUrl(base));
        versionFileUrl.set(base + kVersionFilePath + t);
        versionFileUrlSecure.set(SecureUrl(base) + kVersionFilePath + t);
        KIVO_LOGEX(L"[%d]%s:本地版本信息分析失败", m_core.ID, name);
    }

    const std::wstring copy = CacheFilePath(m_core.ID, kVersionFileName);
    const std::string copyPath = kos::wideToUtf8(copy);
    kos::removeFile(copyPath);
    const std::string secureUrl = versionFileUrlSecure.get();
    if (!FetchToFile(secureUrl, copy, m_core.StopEvent(), m_core.ID, L"The version file")) {
        m_core.DispatchEvent(EVENT_TYPE_CONFIG_DOWNLOAD_FAILED, KIVO_ERROR_DOWNLOAD_FAILED,
                             EventInfo("[newupdatecfg]DownloadVerFile error,Url:" +
                                       (secureUrl.empty() ? versionFileUrl.get() : secureUrl)));
        KIVO_LOGEX(L"[%d]%s:https下载版本文件失败", m_core.ID, name);
        return VersionFileResult::Undecided;
    }
    KIVO_LOGEX(L"[%d]%s:https下载版本文件成功", m_core.ID, name);
    if (!ParseUpdateCfgInto(copyPath, serverClientVersion))
        return VersionFileResult::Undecided;

    const std::string local = localClientVersion.get(), server = serverClientVersion.get();
    if (!local.empty() && !server.empty() && local != server) {
        m_core.status = STATUS_VERSION_NEED_UPDATE;
        KIVO_LOGEX(L"[%d]%s:当前游戏需要更新", m_core.ID, name);
    } else {
        m_core.status = STATUS_VERSION_BE_LATEST;
        KIVO_LOGEX(L"[%d]%s:当前游戏为最新版本", m_core.ID, name);
    }
    m_core.isInitFinished = true;
    m_core.hasVersionInfo = true;
    m_core.versionObtained = true;
    UseMainLauncherNames();
    return VersionFileResult::Decided;
}

void CGameUpdater::UseMainLauncherNames() {
    launcherWindowClass.set(kLauncherWindowClass);
    launcherWindowTitle.set(kLauncherWindowTitle);
}

void CGameUpdater::RequestVersionInfo() {
    if (!m_catalogue.NeedCheckUpdate) {
        KIVO_LOGEX(L"[%d]RequestVersionInfo:Not need check update.", m_core.ID);
        m_core.status = STATUS_VERSION_BE_LATEST;
        m_core.isInitFinished = true;
        m_core.hasVersionInfo = true;
        return;
    }
    if (CheckVersionFile(L"RequestVersionInfo") == VersionFileResult::NotChecked)
        return;
    // The launcher reports what it knows even after a decision; not while
    // the lobby is going away.
    if (m_core.stopRequested)
        return;
    KIVO_LOGEX(L"[%d]RequestVersionInfo:通过launcher来获取版本号", m_core.ID);
    const std::wstring launcher = m_install.launcherPath.get();
    m_core.hasVersionInfo = RunGameLauncher(launcher, GetFileDir(launcher));
}

void CGameUpdater::RequestVersionInfoU3D() { CheckVersionFile(L"RequestVersionInfoU3D"); }

bool CGameUpdater::DownloadedServerList(std::wstring* path) {
    if (!serverListDownloaded)
        return false;
    if (path) {
        if (m_core.ID == GAME_ID_MAIN_U3D)
            serverListPath.set(CacheFilePath(GAME_ID_MAIN, kServerListName));
        *path = serverListPath.get();
    }
    return true;
}

void CGameUpdater::DownloadServerlist() {
    const std::string secureBase = updateBaseUrlSecure.get();
    if (secureBase.empty())
        return;
    const std::string secureUrl = secureBase + kServerListPath + GetUnixTimeString();

    std::lock_guard<RankedMutex> hold(m_checkLock);
    const std::wstring copy = CacheFilePath(m_core.ID, kServerListName);
    // The old copy goes first, so nobody takes it for the new one meanwhile.
    serverListDownloaded = false;
    serverListPath.set(copy);
    kos::removeFile(kos::wideToUtf8(copy));
    if (FetchToFile(secureUrl, copy, m_core.StopEvent(), m_core.ID, L"The server list")) {
        KIVO_LOGEX(L"[%d]DownloadServerlist:下载serverlist成功", m_core.ID);
        serverListDownloaded = true;
        return;
    }
    m_core.DispatchEvent(EVENT_TYPE_CONFIG_DOWNLOAD_FAILED, KIVO_ERROR_DOWNLOAD_FAILED,
                         EventInfo("[DownloadServerlist]DownloadServerlist error,Url:" + secureUrl));
    KIVO_LOGEX(L"[%d]DownloadServerlist:下载serverlist失败", m_core.ID);
    serverListDownloaded = false;
}

void CGameUpdater::DetectLauncherVersion() {
    const std::string text = GetFileVersionString(kos::wideToUtf8(m_install.launcherPath.get()));
    isOldLauncher = text != kCurrentLauncherVersion;
    KIVO_LOGEX(L"[%d]DetectLauncherVersion:%s", m_core.ID, text);
}

bool CGameUpdater::RunGameLauncher(const std::wstring& launcher, const std::wstring& folder) {
    kos::SpawnResult started = StartProgram(launcher, kCheckVersionOption, folder, kos::ShowWindow::Hidden, false);
    if (!started.ok()) {
        KIVO_LOGEX(L"Failed to run launcher(%s), error code:%d[createprocess]\n", launcher, started.error);
        started = StartProgram(launcher, kCheckVersionOption, std::wstring(), kos::ShowWindow::Normal, true);
        if (!started.ok()) {
            KIVO_LOGEX(L"Failed to run launcher(%s), error code:%d[ShellExecuteEx]\n", launcher, started.error);
            return false;
        }
    }
    // The launcher lives on its own; it reports by window message.
    started.process.release();
    KIVO_LOGEX(L"[%d]RunGameLauncher:Run Launcher success.", m_core.ID);
    launcherWindow = static_cast<WindowHandle>(FindWindowByProcessName(GetFileName(launcher)));
    WriteLauncherRunTime();
    return true;
}

bool CGameUpdater::IsUpdateUrlChanged(const std::wstring& folder) {
    TiXmlDocument doc;
    if (!LoadFile(doc, kos::wideToUtf8(folder + L"\\LauncherCfg\\NewUpdateCfg.xml").c_str()))
        return false;
    const TiXmlElement* internetUpdate = nullptr;
    bool versionRead = false;
    std::string version;
    if (!UpdateSections(doc, internetUpdate, version, versionRead))
        return false;
    std::vector<std::string> lists[2];
    const char* lines[2] = {"Netcom", "Telecom"};
    for (int i = 0; i < 2; ++i) {
        const TiXmlElement* line = internetUpdate->FirstChildElement(lines[i]);
        for (const TiXmlElement* url = line ? line->FirstChildElement("UpdateInfoURL") : nullptr; url;
             url = url->NextSiblingElement("UpdateInfoURL"))
            lists[i].push_back(ElementText(url));
    }
    const std::vector<std::string>& telecom = lists[1];
    if (telecom.empty())
        return false;
    const std::wstring first = Utf8ToWString(telecom.front());
    const std::wstring known = m_catalogue.NewUpdateUrl.get();
    return first != known && first != known + L"/test";
}

bool CGameUpdater::RunLauncherUpdateAndWait() {
    const std::wstring launcher = m_install.launcherPath.get();
    kos::SpawnResult started =
        StartProgram(launcher, kUpdateOption, GetFileDir(launcher), kos::ShowWindow::Hidden, false);
    if (started.ok()) {
        // Until the launcher ends; a stop request lets go of it.
        started.process.waitUnless(&m_core.StopEvent());
        (void)started.process.exitCode();
        started.process.release();
    }
    return true;
}
