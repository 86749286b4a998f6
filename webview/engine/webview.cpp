#include "webview.h"

#include <QApplication>
#include <QChildEvent>
#include <QLabel>
#include <QMessageBox>
#include <QSslCertificate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "bridgescript.h"
#include "loadfailure.h"
#include "oslayer/clock.h"
#include "oslayer/http.h"

namespace kivoweb {
namespace {

// How long a failed load waits for the error page's text that names its
// error: a page process that is gone never answers.
constexpr int kErrorPageTextWaitMs = 20000;

}  // namespace

Bridge::Bridge(std::weak_ptr<Bindings> bindings, QObject* parent) : QObject(parent), m_bindings(std::move(bindings)) {}

void Bridge::invoke(const QString& name, const QVariantList& args) {
    // Only a page on a trusted origin has the channel's script; a call that
    // arrives once the page has gone elsewhere is dropped.
    QPointer<Page> page = qobject_cast<Page*>(parent() ? parent()->parent() : nullptr);
    if (!page || !page->trusts(page->url()))
        return;
    // Runs from the event loop on its own, outside the channel's delivery,
    // so that the host may open modal windows or end the view from it; a
    // view released meanwhile takes its functions with it.
    std::weak_ptr<Bindings> weak = m_bindings;
    QTimer::singleShot(0, this, [weak, page, name, args] {
        auto bindings = weak.lock();
        if (!bindings)
            return;
        auto it = bindings->find(name);
        if (it == bindings->end() || !it->second.fn)
            return;
        QStringList texts;
        for (int i = 0; i < it->second.argCount; ++i)
            texts << (i < args.size() ? args[i].toString() : QString());
        PageFunction fn = it->second.fn;
        QPointer<WebView> view = page ? page->owner : nullptr;
        WebView::Dispatch dispatch(view);
        fn(texts);
    });
}

void attachChannel(Page* page) {
    auto* channel = new QWebChannel(page);
    channel->registerObject(QLatin1String(kBridgeObjectName), new Bridge(page->bindings, channel));
    // The channel lives in a world of its own: no page script reaches it.
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
}

Page::Page(std::weak_ptr<Bindings> b, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile ? profile : QWebEngineProfile::defaultProfile(), parent), bindings(std::move(b)) {
    // No page opens a window without the player's click.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(this, &QWebEnginePage::loadFinished, this, [this] { m_hostNavigation.clear(); });
}

bool Page::trusts(const QUrl& url) const {
    const QString origin = originOf(url);
    return !origin.isEmpty() && trustedOrigins.contains(origin);
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Every navigation of the top page comes here, each redirect too, before
    // the new page arrives.
    if (!isMainFrame)
        return true;
    if (type == NavigationTypeTyped || type == NavigationTypeBackForward || type == NavigationTypeReload) {
        m_hostNavigation = url;
        return true;
    }
    // A server's redirect of what the host loaded, before its page has come
    // (then the page's own scripts may move it too).
    if (type == NavigationTypeRedirect && !m_hostNavigation.isEmpty() &&
        history()->currentItem().url() != m_hostNavigation) {
        m_hostNavigation = url;
        return true;
    }
    m_hostNavigation.clear();
    // A page of the host's leaves the host's origins only when the player
    // clicked for it: whatever moves it (its link, script or form, a frame
    // or a pop-up of another site) comes within moments of the player's
    // click or key in the view.
    constexpr qint64 kClickLastsMs = 5000;
    const QUrl shown = this->url();
    const bool hostPage = trusts(shown) || shown.isEmpty() || shown.scheme() == QLatin1String("about");
    if (trustedOrigins.isEmpty() || !hostPage || trusts(url))
        return true;
    return m_playerInput.isValid() && m_playerInput.elapsed() < kClickLastsMs;
}

void Page::installBridge(const Bindings& all) {
    QWebEngineScriptCollection& collection = scripts();
    for (const char* name : {kBridgeScriptName, kChannelScriptName})
        for (const QWebEngineScript& old : collection.findScripts(QLatin1String(name)))
            collection.remove(old);
    QVector<std::pair<QString, int>> functions;
    for (const auto& [name, binding] : all)
        functions.append({name, binding.argCount});
    QWebEngineScript page;
    page.setName(QLatin1String(kBridgeScriptName));
    page.setInjectionPoint(QWebEngineScript::DocumentCreation);
    page.setWorldId(QWebEngineScript::MainWorld);
    page.setRunsOnSubFrames(true);
    page.setSourceCode(pageScript(functions, trustedOrigins));
    collection.insert(page);
    QWebEngineScript channel;
    channel.setName(QLatin1String(kChannelScriptName));
    channel.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channel.setWorldId(QWebEngineScript::ApplicationWorld);
    channel.setRunsOnSubFrames(false);
    channel.setSourceCode(channelScript(trustedOrigins));
    collection.insert(channel);
}

QWidget* Page::dialogParent() const {
    if (QWidget* v = view())
        return v->window();
    return nullptr;
}

void Page::javaScriptAlert(const QUrl& origin, const QString& msg) {
    if (dialogCaption.isEmpty()) {
        QWebEnginePage::javaScriptAlert(origin, msg);
        return;
    }
    QMessageBox box(QMessageBox::Information, dialogCaption, msg, QMessageBox::Ok, dialogParent());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool Page::javaScriptConfirm(const QUrl& origin, const QString& msg) {
    if (dialogCaption.isEmpty())
        return QWebEnginePage::javaScriptConfirm(origin, msg);
    QMessageBox box(QMessageBox::Question, dialogCaption, msg, QMessageBox::Ok | QMessageBox::Cancel, dialogParent());
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Ok;
}

bool Page::certificateError(const QWebEngineCertificateError& error) {
    // Pages trust what the system's HTTP clients trust: the engine's own
    // store may lack an authority that the environment adds (a test's or a
    // company's CA). Only that error is looked at again, and the whole chain
    // must then hold for the page's host.
    if (error.error() == QWebEngineCertificateError::CertificateAuthorityInvalid && error.isOverridable()) {
        std::vector<std::string> chain;
        for (const QSslCertificate& certificate : error.certificateChain()) {
            const QByteArray der = certificate.toDer();
            chain.emplace_back(der.constData(), static_cast<size_t>(der.size()));
        }
        if (kos::tlsChainTrusted(chain, error.url().host().toStdString()))
            return true;
    }
    lastError = certificateFailureName(error.error()) + QStringLiteral(": ") + error.errorDescription();
    return false;
}

QWebEnginePage* Page::createWindow(WebWindowType) {
    // The click that opened a window has been spent on it: the window's
    // page cannot move this one with it.
    m_playerInput.invalidate();
    // A pop-up's page has no bound functions and no channel.
    auto* page = new Page(std::weak_ptr<Bindings>(), profile(), this);
    page->dialogCaption = dialogCaption;
    auto geometry = std::make_shared<QRect>();
    connect(page, &QWebEnginePage::geometryChangeRequested, page, [geometry](const QRect& r) { *geometry = r; });
    // The address is known once the new page starts its navigation.
    QPointer<WebView> opener = owner;
    const bool fromPopup = !owner;
    auto decided = std::make_shared<QMetaObject::Connection>();
    *decided = connect(page, &QWebEnginePage::urlChanged, page, [=](const QUrl& url) {
        if (url.isEmpty())
            return;
        QObject::disconnect(*decided);
        QTimer::singleShot(0, page, [=] {
            if (fromPopup)
                new PopupWindow(page, *geometry);
            else if (opener)
                opener->decideNewWindow(page, url.toString(), *geometry);
            else
                page->deleteLater();
        });
    });
    return page;
}

namespace {

// A pop-up's title: its page's origin, or the scheme of an address that
// has none.
QString popupTitleOf(const QUrl& url) {
    const QString origin = originOf(url);
    if (!origin.isEmpty() && origin != QLatin1String("qrc:"))
        return origin;
    return url.scheme() + QLatin1Char(':');
}

}  // namespace

PopupWindow::PopupWindow(Page* page, const QRect& geometry) : QWidget(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(popupTitleOf(page->url()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    layout->addWidget(m_view);
    // Made after the view, the page is deleted after it.
    page->setParent(this);
    page->owner = nullptr;
    m_view->setPage(page);
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) { setWindowTitle(popupTitleOf(url)); });
    // Pages must be gone before the engine's profile at exit.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    if (geometry.width() > 0 && geometry.height() > 0)
        setGeometry(geometry);
    else
        resize(800, 600);
    show();
}

WebView::WebView(QWidget* parent, QWebEngineProfile* profile)
    : QWidget(parent), m_bindings(std::make_shared<Bindings>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Where a page of the host's has led the player to another site, the
    // view says which, as pop-ups do in their title.
    m_origin = new QLabel(this);
    m_origin->setObjectName(QStringLiteral("kivowebOrigin"));
    m_origin->setTextFormat(Qt::PlainText);
    m_origin->setContentsMargins(6, 2, 6, 2);
    m_origin->setAutoFillBackground(true);
    m_origin->hide();
    layout->addWidget(m_origin);
    m_view = new QWebEngineView(this);
    // The player's clicks and keys reach the page's own widget inside.
    m_view->installEventFilter(this);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    // Made after the view, the page is deleted after it.
    m_page = new Page(m_bindings, profile, this);
    m_page->owner = this;
    m_view->setPage(m_page);
    attachChannel(m_page);
    m_page->installBridge(*m_bindings);

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        // What the load before it left untold goes first; what it knew of
        // its failure stays with it.
        tellPendingFailure(QString());
        m_loading = true;
        m_page->lastError.clear();
        Dispatch dispatch(this);
        if (m_events)
            m_events->loadStarted();
    });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        const bool foreign = !m_page->trustedOrigins.isEmpty() && !url.isEmpty() && !m_page->trusts(url) &&
                             url.scheme() != QLatin1String("about");
        m_origin->setText(foreign ? popupTitleOf(url) : QString());
        m_origin->setVisible(foreign);
        Dispatch dispatch(this);
        if (m_events)
            m_events->urlChanged(url.toString());
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        Dispatch dispatch(this);
        if (m_events)
            m_events->titleChanged(title);
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, &WebView::onLoadFinished);
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, [this] {
        Dispatch dispatch(this);
        if (m_events)
            m_events->closeRequested();
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    onPageProcessEnded(code);
            });
}

