#include "programwatchdog.h"

#include <optional>

#include "libcommon/applog.h"
#include "oslayer/thread.h"

ProgramWatchdog::ProgramWatchdog(std::string jobName, std::wstring logTag, std::wstring programName, QObject* parent)
    : QThread(parent),
      m_jobName(std::move(jobName)),
      m_logTag(std::move(logTag)),
      m_programName(std::move(programName)) {}

ProgramWatchdog::~ProgramWatchdog() { EndWatch(); }

void ProgramWatchdog::EndWatch() {
    m_bStop = true;
    m_wake.set();
    // The owner waits for the loop before it lets go of us; never leave a
    // running thread behind, whatever the owner did.
    wait();
    std::lock_guard<std::mutex> lock(m_jobLock);
    m_hJob.terminate();
}

unsigned long ProgramWatchdog::WaitStop(unsigned long ms) {
    if (m_bStop)
        m_wake.set();
    return wait(ms) ? 0 : kWaitTimeout;
}

void ProgramWatchdog::run() { KeepAlive(); }

void ProgramWatchdog::Log(const std::wstring& text) const { WriteLog(m_logTag, text); }

bool ProgramWatchdog::Rest(int64_t ms) {
    m_wake.wait(ms);
    return !m_bStop;
}

bool ProgramWatchdog::WaitForEnd(kos::Process& process) { return process.waitUnless(&m_wake); }

void ProgramWatchdog::KeepAlive() {
    // The loop's end is marked under the job lock, which EndWatch takes once
    // the thread has ended: all the loop did comes before the owner's
    // teardown through a lock of ours (QThread::wait orders it as well, but
    // inside Qt, where a race detector does not see it).
    struct EndUnderLock {
        std::mutex& lock;
        ~EndUnderLock() { std::lock_guard<std::mutex> held(lock); }
    } end{m_jobLock};
    kos::useAltSignalStack();
    while (!m_bStop) {
        if (kos::WindowRef running = FindRunning()) {
            WhileRunningElsewhere(running);
            continue;
        }
        const Program program = ProgramToStart();
        if (program.exe.empty()) {
            Log(m_programName + L" is missing.");
            OnMissing();
            return;
        }
        // One job, opened again by name for every start; a program that
        // cannot join a job runs outside one.
        if (!m_hJob.valid()) {
            std::lock_guard<std::mutex> lock(m_jobLock);
            m_hJob = kos::Job::create(m_jobName);
        }
        kos::SpawnResult started =
            m_hJob.valid() ? m_hJob.spawn(program.exe, program.arguments, program.folder, kos::ShowWindow::Hidden)
                           : kos::spawn(program.exe, program.arguments, program.folder, kos::ShowWindow::Hidden);
        if (!started.ok()) {
            Log(L"Starting " + m_programName + L" failed, error " + std::to_wstring(started.error));
            m_bStop = true;
            OnStartFailed();
            return;
        }
        OnStarted();
        if (WaitForEnd(started.process)) {
            const std::optional<int> code = started.process.exitCode();
            const bool abnormal = !code || *code != 0;
            if (abnormal)
                Log(m_programName + L" ended abnormally, code " +
                    (code ? std::to_wstring(*code) : std::wstring(L"unknown")));
            OnEnded(abnormal);
        }
        started.process.release();
        Rest(kRestartPauseMs);
    }
}
