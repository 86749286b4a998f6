// Update through the game's launcher, pause, resume and the manual game path.
#include "applog.h"
#include "usagereport.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameinstaller.h"
#include "gameobject.h"
#include "gameupdater.h"
#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "pathutil.h"
#include "procutil.h"
#include "shellutil.h"

namespace {

// Asks the launcher's window to close.
constexpr uint32_t kMsgCloseLauncher = 10028;
// A launcher gets four close messages, 250 ms apart, before it is ended by
// name; one that does not answer a message within the time-out counts as
// not closing.
constexpr int kCloseAttempts = 4;
constexpr int64_t kCloseWaitMs = 250;
constexpr int64_t kCloseSendTimeoutMs = 3000;
// After a new game path the version may take 601 passes of 200 ms.
constexpr int kPathWaitPasses = 600;
constexpr int64_t kPathWaitMs = 200;
// A pause or resume thread stays a second after its work.
constexpr int64_t kPauseResumeLingerMs = 1000;
// An uncalled watch restarts a crashing launcher at most 15 times.
constexpr int kMonitorRestarts = 15;
constexpr int64_t kMonitorPollMs = 200;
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

bool IsProgramRunning(const std::wstring& programName) {
    return !programName.empty() && IsProcessRunning(programName.c_str());
}

// An update that cannot start leaves nothing updating.
void RefuseUpdate(CGameCore& game, int code, const std::string& info = std::string()) {
    game.isUpdating = false;
    game.DispatchEvent(EVENT_TYPE_UPDATE_BUTTON_CLICKED, code, info);
}

void DispatchPathResult(CGameObject* game, int code, const wchar_t* logText) {
    game->DispatchEvent(EVENT_TYPE_SET_PATH_BUTTON_CLICKED, code, std::string());
    if (logText)
        KIVO_LOGEX(logText);
}

}  // namespace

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
    // The launcher reports its result by window message later.
    started.process.release();
    WriteLauncherRunTime();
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
    const std::wstring launcher = GetFileName(m_catalogue.LauncherExeName.get());
    if (!launcher.empty())
        KillAllProcessesByName(launcher.c_str());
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