bool WebView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == m_view)
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        if (m_page)
            m_page->notePlayerInput();
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

WebView::~WebView() {
    m_events = nullptr;
    *m_alive = false;
    disconnect(m_page, nullptr, this, nullptr);
}

void WebView::onLoadFinished(bool ok) {
    tellPendingFailure(QString());
    m_loading = false;
    QString reason = m_page->lastError;
    m_page->lastError.clear();
    if (ok) {
        m_reloadedAfterCrash = false;
        m_stopAsked = false;
        tellLoadFinished(true, url(), QString());
        return;
    }
    if (reason.isEmpty() && m_stopAsked)
        reason = QStringLiteral("ERR_ABORTED");
    m_stopAsked = false;
    if (!reason.isEmpty()) {
        tellLoadFinished(false, url(), reason);
        return;
    }
    // The engine's own error page names the network's error; its text
    // comes from the page's process. Should it not come, the failure is
    // told without a name.
    auto pending = std::make_shared<PendingFailure>(PendingFailure{url()});
    m_pendingFailure = pending;
    std::weak_ptr<PendingFailure> weak = pending;
    // A page that goes away with the view answers with nothing while the
    // view is half torn down: the view is not touched then.
    std::shared_ptr<bool> alive = m_alive;
    m_page->toPlainText([this, alive, weak](const QString& text) {
        if (*alive && !weak.expired() && m_pendingFailure == weak.lock())
            tellPendingFailure(failureNameInErrorPage(text));
    });
    QTimer::singleShot(kos::scaledMs(kErrorPageTextWaitMs), this, [this, weak] {
        if (!weak.expired() && m_pendingFailure == weak.lock())
            tellPendingFailure(QString());
    });
}

