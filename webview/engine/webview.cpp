#include "webview.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QRegularExpression>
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
#include "navigationguard.h"
#include "originstrip.h"
#include "oslayer/clock.h"
#include "oslayer/http.h"

namespace kivoweb {
namespace {

// How long a failed load waits for the error page's text that names its
// error: a page process that is gone never answers.
constexpr int kErrorPageTextWaitMs = 20000;
// How long a new window waits for its opener's page to say where the
// player's click or key that let it open went; a page process that is gone
// never answers, and the window counts as another site's.
constexpr int kOpenerAnswerWaitMs = 5000;
// The player's last inputs whose place is kept for the windows they open.
constexpr size_t kKeptInputs = 8;
// Between looks at a page whose load outlived a refused navigation.
constexpr int kCompletionLookMs = 100;

// The origin, as originOf gives it, of the document the player's input
// went to: the one under the point (x, y) of the view, in the page's
// pixels, or, for a key (x null), the one that has the focus. A frame of
// another origin than its parent's cannot be looked into: empty.
const char* const kInputOriginScript = R"JS((function (x, y) {
  var d = document;
  for (var i = 0; i < 32; ++i) {
    var e = x === null ? d.activeElement : d.elementFromPoint(x, y);
    if (!e || (e.tagName !== 'IFRAME' && e.tagName !== 'FRAME')) break;
    var inner = null;
    try { inner = e.contentDocument; } catch (err) {}
    if (!inner) return '';
    if (x !== null) {
      var r = e.getBoundingClientRect(), s = getComputedStyle(e);
      x -= r.left + e.clientLeft + parseFloat(s.paddingLeft);
      y -= r.top + e.clientTop + parseFloat(s.paddingTop);
    }
    d = inner;
  }
  return d.location.protocol === 'qrc:' ? 'qrc:' : d.location.origin;
})(%1, %2))JS";

// An http or https address with a host: the only pages a pop-up shows.
bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// A pop-up's title: its page's origin, or the scheme of an address that
// has none.
QString originTitleOf(const QUrl& url) {
    const QString origin = originOf(url);
    if (!origin.isEmpty() && origin != QLatin1String("qrc:"))
        return origin;
    return url.scheme() + QLatin1Char(':');
}

// What the origin strip shows above a page: its origin where the host has
// origins and the page is on none of them.
QString foreignOrigin(const Page* page, const QUrl& url) {
    const bool foreign = !page->trustedOrigins.isEmpty() && !url.isEmpty() && !page->trusts(url) &&
                         url.scheme() != QLatin1String("about");
    return foreign ? originTitleOf(url) : QString();
}

