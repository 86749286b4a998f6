#pragma once
// The setup download of one game: passes over the catalogue's package
// locations, over verified https only, each a transfer through the download
// library that resumes what an earlier pass fetched. It owns what only
// the download uses: the pass, the download folder and the current run,
// which alone says whether the download is still wanted. The game keeps the
// flag that tells the screens a download runs, and the installer the install
// and package paths the unpack takes over.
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

// The download's values, one row each (gamevalue.h): the pass comes along
// into the game map.
// clang-format off
#define KIVO_DOWNLOAD_VALUES(ROW)                                                                   \
    ROW(std::atomic<int>, downloadAttempt, 0, Kept) /* download pass; the pass count once given up */ \
    ROW(GameText, downloadFolder, L"", Emptied) /* folder for downloaded packages */                \
    ROW(std::atomic<uint64_t>, m_packageSize, 0, Emptied) /* 0 while no transfer announced it */
// clang-format on

class CGameDownload {
public:
    // handler: the game as the download manager reaches it; installer: who
    // unpacks what the download brings.
    CGameDownload(CGameCore& core, const GameCatalogue& catalogue, IGameHandler& handler, CGameInstaller& installer);
    // The copy that enters the game map: the pass comes along.
    CGameDownload(CGameCore& core, const GameCatalogue& catalogue, IGameHandler& handler, CGameInstaller& installer,
                  const CGameDownload& other)
        : CGameDownload(core, catalogue, handler, installer) {
        CopyValues(other);
    }
    CGameDownload(const CGameDownload&) = delete;
    CGameDownload& operator=(const CGameDownload&) = delete;

    // IGameHandler::StartDownload and IGameHandler::DownloadFinished.
    bool Start(std::wstring installPath, std::wstring downloadFolder);
    bool Finished(std::string localPath, bool success, int errorCode, std::string url);

    // One pass of the download, on a worker of the game.
    void DownloadSetupThread();
    // A package URL for the game: the catalogue's first package location,
    // else the first match of its pattern in its download page, saved below
    // the temporary folder first; empty when there is none. Nothing calls it.
    std::string GetSetupDownloadUrl();
    // The game's own folder below a download folder, where its packages go.
    static std::wstring PackageFolder(const std::wstring& downloadFolder, int gameId);
    // The bytes a download that did not end kept there for the next start to
    // go on from (its parts, the player's own files only); 0 when none.
    static uint64_t KeptPartBytes(const std::wstring& downloadFolder, int gameId);

    // The current run is no longer wanted (a pause, the game's stop, a reset
    // of the game): its passes end and its waits with them.
    void CallOff();
    // Stops the game's transfer in the download library, if any; when the
    // game is going away, also lets the library forget it.
    void StopLibraryDownload();
    // The package's size as a transfer's progress report announces it.
    void NotePackageSize(uint64_t total) {
        if (total > 0)
            m_packageSize = total;
    }

    // The folder of the last start, where the resume goes on.
    std::wstring GetDownloadFolder() const { return downloadFolder.get(); }

private:
    friend struct GameStateProbe;  // the tests' look at this state

    // One run of the download, from a start to its end: wanted until it is
    // called off (CallOff, a newer start) or ends (given up, or its package
    // handed to the unpack). It alone answers whether a pass or the fallback
    // goes on, and every wait of the download watches its event.
    using Run = std::shared_ptr<kos::Event>;
    Run CurrentRun() const;
    static bool Wanted(const Run& run) { return !run->isSet(); }
    // The run is over; the game is no longer downloading.
    void End(const Run& run);
    // Gives up the download after a pass could not go on.
    void GiveUp(const Run& run, int code, std::string info = std::string());
    // Gives up the download because the package's folder has no room left:
    // another attempt, or another address, would fail the same way.
    bool GiveUpForSpace(const Run& run, const std::string& localPath);
    // Hands a package that is on disk to the unpack, which ends the run.
    bool StartUnpack(const Run& run);
    // The https base address of a pass, empty when its location is empty or
    // no https address; the first pass after pass whose base is not empty
    // (the pass count when there is none).
    std::wstring PassBase(int pass) const;
    int NextPass(int pass) const;
    // Says in the log how the package is fetched, and which locations are
    // taken otherwise than written.
    void LogLocations() const;

    CGameCore& m_core;
    const GameCatalogue& m_catalogue;
    IGameHandler& m_handler;
    CGameInstaller& m_installer;
    RankedMutex& m_lock;  // the game's, which the values are bound to

    KIVO_PART_VALUES(KIVO_DOWNLOAD_VALUES)
    Run m_run = std::make_shared<kos::Event>();  // the current run, every copy its own; under the game's lock
};
