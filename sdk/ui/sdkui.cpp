#include "sdkui.h"

#include "antiaddictwindows.h"
#include "messagebubble.h"
#include "pageengine.h"
#include "portaldialogs.h"
#include "uiservices.h"

#include <QApplication>
#include <QMessageBox>

#include <mutex>
#include <thread>

namespace portalkit::ui {

void prepareWindows() {
    if (windowsProcess()) {
        // The SDK's windows program: the game waits for InitWqmSDK's answer
        // alone. The engine starts on a thread of its own once the GUI
        // thread is up; a window asked for meanwhile waits for the GUI
        // thread and starts the engine itself if it comes first. The
        // program ends at once (never by exit), so nothing is taken down
        // under the start.
        static std::once_flag once;
        std::call_once(once, [] {
            std::thread([] {
                if (!ensureGui())
                    return;
                loadPageEngine();
                runOnGui([] { startPageEngine(); });
            }).detach();
        });
        return;
    }
    if (QCoreApplication::instance() && !ownGuiThread()) {
        // The host's GUI thread is the game's drawing thread: it does not
        // wait for the engine's library, which loads here, and takes the
        // engine's start as one more event.
        if (!onGuiThread())
            loadPageEngine();
        whenHostApplication([] { startPageEngine(); });
        return;
    }
    if (!QCoreApplication::instance() && !ensureGui()) {
        // A host that will make its own application: the engine starts on
        // it then.
        whenHostApplication([] { startPageEngine(); });
        return;
    }
    // Waited for: an exit that began while the engine starts would take
    // down the global objects the start is making (the end of the GUI
    // thread is registered again once it is done).
    runOnGui(
        [] {
            startPageEngine();
            keepEndFirst();
        },
        true);
}

void showAntiAddictionPopup(const PopupContent& config, PopupMode mode, int hideMain) {
    AntiAddictUIWorker::Start(config, mode, hideMain);
}

void showMessageBubble(const BubbleContent& config) {
    services().debugLog(QStringLiteral("test WM_MESSAGE_BUBBLE_PARAMS"));
    MessageBubble::Show(config);
}

void closeAntiAddictionWindows() {
    if (!QCoreApplication::instance())
        return;
    runOnGui(
        [] {
            AntiAddictUIWorker::quitAll();
            MessageBubble::closeCurrent();
        },
        true);
}

void runMessageBox(WindowId owner, const QString& text, const QString& caption) {
    awaitDialog<QDialog, bool>(
        false, [=]() -> QDialog* { return newMessageBox(text, caption, owner); }, [](QDialog*) { return true; });
}

}  // namespace portalkit::ui
