// The game page's download, install and update: the buttons that start,
// pause and stop them, the one progress bar for their three phases (the
// download fills the first third, the unpack the second, the update the
// last), speed and remaining time (or, while no byte comes, that the lobby
// waits for the network), the low-disk stop, the pause button's tip, and the
// install folder.
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

#include "widgets/cprogressbar.h"
#include "gamedetailshared.h"
#include "gamedetailwidget.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "libcommon/gamedownload.h"
#include "libcommon/gameinstaller.h"
#include "libcommon/pathutil.h"
#include "serverbutton.h"
#include "widgets/tooltip.h"
#include "services/utils.h"

using namespace gamedetail;

namespace {

constexpr int kThird = 100;
constexpr int kProgressMax = 3 * kThird;
constexpr int kStopSettleMs = 1000;
// A percent beyond this (a count far past its total) shows as this.
constexpr double kPercentCap = 1000.0;
constexpr float kBytesPerGigabyte = 1073741824.0f;
// A transfer whose count has stood still this long (through the time seam)
// shows that the lobby waits for the network instead of a time left.
constexpr int64_t kWaitingShownMs = 3000;

// Bar value as a share of the whole bar, cut to a whole percent.
QString PercentText(int barValue, const char* phase) {
    return QStringLiteral("%1%").arg(barValue * 100 / kProgressMax) + QString::fromUtf8(phase);
}

// Without a prompt of the lobby's: the games go beside the lobby's folder.
QString DefaultInstallRoot(QWidget*) {
    return QString::fromStdWString(RemoveTrailingSeparator(GetParentDir(NormalizePath(GetModuleDir()))));
}

GameDetailWidget::InstallPathPrompt& InstallPrompt() {
    static GameDetailWidget::InstallPathPrompt prompt = DefaultInstallRoot;
    return prompt;
}

}  // namespace

QString GameDetailWidget::InstallFolder() const {
    const GameSetting& setting = Global().m_settings.m_game;
    // Settings and catalogues may carry either separator.
    QString folder = QString::fromStdWString(setting.InstallPath) + QLatin1Char('/') +
                     QString::fromStdWString(m_pGame->GetInstallDir());
    return QDir::cleanPath(folder.replace(QLatin1Char('\\'), QLatin1Char('/')));
}

void GameDetailWidget::SetInstallPathPrompt(InstallPathPrompt prompt) {
    InstallPrompt() = prompt ? std::move(prompt) : InstallPathPrompt(DefaultInstallRoot);
}

qint64 GameDetailWidget::FreeSpaceOf(const QString& folder) const { return CUtils::GetDiskFreeSpace(folder); }

void GameDetailWidget::on_btnDownload_clicked() {
    if (!m_pGame)
        return;
    if (m_nGameId == GAME_ID_MAIN_U3D) {
        ShowBox(this, QStringLiteral("提示"), QStringLiteral("Unity版本客户端文件缺失，请重新下载Vek英雄"));
        return;
    }
    if (m_bDownloading) {
        ui.lbInstalling->show();
        return;
    }
    std::wstring& root = Global().m_settings.m_game.InstallPath;
    if (root.empty()) {
        QPointer<GameDetailWidget> alive(this);
        const QString chosen = InstallPrompt()(this);
        if (!alive || chosen.isEmpty())
            return;  // nowhere to install: the buttons stay as they are
        root = chosen.toStdWString();
    }
    // Told before anything is downloaded: the game goes only into a folder
    // of the player's own.
    const kos::FolderCheck own = kos::checkOwnFolder(InstallFolder().toStdString());
    if (!own.ok()) {
        ShowBox(this, QStringLiteral("提示"), QString::fromStdString(FolderRefusalText(own)));
        return;
    }
    ui.lbInstalling->show();
    m_bDownloading = true;
    m_rate.Reset();
    m_nLastLoggedPercent = 0;

    const QString installFolder = InstallFolder();
    // The unpacked game lands in the install folder: that is where the
    // room must be, whether or not the folder exists yet.
    m_nFreeSpace = FreeSpaceOf(installFolder);
    m_bDiskFullReported = false;
    if (!installFolder.isEmpty()) {
        ui.lbPercent->clear();
        ui.lbDownloadInfo->setText(QStringLiteral("初始化下载..."));
        ui.progressBar->setValue(0);
        ui.progressBar->show();
        emit setMiniProgress(0);
        ui.btnPause->show();
        for (QWidget* w : std::initializer_list<QWidget*>{ui.btnStop, ui.btnDownload, ui.btnUpdate, ui.btnRun})
            w->hide();
        m_pGame->StartDownload(installFolder.toStdWString(), Global().m_settings.m_game.SavePath);
    }
    ReportGameEvent(ePointGameDownloadStart, QString());
}