// The place window.open's features ask for ("left=10,top=20,width=300,
// height=200"); an invalid rectangle where they name no size.
QRect geometryOf(const QString& features) {
    static const QRegularExpression item(QStringLiteral("(left|top|width|height)\\s*=\\s*(\\d+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    int values[4] = {0, 0, 0, 0};
    const QStringList names = {QStringLiteral("left"), QStringLiteral("top"), QStringLiteral("width"),
                               QStringLiteral("height")};
    for (auto it = item.globalMatch(features); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        values[names.indexOf(m.captured(1).toLower())] = qBound(0, m.captured(2).toInt(), 10000);
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

Bridge::Bridge(std::weak_ptr<Bindings> bindings, QObject* parent) : QObject(parent), m_bindings(std::move(bindings)) {}

void Bridge::invoke(const QString& name, const QVariantList& args) {
    // Only a page on a trusted origin has the channel's script; a call that
    // arrives once the page has gone elsewhere is dropped.
    QPointer<Page> page = qobject_cast<Page*>(parent() ? parent()->parent() : nullptr);
    if (!page || !page->trusts(page->url()))
        return;
    if (name == QLatin1String(kOpenCallName)) {
        // A window the page asked for where the engine opened none.
        QTimer::singleShot(0, this, [page, args] {
            if (page && page->owner)
                page->owner->openForHostPage(args.value(0).toString(), args.value(1).toString());
        });
        return;
    }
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
    // The engine opens a window only for a document the player just
    // clicked or typed into; a host page's others come through its bridge
    // (openForHostPage).
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_guard = new NavigationGuard(this);
    setUrlRequestInterceptor(m_guard);
    // The engine's Stop action follows its load state as it changes, most
    // often before the navigation that began a load comes to
    // acceptNavigationRequest (LoadBegins takes either order).
    QAction* stop = action(QWebEnginePage::Stop);
    connect(stop, &QAction::changed, this, [this, stop] { m_loadBegins.loadingChanged(stop->isEnabled()); });
}

Page::~Page() { *m_alive = false; }

Page* Page::newPopupPage(QObject* parent) const {
    auto* page = new Page(std::weak_ptr<Bindings>(), profile(), parent);
    page->dialogCaption = dialogCaption;
    page->popupTitle = popupTitle;
    page->trustedOrigins = trustedOrigins;
    page->reporter = owner ? owner : reporter;
    return page;
}

bool Page::trusts(const QUrl& url) const { return trustsOrigin(originOf(url)); }

bool Page::trustsOrigin(const QString& origin) const { return !origin.isEmpty() && trustedOrigins.contains(origin); }

bool Page::guarded() const { return trusts(history()->currentItem().url()); }

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Every navigation of the top page comes here, each redirect too,
    // before anything is asked of the new address; the guard has already
    // sent those of other sites' documents to an address of its own.
    if (!isMainFrame)
        return true;
    const bool begun = type == NavigationTypeRedirect ? m_loadBegins.redirectCame() : m_loadBegins.navigationCame();
    if (NavigationGuard::isGuardAddress(url)) {
        QString to, by;
        m_guard->turnedAway(url, to, by);
        refuse(to, by, m_mainStartedLoad);
        return false;
    }
    if (type == NavigationTypeRedirect) {
        // Nobody on the line answers for a page that began on https.
        if (m_mainRequest.scheme() == QLatin1String("https") && url.scheme() != QLatin1String("https")) {
            refuse(url.toString(), originOf(m_mainRequest), begun || m_mainStartedLoad);
            return false;
        }
        m_mainRequest = url;
        m_mainStartedLoad = begun || m_mainStartedLoad;
        // The engine names a script's move of the page (top.location) a
        // redirect too; one that begins a load is no server's answer to
        // the request under way but a move of the page's own, whose end,
        // when the next move gives it up, is no failure of the page.
        if (begun)
            noteMove(true, true);
        return true;
    }
    const bool hostLoad =
        type == NavigationTypeTyped || type == NavigationTypeBackForward || type == NavigationTypeReload;
    // A host page's document moves it to web pages (the guard looks at
    // who asked) or within its own origin; other addresses (a blob, a
    // blank page) no request shows the guard, and nobody may put there.
    if (!hostLoad && guarded() && !isWebAddress(url) && originOf(url) != originOf(this->url())) {
        refuse(url.toString(), QString(), begun);
        return false;
    }
    m_mainRequest = url;
    m_mainStartedLoad = begun;
    noteMove(!hostLoad, begun);
    return true;
}

void Page::noteMove(bool ownMove, bool startedItsLoad) {
    const quint64 move = ++m_moves;
    if (ownMove) {
        m_movedItself = true;
        m_moveStartedLoad = startedItsLoad;
        return;
    }
    // The engine reports a load's end at the next turn of the event loop:
    // ends it has already reported are still those of the moves before.
    QPointer<Page> self(this);
    QTimer::singleShot(0, this, [self, move] {
        if (self && self->m_moves == move) {
            self->m_movedItself = false;
            self->m_refused.forget();
        }
    });
}

void Page::refuse(const QString& url, const QString& by, bool startedItsLoad) {
    noteMove(true, startedItsLoad);
    m_refused.refused(startedItsLoad);
    m_mainRequest = history()->currentItem().url();
    emit navigationRefused(url, by);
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

void Page::notePlayerInput(std::optional<QPointF> at) {
    const quint64 input = ++m_inputs;
    const qreal zoom = zoomFactor() > 0 ? zoomFactor() : 1.0;
    const QString script =
        at ? QString::fromLatin1(kInputOriginScript).arg(at->x() / zoom, 0, 'f', 1).arg(at->y() / zoom, 0, 'f', 1)
           : QString::fromLatin1(kInputOriginScript).arg(QStringLiteral("null"), QStringLiteral("null"));
    QPointer<Page> self(this);
    std::shared_ptr<bool> alive = m_alive;
    runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, alive, input](const QVariant& origin) {
        if (!*alive || !self)
            return;
        self->m_inputOrigins[input] = origin.toString();
        while (self->m_inputOrigins.size() > kKeptInputs)
            self->m_inputOrigins.erase(self->m_inputOrigins.begin());
        emit self->inputPlaced();
    });
}

QWebEnginePage* Page::createWindow(WebWindowType) {
    // The engine asks only for a document the player just clicked or
    // typed into, whose origin tells whether a host page or another site
    // asked. A pop-up's page has no bound functions and no channel.
    auto* page = newPopupPage(this);
    auto geometry = std::make_shared<QRect>();
    connect(page, &QWebEnginePage::geometryChangeRequested, page, [geometry](const QRect& r) { *geometry = r; });
    struct Request {
        QUrl url;
        bool told = false;  // the opener said who asked, or has been waited for long enough
        Opener opener = Opener::OtherSite;
        bool decided = false;
    };
    auto request = std::make_shared<Request>();
    QPointer<WebView> openerView = owner;
    const bool fromPopup = !owner;
    // Once the new page knows its address and the opener has answered.
    auto decide = [page, request, geometry, openerView, fromPopup] {
        if (request->decided || request->url.isEmpty() || !request->told)
            return;
        request->decided = true;
        QTimer::singleShot(0, page, [=] {
            const QString title = request->opener == Opener::HostPage ? page->popupTitle : QString();
            if (fromPopup && isWebAddress(request->url))
                new PopupWindow(page, *geometry, title);
            else if (!fromPopup && openerView)
                openerView->decideNewWindow(page, request->url.toString(), *geometry, request->opener);
            else
                page->deleteLater();
        });
    };
    auto answered = [request, decide](Opener opener) {
        if (request->told)
            return;
        request->told = true;
        request->opener = opener;
        decide();
    };
    // The player's input that let the engine open it went to a host page
    // or to another site's document.
    const quint64 input = m_inputs;
    auto placed = [this, input, answered] {
        auto it = m_inputOrigins.find(input);
        if (it != m_inputOrigins.end())
            answered(trustsOrigin(it->second) ? Opener::HostPage : Opener::OtherSite);
    };
    if (input == 0) {
        answered(Opener::OtherSite);
    } else {
        placed();
        connect(this, &Page::inputPlaced, page, placed);
    }
    QTimer::singleShot(kos::scaledMs(kOpenerAnswerWaitMs), page, [answered] { answered(Opener::OtherSite); });
    auto known = std::make_shared<QMetaObject::Connection>();
    *known = connect(page, &QWebEnginePage::urlChanged, page, [request, decide, known](const QUrl& url) {
        if (url.isEmpty())
            return;
        QObject::disconnect(*known);
        request->url = url;
        decide();
    });
    return page;
}

InputWatch::InputWatch(QWebEngineView* view, Page* page) : QObject(view), m_view(view), m_page(page) {
    view->installEventFilter(this);
    for (QObject* child : view->children())
        child->installEventFilter(this);
}

bool InputWatch::eventFilter(QObject* watched, QEvent* event) {
    // The page's own widget inside the view takes the player's input.
    if (watched == m_view) {
        if (event->type() == QEvent::ChildAdded)
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
        return false;
    }
    if (!m_page)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: m_page->notePlayerInput(static_cast<QMouseEvent*>(event)->localPos()); break;
    case QEvent::TouchBegin: {
        const auto& points = static_cast<QTouchEvent*>(event)->touchPoints();
        if (!points.isEmpty())
            m_page->notePlayerInput(points.first().pos());
        break;
    }
    case QEvent::KeyPress: m_page->notePlayerInput(std::nullopt); break;
    default: break;
    }
    return false;
}

PopupWindow::PopupWindow(Page* page, const QRect& geometry, const QString& title) : QWidget(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_origin = new OriginStrip(this);
    layout->addWidget(m_origin);
    m_view = new QWebEngineView(this);
    layout->addWidget(m_view);
    // Made after the view, the page is deleted after it.
    page->setParent(this);
    page->owner = nullptr;
    m_view->setPage(page);
    new InputWatch(m_view, page);
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    // Under the host's title, the strip names another site's page; else
    // the title does.
    const auto name = [this, page, title](const QUrl& url) {
        if (title.isEmpty()) {
            setWindowTitle(originTitleOf(url));
            return;
        }
        setWindowTitle(title);
        m_origin->setOrigin(foreignOrigin(page, url));
    };
    name(page->url());
    connect(page, &QWebEnginePage::urlChanged, this, name);
    connect(page, &Page::navigationRefused, this, [page](const QString& url, const QString& by) {
        if (page->reporter)
            page->reporter->tellRefused(url, by);
    });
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
    // view says which.
    m_origin = new OriginStrip(this);
    layout->addWidget(m_origin);
    m_view = new QWebEngineView(this);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    // Made after the view, the page is deleted after it.
    m_page = new Page(m_bindings, profile, this);
    m_page->owner = this;
    m_view->setPage(m_page);
    new InputWatch(m_view, m_page);
    attachChannel(m_page);
    m_page->installBridge(*m_bindings);

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        // What the load before it left untold goes first; what it knew of
        // its failure stays with it.
        tellPendingFailure(QString(), true);
        ++m_completionWatch;
        m_loading = true;
        m_page->lastError.clear();
        Dispatch dispatch(this);
        if (m_events)
            m_events->loadStarted();
    });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        m_origin->setOrigin(foreignOrigin(m_page, url));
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
    connect(m_page, &Page::navigationRefused, this, &WebView::tellRefused);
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

