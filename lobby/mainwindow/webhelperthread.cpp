/*
 * Fills in the helper-specific steps of the watchdog loop: how a running helper is recognised,
 * what is started, and which signal each outcome raises. StartHelper starts the thread, whose run
 * goes through MonitorHelper into KeepAlive, and the overrides below answer that loop.
 */
#include "webhelperthread.h"

#include "libcommon/pathutil.h"
#include "oslayer/text.h"
#include "services/global.h"

CWebHelperThread::CWebHelperThread(QObject* parent)
    : ProgramWatchdog(kos::wideToUtf8(kHelperTitle), L"[CWebHelperThread]", L"KivoNetHelper.exe", parent) {}

// EndWatch is called here, while this class's overrides still exist; after this body a virtual
// call from the loop would no longer reach them.
CWebHelperThread::~CWebHelperThread() { EndWatch(); }

void CWebHelperThread::StartHelper() {
    // A thread that has ended, after a missing helper for instance, is started again by another
    // call.
    if (!isRunning())
        start(QThread::InheritPriority);
}

void CWebHelperThread::run() { MonitorHelper(); }

void CWebHelperThread::MonitorHelper() { KeepAlive(); }

std::string CWebHelperThread::HelperArguments(const std::wstring& startUrl, const std::wstring& cacheFolder) {
    // Each value is one argument, whatever blanks it holds.
    return "--start-by-kivonet --enable-system-flash " + kos::quoteArgument("--url=" + kos::wideToUtf8(startUrl)) +
           " " + kos::quoteArgument("--cache-path=" + kos::wideToUtf8(cacheFolder));
}

kos::WindowRef CWebHelperThread::FindRunning() { return kos::findWindow(L"", kHelperTitle); }

void CWebHelperThread::WhileRunningElsewhere(const kos::WindowRef&) {
    // The loop can come here once per poll; the flag lets one helper be announced once, not every
    // 100 ms.
    if (!m_announced) {
        m_announced = true;
        emit sigCefInitFinish();
    }
    Rest(kPollMs);
}

CWebHelperThread::Program CWebHelperThread::ProgramToStart() {
    const std::string dir = kos::wideToUtf8(GetSpecialPath(0));
    return {kos::resolveProgram(dir + kHelperProgram), HelperArguments(WebUrls().OfficialForum, GetSpecialPath(2)),
            dir};
}

void CWebHelperThread::OnMissing() { emit sigCefAppLost(); }

void CWebHelperThread::OnStartFailed() { emit sigCefAppAbend(); }

void CWebHelperThread::OnStarted() {
    m_announced = true;
    emit sigCefInitFinish();
}

void CWebHelperThread::OnEnded(bool abnormal) {
    // Cleared for a normal end too, so that the next helper is announced again.
    m_announced = false;
    if (abnormal)
        emit sigCefAppAbend();
}
