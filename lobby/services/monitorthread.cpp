#include "monitorthread.h"
#include "oslayer/thread.h"

#include "libcommon/applog.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"

CMonitorThread::CMonitorThread(QObject* parent) : QThread(parent) {}

CMonitorThread::~CMonitorThread() {
    m_bStop = true;
    m_wake.set();
    // The owner waits for the loop before it lets go of us; never leave a
    // running thread behind, whatever the owner did.
    wait();
    std::lock_guard<std::mutex> lock(m_jobLock);
    m_hJob.terminate();
}

bool CMonitorThread::StartMonitor() {
    if (!isRunning())
        start(QThread::InheritPriority);
    return true;
}

unsigned long CMonitorThread::WaitStop(unsigned long ms) {
    if (m_bStop)
        m_wake.set();
    return wait(ms) ? 0 : kWaitTimeout;
}

void CMonitorThread::run() {
    kos::useAltSignalStack();
    MonitorCore();
}

bool CMonitorThread::WaitForRelay(kos::Process& relay) { return relay.waitUnless(&m_wake); }

void CMonitorThread::MonitorCore() {
    const std::string program = kos::wideToUtf8(RELAY_PROGRAM_NAME);
    const std::string commandLine = kos::wideToUtf8(RELAY_COMMAND_LINE);
    while (!m_bStop) {
        if (kos::WindowRef running = kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE)) {
            // A relay started by someone else: look again when it has ended.
            kos::Process owner = kos::Process::watch(running.pid);
            if (owner.valid())
                owner.waitUnless(&m_wake);
            else
                m_wake.wait(kPollMs);
            continue;
        }

        const std::string dir = kos::programDir();
        int error = 0;
        const std::string exe = kos::resolveProgram(dir + program, &error);
        if (exe.empty()) {
            WriteLog(L"[CMonitorThread]", L"KivoNetRender.exe is missing.");
            emit sigCoreFileLost();
            return;
        }

        // One job, opened again by name for every start; a relay that cannot
        // join a job runs outside one.
        if (!m_hJob.valid()) {
            std::lock_guard<std::mutex> lock(m_jobLock);
            m_hJob = kos::Job::create(kos::wideToUtf8(RELAY_JOB_NAME));
        }
        kos::SpawnResult relay = m_hJob.valid() ? m_hJob.spawn(exe, commandLine, dir, kos::ShowWindow::Hidden)
                                                : kos::spawn(exe, commandLine, dir, kos::ShowWindow::Hidden);
        if (!relay.ok()) {
            WriteLog(L"[CMonitorThread]", L"Starting KivoNetRender.exe failed, error " + std::to_wstring(relay.error));
            m_bStop = true;
            emit sigCoreAbend();
            return;
        }

        if (WaitForRelay(relay.process)) {
            std::optional<int> code = relay.process.exitCode();
            if (!code || *code != RELAY_EXIT_OK) {
                WriteLog(L"[CMonitorThread]", L"KivoNetRender.exe ended abnormally, code " +
                                                  (code ? std::to_wstring(*code) : std::wstring(L"unknown")));
                emit sigCoreAbend();
            }
        }
        relay.process.release();
        m_wake.wait(kRestartPauseMs);
    }
}
