#include "testhooks.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "libcommon/applog.h"
#include "widgets/cprogressbar.h"
#include "games/gamedetailwidget.h"
#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "oslayer/thread.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "games/serverbutton.h"
#include "games/serverselectiondlg.h"
#include "services/startup.h"

namespace testhooks {
namespace {

void Record(const QString& line) {
    WriteLog(L"[TEST]", line.toStdWString());
    const QByteArray path = qgetenv("KIVO_TEST_EVENTS");
    if (path.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

// One line to the events file alone: the first steps come before the
// program folder (and with it the log) is known.
void RecordEventLine(const char* line) {
    const char* path = std::getenv("KIVO_TEST_EVENTS");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

// How long the GUI thread was held between turns of its event loop: a
// timer that should run every kStallTickMs records "Stall <ms> <held ms>
// <thread CPU ms>" whenever it ran more than kStallShownMs late (the CPU
// time the thread took meanwhile tells its own work from a wait for a CPU
// on a busy machine), for KIVO_TEST_STALLS seconds from the first window on
// (for the start-up benchmark).
constexpr int kStallTickMs = 2;
constexpr int kStallShownMs = 10;

void WatchStalls() {
    static bool started = false;
    bool numbered = false;
    const int seconds = qEnvironmentVariableIntValue("KIVO_TEST_STALLS", &numbered);
    if (started || !numbered || seconds <= 0)
        return;
    started = true;
    auto* timer = new QTimer(qApp);
    timer->setTimerType(Qt::PreciseTimer);
    struct Turn {
        uint64_t at = kos::tickCount();
        double cpu = kos::threadCpuMs();
    };
    auto last = std::make_shared<Turn>();
    const uint64_t until = kos::tickCount() + static_cast<uint64_t>(seconds) * 1000;
    QObject::connect(timer, &QTimer::timeout, [timer, last, until] {
        const Turn now;
        const uint64_t held = now.at - last->at;
        if (held > kStallTickMs + kStallShownMs)
            RecordEventLine(QStringLiteral("Stall %1 %2 %3")
                                .arg(now.at)
                                .arg(held - kStallTickMs)
                                .arg(now.cpu - last->cpu, 0, 'f', 1)
                                .toUtf8()
                                .constData());
        *last = now;
        if (now.at >= until)
            timer->deleteLater();
    });
    timer->start(kStallTickMs);
}

void RecordStep(const char* step) {
    char line[240];
    std::snprintf(line, sizeof line, "Step %llu %d/%d %.1f %.1f %s", static_cast<unsigned long long>(kos::tickCount()),
                  kos::currentProcessId(), kos::currentThreadId(), kos::threadCpuMs(), kos::processCpuMs(), step);
    RecordEventLine(line);
    // The login dialog is shown by its exec(): its first turn of the loop
    // is the moment the player sees it, as for the main window.
    if (std::strcmp(step, "login dialog built") == 0)
        QTimer::singleShot(0, [] {
            Record(QStringLiteral("LoginShown %1").arg(kos::tickCount()));
            WatchStalls();
        });
}

void AnswerBoxes(bool yes) {
    QWidget* box = QApplication::activeModalWidget();
    if (!box || box->property("kivoTestAnswered").toBool())
        return;
    QString text;
    QPushButton* button = nullptr;
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
        text = message->text();
        button = qobject_cast<QPushButton*>(message->button(yes ? QMessageBox::Yes : QMessageBox::No));
        if (!button)
            button = qobject_cast<QPushButton*>(message->button(QMessageBox::Ok));
    } else if (auto* label = box->findChild<QLabel*>(QStringLiteral("lbMessage"))) {
        text = label->text();
        button = box->findChild<QPushButton*>(yes ? QStringLiteral("btnConfirm") : QStringLiteral("btnCancel"));
        if (button && !button->isVisible())
            button = nullptr;
    } else {
        return;
    }
    box->setProperty("kivoTestAnswered", true);
    Record(QStringLiteral("Box: ") + text);
    QStringList offered;
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->isVisible() && !b->text().isEmpty())
            offered << b->text();
    Record(QStringLiteral("Buttons: ") + offered.join(QLatin1Char(' ')));
    if (button)
        button->click();
    else
        box->close();
}

void SaveShot(QWidget* w, const QString& name) {
    const QString shots = QString::fromLocal8Bit(qgetenv("KIVO_TEST_SCREENSHOTS"));
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    w->grab().save(QStringLiteral("%1/%2.png").arg(shots, name));
}

// Fills in the login dialog once it is the active modal window and the
// start's jobs behind it have run, as a player who reads the dialog first:
// a login sent at the dialog's first paint waits for the browser engine's
// loading on a loaded machine, long enough for its time limit to strike.
void AnswerLogin(const QString& login) {
    if (FirstWindowJobsPending())
        return;
    QWidget* w = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(w);
    if (!dialog || dialog->objectName() != QLatin1String("LoginDialog") || !dialog->isVisible() ||
        dialog->property("kivoTestAnswered").toBool())
        return;
    dialog->setProperty("kivoTestAnswered", true);
    SaveShot(dialog, QStringLiteral("0-login"));
    if (login == QLatin1String("cancel")) {
        Record(QStringLiteral("Login: cancel"));
        dialog->reject();
        return;
    }
    const int colon = login.indexOf(QLatin1Char(':'));
    auto* account = dialog->findChild<QLineEdit*>(QStringLiteral("lineEditAccount"));
    auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("btnLogin"));
    if (colon < 0 || !account || !password || !button)
        return;
    account->setText(login.left(colon));
    password->setText(login.mid(colon + 1));
    Record(QStringLiteral("Login: ") + login.left(colon));
    QObject::connect(dialog, &QDialog::finished,
                     [](int result) { Record(QStringLiteral("LoginDone %1").arg(result)); });
    button->click();
}

// Picks the named server in the server dialog once it is the active modal
// window; closes the dialog when no tile has that name.
void AnswerServerDialog(const QString& server) {
    auto* dialog = qobject_cast<ServerSelectionDlg*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || dialog->property("kivoTestAnswered").toBool())
        return;
    dialog->setProperty("kivoTestAnswered", true);
    SaveShot(dialog, QStringLiteral("play-2-servers"));
    for (ServerButton* tile : dialog->tiles()) {
        if (tile->serverName() == server) {
            Record(QStringLiteral("Server: ") + server);
            tile->click();
            return;
        }
    }
    Record(QStringLiteral("Server not listed: ") + server);
    dialog->reject();
}

// Once the main game's page can run it: the server button, then Run.
void PlayWhenReady(QWidget* window) {
    for (GameDetailWidget* page : window->findChildren<GameDetailWidget*>()) {
        if (page->GameId() != GAME_ID_MAIN || page->property("kivoTestPlayed").toBool())
            continue;
        const Ui_GameDetailWidget& ui = page->form();
        if (!ui.progressBar->isHidden() && !page->property("kivoTestShotProgress").toBool()) {
            page->setProperty("kivoTestShotProgress", true);
            SaveShot(window, QStringLiteral("play-1-installing"));
        }
        if (ui.btnRun->isHidden() || !ui.btnRun->isEnabled() || QApplication::activeModalWidget())
            continue;
        page->setProperty("kivoTestPlayed", true);
        QTimer::singleShot(0, page, [page, window] {
            if (!page->form().btnServerSetting->isHidden()) {
                page->on_btnServerSetting_clicked();
            }
            Record(QStringLiteral("Run"));
            page->form().btnRun->click();
            QTimer::singleShot(1500, window, [window] { SaveShot(window, QStringLiteral("play-3-running")); });
        });
    }
}

// Clicks the download of the game's page once the page offers it.
void DownloadWhenReady(QWidget* window, int gameId) {
    for (GameDetailWidget* page : window->findChildren<GameDetailWidget*>()) {
        if (page->GameId() != gameId || page->property("kivoTestDownloaded").toBool())
            continue;
        QPushButton* download = page->form().btnDownload;
        if (download->isHidden() || !download->isEnabled() || QApplication::activeModalWidget())
            continue;
        page->setProperty("kivoTestDownloaded", true);
        Record(QStringLiteral("Download"));
        download->click();
    }
}

}  // namespace

