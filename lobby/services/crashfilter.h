#pragma once
// The lobby's crash filter. At start-up it loads the crash-dump writer
// ("crashsnap.dll" beside the program; without it there is simply no dump)
// and installs the crash handler. After a crash, a helper process (this
// program, started with kAfterCrashOption and the crashed process's id)
// does what needs a sound process: it reports the crash (event 20), closes
// the relay's windows, asks whether to restart, and restarts the lobby
// with the start option it had been started with.
#include <QString>

#include <functional>
#include <string>

#include "oslayer/process.h"

// The helper's option; its value is the crashed process's id, followed by
// the lobby's start option (none when the lobby had none).
constexpr const char kAfterCrashOption[] = "--kivo-after-crash";

// Loads the dump writer and installs the handler, whose helper is told
// startOption (one of the three of CheckArgv, or empty); false when the
// handler could not be installed.
bool InstallCrashFilter(const std::string& startOption);

// What the helper asks of the user and of the system; tests and builds
// without a display replace parts of it.
struct AfterCrashSteps {
    // Reports the crash; true when the report was queued.
    std::function<bool()> report;
    // "程序出现异常，是否重新启动？"; true for yes.
    std::function<bool(const QString& text)> askRestart;
    // "程序重启失败，请手动重启！"
    std::function<void(const QString& text)> tellRestartFailed;
};

// The crashed lobby the helper was started for: the process crashedPid
// when it is the lobby of this folder that started the helper from its
// crash handler; an invalid process otherwise (a helper started by hand or
// by another program for a living lobby or another program), and then
// the helper does nothing.
kos::Process TakeCrashedLobby(int crashedPid);

// The helper's work after the crash of the lobby: waits (some seconds at
// most) for it to end, then reports, closes the relay's windows, asks,
// restarts with startOption. A lobby that has not ended by then is left
// alone, and nothing is done. The restart is not offered when the lobby had
// no start option (a lobby started without one would only start the
// platform launcher and end), nor when another lobby runs by then (its
// login dialog keeps the keyboard; a second lobby would only bring it
// forward). Returns 0, or 1 when nothing was done.
int RunAfterCrash(kos::Process& crashed, const std::string& startOption, const AfterCrashSteps& steps);

// The restart: this program from its folder with the start option.
bool RestartLobby(const std::string& startOption);