void GameDetailWidget::on_btnUpdate_clicked() {
    if (!m_pGame || m_bUpdating)
        return;
    m_bUpdating = true;
    m_nFreeSpace = FreeSpaceOf(QDir::cleanPath(QString::fromStdWString(Global().m_settings.m_game.InstallPath)));
    m_rate.Reset();
    ui.lbInstalling->show();
    for (QWidget* w : std::initializer_list<QWidget*>{ui.btnUpdate, ui.btnDownload, ui.btnRun})
        w->hide();
    ui.lbDownloadInfo->setText(m_bNoAutoRun ? QStringLiteral("客户端有新版本，准备更新...")
                                            : QStringLiteral("运行游戏前检查更新，请耐心等待..."));
    ui.progressBar->show();
    ui.lbDownloadInfo->show();
    ui.btnStop->show();
    ui.btnServerSetting->hide();
    m_pGame->StartUpdate();
    ReportGameEvent(ePointGameUpdateStart, QString());
}

void GameDetailWidget::on_btnPause_clicked(bool checked) {
    if (!m_pGame)
        return;
    ui.lbInstalling->setVisible(!checked);
    // The speed of the time before the pause says nothing about after it.
    m_rate.Reset();
    if (checked) {
        m_pGame->Pause();
        ui.lbDownloadInfo->setText(PausedText());
    } else {
        m_pGame->Resume();
        ui.lbDownloadInfo->setText(QStringLiteral("正在继续下载..."));
    }
    if (m_bPauseTipShown)
        ShowPauseTip(ui.btnPause, nullptr, checked ? tr("Continue") : tr("Pause"));
}

QString GameDetailWidget::PausedText() const {
    if (m_lastTotal == 0)
        return QStringLiteral("已暂停下载");
    return QStringLiteral("已暂停下载，已下载 %1 / %2")
        .arg(CUtils::FormatSize(m_lastDone), CUtils::FormatSize(m_lastTotal));
}

void GameDetailWidget::ShowKeptPart() {
    if (m_pGame->IsDownloading())
        return;
    const uint64_t kept = CGameDownload::KeptPartBytes(Global().m_settings.m_game.SavePath, m_nGameId);
    if (kept == 0)
        return;
    ui.lbDownloadInfo->setText(
        QStringLiteral("已保留上次下载的 %1，点击“安装游戏”继续下载").arg(CUtils::FormatSize(kept)));
    ui.lbDownloadInfo->show();
}

void GameDetailWidget::on_btnStop_clicked() {
    if (!m_pGame)
        return;
    m_bDownloading = false;
    m_bUpdating = false;
    StopOperation();
}

void GameDetailWidget::StopOperation() {
    ui.btnStop->setEnabled(false);
    ui.lbInstalling->hide();
    m_pGame->Stop();
    // The game stops on a thread of its own; its status settles meanwhile.
    kos::sleepMs(kStopSettleMs);
    ui.btnStop->setEnabled(true);
    UpdateGameDetail();
}

