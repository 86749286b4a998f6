#include "gamelinks.h"

#include "applog.h"
#include "gameobject.h"
#include "inifile.h"
#include "pathutil.h"

namespace gamelinks {

namespace {

std::wstring DatabaseFile() { return CollapseDotDot(GetSpecialPath(12) + L"\\Kivo.net\\Vavovuz.od"); }

}  // namespace

bool CheckGameFiles(CGameObject& game, const std::wstring& folder) {
    game.localVersion.set(L"");
    game.serverVersion.set(L"");
    game.clientPath.set(L"");
    game.launcherPath.set(L"");
    game.uninstallerPath.set(L"");

    const std::wstring launcherName = game.LauncherExeName.get();
    const std::wstring uninstallerName = game.UninstallExeName.get();
    const std::wstring client = ToForwardSlashes(folder + L"\\" + game.ClientExeName.get());
    const std::wstring launcher = launcherName.empty() ? L"" : ToForwardSlashes(folder + L"\\" + launcherName);
    const std::wstring uninstaller =
        uninstallerName.empty() ? L"" : ToForwardSlashes(folder + L"\\" + uninstallerName);

    const bool found = FileExists(client) && (launcher.empty() || FileExists(launcher));
    game.installRoot.set(folder);
    game.status = found ? STATUS_HAVE_INSTALLED : STATUS_NO_INSTALL;
    if (found) {
        game.clientPath.set(client);
        game.launcherPath.set(launcher);
        game.uninstallerPath.set(uninstaller);
    }
    return found;
}

bool IsInstalled(CGameObject& game) {
    game.isInitFinished = false;
    game.hasVersionInfo = false;
    game.versionObtained = false;
    game.status = STATUS_NO_INSTALL;

    const int id = game.GetGameId();
    const std::wstring parent = GetParentDir(GetModuleDir());
    if (CheckGameFiles(game, parent + L"/" + game.InstallDir.get())) {
        KIVO_LOGEX(L"[%d]在同级目录1发现游戏", id);
        return true;
    }
    if (CheckGameFiles(game, parent + L"/Vek英雄")) {
        KIVO_LOGEX(L"[%d]在同级目录2发现游戏", id);
        return true;
    }
    const std::wstring section = id == GAME_ID_MAIN_U3D ? L"82" : std::to_wstring(id);
    const std::wstring saved = CIniFile(DatabaseFile()).ReadString(section, L"InstallPath");
    if (saved.empty())
        return false;
    const std::wstring root = CollapseDotDot(saved) + L"\\";
    KIVO_LOGEX(L"[%d]ReadGamePath:%s", id, root);
    if (CheckGameFiles(game, root)) {
        KIVO_LOGEX(L"[%d]在Vavovuz.od发现游戏", id);
        return true;
    }
    return false;
}

bool WriteGamePath(CGameObject& game, const std::wstring& path) {
    return CIniFile(DatabaseFile()).WriteString(std::to_wstring(game.GetGameId()), L"InstallPath", path);
}

bool ReadLastCall() { return CIniFile(DatabaseFile()).ReadString(L"KivoNet", L"LASTCALL") == L"VekGame"; }

void WriteLastCall(CGameObject& game) {
    if (!CIniFile(DatabaseFile()).WriteString(L"KivoNet", L"LastCall", L"PLATFORM"))
        KIVO_LOGEX(L"[%d]WritePrivateProfileString LastCall Error.", game.GetGameId());
}

void RequestVersionInfo(CGameObject& game) {
    // Without a version check, a game that needs none is current and every
    // other one waits for its launcher's version report.
    if (!game.NeedCheckUpdate) {
        KIVO_LOGEX(L"[%d]RequestVersionInfo:Not need check update.", game.GetGameId());
        game.status = STATUS_VERSION_BE_LATEST;
        game.isInitFinished = true;
        game.hasVersionInfo = true;
    }
}

void ResetVersionInfo(CGameObject& game) {
    game.localVersion.set(L"");
    game.serverVersion.set(L"");
    game.status = STATUS_NO_INSTALL;
    game.isUpdating = false;
    game.isInstalling = false;
    game.isDownloading = false;
    game.hasVersionInfo = false;
}

bool ReportUsageEvent(int code, const std::string& info) {
    // No report service yet: every report counts as undelivered.
    (void)code;
    (void)info;
    return false;
}

}  // namespace gamelinks
