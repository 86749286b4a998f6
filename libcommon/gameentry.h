#pragma once
// What is known of a game besides its state: its catalogue entry, as the
// catalogue describes it, and its installation, as the status check found it
// (folder, program paths, versions shown, client mode). Both are parts of
// the game (CGameObject); its collaborators read the catalogue and read or
// write the installation. Texts are bound to the game's lock (GameValue).
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "gamevalue.h"

// The catalogue's fields, one row each: the member, named as its element
// in the catalogue, its value when the element is absent, and what it is:
// Text, a Page the platform serves (its origin is trusted, web/platformpages)
// or a Package location (the setup download's passes take them in row order).
// The rows declare the members, make their defaults and copies, drive the
// catalogue's reader (gamelibrary.cpp), the trusted pages, the download's
// passes, the game pages' labels that name a field (games/cataloguelabels.h)
// and their tests: a new field is one row, its label on a page one more.
// clang-format off
#define KIVO_CATALOGUE_TEXTS(ROW)                                                               \
    ROW(RegularExpression, L"http://[^\\s]*.zip", Text) /* package URL pattern in a download page */ \
    ROW(Name, L"", Text)                                                                        \
    ROW(RegKey, L"", Text)                    /* uninstall key, below kUninstallKeys */         \
    ROW(ClientExeName, L"", Text)                                                               \
    ROW(LauncherExeName, L"", Text)                                                             \
    ROW(UninstallExeName, L"", Text)                                                            \
    ROW(Parameter, L"", Text)                                                                   \
    ROW(ServerList, L"", Text)                                                                  \
    ROW(InstallDir, L"", Text)                                                                  \
    ROW(ConfigDir, L"LauncherCfg", Text)                                                        \
    ROW(Cfg, L"NewLauncherCfg.xml", Text)                                                       \
    ROW(UDir, L"uVek", Text)                                                                    \
    ROW(UClientExeName, L"Vekhero.exe", Text)                                                   \
    ROW(MainWebUrl, L"", Page)                                                                  \
    ROW(GameFileName, L"", Text)                                                                \
    ROW(SetupFileUrl, L"", Package)                                                             \
    ROW(SetupFileUrl2, L"", Package)                                                            \
    ROW(SetupFileUrl3, L"", Package)                                                            \
    ROW(SetupIndex, L"00", Text)                                                                \
    ROW(DownloadWebPage, L"", Page)                                                             \
    ROW(GameForumUrl, L"", Page)                                                                \
    ROW(NewUpdateUrl, L"", Text)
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
#define KIVO_CATALOGUE_TEXT_MEMBER(name, fallback, kind) GameText name{m_lock, fallback};
    KIVO_CATALOGUE_TEXTS(KIVO_CATALOGUE_TEXT_MEMBER)
#undef KIVO_CATALOGUE_TEXT_MEMBER
#define KIVO_CATALOGUE_FLAG_MEMBER(name, fallback) std::atomic<bool> name{fallback};
    KIVO_CATALOGUE_FLAGS(KIVO_CATALOGUE_FLAG_MEMBER)
#undef KIVO_CATALOGUE_FLAG_MEMBER
};

// The rows as data, for the reader and the tests.
enum class CatalogueKind { Text, Page, Package };
struct CatalogueText {
    const char* element;
    GameText GameCatalogue::*member;
    const wchar_t* fallback;
    CatalogueKind kind;
};
struct CatalogueFlag {
    const char* element;
    std::atomic<bool> GameCatalogue::*member;
    bool fallback;
};
#define KIVO_CATALOGUE_TEXT_ROW(name, fallback, kind) {#name, &GameCatalogue::name, fallback, CatalogueKind::kind},
#define KIVO_CATALOGUE_FLAG_ROW(name, fallback) {#name, &GameCatalogue::name, fallback},
inline constexpr CatalogueText kCatalogueTexts[] = {KIVO_CATALOGUE_TEXTS(KIVO_CATALOGUE_TEXT_ROW)};
inline constexpr CatalogueFlag kCatalogueFlags[] = {KIVO_CATALOGUE_FLAGS(KIVO_CATALOGUE_FLAG_ROW)};
#undef KIVO_CATALOGUE_TEXT_ROW
#undef KIVO_CATALOGUE_FLAG_ROW

// The text row whose element is named element; null when none is.
constexpr const CatalogueText* FindCatalogueText(std::string_view element) {
    for (const CatalogueText& row : kCatalogueTexts)
        if (element == row.element)
            return &row;
    return nullptr;
}

// The rows of one kind, in row order.
constexpr size_t CatalogueRowCount(CatalogueKind kind) {
    size_t n = 0;
    for (const CatalogueText& row : kCatalogueTexts)
        n += row.kind == kind ? 1 : 0;
    return n;
}
template <CatalogueKind kind>
constexpr std::array<GameText GameCatalogue::*, CatalogueRowCount(kind)> CatalogueMembers() {
    std::array<GameText GameCatalogue::*, CatalogueRowCount(kind)> members{};
    size_t n = 0;
    for (const CatalogueText& row : kCatalogueTexts)
        if (row.kind == kind)
            members[n++] = row.member;
    return members;
}

// The installation's values, one row each (gamevalue.h): all but the client
// mode, which every run sets anew, come along into the game map.
// clang-format off
#define KIVO_INSTALL_VALUES(ROW)                                                                    \
    ROW(GameText, localVersion, L"", Kept) /* installed version as shown */                         \
    ROW(GameText, serverVersion, L"", Kept) /* newest version as shown */                           \
    ROW(GameText, clientPath, L"", Kept) /* full paths, set when the game is found */               \
    ROW(GameText, launcherPath, L"", Kept)                                                          \
    ROW(GameText, uninstallerPath, L"", Kept)                                                       \
    ROW(GameText, installRoot, L"", Kept) /* folder where the game was last looked for or found */  \
    ROW(std::atomic<int>, clientMode, 0, Emptied) /* 0 classic client, 1 alternative client */
// clang-format on

struct GameInstall {
    explicit GameInstall(RankedMutex& lock) : m_lock(lock) {}
    // The copy that enters the game map.
    GameInstall(RankedMutex& lock, const GameInstall& other) : GameInstall(lock) { CopyValues(other); }
    GameInstall(const GameInstall&) = delete;
    GameInstall& operator=(const GameInstall&) = delete;

private:
    RankedMutex& m_lock;  // the game's, which the values are bound to

public:
    KIVO_PART_VALUES(KIVO_INSTALL_VALUES)
};