WebView::~WebView() {
    m_events = nullptr;
    *m_alive = false;
    disconnect(m_page, nullptr, this, nullptr);
}

void WebView::onLoadFinished(bool ok) {
    tellPendingFailure(QString(), true);
    ++m_completionWatch;
    const bool wasLoading = std::exchange(m_loading, false);
    QString reason = m_page->lastError;
    m_page->lastError.clear();
    if (ok) {
        m_reloadedAfterCrash = false;
        m_stopAsked = false;
        tellLoadFinished(true, url(), QString());
        return;
    }
    const std::optional<bool> refused = m_page->takeRefusedEnd();
    if (reason.isEmpty() && m_stopAsked)
        reason = QStringLiteral("ERR_ABORTED");
    m_stopAsked = false;
    if (!reason.isEmpty()) {
        tellLoadFinished(false, url(), reason);
        return;
    }
    if (refused) {
        // Nothing was asked of a refused address, so no error page comes:
        // the end is the move's at once, whatever the page's process says
        // and however late.
        m_pendingFailure = std::make_shared<PendingFailure>(PendingFailure{url(), true, *refused, wasLoading});
        tellPendingFailure(QString(), true);
        return;
    }
    // The engine's own error page names the network's error; its text
    // comes from the page's process. Should it not come, the failure is
    // told without a name.
    // A move of the page's own that was given up for the next one ends so
    // too, and leaves no error page.
    auto pending = std::make_shared<PendingFailure>(
        PendingFailure{url(), m_page->movedItself(), m_page->moveStartedItsLoad(), wasLoading});
    m_pendingFailure = pending;
    std::weak_ptr<PendingFailure> weak = pending;
    // A page that goes away with the view answers with nothing while the
    // view is half torn down: the view is not touched then.
    std::shared_ptr<bool> alive = m_alive;
    m_page->toPlainText([this, alive, weak](const QString& text) {
        if (*alive && !weak.expired() && m_pendingFailure == weak.lock()) {
            const QString name = failureNameInErrorPage(text);
            tellPendingFailure(name, name.isEmpty());
        }
    });
    QTimer::singleShot(kos::scaledMs(kErrorPageTextWaitMs), this, [this, weak] {
        if (!weak.expired() && m_pendingFailure == weak.lock())
            tellPendingFailure(QString(), false);
    });
}

