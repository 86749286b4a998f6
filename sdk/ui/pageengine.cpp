#include "pageengine.h"

#include <QPointer>
#include <QWidget>

#include <atomic>

#include "guithread.h"
#include "uiservices.h"
#include "webview/kivoweb.h"

namespace portalkit::ui {
namespace {

// Caption of a page's alert boxes in every SDK window, in place of the
// engine's own.
const QString kDialogCaption = QStringLiteral("提示");

// The SDK's own pages, whose origins alone get window.external: its
// service's (the API base, as the real-name page's address has it), the
// login and pay pages that service named at start, the customer-service
// page of its configuration and the SDK's own resources.
QStringList ownPageAddresses() {
    const SessionFacts session = services().session();
    return {services().realNamePageAddress(), session.loginUrl, session.payUrl, services().serviceUrl(),
            QStringLiteral("qrc:/portalkit/")};
}

class KivoWebPage : public EnginePage, public kivoweb::IWebViewEvents {
public:
    explicit KivoWebPage(kivoweb::IWebView* view) : m_view(view), m_widget(view->widget()) {
        m_view->setEvents(this);
        m_view->setContextMenuEnabled(false);
        m_view->setDialogCaption(kDialogCaption);
    }

    ~KivoWebPage() override {
        // The parent widget may have taken the view with it already.
        if (m_widget) {
            m_view->setEvents(nullptr);
            m_view->release();
        }
    }

    QWidget* widget() override { return m_widget; }
    void setEvents(Events events) override { m_events = std::move(events); }

    void setExternalMethods(const QStringList& names) override {
        if (!m_widget)
            return;
        for (const QString& name : names) {
            m_view->bindFunction(QStringLiteral("external.") + name, 1, [this, name](const QStringList& args) {
                if (m_events.external)
                    m_events.external(name, args.value(0));
            });
        }
    }

    void load(const QUrl& url) override {
        if (!m_widget)
            return;
        // The session's pages are known once the service has answered.
        m_view->setTrustedOrigins(ownPageAddresses());
        m_view->loadUrl(url.toString());
    }

    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) override {
        if (m_widget)
            m_view->runScript(script, std::move(done));
    }

    // ---- IWebViewEvents ----
    void loadFinished(bool ok, const QString& url, const QString& reason) override {
        if (m_events.loadFinished)
            m_events.loadFinished(ok, url, reason);
    }

    kivoweb::NewWindowAction newWindowRequested(const QString& url, kivoweb::Opener opener) override {
        // Another site's window is the engine's own, titled with its
        // origin and without window.external; the SDK's windows decide
        // where its own pages' new pages go.
        if (opener == kivoweb::Opener::OtherSite)
            return kivoweb::NewWindowAction::OpenPopup;
        if (m_events.newWindow)
            m_events.newWindow(QUrl(url));
        return kivoweb::NewWindowAction::Discard;
    }

    void navigationRefused(const QString& url, const QString& by) override {
        services().debugLog(QStringLiteral("navigation refused, the page stays: %1 (asked by %2)")
                                .arg(url, by.isEmpty() ? QStringLiteral("an unknown origin") : by));
    }

private:
    kivoweb::IWebView* m_view;
    QPointer<QWidget> m_widget;
    Events m_events;
};

// What the pages do to their cookies goes to the SDK's store.
class JarEvents final : public kivoweb::ICookieJarEvents {
public:
    void cookieAdded(const kivoweb::Cookie& cookie) override { services().pageCookieChanged(cookie, false); }
    void cookieRemoved(const kivoweb::Cookie& cookie) override { services().pageCookieChanged(cookie, true); }
};

// The SDK pages' jar, made with the first page (GUI thread); null without
// the engine.
std::atomic<kivoweb::ICookieJar*> g_jar{nullptr};

kivoweb::ICookieJar* pagesJar() {
    if (kivoweb::ICookieJar* jar = g_jar.load())
        return jar;
    kivoweb::IWebEngine* engine = kivoweb::engine();
    kivoweb::ICookieJar* jar = engine ? engine->cookieJar(QStringLiteral("portalkit")) : nullptr;
    if (!jar)
        return nullptr;
    static JarEvents s_events;
    jar->setEvents(&s_events);
    // Changes of the store from now on come after the store's cookies (they
    // are queued to this thread).
    g_jar = jar;
    for (const PageCookie& c : services().storedCookies())
        jar->setCookie(c);
    return jar;
}

}  // namespace

bool pageEngineLoaded() { return kivoweb::engine() != nullptr; }

QString pageEngineError() { return QString::fromStdString(kivoweb::engineError()); }

void loadPageEngine() { kivoweb::engine(); }

void startPageEngine() { pagesJar(); }

std::unique_ptr<EnginePage> createEnginePage(QWidget* parent) {
    kivoweb::ICookieJar* jar = parent ? pagesJar() : nullptr;
    if (!jar)
        return nullptr;
    kivoweb::IWebView* view = jar->createView(parent);
    if (!view)
        return nullptr;
    return std::make_unique<KivoWebPage>(view);
}

void storeCookieChanged(const PageCookie& cookie, bool removed) {
    // Before the first page there is no jar: it takes the whole store when
    // it is made.
    if (!g_jar.load())
        return;
    runOnGui([cookie, removed] {
        kivoweb::ICookieJar* jar = g_jar.load();
        if (removed)
            jar->deleteCookie(cookie);
        else
            jar->setCookie(cookie);
    });
}

}  // namespace portalkit::ui
