#pragma once
// The seam between the SDK's page views and the browser engine library
// (libkivoweb.so), which is loaded from the program folder on first use.
// When the library or one of its functions is missing, there is no engine
// and every page view is an empty widget.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

namespace portalkit::ui {

class EnginePage {
public:
    struct Events {
        std::function<void(const QString& method, const QString& argument)> external;
        std::function<void(bool ok)> loadFinished;
        std::function<void(const QUrl& url)> newWindow;
    };

    virtual ~EnginePage() = default;
    virtual QWidget* widget() = 0;
    virtual void setEvents(Events events) = 0;
    // window.external's methods for every page loaded from now on.
    virtual void setExternalMethods(const QStringList& names) = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

// The engine library is loaded.
bool pageEngineLoaded();
// A page whose widget is a child of parent; null without the engine.
std::unique_ptr<EnginePage> createEnginePage(QWidget* parent);

}  // namespace portalkit::ui
