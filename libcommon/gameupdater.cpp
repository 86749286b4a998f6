// CGameUpdater (gameupdater.h). Version check of an installed game: the
// launcher's update file in the installation, the newest version file and
// the server list from the game's update service, the launcher's file
// version, the launcher started with "-checkversion" so that it reports the
// versions it knows, and its reports. Then the update through the launcher
// started with "-updatebyplatform", and closing that launcher.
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
#include "oslayer/processunder.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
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

// Asks the launcher's window to close.
constexpr uint32_t kMsgCloseLauncher = 10028;
// A launcher gets four close messages, 250 ms apart, before it is ended by
// name; one that does not answer a message within the time-out counts as
// not closing.
constexpr int kCloseAttempts = 4;
constexpr int64_t kCloseWaitMs = 250;
constexpr int64_t kCloseSendTimeoutMs = 3000;
// Without a report an update runs while a program of the game's folder
// does (its client aside): the launcher, a patcher it handed over to, the
// launcher it started again. It has ended once none has run for this long,
// which also gives a report sent just before the end time to arrive.
constexpr int64_t kUpdateQuietMs = 3000;
constexpr int64_t kUpdatePollMs = 200;
// An uncalled watch restarts a crashing launcher at most 15 times.
constexpr int kMonitorRestarts = 15;
constexpr int64_t kMonitorPollMs = 200;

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

std::wstring FromUtf8Field(const char (&field)[LAUNCHER_TEXT_SIZE]) {
    std::string text = LauncherText(field);
    return Utf8ToWString(text.data(), static_cast<int>(text.size()));
}

std::wstring FromAnsiField(const char (&field)[LAUNCHER_TEXT_SIZE]) {
    std::string text = LauncherText(field);
    return MultiByteToWString(text.data(), static_cast<int>(text.size()), 0);
}

