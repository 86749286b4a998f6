/*
 * Keeps one process-wide table of window hooks under a lock and answers for dialogs that cannot be
 * shown.
 */
#include "uihooks.h"

#include <mutex>

namespace portalkit {

namespace {

std::mutex& hooksLock() {
    // Never deleted, so a thread still running at exit finds it intact.
    static auto* lock = new std::mutex();
    return *lock;
}

UiHooks& installed() {
    static auto* hooks = new UiHooks();
    return *hooks;
}

}  // namespace

const DialogRow& dialogRow(DialogKind kind) {
    for (const DialogRow& row : kDialogRows)
        if (row.kind == kind)
            return row;
    return kDialogRows[0];
}

DialogAnswer dialogNotShown(const DialogRequest& request) {
    const DialogRow& row = dialogRow(request.kind);
    std::string line = std::string(row.name) + " not shown";
    // A pay request logs just "pay dialog not shown" and returns PORTALKIT_PAY_FAILED.
    if (row.logsText)
        line += ": " + kos::wideToUtf8(request.caption) + ": " + kos::wideToUtf8(request.text);
    debugLog(line);
    return row.closed;
}

void setUiHooks(UiHooks hooks) {
    std::lock_guard<std::mutex> hold(hooksLock());
    installed() = std::move(hooks);
}

// Copying lets a hook that blocks run without holding the lock.
UiHooks uiHooks() {
    std::lock_guard<std::mutex> hold(hooksLock());
    return installed();
}

}  // namespace portalkit
