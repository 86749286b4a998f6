#pragma once
// Keeps the helper browser program ("KivoNetHelper.exe" beside the lobby)
// running: while no helper window exists it starts the helper inside the
// kill-on-close job of the helper's name, waits for it to end, reports an
// abnormal end and starts it again. A helper left running by an earlier
// lobby is used as it is.
#include <QThread>

#include <atomic>
#include <mutex>
#include <string>

#include "oslayer/job.h"

class CWebHelperThread : public QThread {
    Q_OBJECT
public:
    // The helper's top-level window title, and the name of its job.
    static constexpr const wchar_t kHelperTitle[] = L"IE Browser - KivoNetHelper";
    static constexpr const char kHelperProgram[] = "KivoNetHelper.exe";
    static constexpr int kPollMs = 100;
    static constexpr int kWaitSliceMs = 50;
    static constexpr unsigned long kWaitTimeout = 258;

    explicit CWebHelperThread(QObject* parent = nullptr);
    // Ends the helper's job, and with it a helper still in it.
    ~CWebHelperThread() override;

    // Starts the thread unless it runs.
    void StartHelper();
    // 0 when the thread ended within ms, kWaitTimeout otherwise (ULONG_MAX
    // waits without limit). Set m_bStop first.
    unsigned long WaitStop(unsigned long ms);

    // The helper's arguments after its program path.
    static std::string HelperArguments(const std::wstring& startUrl, const std::wstring& cacheFolder);

    // The loop (on the thread).
    virtual void MonitorHelper();

    std::atomic<bool> m_bStop{false};

signals:
    // The helper program is missing; the thread has ended.
    void sigCefAppLost();
    // The helper did not start (the thread has ended) or ended abnormally.
    void sigCefAppAbend();
    // A helper runs: its window can be looked for.
    void sigCefInitFinish();

protected:
    void run() override;

private:
    // Waits for the helper to end in short slices; false when the stop
    // flag ended the wait first.
    bool WaitForHelper(kos::Process& helper);

    // Made by the thread at its first start; the lock hands it to the
    // destructor (see CMonitorThread).
    kos::Job m_hJob;
    std::mutex m_jobLock;
};
