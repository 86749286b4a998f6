// Pause, resume and the manual game path of a game.
#include "applog.h"
#include "usagereport.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameinstaller.h"
#include "gameobject.h"
#include "gameupdater.h"
#include "pathutil.h"
#include "procutil.h"
#include "shellutil.h"

namespace {

// After a new game path the version may take 601 passes of 200 ms.
constexpr int kPathWaitPasses = 600;
constexpr int64_t kPathWaitMs = 200;
// A pause or resume thread stays a second after its work.
constexpr int64_t kPauseResumeLingerMs = 1000;
// Usage report code of a cancelled setup download.
constexpr int kReportDownloadCancel = 34;
// This game gets no version check after a new game path.
constexpr int kGameWithoutPathVersionCheck = 10082;

// What the game-files check changes, kept so that a rejected folder leaves
// the game as it was.
struct FoundState {
    std::wstring installRoot, clientPath, launcherPath, uninstallerPath, localVersion, serverVersion;
    int status = STATUS_NO_INSTALL;
};

FoundState TakeFoundState(const CGameObject& game) {
    std::lock_guard<RankedMutex> hold(game.lock);
    return {game.installRoot.get(),  game.clientPath.get(),    game.launcherPath.get(), game.uninstallerPath.get(),
            game.localVersion.get(), game.serverVersion.get(), game.status.load()};
}

void RestoreFoundState(CGameObject& game, const FoundState& s) {
    std::lock_guard<RankedMutex> hold(game.lock);
    game.installRoot.set(s.installRoot);
    game.clientPath.set(s.clientPath);
    game.launcherPath.set(s.launcherPath);
    game.uninstallerPath.set(s.uninstallerPath);
    game.localVersion.set(s.localVersion);
    game.serverVersion.set(s.serverVersion);
    game.status = s.status;
}

void DispatchPathResult(CGameObject* game, int code, const wchar_t* logText) {
    game->DispatchEvent(EVENT_TYPE_SET_PATH_BUTTON_CLICKED, code, std::string());
    if (logText)
        KIVO_LOGEX(logText);
}

}  // namespace

bool CGameObject::SetGamePath(std::wstring folder) {
    chosenPath.set(std::move(folder));
    return StartWorker(*this, &CGameObject::ManualSetGamePathThread);
}

void CGameObject::ManualSetGamePathThread() {
    const std::wstring folder = chosenPath.get();
    const int id = ID;
    KIVO_LOGEX(L"%s:Set the game path manually(%s)！", Name.get(), folder);

    if (!FileExists(folder)) {
        DispatchPathResult(this, KIVO_ERROR_INVALID_PATH,
                           L"[ManualSetGamePathThread]DispatchEvent(EVENT_TYPE_SET_PATH_BUTTON_CLICKED, "
                           L"KIVO_ERROR_INVALID_PATH)");
        return;
    }
    // A folder without the game changes nothing: neither the game as found
    // nor its saved install path, the only memory of a game installed away
    // from the lobby.
    const FoundState before = TakeFoundState(*this);
    if (!CheckGameFiles(folder)) {
        RestoreFoundState(*this, before);
        DispatchPathResult(this, KIVO_ERROR_GAME_NOT_FOUND,
                           L"[ManualSetGamePathThread]DispatchEvent(EVENT_TYPE_SET_PATH_BUTTON_CLICKED, "
                           L"KIVO_ERROR_GAME_NOT_FOUND)");
        return;
    }
    // What another user could change is not adopted: its launcher would run
    // at once, its client later.
    for (const std::wstring& program :
         {installRoot.get(), clientPath.get(), launcherPath.get(), uninstallerPath.get()}) {
        const std::string refusal = GameProgramRefusal(program);
        if (!refusal.empty()) {
            RestoreFoundState(*this, before);
            DispatchEvent(EVENT_TYPE_SET_PATH_BUTTON_CLICKED, KIVO_ERROR_FOLDER_REFUSED, refusal);
            return;
        }
    }
    if (!WriteGamePath(installRoot.get())) {
        DispatchPathResult(this, KIVO_ERROR_CONFIG_SAVE_FAILURE,
                           L"[ManualSetGamePathThread]DispatchEvent(EVENT_TYPE_SET_PATH_BUTTON_CLICKED, "
                           L"KIVO_ERROR_CONFIG_SAVE_FAILURE)");
        return;
    }
    if (id == kGameWithoutPathVersionCheck) {
        DispatchPathResult(this, KIVO_ERROR_OK, nullptr);
        return;
    }

    isInitFinished = false;
    hasVersionInfo = false;
    versionObtained = false;
    m_updater.RequestVersionInfo();
    if (isInitFinished) {
        DispatchPathResult(this, KIVO_ERROR_OK, nullptr);
        return;
    }
    const std::wstring launcher = GetFileName(LauncherExeName.get());
    for (int pass = 0;; ++pass) {
        if (pass > kPathWaitPasses) {
            ResetVersionInfo();
            DispatchPathResult(this, KIVO_ERROR_SET_PATH_FAILED,
                               L"[ManualSetGamePathThread]DispatchEvent(EVENT_TYPE_SET_PATH_BUTTON_CLICKED, "
                               L"KIVO_ERROR_SET_PATH_FAILED)");
            return;
        }
        if (stopRequested)
            return;
        if (SupportServerSelect && versionObtained) {
            if (IsProgramRunning(launcher)) {
                KIVO_LOGEX(L"[%d][ManualSetGamePathThread]Waiting for launcher quit...", id);
            } else {
                KIVO_LOGEX(L"[%d][ManualSetGamePathThread]Launcher has been quit.", id);
                isInitFinished = true;
                hasVersionInfo = true;
                DispatchPathResult(this, KIVO_ERROR_OK, nullptr);
                return;
            }
        }
        if (!SleepUnlessStopped(kPathWaitMs))
            return;
        if (isInitFinished) {
            DispatchPathResult(this, KIVO_ERROR_OK, nullptr);
            return;
        }
    }
}

