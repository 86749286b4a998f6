#pragma once
// Entry of the common library: start and stop of the game service, the way
// to the games, and the program's version.
#include "gamedefs.h"
#include "globalservice.h"

// Starts the service (reading the catalogue on first use) and every game's
// status check. True when the catalogue holds at least one game. Called once
// by the main window with its own window; a second call starts no checks.
bool InitLib(WindowHandle window);
// Asks every game to stop, starts its pause, and returns when no game thread
// runs any more. Always true.
bool UnInitLib();
// The service's manager, creating the service on the first call.
IGameManager* GetGameManager();
// "a.b.c.d" of the running program's product version; empty while the
// program carries none. The text stays valid until the next call.
const wchar_t* GetAppVersion();

// The product version of a program file as "a.b.c.d"; false when the file
// carries no version record.
bool ReadProductVersion(const std::string& path, std::wstring& text);
