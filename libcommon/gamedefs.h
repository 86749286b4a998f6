#pragma once
// The game service's shared vocabulary: the status a game reports, the
// types of the events its operations send to listeners, and the result
// codes that go with them. The game pages switch on these values; nothing
// in the game service produces any other.
#include <cstdint>

// A window as the game service keeps it: an opaque token handed in by the
// main window. The service stores it and never sends anything to it.
using WindowHandle = std::uintptr_t;

// ---- game status (IGameHandler::GetStatus)

constexpr int STATUS_NO_INSTALL = 0;           // not found on this computer
constexpr int STATUS_VERSION_NEED_UPDATE = 1;  // installed, a different newer version is known
constexpr int STATUS_VERSION_BE_LATEST = 2;    // installed and current, or nothing to compare
constexpr int STATUS_HAVE_INSTALLED = 3;       // files found, no version decision yet
constexpr int STATUS_OFFLINE = 4;              // the catalogue does not offer the game

// ---- event types (first argument of IGameListener::OnEvent); 7 to 9 unused

constexpr int EVENT_TYPE_STATUS_INITIALIZE = 0;
constexpr int EVENT_TYPE_CONFIG_DOWNLOAD_FAILED = 1;
constexpr int EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED = 2;
constexpr int EVENT_TYPE_UPDATE_BUTTON_CLICKED = 3;
constexpr int EVENT_TYPE_UNINSTALL_BUTTON_CLICKED = 4;
constexpr int EVENT_TYPE_RUN_BUTTON_CLICKED = 5;
constexpr int EVENT_TYPE_SET_PATH_BUTTON_CLICKED = 6;
constexpr int EVENT_TYPE_DOWNLOAD_FINISHED = 10;
constexpr int EVENT_TYPE_UNZIP_START = 11;
constexpr int EVENT_TYPE_UNZIP_FINISHED = 12;
constexpr int EVENT_TYPE_GAME_STARTED = 13;

// Longest info text of a configuration-download event, in characters.
constexpr int EVENT_INFO_MAX_CONFIG_DOWNLOAD = 255;

// ---- result codes (second argument of IGameListener::OnEvent)

constexpr int KIVO_ERROR_OK = 0;
constexpr int KIVO_ERROR_DOWNLOAD_FAILED = 5;          // version file, server list or setup package
constexpr int KIVO_ERROR_UNZIP_FAILED = 8;             // the unpacking program reported failure
constexpr int KIVO_ERROR_RUN_SETUP_FAILED = 9;         // a package's setup program could not start
constexpr int KIVO_ERROR_UNZIP_CANCELLED = 11;         // asked to stop while unpacking
constexpr int KIVO_ERROR_VERSION_TIMEOUT = 12;         // version check after install did not finish
constexpr int KIVO_ERROR_SETUP_URL_EMPTY = 13;         // no setup package URL found
constexpr int KIVO_ERROR_DISK_FULL = 15;               // no room for the package; info "<size in bytes> <folder>"
constexpr int KIVO_ERROR_FOLDER_REFUSED = 16;          // a download or game folder not the player's own; info: the text
constexpr int KIVO_ERROR_UPDATE_FAILED = 21;           // launcher not started or reported failure
constexpr int KIVO_ERROR_LAUNCHER_RUNNING = 22;        // close the game's launcher first
constexpr int KIVO_ERROR_CLIENT_RUNNING = 23;          // close the game client first
constexpr int KIVO_ERROR_RUN_UNINSTALLER_FAILED = 33;  // the uninstaller could not start
constexpr int KIVO_ERROR_UNINSTALL_FAILED = 34;        // failed, or did not settle in time
constexpr int KIVO_ERROR_UNINSTALLER_NOT_FOUND = 35;   // no uninstaller at its path
constexpr int KIVO_ERROR_UNINSTALLING = 36;            // an uninstall of this game runs already
constexpr int KIVO_ERROR_SET_PATH_FAILED = 44;         // folder accepted, no version in time
constexpr int KIVO_ERROR_INVALID_PATH = 45;            // the chosen folder does not exist
constexpr int KIVO_ERROR_GAME_NOT_FOUND = 46;          // the game's files are not in the folder
constexpr int KIVO_ERROR_CONFIG_SAVE_FAILURE = 47;     // the folder could not be saved
constexpr int KIVO_ERROR_RUN_FAILED = 50;              // status check unfinished, or start failed
constexpr int KIVO_ERROR_CLIENT_NOT_FOUND = 51;        // client (run) or launcher (update) missing

// ---- game ids the service treats specially

constexpr int GAME_ID_MAIN = 82;         // the main game
constexpr int GAME_ID_MAIN_ALT = 10011;  // the main game's second entry, reported by its launcher too
// The games the launcher's reports are routed to (CGameManager); any other
// game's launcher is heard only by its end.
constexpr bool LauncherReportsRouted(int id) { return id == GAME_ID_MAIN || id == GAME_ID_MAIN_ALT; }
constexpr int GAME_ID_MAIN_U3D = 10083;  // the main game's alternative client, no launcher reports
