#pragma once
// The seam between the SDK's page views and the browser engine library
// (libkivoweb.so), which is loaded on first use from beside the SDK's own
// library, else from the program folder. When the library or one of its
// functions is missing, there is no engine and every page view says that
// the page cannot be shown.
//
// The pages keep their cookies in the SDK's store (uiservices.h): the
// engine's jar for them starts with the store's cookies, hands what the
// pages set to the store, and takes every change of the store.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

#include "uiservices.h"

class QWidget;

namespace portalkit::ui {

class EnginePage {
public:
    struct Events {
        std::function<void(const QString& method, const QString& argument)> external;
        // reason: the engine's words for a load that failed.
        std::function<void(bool ok, const QString& url, const QString& reason)> loadFinished;
        // One of the SDK's own pages asked for a new window, with or
        // without a click; another site's window is the engine's own.
        std::function<void(const QUrl& url)> newWindow;
    };

    virtual ~EnginePage() = default;
    virtual QWidget* widget() = 0;
    virtual void setEvents(Events events) = 0;
    // window.external's methods for every page loaded from now on that is
    // one of the SDK's own (its service's, the session's login and pay
    // pages', the customer-service page's origin, its own resources) and
    // its frames of the same origin; no other page, frame or pop-up.
    virtual void setExternalMethods(const QStringList& names) = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

// The engine library is loaded.
bool pageEngineLoaded();
// Why it is not.
QString pageEngineError();
// Loads the engine's library (any thread): what takes the longest of its
// start, done where it holds up no window.
void loadPageEngine();
// Loads the engine and makes the pages' jar now (GUI thread), so that the
// first page does not wait for the engine's start.
void startPageEngine();
// A page whose widget is a child of parent; null without the engine.
std::unique_ptr<EnginePage> createEnginePage(QWidget* parent);
// The SDK's store changed (any thread): the pages' jar takes the change.
void storeCookieChanged(const PageCookie& cookie, bool removed);

}  // namespace portalkit::ui
