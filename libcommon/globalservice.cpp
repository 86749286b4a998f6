/*
 * Keeps the catalogued games for the whole process and drives their start, stop and final wait.
 * The one service object reads the catalogue as it is constructed; CreateService then starts the
 * status checks, StopAllGames asks the games to stop and WaitAllGames waits for their threads.
 * Launcher reports arrive as raw bytes, are read into a typed record and go by game id to that
 * game's updater. The manager's lock covers look-ups and walks of the map, while waits and report
 * handling use pointers taken out of it.
 */
#include "globalservice.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "applog.h"
#include "oslayer/seams.h"
#include "protocol/launcherrecords.h"

namespace {
using Hold = std::lock_guard<RankedMutex>;
}  // namespace

CGlobalService& CGlobalService::Instance() {
    static kos::seams::Singleton<CGlobalService> service;
    // The constructor is private, so the lambda, which has this member's access, makes the object
    // for the holder.
    return service.get([] { return new CGlobalService; });
}

CGlobalService::CGlobalService() {
    // The catalogue is read once, with the service. A missing or broken one
    // shows as an empty map.
    m_manager.ReloadLibrary();
}

// Members are destroyed in reverse order of declaration, so m_lock would go before m_games.
// Clearing the map here ends the games while the lock and the library still exist.
CGameManager::~CGameManager() { m_games.clear(); }

bool CGameManager::ReloadLibrary() {
    Hold hold(m_lock);
    return m_library.LoadLocalLibrary(m_games);
}

// Takes effect only before the first CreateService, the one call that passes the folder on to the
// installers.
void CGameManager::SetDownloadFolder(std::wstring folder) {
    Hold hold(m_lock);
    m_downloadFolder = std::move(folder);
}

bool CGameManager::CreateService(WindowHandle window) {
    KIVO_LOGEX(L"[CreateService]start");
    Hold hold(m_lock);
    m_notifyWindow = window;
    // One status check per game and process: a second start would run two
    // checks of one game side by side.
    if (!m_started) {
        // Set whatever the map holds, so games that a later ReloadLibrary adds are not started by
        // another CreateService.
        m_started = true;
        for (auto& entry : m_games) {
            // The folder goes in before the check starts, because the check looks there for
            // leftover packages.
            entry.second.Installer().SetSavedDownloadFolder(m_downloadFolder);
            entry.second.StartCheckStatus(window);
        }
    }
    return !m_games.empty();
}

bool CGameManager::StopAllGames() {
    Hold hold(m_lock);
    for (auto& entry : m_games) {
        CGameObject& game = entry.second;
        game.RequestStop();
        game.Pause();
    }
    return true;
}

bool CGameManager::WaitAllGames(int64_t boundMs, int64_t graceMs) {
    std::vector<CGameObject*> games;
    {
        Hold hold(m_lock);
        for (auto& entry : m_games)
            games.push_back(&entry.second);
    }
    // Waited for outside the lock: game threads never take it, but nothing
    // should wait on a thread while holding what a listener might need.
    using Clock = std::chrono::steady_clock;
    // All games share one deadline. With 5000 ms in total and a first game that takes 3000, the
    // second gets the remaining 2000; past the deadline the rest are asked with 0.
    auto waitUntil = [&games](Clock::time_point deadline) {
        bool ended = true;
        for (CGameObject* game : games) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The wait stands left of &&, so each game is still asked after an earlier one has
            // failed.
            ended = game->WaitWorkersEnded(std::max<int64_t>(0, left.count())) && ended;
        }
        return ended;
    };
    bool ended = waitUntil(Clock::now() + std::chrono::milliseconds(boundMs));
    if (!ended) {
        KIVO_LOGEX(L"[StopAllGames]Game threads still run; the lobby waits for them no longer.");
        for (CGameObject* game : games)
            game->AbandonWaits();
        ended = waitUntil(Clock::now() + std::chrono::milliseconds(graceMs));
    }
    // Joining blocks until a thread is done, so it waits until all games report their threads
    // ended. While one still runs, none is joined here.
    if (ended) {
        for (CGameObject* game : games)
            game->JoinWorkers();
    }
    return ended;
}

int CGameManager::GetGameCount() {
    Hold hold(m_lock);
    return static_cast<int>(m_games.size());
}

int CGameManager::GetInitFinishedCount() {
    Hold hold(m_lock);
    int count = 0;
    for (auto& entry : m_games)
        if (entry.second.IsInitFinished())
            ++count;
    return count;
}

IGameHandler* CGameManager::GetGame(int id) {
    Hold hold(m_lock);
    auto it = m_games.find(id);
    return it == m_games.end() ? nullptr : &it->second;
}

std::wstring CGameManager::GetMainGamePath() {
    Hold hold(m_lock);
    auto it = m_games.find(GAME_ID_MAIN);
    return it == m_games.end() ? std::wstring() : it->second.GetInstallRoot();
}

std::vector<std::wstring> CGameManager::CataloguePages() {
    static constexpr auto kPages = CatalogueMembers<CatalogueKind::Page>();
    std::vector<std::wstring> pages;
    Hold hold(m_lock);
    for (auto& entry : m_games) {
        for (GameText GameCatalogue::*member : kPages) {
            std::wstring page = (entry.second.*member).get();
            if (!page.empty())
                pages.push_back(std::move(page));
        }
    }
    return pages;
}

// No value means an unknown key or id; an empty string means the field exists but holds no text.
std::optional<std::wstring> CGameManager::CatalogueFieldText(int id, std::string_view key) {
    const CatalogueText* row = FindCatalogueText(key);
    if (!row)
        return std::nullopt;
    Hold hold(m_lock);
    auto it = m_games.find(id);
    if (it == m_games.end())
        return std::nullopt;
    return (it->second.*row->member).get();
}

CGameObject* CGameManager::RoutedGame(int id) {
    if (!LauncherReportsRouted(id))
        return nullptr;
    Hold hold(m_lock);
    auto it = m_games.find(id);
    return it == m_games.end() ? nullptr : &it->second;
}

// Only an unreadable record is logged. A readable one whose id is not routed or not catalogued is
// dropped silently.
void CGameManager::ProcessVersionInfo(const void* data, size_t size) {
    LauncherVersionInfo record;
    if (!ReadLauncherRecord(data, size, record)) {
        KIVO_LOGEX(L"[ProcessVersionInfo]Record of %d bytes dropped.", static_cast<int64_t>(size));
        return;
    }
    if (CGameObject* game = RoutedGame(record.gameId))
        game->Updater().ProcessVersionInfo(record);
}

void CGameManager::ProcessUpdateResult(const void* data, size_t size) {
    LauncherUpdateResult record;
    if (!ReadLauncherRecord(data, size, record)) {
        KIVO_LOGEX(L"[ProcessUpdateResult]Record of %d bytes dropped.", static_cast<int64_t>(size));
        return;
    }
    // The look-up is under the manager's lock, the game's handling is not:
    // it calls the game's listeners, and no lock is held across those calls
    // (entries of the map never move).
    if (CGameObject* game = RoutedGame(record.gameId))
        game->Updater().ProcessUpdateResult(record);
}
