#pragma once
// The game service: one process-wide CGlobalService holding the game
// manager, which keeps one CGameObject per catalogued game in an ordered map
// and routes the launcher's reports to them.
//
// The manager's lock (recursive) guards the map's load, walks and look-ups;
// it comes before a game's locks (lockorder.h). Game threads never take it.
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamelibrary.h"
#include "gameobject.h"

// The screens' view of the games, in its fixed slot order. Pointers handed
// out stay valid until the process ends; callers never free them.
class IGameManager {
public:
    virtual int GetGameCount() = 0;             // 0
    virtual int GetInitFinishedCount() = 0;     // 1: games whose status check has ended
    virtual IGameHandler* GetGame(int id) = 0;  // 2: null when the id is not catalogued
    // 3, 4: the launcher's reports as they arrived from another process
    // (the bytes of a LauncherVersionInfo / LauncherUpdateResult). Records
    // shorter than their type are dropped.
    virtual void ProcessVersionInfo(const void* data, size_t size) = 0;
    virtual void ProcessUpdateResult(const void* data, size_t size) = 0;

protected:
    ~IGameManager() = default;
};

class CGameManager : public IGameManager {
public:
    CGameManager() = default;
    CGameManager(const CGameManager&) = delete;
    CGameManager& operator=(const CGameManager&) = delete;
    // Clears the map: every game stops its work and is destroyed.
    virtual ~CGameManager();  // 5
    // Install root of the main game; empty when it is not catalogued.
    virtual std::wstring GetMainGamePath();  // 6

    int GetGameCount() override;
    int GetInitFinishedCount() override;
    IGameHandler* GetGame(int id) override;
    void ProcessVersionInfo(const void* data, size_t size) override;
    void ProcessUpdateResult(const void* data, size_t size) override;

    // The player's download folder, as the lobby's settings hold it: the
    // status checks that CreateService starts look there for the packages an
    // install cut off after its record left. Unset, none are looked for.
    void SetDownloadFolder(std::wstring folder);
    // Stores the window and starts every game's status check, in id order;
    // a later call only stores the window. True when the catalogue holds at
    // least one game.
    bool CreateService(WindowHandle window);
    // Asks every game to stop and starts its pause; returns at once. Always
    // true.
    bool StopAllGames();
    // Waits until no thread of any game runs, at most boundMs of real time.
    // Then the games hear that nobody waits for them any longer (what their
    // stop still waits for ends at once) and get graceMs more. True when no
    // game thread runs; those that ended are joined.
    bool WaitAllGames(int64_t boundMs, int64_t graceMs);
    // Reads the catalogue into the map under the lock; only ids not yet in
    // the map are added. The result of the catalogue read.
    bool ReloadLibrary();

    // The pages the catalogue names (its rows of the page kind, gameentry.h)
    // for every game of the map, as the catalogue was read; empty ones left
    // out. The platform's own pages: their origins are trusted.
    std::vector<std::wstring> CataloguePages();
    // The text of game id's catalogue field whose element is named key (a
    // text row, gameentry.h), as the game holds it now; none when the id is
    // not in the map or no text row has that name.
    std::optional<std::wstring> CatalogueFieldText(int id, std::string_view key);

    // The window given to CreateService; 0 before.
    WindowHandle GetNotifyWindow() const { return m_notifyWindow; }

private:
    // The game routed for a launcher report: only the main game's two
    // entries get reports. Null for any other id or one not catalogued.
    CGameObject* RoutedGame(int id);

    std::atomic<WindowHandle> m_notifyWindow{0};
    bool m_started = false;         // the status checks were started; under the lock
    std::wstring m_downloadFolder;  // under the lock
    CGameLibrary m_library;
    std::map<int, CGameObject> m_games;  // ascending id; entries never move
    RankedMutex m_lock{LockRank::GameManager};
};

class CGlobalService {
public:
    // The one service, made on the first call (which reads the catalogue)
    // and destroyed at process exit.
    static CGlobalService& Instance();

    virtual ~CGlobalService() = default;

    // The body of InitLib and of UnInitLib.
    bool CreateService(WindowHandle window) { return m_manager.CreateService(window); }
    bool StopAllGames() { return m_manager.StopAllGames(); }
    bool WaitAllGames(int64_t boundMs, int64_t graceMs) { return m_manager.WaitAllGames(boundMs, graceMs); }

    CGameManager& Manager() { return m_manager; }

private:
    CGlobalService();

    CGameManager m_manager;
};
