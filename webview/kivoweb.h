#pragma once
// The browser engine as its hosts (the lobby's web views, the SDK's HTML
// dialogs) see it. The engine lives in libkivoweb.so beside the program and
// is loaded at run time; a host that cannot load it shows an empty widget
// where the page would be.
//
//   kivoweb::IWebEngine* engine = kivoweb::engine();   // null: no engine
//   kivoweb::IWebView* view = engine->createView(parentWidget);
//   view->setEvents(this);
//   view->bindFunction("KivoClick", 2, [](const QStringList& args) { ... });
//   view->setTrustedOrigins({"https://www.example.com/"});
//   view->loadUrl("https://www.example.com/start.html");
//   ...
//   view->release();   // or let the parent widget's destruction end it
//
// Everything runs on the GUI thread. Page calls into bound functions and the
// view's events arrive from the event loop, after the page's script call has
// returned: never inside a call the host makes on the view.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <string>

class QWidget;

namespace kivoweb {

// Raised whenever a host built against an older header could no longer
// drive the engine.
constexpr int kApiVersion = 4;

// The library as the system names it ("X.dll" loads as libX.so from the
// program folder) and its one exported function:
//   extern "C" kivoweb::IWebEngine* KivoWebEngine(int apiVersion);
// which answers null when it cannot serve that version.
constexpr const char* kLibraryName = "kivoweb.dll";
constexpr const char* kEntryPointName = "KivoWebEngine";

class IWebEngine;
using EntryPoint = IWebEngine* (*)(int apiVersion);

// What becomes of a page's request for a new window (window.open, a link
// with a target), decided once the new page knows its address.
enum class NewWindowAction {
    Discard,    // the request is dropped; the host may open the address itself
    OpenPopup,  // a top-level window of the engine shows the page (http and https only)
};

// Which document asked for a new window: one of the host's own (a page on
// one of the origins the host trusts, or its frame of such an origin), or
// any other (a frame or a page of another site).
enum class Opener {
    HostPage,
    OtherSite,
};

// A view's state changes. Every one has a default that ignores it.
class IWebViewEvents {
public:
    // A navigation began (also one the page started itself).
    virtual void loadStarted() {}
    virtual void urlChanged(const QString& url) { (void)url; }
    virtual void titleChanged(const QString& title) { (void)title; }
    // The end of a load: url as the view holds it now; reason is empty on
    // success. Otherwise it begins with the failure's name, then may say
    // more after ": ": the network's error ("ERR_CONNECTION_REFUSED",
    // "ERR_CONNECTION_TIMED_OUT", "ERR_NAME_NOT_RESOLVED", ...), a
    // certificate refused ("ERR_CERT_AUTHORITY_INVALID" and the other
    // "ERR_CERT_" names), a server's error without a page of its own
    // ("HTTP_ERROR_404"), "ERR_ABORTED" for a load the host stopped,
    // "PAGE_PROCESS_ENDED" when the page's process ended again while its
    // page was loaded once more, "LOAD_FAILED" for anything else. A page
    // whose process ends abnormally is loaded once more by the view itself,
    // from its address (a form that led to it is not sent again); only
    // when that fails too is a failure told. A refused navigation
    // (navigationRefused) is no load that failed: nothing is told for it,
    // nor for a move of the page's own that the engine gave up without an
    // error page (one the next move replaced, a link to a file): the page
    // shown stays as it was.
    virtual void loadFinished(bool ok, const QString& url, const QString& reason) { (void)ok, (void)url, (void)reason; }
    // A host page asks by script with or without a click; another site
    // only from its own frame, on the player's click there.
    virtual NewWindowAction newWindowRequested(const QString& url, Opener opener) {
        (void)url, (void)opener;
        return NewWindowAction::Discard;
    }
    // The view kept its page where a navigation would have moved it to url:
    // a document of another site asked to move the host's page, or the
    // page, loaded over https, was redirected to plain http. by names the
    // origin that asked (the server's, for a redirect; empty where unknown).
    // Nothing was asked of url's server, and no loadFinished follows.
    virtual void navigationRefused(const QString& url, const QString& by) { (void)url, (void)by; }
    // The engine never saves a download; it reports the address and drops it.
    virtual void downloadRequested(const QString& url) { (void)url; }
    // The page called window.close().
    virtual void closeRequested() {}

protected:
    ~IWebViewEvents() = default;
};

// A bound page function's arguments, argCount of them, each as text: a
// missing, undefined or null argument is an empty text, anything else is
// what String(value) gives in the page.
using PageFunction = std::function<void(const QStringList& args)>;

// The completion value of a script: numbers, booleans and texts as such,
// arrays as lists, objects as maps; undefined, null and a script that threw
// give an invalid value.
using ScriptDone = std::function<void(const QVariant& value)>;

class IWebView {
public:
    // The view's widget: a child of the parent given to createView. The
    // host places and sizes it (a layout, or resize).
    virtual QWidget* widget() = 0;

    // Where the view's events go; null stops them. A host that lives
    // shorter than its parent widget releases the view before it goes.
    virtual void setEvents(IWebViewEvents* events) = 0;

