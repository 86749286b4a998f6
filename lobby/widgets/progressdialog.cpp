/*
 * Moves a progress bar from a worker thread that polls two shared counters. The dialog starts its
 * worker when first shown; run() eases the bar toward the finished share, runs it to the end and
 * then emits the signal that closes the dialog. The signals leave the worker's thread and reach
 * the dialog's slots queued, so the worker touches no widget itself.
 */
#include "progressdialog.h"
#include "oslayer/thread.h"

#include "oslayer/clock.h"

#include <QMutex>

#include "ui_progressdialog.h"

namespace {
QMutex s_counterLock;
CThreadProgress::Counter s_gameCount;
CThreadProgress::Counter s_finishedCount;

int count(const CThreadProgress::Counter& fn) {
    // The counter runs under the lock, on the worker's thread, so it must not call
    // setGameCounters, which takes the same non-recursive mutex.
    QMutexLocker lock(&s_counterLock);
    return fn ? fn() : 0;
}
}  // namespace

void CThreadProgress::setGameCounters(Counter gameCount, Counter finishedCount) {
    QMutexLocker lock(&s_counterLock);
    s_gameCount = std::move(gameCount);
    s_finishedCount = std::move(finishedCount);
}

CThreadProgress::CThreadProgress(QObject* parent) : QThread(parent) {}

CThreadProgress::~CThreadProgress() { stop(); }

void CThreadProgress::stop() {
    m_stop = true;
    wait();
}

void CThreadProgress::run() {
    kos::useAltSignalStack();
    const int games = count(s_gameCount);
    const int total = games * kUnitsPerGame;
    int value = 0;
    emit Sig_SetProgress(value, total);
    // Follow the status checks, easing toward the finished share.
    for (int round = 0; round < kMaxPollRounds && !m_stop; ++round) {
        const int finished = count(s_finishedCount);
        const int target = qMin(finished, games) * kUnitsPerGame;
        // An eighth of the gap, but at least 1, or the bar would stand still with under 8 units
        // left: toward a target of 1000 it goes 0, 125, 234.
        if (value < target)
            value += qMax(1, (target - value) / 8);
        emit Sig_SetProgress(value, total);
        if (finished >= games)
            break;
        // 2400 rounds of 5 ms make about 12 s at time scale 1; after that the bar runs to its end
        // even if checks are still open.
        kos::sleepMs(kStepMs);
    }
    // Then run the bar up to the end.
    while (value < total && !m_stop) {
        value = qMin(total, value + kFinalStep);
        emit Sig_SetProgress(value, total);
        kos::sleepMs(kStepMs);
    }
    if (!m_stop)
        emit Sig_CloseDlg();
}

ProgressDialog::ProgressDialog(QWidget* parent) : CDialogEx(parent), ui(std::make_unique<Ui_ProgressDialog>()) {
    ui->setupUi(this);
    ui->btnCancel->hide();

    connect(&m_worker, &CThreadProgress::Sig_SetProgress, this, &ProgressDialog::setProgress);
    connect(&m_worker, &CThreadProgress::Sig_setLabelText, this, &ProgressDialog::setLabelText);
    connect(&m_worker, &CThreadProgress::Sig_setCancelButtonText, this, &ProgressDialog::setCancelButtonText);
    connect(&m_worker, &CThreadProgress::Sig_CloseDlg, this, &ProgressDialog::closeDlg);
}

ProgressDialog::~ProgressDialog() { m_worker.stop(); }

int ProgressDialog::value() const { return ui->progressBar->value(); }

int ProgressDialog::maximum() const { return ui->progressBar->maximum(); }

QString ProgressDialog::labelText() const { return ui->lbText->text(); }

void ProgressDialog::setProgress(int curr, int total) {
    // A range of 0 to 0 makes a QProgressBar show a busy indicator, so a total of 0 becomes 1 of
    // 1, a full bar.
    ui->progressBar->setMaximum(qMax(total, 1));
    ui->progressBar->setValue(total > 0 ? curr : 1);
}

void ProgressDialog::setLabelText(QString text) { ui->lbText->setText(text); }

void ProgressDialog::setCancelButtonText(QString text) {
    ui->btnCancel->setText(text);
    ui->btnCancel->setVisible(!text.isEmpty());
}

void ProgressDialog::closeDlg() {
    m_worker.stop();
    accept();
}

void ProgressDialog::showEvent(QShowEvent* e) {
    CDialogEx::showEvent(e);
    if (!m_started) {
        m_started = true;
        m_worker.start();
    }
}