void WebView::tellPendingFailure(const QString& name) {
    if (!m_pendingFailure)
        return;
    const QString at = m_pendingFailure->url;
    m_pendingFailure.reset();
    tellLoadFinished(false, at, name.isEmpty() ? QStringLiteral("LOAD_FAILED") : name);
}

void WebView::tellLoadFinished(bool ok, const QString& url, const QString& reason) {
    Dispatch dispatch(this);
    if (m_events)
        m_events->loadFinished(ok, url, reason);
}

void WebView::onPageProcessEnded(int exitCode) {
    if (m_reloadedAfterCrash) {
        // It ended again while its page was loaded once more: the page may
        // be what takes it down, and is not loaded again.
        tellLoadFinished(false, url(), QStringLiteral("PAGE_PROCESS_ENDED: exit code %1").arg(exitCode));
        return;
    }
    m_reloadedAfterCrash = true;
    // A load under way goes on with the page it was loading.
    const QUrl loading = m_loading ? m_page->requestedUrl() : QUrl();
    QTimer::singleShot(0, this, [this, loading] {
        if (loading.isValid())
            m_page->load(loading);
        else
            m_page->triggerAction(QWebEnginePage::Reload);
    });
}

bool WebView::bindFunction(const QString& name, int argCount, PageFunction fn) {
    if (!m_bindings || !isBindableName(name) || argCount < 0)
        return false;
    (*m_bindings)[name] = Binding{argCount, std::move(fn)};
    m_page->installBridge(*m_bindings);
    return true;
}

