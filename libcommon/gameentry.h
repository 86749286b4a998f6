#pragma once
// What is known of a game besides its state: its catalogue entry, as the
// catalogue describes it, and its installation, as the status check found it
// (folder, program paths, versions shown, client mode). Both are parts of
// the game (CGameObject); its collaborators read the catalogue and read or
// write the installation. Texts are bound to the game's lock (GameValue).
#include <atomic>
#include <string>

#include "gamevalue.h"

struct GameCatalogue {
    explicit GameCatalogue(RankedMutex& lock);
    // The copy that enters the game map, bound to the new game's lock.
    GameCatalogue(RankedMutex& lock, const GameCatalogue& other);
    GameCatalogue(const GameCatalogue&) = delete;
    GameCatalogue& operator=(const GameCatalogue&) = delete;

    GameText RegularExpression;  // package URL pattern in a download page
    GameText Name;
    GameText RegKey;  // uninstall registry key path
    GameText ClientExeName;
    GameText LauncherExeName;
    GameText UninstallExeName;
    GameText Parameter;
    GameText ServerList;
    GameText InstallDir;
    GameText ConfigDir;
    GameText Cfg;
    GameText UDir;
    GameText UClientExeName;
    GameText MainWebUrl;
    GameText GameFileName;
    GameText SetupFileUrl;
    GameText SetupFileUrl2;
    GameText SetupFileUrl3;
    GameText SetupIndex;
    GameText DownloadWebPage;
    GameText GameForumUrl;
    GameText NewUpdateUrl;
    std::atomic<bool> NeedCheckUpdate{true};
    std::atomic<bool> SupportServerSelect{false};
    std::atomic<bool> NeedMarkNew{false};
    std::atomic<bool> NeedMarkHot{false};
    std::atomic<bool> IsOnline{false};
    std::atomic<bool> Is64Bit{false};
};

struct GameInstall {
    explicit GameInstall(RankedMutex& lock);
    // The copy that enters the game map: all but the client mode, which
    // every run sets anew.
    GameInstall(RankedMutex& lock, const GameInstall& other);
    GameInstall(const GameInstall&) = delete;
    GameInstall& operator=(const GameInstall&) = delete;

    GameText localVersion;   // installed version as shown
    GameText serverVersion;  // newest version as shown
    GameText clientPath;     // full paths, set when the game is found
    GameText launcherPath;
    GameText uninstallerPath;
    GameText installRoot;            // folder where the game was last looked for or found
    std::atomic<int> clientMode{0};  // 0 classic client, 1 alternative client
};
