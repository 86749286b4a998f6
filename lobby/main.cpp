// The lobby program: the start-up rules, the main window, the event loop
// and the exit; or, started by the crash filter, the helper that follows a
// crash of the lobby.
#include <QApplication>
#include <QDir>
#include <QScreen>

#include <cstdlib>
#include <memory>
#include <string>

#include "libcommon/applog.h"
#include "services/crashfilter.h"
#include "widgets/custommessagebox.h"
#include "games/gamedetailwidget.h"
#include "services/global.h"
#include "services/bridge/gamebridge.h"
#include "services/httphelper.h"
#include "services/qtmessagelog.h"
#include "mainwindow/mainwindow.h"
#include "oslayer/endsignals.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/qt/endsignalnotifier.h"
#include "oslayer/text.h"
#include "settings/settingsscreens.h"
#include "services/startup.h"
#include "testhooks.h"
#include "services/translator.h"

namespace {

constexpr int kRefused = -1;
const wchar_t* const kMainTag = L"[MAIN]";

// The program folder is where the log, the skins and the translations are
// looked for.
void EnterProgramFolder() { QDir::setCurrent(QString::fromStdString(kos::programDir())); }

// A display to ask on: the helper runs without questions where none is.
bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The main window binds its slots to the buttons by name; the buttons of
// the full tool bar and of the pages that are not built yet would each
// bring a warning on every start.
QtMessageHandler g_previousHandler = nullptr;

void SkipUnboundSlots(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QMetaObject::connectSlotsByName: No matching signal")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

void QuietSlotBinding() { g_previousHandler = qInstallMessageHandler(SkipUnboundSlots); }

int AfterCrashMain(int argc, char* argv[], kos::Process crashed, const std::string& startOption) {
    EnterProgramFolder();
    CHttpHelper& http = CHttpHelper::GetInstance();
    http.StartSendLogThread();
    const bool gui = HasDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (gui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    testhooks::Install();

    AfterCrashSteps steps;
    steps.report = [&http] { return http.DataUp(ePointCrash, kPlatformGameId, QString()); };
    if (gui) {
        // The lobby's own box, in the lobby's language.
        Translator::instance()->Load(QStringLiteral("zh"));
        QCoreApplication::installTranslator(Translator::instance());
        steps.askRestart = [](const QString& text) {
            CustomMessageBox box(nullptr, QStringLiteral("提示"), text, CustomMessageBox::ConfirmCancel);
            return box.exec() == QDialog::Accepted;
        };
        steps.tellRestartFailed = [](const QString& text) {
            CustomMessageBox box(nullptr, QStringLiteral("提示"), text, CustomMessageBox::ConfirmOnly);
            box.exec();
        };
    }
    const int result = RunAfterCrash(crashed, startOption, steps);
    http.WaitSendLog();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    // What the lobby and everything it starts make (the browser engine's
    // files too) is never others' to write, whatever umask it was given.
    kos::narrowUmask();
    testhooks::RecordStartupSteps();
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != kAfterCrashOption)
            continue;
        // Only after a crash of the lobby of this folder, which started
        // this helper: started otherwise, it does nothing.
        kos::Process crashed = TakeCrashedLobby(std::atoi(argv[i + 1]));
        if (!crashed.valid())
            return kRefused;
        // The start option the crashed lobby had, when it is one.
        const std::string option =
            i + 2 < argc ? FindStartOption({QString::fromLocal8Bit(argv[i + 2])}) : std::string();
        return AfterCrashMain(argc, argv, std::move(crashed), option);
    }

    // A session's end, a terminal's Ctrl+C or its closing end the lobby by
    // its own exit path: caught from the start, they wait for the event loop.
    kos::catchEndSignals();
    EnterProgramFolder();
    RouteQtMessagesToLog();
    TidyFilesAtStart();
    qRegisterMetaType<std::string>("std::string");

    // Loads every settings file (through CGlobal) before the application
    // object exists, and starts the analytics sender.
    CHttpHelper& http = CHttpHelper::GetInstance();
    http.StartSendLogThread();
    CGlobal* global = CGlobal::instance();
    // The game bridge with it: from now on a started game is handed to the SDK.
    CKivoLogin& bridge = GameBridge();
    MarkStartupStep("settings read");

    // The interface's scale for the desktop: Qt reads it as it starts.
    const DisplayScale desktop = DisplayScaleBeforeApplication();
    ApplyDisplayScale(desktop);
    if (desktop.setsQtScaleFactor)
        WriteLog(kMainTag, L"QT_SCALE_FACTOR=" + desktop.qtScaleFactor.toStdWString());
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLatin1(argv[i]);
    InstallCrashFilter(FindStartOption(args));

    QApplication app(argc, argv);
    QuietSlotBinding();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Qt has scaled the desktop by now: the work area in its pixels, at the
    // scale the screens are drawn for.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        ApplyDisplayScale(ComputeDisplayScale(area.width(), area.height(), 1.0));
    }
    testhooks::Install();
    MarkStartupStep("application");
    // Once the main window is there, an end signal ends the lobby as its exit
    // button does; before, what the start shows is left and the start ends.
    MainWindow* endingWindow = nullptr;
    bool endingBySignal = false;
    kos::EndSignalNotifier ending([&endingWindow, &endingBySignal](int signal) {
        WriteLog(kMainTag, L"Asked to end by signal " + std::to_wstring(signal) + L".");
        endingBySignal = true;
        if (endingWindow)
            endingWindow->EndBySignal();
        else
            QCoreApplication::exit(kRefused);
    });

