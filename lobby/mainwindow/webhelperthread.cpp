#include "webhelperthread.h"
#include "oslayer/thread.h"

#include "libcommon/applog.h"
#include "services/global.h"
#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "libcommon/pathutil.h"

namespace {
void WriteHelperLog(const std::wstring& text) { WriteLog(L"[CWebHelperThread]", text); }
}  // namespace

CWebHelperThread::CWebHelperThread(QObject* parent) : QThread(parent) {}

CWebHelperThread::~CWebHelperThread() {
    m_bStop = true;
    // Never leave the loop running behind a dead object.
    wait();
    std::lock_guard<std::mutex> lock(m_jobLock);
    m_hJob.terminate();
}

void CWebHelperThread::StartHelper() {
    if (!isRunning())
        start(QThread::InheritPriority);
}

unsigned long CWebHelperThread::WaitStop(unsigned long ms) { return wait(ms) ? 0 : kWaitTimeout; }

void CWebHelperThread::run() {
    kos::useAltSignalStack();
    MonitorHelper();
}

std::string CWebHelperThread::HelperArguments(const std::wstring& startUrl, const std::wstring& cacheFolder) {
    // Each value is one argument, whatever blanks it holds.
    return "--start-by-kivonet --enable-system-flash " + kos::quoteArgument("--url=" + kos::wideToUtf8(startUrl)) +
           " " + kos::quoteArgument("--cache-path=" + kos::wideToUtf8(cacheFolder));
}

bool CWebHelperThread::WaitForHelper(kos::Process& helper) {
    while (!helper.wait(kWaitSliceMs)) {
        if (m_bStop)
            return false;
    }
    return true;
}

void CWebHelperThread::MonitorHelper() {
    bool announced = false;
    while (!m_bStop) {
        if (kos::findWindow(L"", kHelperTitle)) {
            if (!announced) {
                announced = true;
                emit sigCefInitFinish();
            }
            kos::sleepMs(kPollMs);
            continue;
        }
        announced = false;

        const std::string dir = kos::wideToUtf8(GetSpecialPath(0));
        int error = 0;
        const std::string exe = kos::resolveProgram(dir + kHelperProgram, &error);
        if (exe.empty()) {
            WriteHelperLog(L"KivoNetHelper.exe is missing.");
            emit sigCefAppLost();
            return;
        }
        const std::string arguments =
            HelperArguments(CGlobal::instance()->m_settings.m_webUrl.OfficialForum, GetSpecialPath(2));

        // The helper joins its job as it starts, so it can never outlive the
        // lobby, however early the lobby ends.
        if (!m_hJob.valid()) {
            std::lock_guard<std::mutex> lock(m_jobLock);
            m_hJob = kos::Job::create(kos::wideToUtf8(kHelperTitle));
        }
        kos::SpawnResult helper = m_hJob.valid() ? m_hJob.spawn(exe, arguments, dir, kos::ShowWindow::Hidden)
                                                 : kos::spawn(exe, arguments, dir, kos::ShowWindow::Hidden);
        if (!helper.ok()) {
            WriteHelperLog(L"Starting KivoNetHelper.exe failed, error " + std::to_wstring(helper.error));
            m_bStop = true;
            emit sigCefAppAbend();
            kos::sleepMs(kPollMs);
            return;
        }
        announced = true;
        emit sigCefInitFinish();

        if (WaitForHelper(helper.process)) {
            std::optional<int> code = helper.process.exitCode();
            if (!code || *code != 0) {
                WriteHelperLog(L"KivoNetHelper.exe ended abnormally, code " +
                               (code ? std::to_wstring(*code) : std::wstring(L"unknown")));
                emit sigCefAppAbend();
            }
        }
        announced = false;
        helper.process.release();
        kos::sleepMs(kPollMs);
    }
}
