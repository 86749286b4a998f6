#pragma once
// What is known of a game besides its state: its catalogue entry, as the
// catalogue describes it, and its installation, as the status check found it
// (folder, program paths, versions shown, client mode). Both are parts of
// the game (CGameObject); its collaborators read the catalogue and read or
// write the installation. Texts are bound to the game's lock (GameValue).
#include <atomic>
#include <string>

#include "gamevalue.h"

// The catalogue's fields, one row each: the member, named as its element
// in the catalogue, and its value when the element is absent. The rows
// declare the members, make their defaults and copies, drive the
// catalogue's reader (gamelibrary.cpp) and its tests: a new field is one row.
// clang-format off
#define KIVO_CATALOGUE_TEXTS(ROW)                                                               \
    ROW(RegularExpression, L"http://[^\\s]*.zip") /* package URL pattern in a download page */  \
    ROW(Name, L"")                                                                              \
    ROW(RegKey, L"")                          /* uninstall key, below kUninstallKeys */         \
    ROW(ClientExeName, L"")                                                                     \
    ROW(LauncherExeName, L"")                                                                   \
    ROW(UninstallExeName, L"")                                                                  \
    ROW(Parameter, L"")                                                                         \
    ROW(ServerList, L"")                                                                        \
    ROW(InstallDir, L"")                                                                        \
    ROW(ConfigDir, L"LauncherCfg")                                                              \
    ROW(Cfg, L"NewLauncherCfg.xml")                                                             \
    ROW(UDir, L"uVek")                                                                          \
    ROW(UClientExeName, L"Vekhero.exe")                                                         \
    ROW(MainWebUrl, L"")                                                                        \
    ROW(GameFileName, L"")                                                                      \
    ROW(SetupFileUrl, L"")                                                                      \
    ROW(SetupFileUrl2, L"")                                                                     \
    ROW(SetupFileUrl3, L"")                                                                     \
    ROW(SetupIndex, L"00")                                                                      \
    ROW(DownloadWebPage, L"")                                                                   \
    ROW(GameForumUrl, L"")                                                                      \
    ROW(NewUpdateUrl, L"")
// A flag is true for the text "1" alone.
#define KIVO_CATALOGUE_FLAGS(ROW)                                                               \
    ROW(NeedCheckUpdate, true)                                                                  \
    ROW(SupportServerSelect, false)                                                             \
    ROW(NeedMarkNew, false)                                                                     \
    ROW(NeedMarkHot, false)                                                                     \
    ROW(IsOnline, false)                      /* and only with an uninstall key */              \
    ROW(Is64Bit, false)
// clang-format on

struct GameCatalogue {
    explicit GameCatalogue(RankedMutex& lock) : m_lock(lock) {}
    // The copy that enters the game map, bound to the new game's lock.
    GameCatalogue(RankedMutex& lock, const GameCatalogue& other);
    GameCatalogue(const GameCatalogue&) = delete;
    GameCatalogue& operator=(const GameCatalogue&) = delete;

    // Where RegKey lies: the catalogue names the key below this one.
    static constexpr wchar_t kUninstallKeys[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

private:
    RankedMutex& m_lock;  // the game's, which the texts are bound to

public:
#define KIVO_CATALOGUE_TEXT_MEMBER(name, fallback) GameText name{m_lock, fallback};
    KIVO_CATALOGUE_TEXTS(KIVO_CATALOGUE_TEXT_MEMBER)
#undef KIVO_CATALOGUE_TEXT_MEMBER
#define KIVO_CATALOGUE_FLAG_MEMBER(name, fallback) std::atomic<bool> name{fallback};
    KIVO_CATALOGUE_FLAGS(KIVO_CATALOGUE_FLAG_MEMBER)
#undef KIVO_CATALOGUE_FLAG_MEMBER
};

// The rows as data, for the reader and the tests.
struct CatalogueText {
    const char* element;
    GameText GameCatalogue::*member;
    const wchar_t* fallback;
};
struct CatalogueFlag {
    const char* element;
    std::atomic<bool> GameCatalogue::*member;
    bool fallback;
};
#define KIVO_CATALOGUE_ROW(name, fallback) {#name, &GameCatalogue::name, fallback},
inline constexpr CatalogueText kCatalogueTexts[] = {KIVO_CATALOGUE_TEXTS(KIVO_CATALOGUE_ROW)};
inline constexpr CatalogueFlag kCatalogueFlags[] = {KIVO_CATALOGUE_FLAGS(KIVO_CATALOGUE_ROW)};
#undef KIVO_CATALOGUE_ROW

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
