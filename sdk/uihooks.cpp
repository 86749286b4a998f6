#include "uihooks.h"

#include <mutex>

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
    std::lock_guard<std::mutex> hold(hooksLock());
    return installed();
}

}  // namespace portalkit
