// The main window's exit path: the exit button, an end by signal, the
// user switch, and closing: the window goes at once, and what takes time
// (ending the programs the games left, stopping the relay, starting the
// next lobby) runs beside the event loop until main waits for it.
#include "mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>

#include "games/gamemanagerwidget.h"
#include "libcommon/libcommon.h"
#include "libcommon/procutil.h"
#include "lobbystartup.h"
#include "lobbytray.h"
#include "messagepushwidget.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "oslayer/thread.h"
#include "services/dataup.h"
#include "services/global.h"
#include "services/monitorthread.h"
#include "services/startup.h"
#include "services/utils.h"
#include "ui_mainwindow.h"
#include "widgets/custommessagebox.h"

void MainWindow::on_btnExit_clicked() {
    if (m_tray->KeepOnExit())
        return;
    CustomMessageBox box(this, tr("Hint"), QStringLiteral("确定要退出Vek大厅吗？"), CustomMessageBox::ConfirmCancel);
    if (box.exec() == QDialog::Accepted)
        on_slot_app_close();
}

void MainWindow::on_slot_app_close() { QCoreApplication::postEvent(this, new QCloseEvent); }

void MainWindow::EndBySignal() {
    if (QDialog* login = m_startup->loginDialog()) {
        login->close();
        // A box of the dialog's own may be open over it: its loop ends too,
        // as every loop does when the main window's close quits.
        QCoreApplication::exit(QDialog::Rejected);
        return;
    }
    on_slot_app_close();
}

void MainWindow::on_btnSwitchUser_clicked() {
    ReportEvent(ePointChangeUser);
    m_bSwitchUser = true;
    QCoreApplication::postEvent(this, new QCloseEvent);
}

std::vector<std::wstring> MainWindow::GameFolders() const {
    // Each game's own folder: where it was found, and where the lobby
    // installs it. Never the install folder itself, which holds whatever
    // else the player keeps there.
    std::vector<std::wstring> gameFolders;
    const QString installPath = QString::fromStdWString(m_services.settings.m_game.InstallPath);
    for (const auto& [position, id] : ui->libraryPage->sequence()) {
        (void)position;
        IGameHandler* game = GetGameManager()->GetGame(id);
        if (!game)
            continue;
        const std::wstring root = game->GetInstallRoot();
        if (!root.empty())
            gameFolders.push_back(root);
        const QString dir = QString::fromStdWString(game->GetInstallDir());
        if (!installPath.isEmpty() && !dir.isEmpty()) {
            QString folder = installPath + QLatin1Char('/') + dir;
            gameFolders.push_back(QDir::cleanPath(folder.replace(QLatin1Char('\\'), QLatin1Char('/'))).toStdWString());
        }
    }
    return gameFolders;
}

void MainWindow::KillLeftPrograms(const std::vector<std::wstring>& gameFolders) {
    // Only programs of this lobby and of its games: a program of the same
    // name elsewhere on the computer is not ours to end.
    const std::vector<std::wstring> lobbyFolders{kos::utf8ToWide(kos::programDir())};
    // The game is looked for only while its launcher runs.
    if (CUtils::EndLeftProgram(L"launcher.exe", gameFolders, L"launcher", true))
        CUtils::EndLeftProgram(L"Vek.exe", gameFolders, L"Vek", false);
    if (EndProgramIn(L"KivoDaemon.exe.1008.run", lobbyFolders) == ProgramEnd::NotEnded)
        CGlobal::Log(L"Kill KivoDaemon.exe failed.");
    CUtils::EndLeftProgram(L"KivoLogin.exe", lobbyFolders, L"KivoLogin", true);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    if (m_bClosing)
        return;
    m_bClosing = true;
    m_closedAt = std::chrono::steady_clock::now();
    // The window goes at once. Nothing below waits: what does runs beside
    // the event loop, and main waits for it once the loop has ended.
    hide();
    m_tray->Hide();
    QGuiApplication::sync();
    MarkStartupStep("exit: window hidden");
    CGlobal::Log(L"MainWindow:CloseEvent.");
    ReportEvent(ePointLogout);
    m_startup->StopWatchdog();
    if (m_pMessagePushWidget)
        m_pMessagePushWidget->close();
    ui->pageWebBrowser->Release();
    UnInitLib();
    if (m_bSwitchUser) {
        // The new lobby must find neither our lock nor our window, or it
        // would activate us and end.
        LeaveForNextLobby();
    }
    StartExitSteps();
    QCoreApplication::quit();
}

void MainWindow::StartExitSteps() {
    auto steps = [folders = GameFolders(), watchdog = m_startup->watchdog(), restart = m_bSwitchUser] {
        KillLeftPrograms(folders);
        MarkStartupStep("exit: programs left by the games ended");
        if (watchdog)  // none when the window closes before the relay was started
            watchdog->WaitStop(ULONG_MAX);
        MarkStartupStep("exit: relay watchdog stopped");
        CGlobal::instance()->ExitCoreProgram();
        MarkStartupStep("exit: relay closed");
        if (!restart)
            return;
        // Only now: our relay is gone, and the new lobby's is not taken for it.
        const bool started =
            QProcess::startDetached(QString::fromStdString(kos::programFilePath()), {QStringLiteral("--switch-user")},
                                    QString::fromStdString(kos::programDir()));
        CGlobal::Log(started ? L"[SwitchUser]The new lobby started." : L"[SwitchUser]The new lobby did not start.");
        MarkStartupStep("exit: next lobby started");
    };
    try {
        m_exitSteps = std::thread([steps] {
            kos::useAltSignalStack();
            steps();
        });
    } catch (const std::system_error&) {
        steps();
    }
}

bool MainWindow::FinishExit() {
    if (!m_bClosing) {
        // The loop ended without the close (a restart of the lobby): the
        // games may not have been asked to stop.
        m_closedAt = std::chrono::steady_clock::now();
        UnInitLib();
    }
    const bool ended = WaitGamesStopped(ExitWaitLeftMs(), kExitGraceMs);
    if (m_exitSteps.joinable())
        m_exitSteps.join();
    return ended;
}

int64_t MainWindow::ExitWaitLeftMs() const {
    if (m_closedAt == std::chrono::steady_clock::time_point())
        return kExitWaitMs;
    const auto left = m_closedAt + std::chrono::milliseconds(kExitWaitMs) - std::chrono::steady_clock::now();
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}