void WebView::awaitPageComplete(int watch) {
    std::shared_ptr<bool> alive = m_alive;
    QPointer<WebView> self(this);
    m_page->runJavaScript(QStringLiteral("document.readyState"), QWebEngineScript::ApplicationWorld,
                          [self, alive, watch](const QVariant& state) {
                              if (!*alive || !self || self->m_completionWatch != watch)
                                  return;
                              if (state.toString() == QLatin1String("complete")) {
                                  self->m_loading = false;
                                  self->m_reloadedAfterCrash = false;
                                  self->tellLoadFinished(true, self->url(), QString());
                                  return;
                              }
                              QTimer::singleShot(kos::scaledMs(kCompletionLookMs), self, [self, watch] {
                                  if (self && self->m_completionWatch == watch)
                                      self->awaitPageComplete(watch);
                              });
                          });
}

void WebView::tellRefused(const QString& url, const QString& by) {
    Dispatch dispatch(this);
    if (m_events)
        m_events->navigationRefused(url, by);
}

void WebView::tellPendingFailure(const QString& name, bool pageStayed) {
    if (!m_pendingFailure)
        return;
    const PendingFailure failure = *m_pendingFailure;
    m_pendingFailure.reset();
    if (pageStayed && failure.movedItself) {
        moveEnded(failure.moveStartedLoad, failure.pageWasLoading);
        return;
    }
    tellLoadFinished(false, failure.url, name.isEmpty() ? QStringLiteral("LOAD_FAILED") : name);
}