bool GameDetailWidget::StopWhenDiskFull(quint64 total) {
    // Only against a measurement of this operation, and only where the
    // operation can still be stopped: the unpack's total is an estimate of
    // the whole game and the unpack runs on regardless.
    if (m_bDiskFullReported || m_nFreeSpace < 0 || !(m_bDownloading || m_bUpdating))
        return false;
    if (!m_pGame->IsDownloading() && !m_pGame->IsUpdating())
        return false;
    const quint64 free = static_cast<quint64>(m_nFreeSpace);
    // free < 2 * total, without overflow.
    if (total <= free / 2)
        return false;

    m_bDiskFullReported = true;
    m_bDownloading = false;
    m_bUpdating = false;
    QPointer<GameDetailWidget> alive(this);
    StopOperation();
    ShowBox(this, QStringLiteral("提示"), QStringLiteral("磁盘空间不足."));
    if (!alive)
        return true;
    const float gigabytes = static_cast<float>(free) * (1.0f / kBytesPerGigabyte);
    const QString freeText = QStringLiteral("%1 GB").arg(static_cast<double>(gigabytes), 0, 'f', 2);
    Log(L"[Disk space size]", freeText);
    Log(L"[Total target size]", QStringLiteral("%1 byte").arg(total));
    ReportGameEvent(ePointDiskFull, freeText);
    return true;
}

void GameDetailWidget::SampleSpeed(quint64 done, quint64 total) {
    // A new total is a new transfer (the next phase, another file).
    if (total != m_nRateTotal) {
        m_rate.Reset();
        m_nRateTotal = total;
    }
    m_lastDone = done;
    m_lastTotal = total;
    m_rate.Add(kos::tickCount(), done);
    m_nSpeed = m_rate.BytesPerSecond();
    m_nRemainTime = m_rate.RemainSeconds(done, total);
}

void GameDetailWidget::on_slot_update_progress(int gameId, QString text, ulong done, ulong total) {
    if (gameId != m_nGameId)
        return;
    on_slot_update_progress(text, static_cast<qulonglong>(done), static_cast<qulonglong>(total));
}

void GameDetailWidget::on_slot_update_progress(QString text, qulonglong done, qulonglong total) {
    (void)text;
    if (!m_pGame)
        return;
    QPointer<GameDetailWidget> alive(this);
    StopWhenDiskFull(total);
    if (!alive || ui.progressBar->isHidden())
        return;

    // Nothing to measure against: no progress yet.
    const int percent =
        total == 0
            ? 0
            : static_cast<int>(std::min(static_cast<double>(done) * 100.0 / static_cast<double>(total), kPercentCap));
    SampleSpeed(done, total);
    const bool waiting =
        (total == 0 || done < total) && m_rate.StillMs() >= static_cast<uint64_t>(kos::scaled(kWaitingShownMs).count());
    auto transferText = [&](bool updating) {
        const QString format = updating ? tr("Updating file, file size:%1 / %2, %3/s, remain time:%4")
                                        : tr("Downloading file, file size:%1 / %2, %3/s, remain time:%4");
        const QString remain = waiting ? QStringLiteral("等待网络…") : CUtils::FormatRemainTime(m_nRemainTime);
        return format.arg(CUtils::FormatSize(done), CUtils::FormatSize(total), CUtils::FormatSize(m_nSpeed), remain);
    };
    CProgressBar* bar = ui.progressBar;

    // A paused download keeps saying so while its last reports come in.
    const bool paused = !ui.btnPause->isHidden() && ui.btnPause->isChecked();
    if (m_pGame->IsDownloading()) {
        const int value = std::min(percent, kThird);
        if (value >= bar->value()) {
            ui.lbPercent->setText(PercentText(value, "(1/3已完成)"));
            ui.lbDownloadInfo->setText(paused ? PausedText()
                                              : transferText(m_pGame->GetStatus() == STATUS_VERSION_NEED_UPDATE));
            bar->setValue(value);
            if (bar->isVisible())
                emit setMiniProgress(value);
        }
        if (bar->value() == kThird)
            ui.lbDownloadInfo->setText(tr("Installing..."));
        if (value % 10 == 0 && value > 1 && value != m_nLastLoggedPercent) {
            m_nLastLoggedPercent = value;
            const QString report = QStringLiteral("%1per,speed:%2/s").arg(value).arg(CUtils::FormatSize(m_nSpeed));
            CGlobal::Log(L"%s", report);
            SendAnalytics(ePointGameDownloadStart, report);
        }
    } else if (m_pGame->IsInstalling()) {
        if (bar->value() == kProgressMax)
            bar->setValue(0);
        const int value = percent + kThird;
        if (value < bar->value())
            return;
        if (value > 2 * kThird) {
            ui.lbPercent->setText(PercentText(2 * kThird, ""));
            ui.lbDownloadInfo->setText(QStringLiteral("正在检测当前客户端版本..."));
            bar->setValue(2 * kThird);
        } else {
            ui.lbPercent->setText(PercentText(value, "(2/3已完成)"));
            ui.lbDownloadInfo->setText(QStringLiteral("正在解压文件，请耐心等待..."));
            bar->setValue(value);
        }
        ui.btnPause->hide();
    } else if (m_pGame->IsUpdating()) {
        const int value = std::min(percent, kThird) + 2 * kThird;
        if (value >= bar->value()) {
            ui.lbPercent->setText(PercentText(value, "(3/3已完成)"));
            ui.lbDownloadInfo->setText(transferText(true));
            bar->setValue(value);
            if (bar->isVisible())
                emit setMiniProgress(value);
        }
        if (bar->value() == kProgressMax)
            ui.lbDownloadInfo->setText(tr("Installing..."));
    }
}

