#include "sdkui.h"

#include "antiaddictwindows.h"
#include "guithread.h"
#include "messagebubble.h"
#include "uiservices.h"

namespace portalkit::ui {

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
