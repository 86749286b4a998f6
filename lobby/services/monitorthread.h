#pragma once
// The relay watchdog: a thread owned by the main window that keeps exactly
// one relay (KivoNetRender) alive beside the lobby. While the relay's window
// is missing it starts the relay from the program folder with " -runcore"
// inside the job "KivoPlatfromCore" (which ends it with the lobby), waits
// for it to end, reports an abnormal end or a missing program, and starts
// it again. Its waits are on the relay's process and on the stop together,
// so the thread sleeps until one of them happens.
#include <QThread>

#include <atomic>
#include <mutex>

#include "oslayer/event.h"
#include "oslayer/job.h"

class CMonitorThread : public QThread {
    Q_OBJECT
public:
    // Values the watchdog works with.
    static constexpr int kPollMs = 100;  // between looks for a window whose owner cannot be watched
    static constexpr int kRestartPauseMs = 100;
    static constexpr unsigned long kWaitTimeout = 258;

    explicit CMonitorThread(QObject* parent = nullptr);
    // Ends the relay's job, so that a relay still in it ends too.
    ~CMonitorThread() override;

    // Starts the thread unless it runs. Always true.
    bool StartMonitor();
    // Waits for the thread to end: 0 when it has, kWaitTimeout when not
    // within ms (ULONG_MAX waits without limit). Set m_bStop first: the
    // loop's wait then ends at once.
    unsigned long WaitStop(unsigned long ms);
    // Ends the loop's current wait; it then looks at m_bStop.
    void WakeUp() { m_wake.set(); }

    // The watchdog loop (on the thread).
    virtual void MonitorCore();

    // Set by the owner to end the loop; the loop sets it itself when the
    // relay cannot be started.
    std::atomic<bool> m_bStop{false};

signals:
    // Starting the relay failed, or it ended with a code other than 0.
    void sigCoreAbend();
    // The relay's program is missing; the watchdog has ended.
    void sigCoreFileLost();

protected:
    void run() override;

private:
    // Waits for the relay to end; false when a stop ended the wait first.
    bool WaitForRelay(kos::Process& relay);

    // The relay's job, made by the thread at its first start; a watchdog that
    // never ran has none and ends nothing. The lock hands it to the
    // destructor: the thread's end is ordered before wait() returns, but
    // under Qt's own lock, which the race checker does not see.
    kos::Job m_hJob;
    std::mutex m_jobLock;
    kos::Event m_wake;  // set with m_bStop
};
