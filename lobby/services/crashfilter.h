#pragma once
// The lobby's crash filter. At start-up it loads the crash-dump writer
// ("crashsnap.dll" beside the program; without it there is simply no dump)
// and installs the crash handler. After a crash, a helper process (this
// program, started with kAfterCrashOption and the crashed process's id)
// does what needs a sound process: it reports the crash (event 20), closes
// the relay's windows, asks whether to restart, and restarts the lobby
// without options.
#include <QString>

#include <functional>
#include <string>

// The helper's option; its value is the crashed process's id.
constexpr const char kAfterCrashOption[] = "--kivo-after-crash";

// Loads the dump writer and installs the handler; false when the handler
// could not be installed.
bool InstallCrashFilter();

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

// The helper's work after the crash of process crashedPid: waits (a few
// seconds at most) for it to end, reports, closes the relay's windows,
// asks, restarts. Returns 0.
int RunAfterCrash(int crashedPid, const AfterCrashSteps& steps);

// The restart: this program from its folder, without options, hidden.
bool RestartLobby();