void GameDetailWidget::on_slot_update_installpath() {
    if (!m_pGame)
        return;
    ui.lbInstallPath->setText(QString::fromStdWString(Global().m_settings.m_game.InstallPath));
    m_pGame->SetInstallPath(InstallFolder().toStdWString());
}

void GameDetailWidget::on_btnSetPath_clicked() {
    if (!m_pGame)
        return;
    const QString root = QString::fromStdWString(m_pGame->GetInstallRoot());
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Select Directory"), root.isEmpty() ? QDir::homePath() : root,
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    ui.btnRun->hide();
    ui.btnUpdate->hide();
    ui.btnDownload->show();
    ui.btnDownload->setEnabled(false);
    ui.btnDownload->setText(tr("Detect"));
    ui.lbVersion->clear();
    m_pGame->SetGamePath(folder.toStdWString());
}

void GameDetailWidget::on_slot_update_pauseBtnState(int gameId, int toggle) {
    if (gameId != m_nGameId)
        return;
    if (toggle != 0)
        ui.btnPause->setChecked(!ui.btnPause->isChecked());
    ui.btnPause->setEnabled(true);
}

void GameDetailWidget::on_slot_game_uninstall(int gameId) {
    if (gameId != m_nGameId)
        return;
    ui.btnRun->setEnabled(false);
    ui.btnRun->setText(QStringLiteral("正在卸载..."));
}

// ---- the pause button's tip

bool GameDetailWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ui.btnPause)
        ShowPauseTip(ui.btnPause, e, ui.btnPause->isChecked() ? tr("Continue") : tr("Pause"));
    return QWidget::eventFilter(watched, e);
}

void GameDetailWidget::ShowPauseTip(QWidget* watched, QEvent* e, const QString& text) {
    const QEvent::Type type = e ? e->type() : QEvent::Enter;
    if (type == QEvent::Enter && (!m_bPauseTipShown || !e)) {
        // Above the button's middle, in the page's coordinates.
        const QPoint at = watched->mapTo(this, QPoint(watched->width() / 2, 0));
        m_pPauseTip->showText(text, at);
        m_pPauseTip->raise();
        m_bPauseTipShown = true;
    } else if (type == QEvent::Leave || type == QEvent::Hide) {
        m_pPauseTip->hide();
        m_bPauseTipShown = false;
    }
}

void GameDetailWidget::leaveEvent(QEvent* e) {
    m_pPauseTip->hide();
    ui.btnPause->clearFocus();
    ui.btnPause->update();
    m_bPauseTipShown = false;
    QWidget::leaveEvent(e);
}