    // Makes name a script function in the trusted pages the view loads from
    // now on (setTrustedOrigins). A dotted name ("external.fnCloseWnd")
    // binds a member of a global object, made when missing. The function
    // returns undefined to the page; fn runs later, from the event loop.
    // Binding a name again replaces its function. False for a name that is
    // not a dotted list of script identifiers.
    virtual bool bindFunction(const QString& name, int argCount, PageFunction fn) = 0;

    // The host's own origins, each given by an address on it (its scheme,
    // host and port count; "qrc:" addresses are one origin). The bound
    // functions exist only in a top-level page of one of them and in its
    // frames of the same origin; a call relayed from a frame is taken only
    // from a frame inside the page, of the page's origin. Pages of any other
    // origin, their frames, frames of another origin and pop-up windows get
    // none.
    // What a document may do is decided by its own origin, not by where
    // the player last clicked. A host page opens windows by script, with
    // or without a click, and moves its view wherever it links; the view
    // then shows the new page's origin above it. A document of another
    // origin never moves a host page's view (no top.location, no form or
    // link aimed at the top), click or not: the navigation is refused
    // (navigationRefused) and the page stays. Its own frame it may move,
    // and it opens a window only on the player's click inside its frame.
    // A view's page loaded over https never follows a redirect to plain
    // http. Only http, https and qrc addresses can be trusted. Until the
    // host names any, no page is trusted. Takes effect for the pages
    // loaded from now on.
    virtual void setTrustedOrigins(const QStringList& addresses) = 0;

    // Loads an address; a "javascript:" one is not a page and does nothing.
    virtual void loadUrl(const QString& url) = 0;
    // html shown as the page; relative addresses resolve against baseUrl.
    virtual void loadHtml(const QString& html, const QString& baseUrl) = 0;
    virtual QString url() const = 0;
    virtual QString title() const = 0;

    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    virtual void stop() = 0;

    // Runs script in the page's main frame; done (may be empty) receives
    // the result from the event loop, once, unless the view is released or
    // destroyed first.
    virtual void runScript(const QString& script, ScriptDone done) = 0;

    // Gives the page the keyboard focus, or takes it away.
    virtual void setFocused(bool focus) = 0;
    // The page's context menu (shown by default).
    virtual void setContextMenuEnabled(bool enabled) = 0;
    // Caption of the page's alert, confirm and prompt boxes; empty: the
    // engine's own.
    virtual void setDialogCaption(const QString& caption) = 0;
    // Title of the pop-up windows (OpenPopup) that host pages open; empty:
    // their page's origin. Those of other sites are titled with their
    // page's origin, which no page chooses; a pop-up under the host's title
    // that shows a page of another origin names that origin above it.
    virtual void setPopupTitle(const QString& title) = 0;

    // Ends the view: from here on no event, page function or script result
    // reaches the host. The widget goes at once, or, when released from
    // inside one of the view's own events, hides, leaves its parent and
    // goes at the next turn of the event loop.
    virtual void release() = 0;

protected:
    virtual ~IWebView() = default;
};

// A cookie as the engine and its hosts exchange it.
struct Cookie {
    QByteArray name;
    QByteArray value;
    QString domain;  // the host, or a domain whose subdomains share it
    bool subdomains = false;
    QString path = QStringLiteral("/");
    bool secure = false;
    bool httpOnly = false;
    qint64 expires = 0;  // seconds since 1970; 0: a session cookie
};

// What the pages of a jar's views did to its cookies.
class ICookieJarEvents {
public:
    // A page (a reply or a script) set a cookie, or dropped or replaced one.
    virtual void cookieAdded(const Cookie& cookie) { (void)cookie; }
    virtual void cookieRemoved(const Cookie& cookie) { (void)cookie; }

protected:
    ~ICookieJarEvents() = default;
};

// The cookies of a host's own views, when the host keeps the cookies: the
// jar starts empty, keeps nothing on disk, and holds what the host puts in
// and what its pages set. Its events tell only what the pages did, never
// what the host put in or took out itself.
class ICookieJar {
public:
    virtual void setEvents(ICookieJarEvents* events) = 0;
    // Puts a cookie in, replacing the one of the same name, domain and path.
    virtual void setCookie(const Cookie& cookie) = 0;
    // Takes the cookie of that name, domain and path out.
    virtual void deleteCookie(const Cookie& cookie) = 0;
    // A new view (as IWebEngine::createView) whose pages use this jar.
    virtual IWebView* createView(QWidget* parent) = 0;

protected:
    ~ICookieJar() = default;
};

class IWebEngine {
public:
    virtual int apiVersion() const = 0;
    // A new view as a child widget of parent (which must not be null); its
    // pages keep their cookies in the engine's own store.
    virtual IWebView* createView(QWidget* parent) = 0;
    // The jar of that name, made on first use and kept to the end of the
    // process; null without an application object.
    virtual ICookieJar* cookieJar(const QString& name) = 0;

protected:
    ~IWebEngine() = default;
};

// For hosts (static library kivowebhost): the engine, loaded on the first
// call and kept to the end of the process: from the folder of the module
// that holds the host (a library such as the SDK's, or the program), else
// from the program folder. Null when the library is missing, lacks the
// entry point or refuses this version. Later calls answer the first outcome.
IWebEngine* engine();
// Why engine() answered null (empty when it did not).
std::string engineError();
// The file engine() loaded, or the last one it tried.
std::string enginePath();

}  // namespace kivoweb
