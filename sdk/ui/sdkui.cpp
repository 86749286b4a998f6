#include "sdkui.h"

#include "antiaddictwindows.h"
#include "guithread.h"
#include "messagebubble.h"
#include "pageengine.h"
#include "uiservices.h"

#include <QCoreApplication>

namespace portalkit::ui {

void prepareWindows() {
    // The host's own application runs its own engine (the lobby's).
    if (QCoreApplication::instance() && !ownGuiThread())
        return;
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

std::string runLoginDialog(WindowId owner, bool hasCallback) {
    std::string data;
    runOnGui(
        [&] {
            LoginDialog dialog(hasCallback, nullptr, owner);
            data = dialog.run();
        },
        true);
    return data;
}

int runPayDialog(WindowId owner, const PayOrder& order) {
    int code = PayDialog::kCancelled;
    runOnGui(
        [&] {
            PayDialog dialog(order, nullptr, owner);
            code = dialog.run();
        },
        true);
    return code;
}

void runMessageBox(WindowId owner, const QString& text, const QString& caption) {
    runOnGui([&] { showMessageBox(text, caption, owner); }, true);
}

}  // namespace portalkit::ui
