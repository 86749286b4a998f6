// Status check and install detection of a game, and the game's two records
// in the shared INI database "Vavovuz.od" (its install path, the last-call
// marker).
#include "gameobject.h"

#include "applog.h"
#include "inifile.h"
#include "pathutil.h"

namespace {

// The status check polls for the version every 200 ms, at most 101 times
// (about 20 seconds), for a launcher that may never report.
constexpr int kVersionPolls = 100;
constexpr int64_t kVersionPollMs = 200;

// Every game is also looked for in the main game's folder beside the lobby.
constexpr const wchar_t kMainGameFolder[] = L"Vek英雄";

CIniFile SharedDatabase() { return CIniFile(GameDatabasePath()); }

CIniFile LobbySettings() { return CIniFile(CollapseDotDot(GetSpecialPath(0) + L"settings.cfg")); }

// The folder that holds the lobby's own folder: where games land by default.
std::wstring LobbyParentDir() { return GetParentDir(GetModuleDir()); }

}  // namespace

void CGameObject::CheckStatusThread() {
    const int id = ID;
    KIVO_LOGEX(L"[%d]Start CheckStatusThread", id);
    UpdateStatus();
    const int found = status;
    if (found != STATUS_NO_INSTALL && found != STATUS_OFFLINE)
        m_installer.RemoveLeftoverPackages();
    if (id == GAME_ID_MAIN) {
        KIVO_LOGEX(L"[%d]Current game status:[%d]", id, status.load());
    } else if (id == GAME_ID_MAIN_U3D) {
        KIVO_LOGEX(L"[%d]Current game status:[%d]", id, status.load());
        // The alternative client never waits for a launcher.
        isInitFinished = true;
        hasVersionInfo = true;
    }

    KIVO_LOGEX(L"[%d]Waiting for getting version from launcher.", id);
    for (int n = 0; !isInitFinished;) {
        if (n > kVersionPolls) {
            isInitFinished = true;
            KIVO_LOGEX(L"[%d]CheckStatus timeout!", id);
            KIVO_LOGEX(L"[%d]%d", id, n);
            break;
        }
        if (stopRequested) {
            KIVO_LOGEX(L"%s: exit the status checking thread！", Name.get());
            return;
        }
        if (SupportServerSelect && versionObtained) {
            KIVO_LOGEX(L"[%d]Get client version, break checking.", id);
            break;
        }
        // A stop wakes the sleep; the next round ends the thread.
        if (SleepUnlessStopped(kVersionPollMs))
            ++n;
    }

    KIVO_LOGEX(L"[%d]End CheckStatusThread, Dispatch STATUS_INITIALIZE.", id);
    isInitFinished = true;
    hasVersionInfo = true;
    DispatchEvent(EVENT_TYPE_STATUS_INITIALIZE, KIVO_ERROR_OK, std::string());
}

bool CGameObject::UpdateStatus() {
    KIVO_LOGEX(L"[%d]UpdateStatus:start", ID);
    if (!IsOnline) {
        status = STATUS_OFFLINE;
        isInitFinished = true;
        hasVersionInfo = true;
        return true;
    }
    if (!IsInstalled()) {
        isInitFinished = true;
        hasVersionInfo = true;
        return true;
    }
    status = STATUS_VERSION_BE_LATEST;
    if (ID == GAME_ID_MAIN_U3D) {
        m_updater.RequestVersionInfoU3D();
        return true;
    }
    m_updater.DetectLauncherVersion();
    m_updater.RequestVersionInfo();
    m_updater.DownloadServerlist();
    return true;
}

bool CGameObject::IsInstalled() {
    isInitFinished = false;
    hasVersionInfo = false;
    versionObtained = false;
    status = STATUS_NO_INSTALL;

    const std::wstring parent = LobbyParentDir();
    if (CheckGameFiles(parent + L"/" + InstallDir.get())) {
        KIVO_LOGEX(L"[%d]在同级目录1发现游戏", ID);
        return true;
    }
    if (CheckGameFiles(parent + L"/" + kMainGameFolder)) {
        KIVO_LOGEX(L"[%d]在同级目录2发现游戏", ID);
        return true;
    }
    std::wstring saved = installRoot.get();
    if (ReadGamePathFromCfgFile(saved)) {
        installRoot.set(saved);
        if (!saved.empty() && CheckGameFiles(saved)) {
            KIVO_LOGEX(L"[%d]在Vavovuz.od发现游戏", ID);
            return true;
        }
    }
    return false;
}

bool CGameObject::CheckGameFiles(const std::wstring& folderName) {
    const std::wstring folder = FileExists(folderName) ? folderName : DataFilePath(folderName);
    localVersion.set(std::wstring());
    serverVersion.set(std::wstring());
    clientPath.set(std::wstring());
    launcherPath.set(std::wstring());
    uninstallerPath.set(std::wstring());

    // The names come from the catalogue: a file that differs from them only
    // in case is the game's file (DataFilePath).
    auto inFolder = [&folder](const std::wstring& name) {
        return name.empty() ? std::wstring() : DataFilePath(ToForwardSlashes(folder + L"\\" + name));
    };
    // An empty client name stands for the folder itself.
    const std::wstring client = DataFilePath(ToForwardSlashes(folder + L"\\" + ClientExeName.get()));
    const std::wstring launcher = inFolder(LauncherExeName.get());
    const std::wstring uninstaller = inFolder(UninstallExeName.get());

    const bool found = FileExists(client) && (launcher.empty() || FileExists(launcher));
    installRoot.set(folder);
    status = found ? STATUS_HAVE_INSTALLED : STATUS_NO_INSTALL;
    if (found) {
        clientPath.set(client);
        launcherPath.set(launcher);
        uninstallerPath.set(uninstaller);
    }
    return found;
}

bool CGameObject::ReadGamePathFromCfgFile(std::wstring& out) {
    // The alternative client lives where the main game was installed.
    const int section = ID == GAME_ID_MAIN_U3D ? GAME_ID_MAIN : ID;
    std::wstring value = SharedDatabase().ReadString(std::to_wstring(section), L"InstallPath");
    if (value.empty())
        return false;
    out = CollapseDotDot(value) + L"\\";
    KIVO_LOGEX(L"[%d]ReadGamePath:%s", ID, out);
    return true;
}

bool CGameObject::WriteGamePath(std::wstring path) {
    return SharedDatabase().WriteString(std::to_wstring(ID), L"InstallPath", path);
}

bool CGameObject::ReadLastCall() { return SharedDatabase().ReadString(L"KivoNet", L"LASTCALL") == L"VekGame"; }

void CGameObject::WriteLastCall() {
    if (!SharedDatabase().WriteString(L"KivoNet", L"LastCall", L"PLATFORM"))
        KIVO_LOGEX(L"[%d]WritePrivateProfileString LastCall Error.", ID);
}

bool CGameObject::HasCustomInstallPath() {
    std::wstring path = LobbySettings().ReadString(L"GameSetting", L"InstallPath");
    return !path.empty() && path != LobbyParentDir();
}
