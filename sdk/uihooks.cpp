#include "uihooks.h"

#include <mutex>

#include "debuglog.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {

std::mutex& hooksLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

UiHooks& installed() {
    static auto* hooks = new UiHooks();
    return *hooks;
}

}  // namespace

void setUiHooks(UiHooks hooks) {
    std::lock_guard<std::mutex> hold(hooksLock());
    installed() = std::move(hooks);
}

UiHooks uiHooks() {
    UiHooks h;
    {
        std::lock_guard<std::mutex> hold(hooksLock());
        h = installed();
    }
    if (!h.messageBox)
        h.messageBox = [](WindowRef, const std::wstring& text, const std::wstring& caption) {
            debugLog("message box not shown: " + kos::wideToUtf8(caption) + ": " + kos::wideToUtf8(text));
        };
    if (!h.loginDialog)
        h.loginDialog = [](WindowRef, LoginCallback callback) {
            debugLog("login dialog not shown");
            if (callback)
                callback("");
        };
    if (!h.payDialog)
        h.payDialog = [](WindowRef, const PayRecord&, PayCallback callback) {
            debugLog("pay dialog not shown");
            if (callback)
                callback(PORTALKIT_PAY_FAILED);
        };
    if (!h.showPopup)
        h.showPopup = [](const PopupConfig& config, PopupMode, int32_t) {
            debugLog("anti-addiction pop-up not shown: " + ansiForLog(config.title));
        };
    if (!h.showBubble)
        h.showBubble = [](const BubbleConfig& bubble) {
            debugLog("message bubble not shown: " + ansiForLog(bubble.title));
        };
    if (!h.prepareWindows)
        h.prepareWindows = [] {};
    if (!h.endCurrentUiThread)
        h.endCurrentUiThread = [] {};
    return h;
}

}  // namespace portalkit
