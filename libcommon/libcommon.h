#pragma once
// Entry of the common library: start and stop of the game service, the way
// to the games, and the program's version.
#include "gamedefs.h"
#include "globalservice.h"

// Starts the service (reading the catalogue on first use) and every game's
// status check. True when the catalogue holds at least one game. Called once
// by the main window with its own window; a second call starts no checks.
bool InitLib(WindowHandle window);
// The player's download folder as the lobby's settings hold it, for the
// status checks InitLib starts (CGameManager::SetDownloadFolder). Set
// before InitLib; none by default.
void SetSavedDownloadFolder(std::wstring folder);
// Asks every game to stop and starts its pause; returns at once. Always true.
bool UnInitLib();
// After UnInitLib: waits for the games' threads, at most boundMs of real
// time, then cuts short what they still wait for and gives them graceMs
// more. True when none runs.
bool WaitGamesStopped(int64_t boundMs, int64_t graceMs);
// The service's manager, creating the service on the first call.
IGameManager* GetGameManager();

// Where the process id of a started game client goes: the lobby sets it at
// start-up (to the SDK, which watches that process); none by default. Set
// before games run; called on the game's run thread.
using GameProcessStartedHandler = void (*)(uint32_t processId);
void SetGameProcessStartedHandler(GameProcessStartedHandler handler);
// Hands pid to the handler, if one is set.
void NotifyGameProcessStarted(uint32_t processId);
// "a.b.c.d" of the running program's product version; empty while the
// program carries none. The text stays valid until the next call.
const wchar_t* GetAppVersion();

// The product version of a program file as "a.b.c.d"; false when the file
// carries no version record.
bool ReadProductVersion(const std::string& path, std::wstring& text);
