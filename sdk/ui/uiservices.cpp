/*
 * Supplies do-nothing answers for what the windows ask and keeps the pointer to the services in
 * use, so an implementation overrides just what it needs.
 */
#include "uiservices.h"

#include <atomic>

namespace portalkit::ui {

void UiServices::debugLog(const QString&) {}
SessionFacts UiServices::session() { return {}; }
bool UiServices::online() { return true; }
void UiServices::keepLoginCookie() {}
void UiServices::expireLoginCookies() {}
std::vector<PageCookie> UiServices::storedCookies() { return {}; }
void UiServices::pageCookieChanged(const PageCookie&, bool) {}
QString UiServices::serviceUrl() { return {}; }
QString UiServices::realNamePageAddress() { return {}; }
void UiServices::openExternal(const QString&) {}
// The failure value: 0 or 1 would count as an answer, and the follow-up below likewise reports no
// standing certification.
int UiServices::realNameStatus() { return -2; }
bool UiServices::realNameFollowUp() { return false; }
void UiServices::restartEngine() {}
void UiServices::resetAndHeartbeat() {}
void UiServices::setPopupShown(bool) {}
void UiServices::hideGameWindow(bool) {}
void UiServices::exitGame() {}
WindowId UiServices::masterWindow(bool) { return 0; }
bool UiServices::windowArea(WindowId, QRect&) { return false; }
void UiServices::payStart() {}
void UiServices::payEnd(int) {}

namespace {
UiServices g_defaults;
std::atomic<UiServices*> g_services{&g_defaults};
}  // namespace

UiServices& services() { return *g_services.load(); }

// The object is not owned: a reference taken from services() before the swap still points to the
// old one, which must outlive that use.
void setServices(UiServices* s) { g_services.store(s ? s : &g_defaults); }

}  // namespace portalkit::ui
