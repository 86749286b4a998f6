#pragma once
// One view of the engine: a widget holding a web page, its channel to the
// bound page functions, and the pop-up windows it opens.
#include <QPointer>
#include <QRect>
#include <QWebEnginePage>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "loadbegins.h"
#include "refusedmoves.h"
#include "webview/kivoweb.h"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace kivoweb {

class NavigationGuard;
class OriginStrip;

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
// for new windows, its certificate failures, and what may move it. A view's
// page carries the bound functions to the origins its host trusts; a
// pop-up's page has none, but keeps the host's origins for the rest.
class Page : public QWebEnginePage {
    Q_OBJECT
public:
    Page(std::weak_ptr<Bindings> bindings, QWebEngineProfile* profile, QObject* parent);
    ~Page() override;

    // A page for a pop-up window of this one: no functions, the host's
    // origins, caption and pop-up title.
    Page* newPopupPage(QObject* parent) const;

    // Installs the scripts for the functions bound now and the origins
    // trusted now.
    void installBridge(const Bindings& bindings);
    // url is on one of the trusted origins.
    bool trusts(const QUrl& url) const;
    // origin, as originOf gives it, is one of the trusted ones.
    bool trustsOrigin(const QString& origin) const;
    // The page shown is one of the host's: no other site moves it.
    bool guarded() const;
    // The player pressed a button at a point of the view (in its pixels),
    // or a key (no point): where it went is looked up for the window it may
    // let the page open.
    void notePlayerInput(std::optional<QPointF> at);
    // The latest navigation of the top page that began was the page's own
    // move (not the host's load) or was refused: a load that then fails
    // without the engine's error page left the page shown as it was.
    bool movedItself() const { return m_movedItself; }
    // And that move began the load the engine reports.
    bool moveStartedItsLoad() const { return m_moveStartedLoad; }
    // A load ended without an error page: when it was a refused
    // navigation's, whether that navigation began its load (see
    // RefusedMoves). Nothing was asked of a refused address, so no error
    // page can take the place of the page shown.
    std::optional<bool> takeRefusedEnd() { return m_refused.takeEnd(); }

    // The view this page belongs to; null for pop-ups.
    QPointer<WebView> owner;
    // The view whose host hears of the page's refused navigations: its
    // owner, or the view that opened the pop-up.
    QPointer<WebView> reporter;
    QString dialogCaption;
    QString popupTitle;
    QString lastError;
    std::weak_ptr<Bindings> bindings;
    QStringList trustedOrigins;  // as originOf gives them

signals:
    // A navigation of the top page was refused (see IWebViewEvents).
    void navigationRefused(const QString& url, const QString& by);
    // The place of one more of the player's inputs is known.
    void inputPlaced();

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& origin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& msg) override;
    bool certificateError(const QWebEngineCertificateError& error) override;

private:
    QWidget* dialogParent() const;
    void refuse(const QString& url, const QString& by, bool startedItsLoad);
    void noteMove(bool ownMove, bool startedItsLoad);

    NavigationGuard* m_guard = nullptr;
    QUrl m_mainRequest;                         // where the top page was last sent
    bool m_mainStartedLoad = false;             // and that navigation began the page's load
    LoadBegins m_loadBegins;                    // which top navigation began the engine's load
    bool m_movedItself = false;                 // see movedItself
    bool m_moveStartedLoad = false;             // see moveStartedItsLoad
    RefusedMoves m_refused;                     // see takeRefusedEnd
    quint64 m_moves = 0;                        // top navigations begun or refused so far
    quint64 m_inputs = 0;                       // the player's inputs so far
    std::map<quint64, QString> m_inputOrigins;  // the origin each of the last few went to
    // False once this page's own members are gone: the engine answers the
    // scripts still pending with nothing while it takes the page down.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Tells a page of the player's presses and keys in its view, before the
// page has them.
class InputWatch : public QObject {
    Q_OBJECT
public:
    InputWatch(QWebEngineView* view, Page* page);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWebEngineView* m_view;
    QPointer<Page> m_page;
};

// A top-level window of the engine showing a page that asked for a new
// window. Titled with its page's origin, or with the host's pop-up title
// when a host page opened it; then, while its page is of another origin,
// it names that origin above the page. It deletes itself when closed.
class PopupWindow : public QWidget {
    Q_OBJECT
public:
    PopupWindow(Page* page, const QRect& geometry, const QString& title);

private:
    QWebEngineView* m_view;
    OriginStrip* m_origin;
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
    void setPopupTitle(const QString& title) override;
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
    void decideNewWindow(Page* page, const QString& url, const QRect& geometry, Opener opener);
    // A host page asked by script, where the engine itself opened nothing
    // (no click), for a new window showing url (features: as window.open
    // takes them).
    void openForHostPage(const QString& url, const QString& features);
    // A page's navigation was refused: the host hears of it.
    void tellRefused(const QString& url, const QString& by);

private:
    void onLoadFinished(bool ok);
    // The page's process ended abnormally: the page is loaded once more.
    void onPageProcessEnded(int exitCode);
    void tellLoadFinished(bool ok, const QString& url, const QString& reason);
    // Tells the failure whose name the error page was asked for, with that
    // name (or none, when it did not come). pageStayed: no error page took
    // the place of the page shown; a move of the page's own that ended so
    // was refused or given up for the next, and is no failure.
    void tellPendingFailure(const QString& name, bool pageStayed);
    // A refused or given-up move has ended the engine's report of a load:
    // the one it began, or the page shown's, which goes on.
    void moveEnded(bool startedItsLoad, bool pageWasLoading);
    // The load of the page shown outlived a refused navigation, which ended
    // the engine's report of it: its end is told once the page is complete.
    void awaitPageComplete(int watch);

    // A load that failed without a known reason, until the engine's error
    // page has named it.
    struct PendingFailure {
        QString url;
        bool movedItself = false;  // as the page said when the failure came
        bool moveStartedLoad = false;
        bool pageWasLoading = false;
    };

    IWebViewEvents* m_events = nullptr;
    int m_dispatching = 0;
    std::shared_ptr<Bindings> m_bindings;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QWebEngineView* m_view = nullptr;
    OriginStrip* m_origin = nullptr;  // the origin of a page that is not the host's
    Page* m_page = nullptr;
    bool m_loading = false;             // a load started and has not finished
    bool m_stopAsked = false;           // the host stopped the load under way
    bool m_reloadedAfterCrash = false;  // loaded once more after its process ended; reset by a load that succeeds
    std::shared_ptr<PendingFailure> m_pendingFailure;
    int m_completionWatch = 0;  // the awaitPageComplete that counts; a new load moves it on
};

// Gives page its bridge object on a channel of its own.
void attachChannel(Page* page);

}  // namespace kivoweb
