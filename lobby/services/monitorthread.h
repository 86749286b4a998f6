#pragma once
// The relay watchdog: a thread owned by the main window that keeps exactly
// one relay (KivoNetRender) alive beside the lobby. While the relay's window
// is missing it starts the relay from the program folder with " -runcore"
// inside the job "KivoPlatfromCore" (which ends it with the lobby), waits
// for it to end, reports an abnormal end or a missing program, and starts
// it again (programwatchdog.h). A relay started by someone else is waited
// for through its process when it can be watched.
#include "programwatchdog.h"

class CMonitorThread : public ProgramWatchdog {
    Q_OBJECT
public:
    static constexpr int kPollMs = 100;  // between looks for a window whose owner cannot be watched

    explicit CMonitorThread(QObject* parent = nullptr);
    // Ends the relay's job, so that a relay still in it ends too.
    ~CMonitorThread() override;

    // Starts the thread unless it runs. Always true.
    bool StartMonitor();

    // The watchdog loop (on the thread).
    virtual void MonitorCore();

signals:
    // Starting the relay failed, or it ended with a code other than 0.
    void sigCoreAbend();
    // The relay's program is missing; the watchdog has ended.
    void sigCoreFileLost();

protected:
    void run() override;

    kos::WindowRef FindRunning() override;
    void WhileRunningElsewhere(const kos::WindowRef& window) override;
    Program ProgramToStart() override;
    void OnMissing() override;
    void OnStartFailed() override;
    void OnEnded(bool abnormal) override;
};
