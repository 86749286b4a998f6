#pragma once
// The version check and the update of one game: the launcher's update file
// in the installation, the newest version file and the server list from the
// game's update service, the launcher's file version, the launcher started
// to report its versions or to update the game, and what it reports back.
// It owns what only this work uses: the update service's addresses, both
// client versions, the server list's copy, the launcher's window names and
// window, whether the launcher is an old one, and the lock that lets one
// check or list download of the game run at a time. The game keeps the
// versions shown, the status and the flags the screens read.
#include <atomic>
#include <cstdint>
#include <string>

#include "gamedefs.h"
#include "gamevalue.h"
#include "lockorder.h"

class CGameCore;
struct GameCatalogue;
struct GameInstall;
struct LauncherVersionInfo;  // the launcher's records: protocol/launcherrecords.h
struct LauncherUpdateResult;
namespace kos {
struct WindowRef;
}  // namespace kos

// The updater's values, one row each (gamevalue.h): the version file's
// addresses and the launcher's window class come along into the game map.
// clang-format off
#define KIVO_UPDATER_VALUES(ROW)                                                                    \
    ROW(GameTextA, updateBaseUrl, "", Emptied)                                                      \
    ROW(GameTextA, updateBaseUrlSecure, "", Emptied)                                                \
    ROW(GameTextA, versionFileUrl, "", Kept)                                                        \
    ROW(GameTextA, versionFileUrlSecure, "", Kept)                                                  \
    ROW(GameTextA, localClientVersion, "", Emptied) /* from the installed game's update file */     \
    ROW(GameTextA, serverClientVersion, "", Emptied) /* from the downloaded version file */         \
    ROW(std::atomic<bool>, serverListDownloaded, false, Emptied)                                    \
    ROW(GameText, serverListPath, L"", Emptied)                                                     \
    ROW(GameText, launcherWindowClass, L"", Kept)                                                   \
    ROW(GameText, launcherWindowTitle, L"", Emptied)                                                \
    ROW(std::atomic<bool>, isOldLauncher, false, Emptied) /* launcher file version is not "1.0.1.0" */ \
    ROW(std::atomic<WindowHandle>, launcherWindow, 0, Emptied)
// clang-format on

class CGameUpdater {
public:
    CGameUpdater(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install);
    // The copy that enters the game map.
    CGameUpdater(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install, const CGameUpdater& other)
        : CGameUpdater(core, catalogue, install) {
        CopyValues(other);
    }
    CGameUpdater(const CGameUpdater&) = delete;
    CGameUpdater& operator=(const CGameUpdater&) = delete;

    // ---- version check

    // The launcher's update file: client version, update address in plain
    // and secure form. Outputs already read stay written on failure.
    static bool ParseUpdateCfg(const std::string& path, std::string& version, std::string& plainUrl,
                               std::string& secureUrl);
    // What the update service's version file decided: nothing checked (the
    // game is not installed, or offline), the status set with the init and
    // version flags, or nothing decided (no usable file), which leaves the
    // decision to the launcher's report.
    enum class VersionFileResult { NotChecked, Decided, Undecided };
    // name: the step the log lines carry.
    VersionFileResult CheckVersionFile(const wchar_t* name);
    // Version check of an installed game, ending with the launcher started
    // with "-checkversion" (not for the alternative client).
    void RequestVersionInfo();
    void RequestVersionInfoU3D();
    void DownloadServerlist();
    void DetectLauncherVersion();
    bool RunGameLauncher(const std::wstring& launcher, const std::wstring& folder);
    bool IsUpdateUrlChanged(const std::wstring& folder);
    bool RunLauncherUpdateAndWait();
    // A game's own copy of a file of its update service:
    // "<program folder>cache/<game id>/<name>".
    static std::wstring CacheFilePath(int gameId, const std::wstring& name);

    // The launcher's version report: versions, window names, status; no event.
    void ProcessVersionInfo(const LauncherVersionInfo& record);
    // The launcher's update result: versions, status, and event 3 unless the
    // game is running.
    void ProcessUpdateResult(const LauncherUpdateResult& record);

    // ---- update through the launcher

    // IGameHandler::StartUpdate.
    bool Start();
    // Starts the launcher with the update option and waits for it. The
    // update ends with the launcher's report where the game manager routes
    // one to this game; otherwise, or when none came, once the launcher
    // and whatever took the update over from it (a patcher, the launcher
    // started again: any program of the game's folder but its client) have
    // ended: the version is checked again and event 3 says what it found
    // (code 21 when the game is still behind, else 0; a version that cannot
    // be had leaves the game installed, to be checked again). A report
    // after that end gives no second result.
    void UpdateGameThread();
    // A pause lets go of the running update: its launcher's end says nothing.
    void CallOffUpdate();
    // The launcher's window by its class and title; none without either.
    kos::WindowRef FindLauncherWindow();
    // Asks the launcher to close (message 10028), then ends the launcher
    // program of the game's folder.
    void CloseLauncher();
    // Restarts a launcher that ends while an update runs; offered, not called.
    void MonitorUpdating();

    // ---- what the game reads of it

    // Whether the launcher's file version is an older one than "1.0.1.0".
    bool IsOldLauncher() const { return isOldLauncher; }
    // Whether the server list of the update service was downloaded, and
    // where it lies (the alternative client reads the main game's copy).
    bool DownloadedServerList(std::wstring* path);

private:
    friend struct GameStateProbe;  // the tests' look at this state

    // The option that has the launcher update the game.
    static constexpr char kUpdateOption[] = "-updatebyplatform";

    bool ParseUpdateCfgInto(const std::string& path, GameTextA& version);
    // The launcher of update run has ended: once no program of the game's
    // folder has run for a while, unless something else ended that update,
    // the version is checked again and event 3 sent.
    void EndAfterLauncher(uint64_t run);
    // Whether a program of the game's folder runs, its client aside.
    bool UpdaterRuns();
    // The window names of the main game's launcher.
    void UseMainLauncherNames();

    CGameCore& m_core;
    const GameCatalogue& m_catalogue;
    GameInstall& m_install;
    RankedMutex& m_lock;  // the game's, which the values are bound to

    KIVO_PART_VALUES(KIVO_UPDATER_VALUES)
    // The update the lobby started last; a report, a pause or the end of
    // its launcher moves it on, and only the one that does ends it.
    std::atomic<uint64_t> m_updateRun{0};
    // The last update ended without the launcher's report (under the
    // game's lock): the report that comes after gives no second result.
    bool m_endedWithoutReport = false;
    RankedMutex m_checkLock{LockRank::VersionCheck};  // one version check or list download of the game at a time
};
