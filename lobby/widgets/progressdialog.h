#pragma once
// Start-up progress dialog: "正在启动平台......" over a bar that follows the
// game catalogue's status checks. No screen uses it. The counts come through
// CThreadProgress::setGameCounters, which the game service's owner sets.
#include "cdialogex.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class Ui_ProgressDialog;

class CThreadProgress : public QThread {
    Q_OBJECT
public:
    using Counter = std::function<int()>;
    // The number of catalogued games and of those whose status check has
    // finished. Unset counters count 0.
    static void setGameCounters(Counter gameCount, Counter finishedCount);

    explicit CThreadProgress(QObject* parent = nullptr);
    ~CThreadProgress() override;

    // Ends the run early and waits for it.
    void stop();

    static constexpr int kStepMs = 5;
    static constexpr int kMaxPollRounds = 2400;
    static constexpr int kUnitsPerGame = 1000;
    static constexpr int kFinalStep = 11;

signals:
    void Sig_setLabelText(QString text);
    void Sig_setCancelButtonText(QString text);
    void Sig_SetProgress(int curr, int total);
    void Sig_CloseDlg();

protected:
    void run() override;

private:
    std::atomic<bool> m_stop{false};
};

class ProgressDialog : public CDialogEx {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    int value() const;
    int maximum() const;
    QString labelText() const;

public slots:
    void setProgress(int curr, int total);
    void setLabelText(QString text);
    void setCancelButtonText(QString text);
    void closeDlg();

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui_ProgressDialog> ui;
    CThreadProgress m_worker;
    bool m_started = false;
};
