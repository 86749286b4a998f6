/*
 * Supplies the relay's part of the watchdog loop: KeepAlive runs on this thread and calls these
 * overrides to find the window, choose the program and report how it ended. The signals are
 * therefore emitted on the watchdog thread.
 */
#include "monitorthread.h"

#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "protocol/relaydefs.h"

CMonitorThread::CMonitorThread(QObject* parent)
    : ProgramWatchdog(kos::wideToUtf8(RELAY_JOB_NAME), L"[CMonitorThread]", RELAY_PROGRAM_NAME, parent) {}

// The loop calls this class's overrides, so it must end before they are destroyed.
CMonitorThread::~CMonitorThread() { EndWatch(); }

bool CMonitorThread::StartMonitor() {
    if (!isRunning())
        start(QThread::InheritPriority);
    return true;
}

void CMonitorThread::run() { MonitorCore(); }

void CMonitorThread::MonitorCore() { KeepAlive(); }

kos::WindowRef CMonitorThread::FindRunning() { return kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE); }

void CMonitorThread::WhileRunningElsewhere(const kos::WindowRef& window) {
    // A relay started by someone else: look again when it has ended.
    kos::Process owner = kos::Process::watch(window.pid);
    // Either wait ends early on a stop; without the pause KeepAlive would look again at once and
    // spin.
    if (owner.valid())
        WaitForEnd(owner);
    else
        Rest(kPollMs);
}

CMonitorThread::Program CMonitorThread::ProgramToStart() {
    const std::string dir = kos::programDir();
    return {kos::resolveProgram(dir + kos::wideToUtf8(RELAY_PROGRAM_NAME)), kos::wideToUtf8(RELAY_COMMAND_LINE), dir};
}

void CMonitorThread::OnMissing() { emit sigCoreFileLost(); }

// The loop ends after this signal, whereas after the same one from OnEnded it goes on to restart
// the relay.
void CMonitorThread::OnStartFailed() { emit sigCoreAbend(); }

void CMonitorThread::OnEnded(bool abnormal) {
    if (abnormal)
        emit sigCoreAbend();
}