void RecordStartupSteps() {
    SetStartupStepRecorder(&RecordStep);
    MarkStartupStep("entry");
}

void Install() {
    const QByteArray answer = qgetenv("KIVO_TEST_BOX_ANSWER");
    if (!answer.isEmpty()) {
        const bool yes = answer == "yes";
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [yes] { AnswerBoxes(yes); });
        timer->start(50);
    }
    const QString login = QString::fromLocal8Bit(qgetenv("KIVO_TEST_LOGIN"));
    if (!login.isEmpty()) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [login] { AnswerLogin(login); });
        timer->start(300);
    }
}

void AfterMainWindowShown(const QStringList& args, QWidget* window) {
    // The first turn of the event loop after the window was shown, on the
    // system's monotonic clock (for the start-up benchmark).
    QTimer::singleShot(0, [] {
        Record(QStringLiteral("Shown %1").arg(kos::tickCount()));
        WatchStalls();
    });
    const QString hold = QString::fromLocal8Bit(qgetenv("KIVO_TEST_HOLD_GUI"));
    if (!hold.isEmpty()) {
        // The GUI thread held, as a request of the SDK's holds it, until
        // the file exists (two minutes at most).
        QTimer::singleShot(0, [hold] {
            Record(QStringLiteral("Held"));
            for (int i = 0; i < 12000 && !QFile::exists(hold); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Record(QStringLiteral("Released"));
        });
    }
    const QString shots = QString::fromLocal8Bit(qgetenv("KIVO_TEST_SCREENSHOTS"));
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        for (int round = 1; round <= 4; ++round) {
            QTimer::singleShot(round * 1500, [shots, round] {
                int n = 0;
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (!w->isVisible() || w->width() < 50)
                        continue;
                    const QString name = w->objectName().isEmpty() ? QStringLiteral("window") : w->objectName();
                    w->grab().save(QStringLiteral("%1/%2-%3-%4.png").arg(shots).arg(round).arg(++n).arg(name));
                }
            });
        }
    }
    const QString play = QString::fromLocal8Bit(qgetenv("KIVO_TEST_PLAY"));
    if (!play.isEmpty()) {
        auto* timer = new QTimer(window);
        QObject::connect(timer, &QTimer::timeout, window, [window, play] {
            AnswerServerDialog(play);
            PlayWhenReady(window);
        });
        timer->start(300);
    }
    bool numbered = false;
    const int download = qEnvironmentVariableIntValue("KIVO_TEST_DOWNLOAD", &numbered);
    if (numbered) {
        auto* timer = new QTimer(window);
        QObject::connect(timer, &QTimer::timeout, window, [window, download] { DownloadWhenReady(window, download); });
        timer->start(300);
    }
    if (args.contains(QStringLiteral("--kivo-test-switch-user"))) {
        QTimer::singleShot(300, window, [window] {
            if (auto* button = window->findChild<QPushButton*>(QStringLiteral("btnSwitchUser"))) {
                Record(QStringLiteral("SwitchUser %1").arg(kos::tickCount()));
                button->click();
            }
        });
    }
    if (args.contains(QStringLiteral("--kivo-test-restart"))) {
        // An update problem that restarts the lobby, as a game reports it.
        QTimer::singleShot(300, window, [window] {
            const QList<GameDetailWidget*> pages = window->findChildren<GameDetailWidget*>();
            if (pages.isEmpty())
                return;
            Record(QStringLiteral("Restart"));
            pages.first()->on_slot_handle_result(14, 0, std::string());  // the update's problem
        });
    }
    if (args.contains(QStringLiteral("--kivo-test-drag-and-menu"))) {
        // A second after the window was shown: the tool bar dragged by
        // (10,5), then the user menu opened.
        QTimer::singleShot(1000, window, [window] {
            QWidget* bar = window->findChild<QWidget*>(QStringLiteral("toolbarWidget"));
            if (!bar)
                return;
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(window, &enter);
            const QPoint local = bar->mapTo(window, QPoint(bar->width() / 2, bar->height() / 2));
            const QPoint global = window->mapToGlobal(local);
            auto send = [window](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
                QMouseEvent e(type, window->mapFromGlobal(at), at, button, held, Qt::NoModifier);
                QApplication::sendEvent(window, &e);
            };
            send(QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
            send(QEvent::MouseMove, global + QPoint(10, 5), Qt::NoButton, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, global + QPoint(10, 5), Qt::LeftButton, Qt::NoButton);
            Record(QStringLiteral("Dragged"));
            QTimer::singleShot(500, window, [window] {
                if (auto* avatar = window->findChild<QPushButton*>(QStringLiteral("btnUserAvatar"))) {
                    avatar->click();
                    Record(QStringLiteral("UserMenu"));
                }
            });
        });
    }
    if (!args.contains(QStringLiteral("--kivo-test-crash")))
        return;
    // Once the relay runs too (it starts after the window has been drawn).
    auto* crash = new QTimer(window);
    QObject::connect(crash, &QTimer::timeout, window, [] {
        if (!kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE))
            return;
        Record(QStringLiteral("Crash"));
        // An unmapped page near zero: a real fault, which the undefined-
        // behaviour checks of a sanitizer build do not stop before the signal
        // as they would a write through a null pointer.
        volatile int* volatile nowhere = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
        *nowhere = 1;
    });
    crash->start(300);
}

}  // namespace testhooks
