#pragma once
// Keeps the helper browser program ("KivoNetHelper.exe" beside the lobby)
// running: while no helper window exists it starts the helper inside the
// kill-on-close job of the helper's name, waits for it to end, reports an
// abnormal end and starts it again (services/programwatchdog.h). A helper
// left running by an earlier lobby is used as it is.
#include <string>

#include "services/programwatchdog.h"

class CWebHelperThread : public ProgramWatchdog {
    Q_OBJECT
public:
    // The helper's top-level window title, and the name of its job.
    static constexpr const wchar_t kHelperTitle[] = L"IE Browser - KivoNetHelper";
    static constexpr const char kHelperProgram[] = "KivoNetHelper.exe";
    static constexpr int kPollMs = 100;

    explicit CWebHelperThread(QObject* parent = nullptr);
    // Ends the helper's job, and with it a helper still in it.
    ~CWebHelperThread() override;

    // Starts the thread unless it runs.
    void StartHelper();

    // The helper's arguments after its program path.
    static std::string HelperArguments(const std::wstring& startUrl, const std::wstring& cacheFolder);

    // The loop (on the thread).
    virtual void MonitorHelper();

signals:
    // The helper program is missing; the thread has ended.
    void sigCefAppLost();
    // The helper did not start (the thread has ended) or ended abnormally.
    void sigCefAppAbend();
    // A helper runs: its window can be looked for.
    void sigCefInitFinish();

protected:
    void run() override;

    kos::WindowRef FindRunning() override;
    void WhileRunningElsewhere(const kos::WindowRef& window) override;
    Program ProgramToStart() override;
    void OnMissing() override;
    void OnStartFailed() override;
    void OnStarted() override;
    void OnEnded(bool abnormal) override;

private:
    // A helper has been announced since it last ended (thread only).
    bool m_announced = false;
};
