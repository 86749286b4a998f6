#pragma once
// Unpacking, installation and uninstallation of one game: the package
// unpacked by 7-Zip (or the zip library) beside the install folder and moved
// into place, the install recorded, the package removed, the setup-program
// road, the uninstaller and what it leaves. It owns the install folder and
// the package the download hands over; the game keeps the flags that tell
// the screens an install or uninstall runs.
#include <cstdint>
#include <string>
#include <string_view>

#include "gamevalue.h"

class CGameCore;
struct GameCatalogue;
struct GameInstall;
namespace kos {
struct FolderCheck;
}

// The player's message (UTF-8, Chinese) on a download or game folder that
// the OS layer's folder checks refused (kos::makeOwnFolder and the like),
// naming the folder: the text of a KIVO_ERROR_FOLDER_REFUSED event.
std::string FolderRefusalText(const kos::FolderCheck& check);
// Whether a program of a game's folder (the client, the launcher, the
// uninstaller, or the folder itself) may be started or adopted: only what
// nobody but the player can change (kos::checkOwnProgram). Empty when it
// may; else the refusal's text (FolderRefusalText), the reason logged. Every
// start from a game's folder asks here first.
std::string GameProgramRefusal(const std::wstring& program);

// The installer's values, one row each (gamevalue.h).
// clang-format off
#define KIVO_INSTALLER_VALUES(ROW)                                                                  \
    ROW(GameText, installPath, L"", Kept) /* folder the package is unpacked into */                 \
    ROW(GameText, packagePath, L"", Kept) /* local package file */                                  \
    ROW(GameText, savedDownloadFolder, L"", Emptied) /* handed over before each status check */
// clang-format on

class CGameInstaller {
public:
    CGameInstaller(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install);
    // The copy that enters the game map: both paths come along.
    CGameInstaller(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install, const CGameInstaller& other)
        : CGameInstaller(core, catalogue, install) {
        CopyValues(other);
    }
    CGameInstaller(const CGameInstaller&) = delete;
    CGameInstaller& operator=(const CGameInstaller&) = delete;

    // Unpacks packagePath into installPath, saves the path, refreshes the
    // status and waits for the version check: events 11, 12, then 2. An
    // install folder that is not the player's own (kos::checkOwnFolder) is
    // refused before anything is unpacked: event 2 alone, with
    // KIVO_ERROR_FOLDER_REFUSED.
    void UnZipFileThread();
    // Reports the install folder's size while installing is set.
    void UnZipProgressThread();
    // The setup-program road: unpack, then run the package's setup program.
    void RunSetupFileThread();
    // Runs the uninstaller, removes what it left, forgets the install path:
    // event 4.
    void UninstallGameThread();

    // 0, KIVO_ERROR_UNZIP_FAILED (errorText says why) or
    // KIVO_ERROR_UNZIP_CANCELLED. A zip or 7z archive, known by its name.
    int StartUnZip(std::wstring packageFile, std::wstring destination, std::string& errorText);
    // Unpacks with the 7-Zip program into a folder beside the destination
    // and moves the files into place only when it succeeded.
    bool UnZipFileBy7z(std::wstring zipPath, std::wstring destinationFolder, std::string& errorText);
    // Whether the package itself is broken (not an archive, or an archive
    // 7-Zip finds faults in), rather than the place it was unpacked to.
    bool IsBrokenPackage(const std::wstring& packageFile);
    bool StartUnZipProgress();
    // Progress to every listener, tagged or not, downloading or not.
    void NotifyProgressAll(std::string_view tag, uint64_t done, uint64_t total);
    int RunSetupFile(std::wstring packageFile, std::wstring destination, std::wstring& errorText);
    // Extracts a zip archive with the zip library; false when the archive
    // cannot be read or any entry was refused or failed.
    bool UnZipFile(std::wstring zipPath, std::wstring destinationFolder);
    // Deletes the packages left in the game's folder below
    // savedDownloadFolder by an install cut off after it was recorded; for a
    // game found installed, while no download or install of it runs.
    void RemoveLeftoverPackages();

    // What the unpack takes: the folder the package goes into (from the
    // download's start or the settings) and the package (from the download).
    std::wstring GetInstallPath() const { return installPath.get(); }
    void SetInstallPath(std::wstring path) { installPath.set(std::move(path)); }
    std::wstring GetPackagePath() const { return packagePath.get(); }
    void SetPackagePath(std::wstring path) { packagePath.set(std::move(path)); }
    // The player's download folder as the lobby's settings hold it, handed
    // over before the status check; empty: no leftovers are looked for.
    void SetSavedDownloadFolder(std::wstring folder) { savedDownloadFolder.set(std::move(folder)); }

private:
    friend struct GameStateProbe;  // the tests' look at this state
    // Waits for the version check that follows an install; ends with event 2.
    void FinishInstall(const wchar_t* threadName);

    CGameCore& m_core;
    const GameCatalogue& m_catalogue;
    GameInstall& m_install;
    RankedMutex& m_lock;  // the game's, which the values are bound to

    KIVO_PART_VALUES(KIVO_INSTALLER_VALUES)
};
