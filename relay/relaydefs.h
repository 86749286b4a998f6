#pragma once
// What the lobby and the relay KivoNetRender agree on: the relay's program,
// command line, window and lock names, the message codes it forwards and
// the records it carries. Header-only, no dependencies, so that both sides
// (and launchers built against it) use the very same values.
//
// The records are little-endian, fixed-size wire formats: 32-bit integers
// and 8-bit zero-terminated texts in fixed 260-byte fields. They are read
// and written by copying bytes, never by casting received memory.
#include <cstddef>
#include <cstdint>

// ---- the relay program

// File name the lobby starts from its own folder (resolved to the program
// without ".exe" on Linux).
constexpr const wchar_t RELAY_PROGRAM_NAME[] = L"KivoNetRender.exe";
// Command line the lobby passes, with its leading blank.
constexpr const wchar_t RELAY_COMMAND_LINE[] = L" -runcore";
// The one argument the relay accepts, exactly.
constexpr const char RELAY_RUN_OPTION[] = "-runcore";
// Exit codes: 0 after its window was closed (or could not be made); -1 when
// another relay runs or the command line is wrong.
constexpr int RELAY_EXIT_OK = 0;
constexpr int RELAY_EXIT_REFUSED = -1;
// How long a new relay tries for the single-instance lock, ms.
constexpr int RELAY_INSTANCE_WAIT_MS = 10;

// ---- names

// The relay's hidden window; the lobby also publishes both texts for
// launchers as [KivoNet] WndClassName and WindowName in "Vavovuz.od".
constexpr const wchar_t RELAY_WINDOW_CLASS[] = L"KIVO_PLATFORM_CORE";
constexpr const wchar_t RELAY_WINDOW_TITLE[] = L"Kivo.Platform.Core";
// The relay's single-instance lock.
constexpr const wchar_t RELAY_INSTANCE_LOCK[] = L"Kivo.Platform.Core";
// The group in which the lobby runs the relay, ending it with the lobby.
constexpr const wchar_t RELAY_JOB_NAME[] = L"KivoPlatfromCore";
// Title of the lobby's main window, whatever its class.
constexpr const wchar_t LOBBY_WINDOW_TITLE[] = L"KivoNetPlatform";

// ---- messages

// WM_COPYDATA codes the relay receives from a game launcher.
constexpr uint32_t RELAY_CODE_VERSION_INFO = 10025;
constexpr uint32_t RELAY_CODE_UPDATE_PROGRESS = 10026;
constexpr uint32_t RELAY_CODE_UPDATE_RESULT = 10027;
// WM_COPYDATA codes the lobby's main window receives.
constexpr uint32_t WM_COPYDATA_GAME_VERSION = 10025;
constexpr uint32_t LOBBY_CODE_UPDATE_PROGRESS = 9027;
constexpr uint32_t WM_PLATFORM_UPDATE_GAME = 9033;
// Menu commands of the relay's window (WM_COMMAND, low word of wParam).
constexpr uint32_t RELAY_COMMAND_ABOUT = 104;
constexpr uint32_t RELAY_COMMAND_EXIT = 105;
// How the relay waits for the lobby's window: up to this many pauses.
constexpr int RELAY_LOBBY_WAITS = 51;
constexpr int RELAY_LOBBY_WAIT_MS = 200;

// ---- records

constexpr size_t LAUNCHER_TEXT_SIZE = 260;

// The launcher's version report: WM_COPYDATA 10025 to the relay and to the
// lobby alike, forwarded byte for byte.
struct LauncherVersionInfo {
    int32_t gameId;                             // 0
    int32_t value1;                             // 4, not read
    int32_t value2;                             // 8, not read
    char localVersion[LAUNCHER_TEXT_SIZE];      // 12, UTF-8
    char serverVersion[LAUNCHER_TEXT_SIZE];     // 272, UTF-8
    char launcherWindowClass[LAUNCHER_TEXT_SIZE];  // 532, ANSI code page
    char launcherWindowTitle[LAUNCHER_TEXT_SIZE];  // 792, ANSI code page
    char text5[LAUNCHER_TEXT_SIZE];             // 1052, not read
};

// Update progress as the lobby receives it (9027). The launcher's 10026
// record has the same leading fields at the same offsets.
struct UpdateProgressData {
    int32_t gameId;                 // 0
    uint32_t done;                  // 4, bytes done
    uint32_t total;                 // 8, bytes in all
    int32_t value3;                 // 12, 0
    int32_t value4;                 // 16, 0
    char text[LAUNCHER_TEXT_SIZE];  // 20, ANSI code page
    char unused[780];               // 280, 0
};

// The launcher's update result: WM_COPYDATA 10027 to the relay, 9033 to
// the lobby, with the result also as the message's wParam.
struct LauncherUpdateResult {
    int32_t gameId;                          // 0
    int32_t result;                          // 4, not 0 = the update succeeded
    int32_t value1;                          // 8
    int32_t value2;                          // 12
    char info[LAUNCHER_TEXT_SIZE];           // 16
    char localVersion[LAUNCHER_TEXT_SIZE];   // 276, UTF-8
    char serverVersion[LAUNCHER_TEXT_SIZE];  // 536, UTF-8
    char text4[LAUNCHER_TEXT_SIZE];          // 796
    char text5[LAUNCHER_TEXT_SIZE];          // 1056
};

static_assert(sizeof(LauncherVersionInfo) == 1312, "wire size");
static_assert(offsetof(LauncherVersionInfo, localVersion) == 12, "wire layout");
static_assert(offsetof(LauncherVersionInfo, launcherWindowTitle) == 792, "wire layout");
static_assert(offsetof(LauncherVersionInfo, text5) == 1052, "wire layout");
static_assert(sizeof(UpdateProgressData) == 1060, "wire size");
static_assert(offsetof(UpdateProgressData, text) == 20, "wire layout");
static_assert(offsetof(UpdateProgressData, unused) == 280, "wire layout");
static_assert(sizeof(LauncherUpdateResult) == 1316, "wire size");
static_assert(offsetof(LauncherUpdateResult, info) == 16, "wire layout");
static_assert(offsetof(LauncherUpdateResult, serverVersion) == 536, "wire layout");
static_assert(offsetof(LauncherUpdateResult, text5) == 1056, "wire layout");