void WebView::loadUrl(const QString& url) {
    const QUrl address(url);
    // The engine would run the script in the page shown.
    if (address.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0)
        return;
    m_reloadedAfterCrash = false;
    m_page->load(address);
}

void WebView::setTrustedOrigins(const QStringList& addresses) {
    if (!m_bindings)
        return;
    QStringList origins;
    for (const QString& address : addresses) {
        const QString origin = originOf(QUrl(address));
        if (!origin.isEmpty() && !origins.contains(origin))
            origins << origin;
    }
    if (origins == m_page->trustedOrigins)
        return;
    m_page->trustedOrigins = origins;
    m_page->installBridge(*m_bindings);
}

void WebView::loadHtml(const QString& html, const QString& baseUrl) {
    m_reloadedAfterCrash = false;
    m_page->setHtml(html, QUrl(baseUrl));
}

QString WebView::url() const { return m_page->url().toString(); }

QString WebView::title() const { return m_page->title(); }

bool WebView::canGoBack() const { return m_page->history()->canGoBack(); }

bool WebView::canGoForward() const { return m_page->history()->canGoForward(); }

void WebView::goBack() { m_page->triggerAction(QWebEnginePage::Back); }

void WebView::goForward() { m_page->triggerAction(QWebEnginePage::Forward); }

void WebView::reload() {
    m_reloadedAfterCrash = false;
    m_page->triggerAction(QWebEnginePage::Reload);
}

void WebView::stop() {
    m_stopAsked = m_loading;
    m_page->triggerAction(QWebEnginePage::Stop);
}

void WebView::runScript(const QString& script, ScriptDone done) {
    if (!done) {
        m_page->runJavaScript(script, QWebEngineScript::MainWorld);
        return;
    }
    // A page that goes away answers its pending scripts with nothing: the
    // host is not told.
    std::shared_ptr<bool> alive = m_alive;
    QPointer<WebView> self(this);
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [alive, self, done](const QVariant& value) {
        if (!*alive)
            return;
        Dispatch dispatch(self);
        done(value);
    });
}

void WebView::setFocused(bool focus) {
    if (focus) {
        m_view->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == m_view || m_view->isAncestorOf(focused)))
        focused->clearFocus();
}

void WebView::setContextMenuEnabled(bool enabled) {
    m_view->setContextMenuPolicy(enabled ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void WebView::setDialogCaption(const QString& caption) { m_page->dialogCaption = caption; }

void WebView::release() {
    m_events = nullptr;
    *m_alive = false;
    m_bindings.reset();
    hide();
    // Never deleted inside a call it is making to its host: the page would
    // go while it is still delivering. It leaves its parent and goes at the
    // next turn of the event loop instead.
    if (m_dispatching > 0) {
        setParent(nullptr);
        deleteLater();
        return;
    }
    delete this;
}

WebView::Dispatch::Dispatch(WebView* view) : m_view(view) {
    if (m_view)
        ++m_view->m_dispatching;
}

WebView::Dispatch::~Dispatch() {
    if (m_view)
        --m_view->m_dispatching;
}

void WebView::decideNewWindow(Page* page, const QString& url, const QRect& geometry) {
    Dispatch dispatch(this);
    const NewWindowAction action = m_events ? m_events->newWindowRequested(url) : NewWindowAction::Discard;
    if (action == NewWindowAction::OpenPopup) {
        new PopupWindow(page, geometry);
        return;
    }
    page->triggerAction(QWebEnginePage::Stop);
    page->deleteLater();
}

}  // namespace kivoweb
