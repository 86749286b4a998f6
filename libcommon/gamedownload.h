#pragma once
// The setup download of one game: up to six passes over the catalogue's
// three package locations (https, then http, of each), the transfer through
// the download library and the plain fallback transfer. It owns what only
// the download uses: the pass, the download folder, the count of starts and
// the current start's cancel event. The game keeps the flag that tells the
// screens a download runs, and the install and package paths the unpack
// takes over.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "gamevalue.h"
#include "oslayer/event.h"

class CGameCore;
class CGameInstaller;
class IGameHandler;
struct GameCatalogue;

class CGameDownload {
public:
    // handler: the game as the download manager reaches it; installer: who
    // unpacks what the download brings.
    CGameDownload(CGameCore& core, const GameCatalogue& catalogue, IGameHandler& handler, CGameInstaller& installer);
    // The copy that enters the game map: the pass comes along.
    CGameDownload(CGameCore& core, const GameCatalogue& catalogue, IGameHandler& handler, CGameInstaller& installer,
                  const CGameDownload& other);
    CGameDownload(const CGameDownload&) = delete;
    CGameDownload& operator=(const CGameDownload&) = delete;

    // IGameHandler::StartDownload and IGameHandler::DownloadFinished.
    bool Start(std::wstring installPath, std::wstring downloadFolder);
    bool Finished(std::string localPath, bool success, int errorCode, std::string url);

    // One pass of the download, on a worker of the game.
    void DownloadSetupThread();
    // A package URL from the catalogue's download page; nothing calls it.
    std::string GetSetupDownloadUrl();
    // The game's own folder below a download folder, where its packages go.
    static std::wstring PackageFolder(const std::wstring& downloadFolder, int gameId);

    // The current download's event: set by a pause, a stop, or the start of
    // a newer download. Never null.
    std::shared_ptr<const kos::Event> CancelEvent() const;
    // Ends the waits of the current download (a pause, a stop).
    void CancelWaits();
    // Stops the game's transfer in the download library, if any; when the
    // game is going away, also lets the library forget it.
    void StopLibraryDownload();
    // The package's size as a transfer's progress report announces it.
    void NotePackageSize(uint64_t total) {
        if (total > 0)
            m_packageSize = total;
    }

    std::atomic<int> downloadAttempt{0};  // download pass, 0 to 6
    GameText downloadFolder;              // folder for downloaded packages

private:
    // This start is still wanted: not paused, not given up, not replaced by
    // a newer start, and the game is not shutting down.
    bool Wanted(int run, const kos::Event& cancel) const;
    // Gives up the download after a pass could not go on.
    void GiveUp(int code, std::string info = std::string());
    // Gives up the download because the package's folder has no room left:
    // another attempt, or another address, would fail the same way.
    bool GiveUpForSpace(const std::string& localPath);
    // Starts the unpack of a package that is on disk.
    bool StartUnpack();

    CGameCore& m_core;
    const GameCatalogue& m_catalogue;
    IGameHandler& m_handler;
    CGameInstaller& m_installer;
    std::atomic<int> m_run{0};                                              // counts starts; an older run gives up
    std::shared_ptr<kos::Event> m_cancel = std::make_shared<kos::Event>();  // under the game's lock
    std::atomic<uint64_t> m_packageSize{0};                                 // 0 while no transfer announced it
};
