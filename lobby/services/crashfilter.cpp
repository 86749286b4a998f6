/*
 * Installs the crash handler in the running lobby and does the work of the helper process that the
 * handler starts after a crash. InstallCrashFilter fixes the helper's command line in advance. In
 * the helper, the process from TakeCrashedLobby goes to RunAfterCrash, which runs its steps
 * strictly in order and ends, if the user agrees, in RestartLobby.
 */
#include "crashfilter.h"

#include "crashdump/crashsnap.h"
#include "global.h"
#include "oslayer/clock.h"
#include "oslayer/crashhandler.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "startup.h"

namespace {

// How long the helper waits for the crashed lobby to be gone (its lock and
// its relay go with it; a dump the system takes may hold it a while), and
// how it closes relay windows that remain.
constexpr int64_t kCrashedEndWaitMs = 30000;
// 25 tries with 200 ms after each make about 5 seconds of pauses, plus whatever time the sends
// take.
constexpr int kRelayCloseTries = 25;
constexpr int64_t kRelayClosePauseMs = 200;

}  // namespace

bool InstallCrashFilter(const std::string& startOption) {
    kos::CrashHandlerSetup setup;
    setup.writer = kos::loadCrashDumpWriter(CRASHSNAP_LIBRARY, CRASHSNAP_EXPORT);
    setup.helperProgram = kos::programFilePath();
    // The order matters: the option is followed by its value, the process id, and the start option
    // comes last, left out when empty.
    setup.helperArgs = {kAfterCrashOption, kos::kCrashedPidArgument};
    if (!startOption.empty())
        setup.helperArgs.push_back(startOption);
    setup.helperWorkDir = kos::programDir();
    setup.helperConfirms = true;
    return kos::installCrashHandler(setup);
}

bool RestartLobby(const std::string& startOption) {
    kos::SpawnResult lobby = kos::spawn(kos::programFilePath(), kos::joinCommandLine({startOption}), kos::programDir(),
                                        kos::ShowWindow::Normal);
    if (!lobby.ok())
        return false;
    lobby.process.release();
    return true;
}

kos::Process TakeCrashedLobby(int crashedPid) { return kos::takeCrashedParent(crashedPid); }

int RunAfterCrash(kos::Process& crashed, const std::string& startOption, const AfterCrashSteps& steps) {
    // Returns before anything is reported or closed.
    if (!crashed.valid() || !crashed.wait(kCrashedEndWaitMs))
        return 1;
    CGlobal::Log(L"[AfterCrash]The lobby (process %d) crashed.", crashed.pid());

    // A missing step counts as a failed report; either way the work goes on.
    const bool reported = steps.report && steps.report();
    CGlobal::Log(reported ? L"ePointCrash Dataup success." : L"ePointCrash Dataup failed.");

    // A relay that does not close is left after a bounded number of tries.
    kos::BusMessage close;
    close.message = kos::kMsgClose;
    for (int i = 0; i < kRelayCloseTries; ++i) {
        // Looked up afresh on each try, so the loop ends as soon as no such window is left.
        kos::WindowRef relay = kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE);
        if (!relay)
            break;
        kos::sendMessage(relay, close, RELAY_CLOSE_SEND_TIMEOUT_MS);
        kos::sleepMs(kRelayClosePauseMs);
    }

    if (startOption.empty()) {
        CGlobal::Log(L"[AfterCrash]The lobby had no start option: no restart offered.");
        return 0;
    }
    if (AnotherLobbyRuns()) {
        CGlobal::Log(L"[AfterCrash]Another lobby runs: no restart offered.");
        return 0;
    }
    // Without an askRestart step the answer is no. A refused or failed restart still returns 0.
    if (steps.askRestart && steps.askRestart(QStringLiteral("程序出现异常，是否重新启动？"))) {
        const bool restarted = RestartLobby(startOption);
        CGlobal::Log(restarted ? L"[AfterCrash]Restarted." : L"[AfterCrash]Restart failed.");
        if (!restarted && steps.tellRestartFailed)
            steps.tellRestartFailed(QStringLiteral("程序重启失败，请手动重启！"));
    }
    return 0;
}
