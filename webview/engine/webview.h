#pragma once
// One view of the engine: a widget holding a web page, its channel to the
// bound page functions, and the pop-up windows it opens.
#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QWebEnginePage>
#include <QWidget>

#include <map>
#include <memory>

#include "webview/kivoweb.h"

class QLabel;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace kivoweb {

struct Binding {
    int argCount = 0;
    PageFunction fn;
};
using Bindings = std::map<QString, Binding>;

// The page side of the channel: a page function's call arrives here.
class Bridge : public QObject {
    Q_OBJECT
public:
    explicit Bridge(std::weak_ptr<Bindings> bindings, QObject* parent);

public slots:
    void invoke(const QString& name, const QVariantList& args);

private:
    std::weak_ptr<Bindings> m_bindings;
};

class WebView;

// A page of a view or of a pop-up window: its script dialogs, its requests
// for new windows, its certificate failures. A view's page carries the
// bound functions to the origins its host trusts; a pop-up's page has none.
class Page : public QWebEnginePage {
    Q_OBJECT
public:
    Page(std::weak_ptr<Bindings> bindings, QWebEngineProfile* profile, QObject* parent);

    // Installs the scripts for the functions bound now and the origins
    // trusted now.
    void installBridge(const Bindings& bindings);
    // url is on one of the trusted origins.
    bool trusts(const QUrl& url) const;
    // The player pressed a key or a button on the page just now.
    void notePlayerInput() { m_playerInput.start(); }

    // The view this page belongs to; null for pop-ups.
    QPointer<WebView> owner;
    QString dialogCaption;
    QString lastError;
    std::weak_ptr<Bindings> bindings;
    QStringList trustedOrigins;  // as originOf gives them

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& origin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& msg) override;
    bool certificateError(const QWebEngineCertificateError& error) override;

private:
    QWidget* dialogParent() const;

    QElapsedTimer m_playerInput;  // since the player's last key or button
    QUrl m_hostNavigation;        // where a load of the host's (or of the history) is on its way
};

// A top-level window of the engine showing a page that asked for a new
// window, titled with its page's origin. It deletes itself when closed.
class PopupWindow : public QWidget {
    Q_OBJECT
public:
    PopupWindow(Page* page, const QRect& geometry);

private:
    QWebEngineView* m_view;
};

class WebView : public QWidget, public IWebView {
    Q_OBJECT
public:
    // profile: where its pages keep their cookies; null for the engine's own.
    explicit WebView(QWidget* parent, QWebEngineProfile* profile = nullptr);
    ~WebView() override;

    QWidget* widget() override { return this; }
    void setEvents(IWebViewEvents* events) override { m_events = events; }
    bool bindFunction(const QString& name, int argCount, PageFunction fn) override;
    void loadUrl(const QString& url) override;
    void loadHtml(const QString& html, const QString& baseUrl) override;
    QString url() const override;
    QString title() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void stop() override;
    void runScript(const QString& script, ScriptDone done) override;
    void setFocused(bool focus) override;
    void setContextMenuEnabled(bool enabled) override;
    void setTrustedOrigins(const QStringList& addresses) override;
    void setDialogCaption(const QString& caption) override;
    void release() override;

    IWebViewEvents* events() const { return m_events; }

    // Marks a call into the host while it lasts.
    class Dispatch {
    public:
        explicit Dispatch(WebView* view);
        ~Dispatch();

    private:
        QPointer<WebView> m_view;
    };
    // A page that asked for a new window has its address: the host decides.
    void decideNewWindow(Page* page, const QString& url, const QRect& geometry);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onLoadFinished(bool ok);
    // The page's process ended abnormally: the page is loaded once more.
    void onPageProcessEnded(int exitCode);
    void tellLoadFinished(bool ok, const QString& url, const QString& reason);
    // Tells the failure whose name the error page was asked for, with that
    // name (or none, when it did not come).
    void tellPendingFailure(const QString& name);

    // A load that failed without a known reason, until the engine's error
    // page has named it.
    struct PendingFailure {
        QString url;
    };

    IWebViewEvents* m_events = nullptr;
    int m_dispatching = 0;
    std::shared_ptr<Bindings> m_bindings;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QWebEngineView* m_view = nullptr;
    QLabel* m_origin = nullptr;  // the origin of a page that is not the host's
    Page* m_page = nullptr;
    bool m_loading = false;             // a load started and has not finished
    bool m_stopAsked = false;           // the host stopped the load under way
    bool m_reloadedAfterCrash = false;  // loaded once more after its process ended; reset by a load that succeeds
    std::shared_ptr<PendingFailure> m_pendingFailure;
};

// Gives page its bridge object on a channel of its own.
void attachChannel(Page* page);

}  // namespace kivoweb