bool CGameObject::Pause() { return StartWorker(*this, &CGameObject::PauseThread); }

bool CGameObject::Stop() { return Pause(); }

void CGameObject::PauseThread() {
    const std::wstring name = GetName();
    const int current = GetStatus();
    if (current == STATUS_NO_INSTALL) {
        KIVO_LOGEX(L"%s: Pause to download the setup file.", name);
        const bool wasDownloading = isDownloading;
        // The download's own waits end at once; the flag clears once the
        // library has let go of the transfer, so that a resume finds it gone.
        m_download.CallOff();
        m_download.StopLibraryDownload();
        isDownloading = false;
        // Every game pauses when the lobby closes: only a download that ran
        // was cancelled.
        if (wasDownloading) {
            const bool sent = ReportUsageEvent(kReportDownloadCancel, "用户取消下载并退出", &AbandonEvent());
            KIVO_LOGEX(sent ? L"DataUp ePointGameDownloadCancel  success."
                            : L"DataUp ePointGameDownloadCancel  failed.");
        }
    } else if (current == STATUS_VERSION_NEED_UPDATE) {
        KIVO_LOGEX(L"%s: Pause to update game", name);
        // The launcher's end that follows is the pause's, not the update's.
        m_updater.CallOffUpdate();
        if (isUpdating)
            m_updater.CloseLauncher();
        isUpdating = false;
    }
    SleepUnlessStopped(kPauseResumeLingerMs);
}

bool CGameObject::Resume() { return StartWorker(*this, &CGameObject::ResumeThread); }

void CGameObject::ResumeThread() {
    const int current = GetStatus();
    if (isDownloading) {
        // Still running: nothing to resume.
    } else if (current == STATUS_NO_INSTALL) {
        // The download sets its flag itself; a refused start clears it.
        if (!StartDownload(m_installer.GetInstallPath(), m_download.GetDownloadFolder()))
            isDownloading = false;
    } else if (current == STATUS_VERSION_NEED_UPDATE) {
        KIVO_LOGEX(L"%s: ResumeThread KIVO_ERROR_UPDATE_FAILED.", GetName());
        isUpdating = true;
        if (!StartWorker(m_updater, &CGameUpdater::UpdateGameThread))
            isUpdating = false;
    }
    SleepUnlessStopped(kPauseResumeLingerMs);
}
