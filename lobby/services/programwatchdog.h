#pragma once
// Keeping one program alive beside the lobby: a thread that, while the
// program's window is missing, starts the program inside a kill-on-close job
// of a fixed name (so the program ends with the lobby, however the lobby
// ends), waits for it to end, lets its owner know how it ended, and starts it
// again. A program whose window appears without us (left by an earlier
// lobby) is used as it is. The relay watchdog and the helper browser's
// thread are two of these; each names its program, its job and its window,
// and what its owner hears.
//
// The thread's waits are on the program's process, the wake event and their
// time together: while the program runs the thread sleeps. Owners stop it by
// setting m_bStop and then calling WaitStop (or WakeUp).
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "oslayer/event.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"

class ProgramWatchdog : public QThread {
    Q_OBJECT
public:
    static constexpr unsigned long kWaitTimeout = 258;

    ~ProgramWatchdog() override;

    // Waits for the thread to end: 0 when it has, kWaitTimeout when not
    // within ms (ULONG_MAX waits without limit). With m_bStop set, the
    // thread's current wait ends at once.
    unsigned long WaitStop(unsigned long ms);
    // Ends the thread's current wait; it then looks at m_bStop.
    void WakeUp() { m_wake.set(); }

    // Set by the owner to end the loop; the loop sets it itself when the
    // program cannot be started.
    std::atomic<bool> m_bStop{false};

protected:
    // What one start runs: the program's resolved path (empty when it is
    // missing), its command line and its working folder.
    struct Program {
        std::string exe;
        std::string arguments;
        std::string folder;
    };

    // jobName: the job every start joins, opened again by name; the log's
    // lines go under logTag and call the program programName.
    ProgramWatchdog(std::string jobName, std::wstring logTag, std::wstring programName, QObject* parent);

    // The loop, on the thread; the subclass's own loop runs it.
    void KeepAlive();
    void run() override;
    // Stops the loop, waits for the thread and ends the job, and with it a
    // program still in it (a watchdog that never ran ends nothing). Every
    // subclass's destructor calls it first, while its part still stands.
    void EndWatch();
    // Waits ms, or less when stopped; false when stopped.
    bool Rest(int64_t ms);
    // Waits for a process to end; false when a stop ended the wait first.
    bool WaitForEnd(kos::Process& process);

    // The program's window, whoever started the program.
    virtual kos::WindowRef FindRunning() = 0;
    // While such a window is there, started by someone else.
    virtual void WhileRunningElsewhere(const kos::WindowRef& window) = 0;
    virtual Program ProgramToStart() = 0;
    // The program is not there (logged): the loop ends for good.
    virtual void OnMissing() = 0;
    // The program did not start (logged): the loop has set m_bStop and ends.
    virtual void OnStartFailed() = 0;
    virtual void OnStarted() {}
    // The program ended by itself; abnormally (logged) when its exit code is
    // not 0 or cannot be known.
    virtual void OnEnded(bool abnormal) = 0;

    // Pause between the end of one run and the next start.
    static constexpr int64_t kRestartPauseMs = 100;

private:
    void Log(const std::wstring& text) const;

    const std::string m_jobName;
    const std::wstring m_logTag;
    const std::wstring m_programName;
    // Made by the thread at its first start. The lock hands it to the
    // destructor: the thread's end is ordered before wait() returns, but
    // under Qt's own lock, which the race checker does not see.
    kos::Job m_hJob;
    std::mutex m_jobLock;
    kos::Event m_wake;  // set with m_bStop
};
