#pragma once
// One web page inside an SDK window. The page runs in the browser engine
// that the lobby also uses, loaded at run time (pageengine.h); without the
// engine the view says that the page cannot be shown, loads nothing and
// reports every load as failed.
//
// A page that cannot be loaded (a certificate refused, a host that does not
// answer, an HTTP error) is covered by a message of ours in place of the
// engine's own error page, until a page loads; the engine's reason goes to
// the debug log.
//
// The page reaches its window through `window.external`: every method the
// window names becomes a function of that object taking at most one text,
// and each call arrives as externalCall on the GUI thread, after the page's
// script call has returned. Only the SDK's own pages have it (pageengine.h):
// a page of another origin, a frame of another origin and a pop-up do not.
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

namespace portalkit::ui {

class PageView : public QObject {
    Q_OBJECT
public:
    // A view whose widget is a child of parent.
    static PageView* create(QWidget* parent);
    // The browser engine could be loaded.
    static bool engineAvailable();

    ~PageView() override;

    QWidget* widget() const;
    bool hasEngine() const;

    // window.external gets these methods (each call: externalCall).
    void setExternalMethods(const QStringList& names);
    // Clicks on elements with these ids or names arrive as elementClicked;
    // the ones in preventDefault do nothing else in the page.
    void watchElementClicks(const QStringList& idsOrNames, const QStringList& preventDefault = {});

    void load(const QUrl& url);
    QUrl url() const;

    // Runs script in the page's main frame; done gets the result.
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done = {});
    // Calls the page's global function name with text arguments; done gets
    // false when the page has no such function.
    void callFunction(const QString& name, const QStringList& args, std::function<void(bool)> done = {});

    struct Backend;

signals:
    void externalCall(const QString& method, const QString& argument);
    void elementClicked(const QString& idOrName);
    void loadFinished(bool ok);
    // One of the SDK's own pages asked for a new window (with or without a
    // click); the view opened none. A frame of another site opens one on
    // the player's click in it only, the engine's own window titled with
    // its origin, without window.external.
    void newWindowRequested(const QUrl& url);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PageView(QWidget* parent);
    void onLoaded(bool ok, const QString& url, const QString& reason);
    void showLoadFailure(bool failed);

    std::unique_ptr<Backend> d;
    QStringList m_watched;
    QStringList m_prevented;
};

}  // namespace portalkit::ui