void WebView::moveEnded(bool startedItsLoad, bool pageWasLoading) {
    if (startedItsLoad || !pageWasLoading) {
        m_loading = false;
        return;
    }
    m_loading = true;
    awaitPageComplete(m_completionWatch);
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
    // A load under way goes on with the page it was loading. The page is
    // asked for at its address: a form that led to it is not sent again.
    const QUrl again = m_loading ? m_page->requestedUrl() : m_page->url();
    QTimer::singleShot(0, this, [this, again] {
        if (isWebAddress(again))
            m_page->load(again);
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

void WebView::setPopupTitle(const QString& title) { m_page->popupTitle = title; }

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

void WebView::decideNewWindow(Page* page, const QString& url, const QRect& geometry, Opener opener) {
    Dispatch dispatch(this);
    const NewWindowAction action = m_events ? m_events->newWindowRequested(url, opener) : NewWindowAction::Discard;
    if (action == NewWindowAction::OpenPopup && isWebAddress(QUrl(url))) {
        new PopupWindow(page, geometry, opener == Opener::HostPage ? m_page->popupTitle : QString());
        return;
    }
    page->triggerAction(QWebEnginePage::Stop);
    page->deleteLater();
}

void WebView::openForHostPage(const QString& url, const QString& features) {
    Dispatch dispatch(this);
    const NewWindowAction action =
        m_events ? m_events->newWindowRequested(url, Opener::HostPage) : NewWindowAction::Discard;
    if (action != NewWindowAction::OpenPopup || !isWebAddress(QUrl(url)))
        return;
    Page* page = m_page->newPopupPage(nullptr);
    new PopupWindow(page, geometryOf(features), m_page->popupTitle);
    page->load(QUrl(url));
}

}  // namespace kivoweb
