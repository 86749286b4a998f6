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

#include "launcherrecords.h"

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
// How long the lobby's close request to a relay window may wait for its
// answer (a relay that hangs would block the sender).
constexpr int64_t RELAY_CLOSE_SEND_TIMEOUT_MS = 1000;
// How the relay waits for the lobby's window: up to this many pauses.
constexpr int RELAY_LOBBY_WAITS = 51;
constexpr int RELAY_LOBBY_WAIT_MS = 200;

// ---- records: protocol/launcherrecords.h