// An update that cannot start leaves nothing updating.
void RefuseUpdate(CGameCore& game, int code, const std::string& info = std::string()) {
    game.isUpdating = false;
    game.DispatchEvent(EVENT_TYPE_UPDATE_BUTTON_CLICKED, code, info);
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

// ---- the launcher's reports

void CGameUpdater::ProcessVersionInfo(const LauncherVersionInfo& record) {
    std::wstring local, server;
    int newStatus;
    {
        // One report at a time, so that the status always fits the versions.
        std::lock_guard<RankedMutex> hold(m_core.lock);
        m_install.localVersion.set(FromUtf8Field(record.localVersion));
        std::wstring newest = FromUtf8Field(record.serverVersion);
        if (!newest.empty())
            m_install.serverVersion.set(newest);
        std::wstring windowClass = FromAnsiField(record.launcherWindowClass);
        if (!windowClass.empty())
            launcherWindowClass.set(windowClass);
        std::wstring windowTitle = FromAnsiField(record.launcherWindowTitle);
        if (!windowTitle.empty())
            launcherWindowTitle.set(windowTitle);

        local = m_install.localVersion.get();
        server = m_install.serverVersion.get();
        if (local == server)
            newStatus = STATUS_VERSION_BE_LATEST;
        else if (!local.empty() && !server.empty() && server != L"0")
            newStatus = STATUS_VERSION_NEED_UPDATE;
        else
            newStatus = STATUS_VERSION_BE_LATEST;
        m_core.status = newStatus;
    }
    // Logged before the flags: the status check waiting for the launcher
    // ends on them, and its lines and events must come after this one.
    KIVO_LOGEX(L"[ProcessVersionInfo]Update the game version: ID:%d, local version:%s, server version:%s, status:%d.",
               m_core.ID, local, server, newStatus);
    m_core.isInitFinished = true;
    m_core.hasVersionInfo = true;
    m_core.versionObtained = true;
}

void CGameUpdater::ProcessUpdateResult(const LauncherUpdateResult& record) {
    bool dispatch;
    std::string info = LauncherText(record.info);
    {
        std::lock_guard<RankedMutex> hold(m_core.lock);
        // The report ends the update the lobby started, if one runs; one
        // that comes after the update ended without it has no result left
        // to give.
        ++m_updateRun;
        const bool late = std::exchange(m_endedWithoutReport, false);
        std::wstring installed = FromUtf8Field(record.localVersion);
        if (!installed.empty())
            m_install.localVersion.set(installed);
        std::wstring newest = FromUtf8Field(record.serverVersion);
        if (!newest.empty())
            m_install.serverVersion.set(newest);

        std::wstring local = m_install.localVersion.get(), server = m_install.serverVersion.get();
        if (!local.empty() && !server.empty() && local != server) {
            KIVO_LOGEX(L"[%d]ProcessUpdateResult:STATUS_VERSION_NEED_UPDATE.", m_core.ID);
            m_core.status = STATUS_VERSION_NEED_UPDATE;
        } else {
            KIVO_LOGEX(L"[%d]ProcessUpdateResult:STATUS_VERSION_BE_LATEST.", m_core.ID);
            m_core.status = STATUS_VERSION_BE_LATEST;
        }
        m_core.isUpdating = false;
        dispatch = !m_core.isRunning && !late;
    }
    if (!dispatch) {
        KIVO_LOGEX(L"[%d]ProcessUpdateResult:The update had ended already; no second result.", m_core.ID);
        return;
    }
    KIVO_LOGEX(L"[%d]DispatchEvent:EVENT_TYPE_UPDATE_BUTTON_CLICKED, result:%d", m_core.ID, record.result);
    // Dispatched after the lock is let go: while the event waits for a first
    // listener, other threads must be able to register one.
    m_core.DispatchEvent(EVENT_TYPE_UPDATE_BUTTON_CLICKED,
                         record.result != 0 ? KIVO_ERROR_OK : KIVO_ERROR_UPDATE_FAILED, std::move(info));
}

// ---- update through the launcher

bool CGameUpdater::Start() {
    // Set before the thread starts, so that a thread that fails at once
    // has the last word.
    m_core.isUpdating = true;
    if (m_core.StartWorker(*this, &CGameUpdater::UpdateGameThread))
        return true;
    m_core.isUpdating = false;
    return false;
}

void CGameUpdater::UpdateGameThread() {
    const std::wstring name = m_catalogue.Name.get();
    KIVO_LOGEX(L"%s:Start to update the game", name);

    const std::wstring launcherPath = m_install.launcherPath.get();
    if (!FileExists(launcherPath)) {
        KIVO_LOGEX(L"Failed to update the game, the client file of game doesn't exist(%s)！", launcherPath);
        RefuseUpdate(m_core, KIVO_ERROR_CLIENT_NOT_FOUND);
        return;
    }
    const std::string refusal = GameProgramRefusal(launcherPath);
    if (!refusal.empty()) {
        RefuseUpdate(m_core, KIVO_ERROR_FOLDER_REFUSED, refusal);
        return;
    }
    if (IsProgramRunning(GetFileName(m_catalogue.ClientExeName.get()))) {
        KIVO_LOGEX(L"%s的客户端正在运行，请先关闭！", name);
        RefuseUpdate(m_core, KIVO_ERROR_CLIENT_RUNNING);
        return;
    }
    kos::WindowRef window;
    if (m_core.ID == GAME_ID_MAIN_ALT) {
        const std::wstring windowClass = launcherWindowClass.get();
        if (!windowClass.empty())
            window = kos::findWindow(windowClass, L"");
    } else {
        window = FindLauncherWindow();
    }
    if (window) {
        KIVO_LOGEX(L"%s的Launcher正在运行，请先关闭！", name);
        RefuseUpdate(m_core, KIVO_ERROR_LAUNCHER_RUNNING);
        return;
    }

    m_core.isUpdating = true;
    // This update ends with the launcher's report, where one is routed to
    // the game, or else when the launcher and what it started have ended; a
    // report that comes at once already counts.
    uint64_t run;
    {
        std::lock_guard<RankedMutex> hold(m_core.lock);
        m_endedWithoutReport = false;
        run = ++m_updateRun;
    }
    const std::string program = kos::wideToUtf8(launcherPath);
    kos::SpawnResult started =
        kos::spawn(program, kUpdateOption, kos::wideToUtf8(m_install.installRoot.get()), kos::ShowWindow::Normal);
    if (!started.ok()) {
        KIVO_LOGEX(L"[1]-updatebyplatform run failed GetLastErr=%d[createprocess]", started.error);
        started = kos::shellExecute(program, kUpdateOption, {}, kos::ShowWindow::Normal);
        if (!started.ok()) {
            KIVO_LOGEX(L"[1]-updatebyplatform run failed GetLastErr=%d[ShellExecuteEx]", started.error);
            KIVO_LOGEX(L"Update game: failed to run launcher(%s)", launcherPath);
            RefuseUpdate(m_core, KIVO_ERROR_UPDATE_FAILED);
            return;
        }
    }
    WriteLauncherRunTime();
    const bool ended = started.process.waitUnless(&m_core.StopEvent());
    started.process.release();
    if (ended)
        EndAfterLauncher(run);
}

void CGameUpdater::CallOffUpdate() { ++m_updateRun; }

bool CGameUpdater::UpdaterRuns() {
    const std::string folder = kos::wideToUtf8(m_install.installRoot.get());
    const std::wstring client = GetFileName(m_catalogue.ClientExeName.get());
    for (const kos::ProcessInfo& p : kos::processesUnder({folder}))
        if (client.empty() || !kos::processMatches(p, kos::wideToUtf8(client)))
            return true;
    return false;
}

void CGameUpdater::EndAfterLauncher(uint64_t run) {
    // A launcher may hand the update over to a patcher, or start itself
    // again, and end: the update runs on until no program of the game's
    // folder has run for a while. A report ends it sooner.
    for (int64_t quiet = 0; quiet < kUpdateQuietMs && m_updateRun == run;) {
        if (!m_core.SleepUnlessStopped(kUpdatePollMs))
            return;
        quiet = UpdaterRuns() ? 0 : quiet + kUpdatePollMs;
    }
    {
        // The report, a pause or a newer start may have ended it meanwhile.
        std::lock_guard<RankedMutex> hold(m_core.lock);
        uint64_t expected = run;
        if (!m_updateRun.compare_exchange_strong(expected, run + 1) || !m_core.isUpdating)
            return;
        m_endedWithoutReport = true;
    }
    KIVO_LOGEX(L"[%d]UpdateGameThread:The launcher has ended without a report; the version is checked again.",
               m_core.ID);
    const bool decided = CheckVersionFile(L"UpdateGameThread") == VersionFileResult::Decided;
    const bool behind = decided && m_core.status == STATUS_VERSION_NEED_UPDATE;
    if (decided) {
        std::lock_guard<RankedMutex> hold(m_core.lock);
        m_install.localVersion.set(kos::utf8ToWide(localClientVersion.get()));
        m_install.serverVersion.set(kos::utf8ToWide(serverClientVersion.get()));
    } else {
        // Nothing says the update failed: the game counts as installed, and
        // its version is checked again, as at every start of the lobby.
        m_core.status = STATUS_HAVE_INSTALLED;
    }
    m_core.isUpdating = false;
    if (m_core.isRunning || m_core.stopRequested)
        return;
    KIVO_LOGEX(L"[%d]DispatchEvent:EVENT_TYPE_UPDATE_BUTTON_CLICKED after the launcher, %s", m_core.ID,
               !decided ? L"version unknown, to be checked again"
               : behind ? L"still behind"
                        : L"current");
    m_core.DispatchEvent(EVENT_TYPE_UPDATE_BUTTON_CLICKED, behind ? KIVO_ERROR_UPDATE_FAILED : KIVO_ERROR_OK,
                         std::string());
}

kos::WindowRef CGameUpdater::FindLauncherWindow() {
    if (m_core.ID == GAME_ID_MAIN_U3D)
        UseMainLauncherNames();
    const std::wstring windowClass = launcherWindowClass.get();
    std::wstring title = launcherWindowTitle.get();
    if (title.size() <= 2)
        title.clear();
    // Without either name the search would match any window at all.
    if (windowClass.empty() && title.empty())
        return kos::WindowRef();
    return kos::findWindow(windowClass, title);
}

void CGameUpdater::CloseLauncher() {
    for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
        kos::WindowRef window = FindLauncherWindow();
        if (!window)
            return;
        kos::BusMessage close;
        close.message = kMsgCloseLauncher;
        // Not shortened by the stop request: at shut-down the launcher still
        // gets its time to close, unless the lobby stops waiting for it.
        kos::sendMessage(window, close, kCloseSendTimeoutMs, &m_core.AbandonEvent());
        if (m_core.AbandonEvent().wait(kCloseWaitMs))
            break;
    }
    // Only the game's own: a launcher of that name elsewhere is not ours.
    EndProgramIn(m_catalogue.LauncherExeName.get(), {m_install.installRoot.get()});
}

void CGameUpdater::MonitorUpdating() {
    KIVO_LOGEX(L"---MonitorUpdating Start---");
    const std::wstring launcher = GetFileName(m_catalogue.LauncherExeName.get());
    bool seen = false;
    int restarts = 0;
    while (!launcher.empty() && m_core.SleepUnlessStopped(kMonitorPollMs)) {
        if (IsProgramRunning(launcher)) {
            seen = true;
            continue;
        }
        if (!seen)
            continue;
        if (!m_core.isUpdating) {
            KIVO_LOGEX(L"---Launcher is Normal, Updating Success---");
            break;
        }
        KIVO_LOGEX(L"---Launcher is Crash, Restart Launcher---");
        m_core.StartWorker(*this, &CGameUpdater::UpdateGameThread);
        seen = false;
        if (++restarts >= kMonitorRestarts) {
            KIVO_LOGEX(L"Launcher Crashed 15 times.");
            m_core.DispatchEvent(EVENT_TYPE_UPDATE_BUTTON_CLICKED, KIVO_ERROR_UPDATE_FAILED, std::string());
            break;
        }
    }
    KIVO_LOGEX(L"---MonitorUpdating End---");
}
