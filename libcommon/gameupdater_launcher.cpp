// CGameUpdater (gameupdater.h), where it deals with the game's launcher:
// the launcher's reports (the versions it knows, an update's result), the
// update through the launcher started with "-updatebyplatform", and
// closing that launcher.
#include <string>
#include <utility>

#include "applog.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameinstaller.h"
#include "gameupdater.h"
#include "oslayer/process.h"
#include "oslayer/processunder.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "pathutil.h"
#include "protocol/launcherrecords.h"
#include "procutil.h"
#include "shellutil.h"
#include "textutil.h"

namespace {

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
