#pragma once
// What the SDK's windows ask of the rest of the SDK: the session, the
// portal's cookies, the real-name status, the anti-addiction engine, the
// game window, the statistics and the debug log. The library fills it
// with the real services at start (uiglue.cpp); tests put a recorder in
// its place. Every call may come from the GUI thread; the blocking ones
// (realNameStatus) are made from worker threads by the windows.
#include <QRect>
#include <QString>

#include <string>
#include <vector>

#include "webview/kivoweb.h"

namespace portalkit::ui {

// The values of the session that the windows show or send.
struct SessionFacts {
    QString loginUrl;
    QString payUrl;
    QString payUnionId;
    QString uid;
    QString username;  // as the portal gave it (URL-encoded UTF-8)
    QString gameId;
    int cert = 0;
    int type = 0;
};

// A cookie of the SDK's store, as its pages see it: the engine's own kind.
using PageCookie = kivoweb::Cookie;

// A desktop window (X11); 0 = none.
using WindowId = quint64;

class UiServices {
public:
    virtual ~UiServices() = default;

    virtual void debugLog(const QString& text);
    virtual SessionFacts session();

    // ---- Login ----
    // The machine has a network connection.
    virtual bool online();
    // Keeps the portal's login cookie after a login (the pages and the SDK
    // share one store, so the login page's cookie is in it).
    virtual void keepLoginCookie();
    // Expires the two portal login cookies ("WDauth", then "Pauth").
    virtual void expireLoginCookies();

    // ---- The cookie store the pages share with the SDK ----
    virtual std::vector<PageCookie> storedCookies();
    // A page set (or dropped) a cookie.
    virtual void pageCookieChanged(const PageCookie& cookie, bool removed);

    // ---- Addresses and facts ----
    // The portal's customer-service page; a new window holding it opens in
    // the system browser.
    virtual QString serviceUrl();
    // API base + the real-name page's path.
    virtual QString realNamePageAddress();
    // Opens an address with the desktop's default handler.
    virtual void openExternal(const QString& url);

    // ---- Anti-addiction ----
    // The real-name status request for the login record's uid: -2 when it
    // failed, else the status (0 or 1 is an answer). Blocks.
    virtual int realNameStatus();
    // A certification page reported 10000: the engine's follow-up. Blocks
    // (it sends the real-name status request); true when the certification
    // stands (status 0 or 1), so that the window that opened it closes.
    virtual bool realNameFollowUp();
    // Reset, then one heartbeat request with an empty token.
    virtual void restartEngine();
    // Reset and one heartbeat request (a certification inside a general
    // page that did not make a certified adult).
    virtual void resetAndHeartbeat();
    // The engine's flag for a certifying pop-up on screen.
    virtual void setPopupShown(bool shown);
    virtual void hideGameWindow(bool hide);
    // Ends the game process, when one is set, then the own process.
    virtual void exitGame();
    // The game's main window, else the host's, else 0. quiet: without the
    // debug-log lines of the search (a window that follows it asks often).
    virtual WindowId masterWindow(bool quiet = false);
    // A window's own area (inside its frame) in screen coordinates; false
    // when it has gone.
    virtual bool windowArea(WindowId window, QRect& area);

    // ---- Statistics ----
    virtual void payStart();
    virtual void payEnd(int code);
};

// The services in use; never null.
UiServices& services();
// Null puts the built-in defaults back (no session, nothing happens).
void setServices(UiServices* services);

}  // namespace portalkit::ui