    WriteLog(kMainTag, WebUrls().DataUpUrl);
    ReportEvent(ePointPlfmStart);

    for (int i = 0; i < argc; ++i)
        WriteLog(kMainTag, kos::utf8ToWide(argv[i]));
    std::string diriri;
    if (FindDiririValue(argc, argv, diriri))
        bridge.DiririValue = diriri;

    if (!CheckSingleInstance()) {
        CGlobal::Log(L"!CheckSingleInstance().");
        return kRefused;
    }
    if (!CheckArgv(args)) {
        CGlobal::Log(L"!CheckSingleInstance().");
        return kRefused;
    }

    Translator::instance()->Load(QStringLiteral("zh"));
    WriteLog(kMainTag, L"Translator::Load(zh)");
    QCoreApplication::installTranslator(Translator::instance());
    WriteLog(kMainTag, L"a.installTranslator");

    loadSkin();
    WriteLog(kMainTag, L"loadSkin");

    QFont font = QApplication::font();
    if (font.pointSize() > 0)
        font.setPointSize(static_cast<int>(static_cast<float>(font.pointSize()) * static_cast<float>(g_Scale)));
    QApplication::setFont(font);
    WriteLog(kMainTag, L"setFont");
    MarkStartupStep("translation, skin, font");

    const std::string unwritable = UnwritableLobbyFolder();
    if (!unwritable.empty()) {
        WriteLog(kMainTag, L"The lobby cannot write " + kos::utf8ToWide(unwritable));
        CustomMessageBox box(nullptr, QStringLiteral("提示"), UnwritableFolderText(unwritable),
                             CustomMessageBox::ConfirmOnly);
        box.exec();
        return kRefused;
    }
    WriteLog(kMainTag, L"The lobby's folders are writable.");

    // The game pages ask for an install folder and open the assistant's
    // switches through the settings screens.
    GameDetailWidget::SetInstallPathPrompt(&AskInstallPath);
    GameDetailWidget::SetAssistDialogOpener(&RunAssistDialog);

    // What no window needs before it is shown waits for the first one.
    HoldUntilFirstWindow();
    MainWindow w;
    if (w.startFailed()) {
        // No game in the catalogue: nothing to offer, a refused start. The
        // player hears why before the lobby goes.
        CustomMessageBox box(nullptr, QStringLiteral("提示"),
                             QStringLiteral("未能从游戏列表（Config/GameInfo.db）读出任何游戏，大厅无法启动。"
                                            "请重新安装大厅。"),
                             CustomMessageBox::ConfirmOnly);
        box.exec();
        ReleaseSingleInstance();
        http.WaitSendLog();
        return kRefused;
    }
    endingWindow = &w;
    if (!w.InitProgress(args)) {
        ReleaseSingleInstance();
        WriteLog(kMainTag, L"InitProgress return false.");
        // Told to end, the lobby is gone within the exit's bound.
        http.WaitSendLog(endingBySignal ? static_cast<int>(MainWindow::kExitWaitMs) : CHttpHelper::kWaitSendLogMs);
        return kRefused;
    }
    MarkStartupStep("login step");
    WriteLog(kMainTag, L"MainWindow w finished.");
    WriteLog(kMainTag, L"Begin InitViews.");
    w.InitWidget();
    WriteLog(kMainTag, L"End InitViews.");
    MarkStartupStep("window filled");

    if (AppSettings().m_source.SourceType != L"KivoLogin") {
        ReportEvent(ePointTest45, QStringLiteral("non-kivologin"));
        w.show();
    }
    WriteLog(kMainTag, L"SHOW InitViews.");
    // Without the login dialog the main window is the first window (with
    // the external login program none shows yet).
    ReleaseAfterFirstPaint(w.isVisible() ? &w : nullptr);
    testhooks::AfterMainWindowShown(args, &w);
    const int result = app.exec();

    // The window is gone; the games stop, the relay closes and the
    // analytics queue drains beside each other, within one bound.
    const bool gamesEnded = w.FinishExit();
    ReleaseSingleInstance();
    WriteLog(kMainTag, L"g_Sem.Unlock().");
    http.WaitSendLog(static_cast<int>(w.ExitWaitLeftMs()));
    if (!gamesEnded) {
        // A game thread that does not end must not keep the process: what
        // has to last is written now, and the exit skips waiting for it.
        global->m_settings.Save();
        WriteLog(kMainTag, L"Game threads did not end; the lobby leaves without them.");
        std::_Exit(result);
    }
    return result;
}
