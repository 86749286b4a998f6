/*
 * Hosts one browser engine view in a Qt widget and puts off making it until Init() runs. An
 * address, HTML or focus asked for before then is kept in the m_waiting members and replayed by
 * Init(). Loads of the host go through BeginHostLoad(), while RetryQuietly() asks for a failed
 * address again without announcing it. Both end in loadFinished(), where m_quietRetry tells them
 * apart. A failure puts the error panel over the view and, while the widget is visible, arms the
 * retry timer.
 */
#include "miniblink.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QResizeEvent>
#include <QTimer>

#include <memory>

#include "oslayer/clock.h"
#include "pageerrorpanel.h"
#include "platformpages.h"
#include "services/global.h"
#include "services/startup.h"

namespace {

// How long RunJs waits for the page's answer.
constexpr int kScriptWaitMs = 5000;
// Between a shown view's own attempts at a page that did not load.
constexpr int kRetryMs = 5000;

// Says once per process why the views are empty.
void ReportMissingEngine() {
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    CGlobal::Log(L"[Miniblink]No browser engine: %s", QString::fromStdString(kivoweb::engineError()));
}

}  // namespace

QString ScriptValueText(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return QString();
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    // 17 significant digits let a double be read back unchanged; 0.1 becomes 0.10000000000000001,
    // while 3 stays 3.
    case QMetaType::Float: return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        // QVariant::toString() has no text for a map, so containers become compact JSON.
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default: return value.toString();
    }
}

Miniblink::Miniblink(QWidget* parent, ViewStart start)
    : QWidget(parent), m_pageFunctions(std::make_unique<PageFunctions>()), m_start(start) {
    // One shot per failure: ShowLoadError() arms the next attempt.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &Miniblink::RetryQuietly);
    if (m_start == ViewStart::AfterFirstWindow)
        RunAfterFirstWindow(this, [this] { Init(); });
}

bool Miniblink::event(QEvent* e) {
    // Drawn for the first time: the engine's view follows on a later turn of
    // the loop, so that what is on the screen stays drawn meanwhile.
    if (e->type() == QEvent::Paint && m_start == ViewStart::WhenShown && !m_startAsked) {
        // Further paints before Init() has run must not queue a second start.
        m_startAsked = true;
        QTimer::singleShot(0, this, [this] { RunAfterFirstWindow(this, [this] { Init(); }); });
    }
    return QWidget::event(e);
}

Miniblink::~Miniblink() {
    // Done while m_pageFunctions still exists: members are destroyed after this body, and the
    // bound functions reach into that object.
    if (m_webView)
        m_webView->release();
}

void Miniblink::Init() {
    if (m_engineTried)
        return;
    // Set before the attempt, so an engine that could not start is not tried again; later loads
    // then return at their m_webView check instead of being stored.
    m_engineTried = true;
    const QString path = QString::fromStdString(kivoweb::enginePath());
    if (!QFileInfo::exists(path))
        qWarning().noquote() << path + QStringLiteral(" Not found!");
    kivoweb::IWebEngine* engine = kivoweb::engine();
    if (!engine) {
        ReportMissingEngine();
        return;
    }
    m_webView = engine->createView(this);
    if (!m_webView)
        return;
    // Looks the object up when called, because EnableLoginFunctions() can replace m_pageFunctions
    // and a pointer kept from now would dangle.
    auto functions = [this]() -> QObject* { return m_pageFunctions.get(); };
    BindPageFunctions(m_webView, PageFunctions::staticMetaObject, functions);
    // Covers login functions enabled before the view existed.
    if (qobject_cast<LoginPageFunctions*>(m_pageFunctions.get()))
        BindPageFunctions(m_webView, LoginPageFunctions::staticMetaObject, functions);
    m_webView->setTrustedOrigins(PlatformPageAddresses());
    m_webView->setPopupTitle(QStringLiteral("基沃竞台"));
    QWidget* view = m_webView->widget();
    view->setGeometry(0, 0, width(), height());
    view->show();
    setFocusProxy(view);
    m_webView->setEvents(this);
    MarkStartupStep("web view made");
    if (m_waitingFocus)
        SetFocusState(*m_waitingFocus);
    // At most one of address and HTML is waiting, since storing one resets the other. With
    // m_engineTried set, these calls load at once instead of storing again.
    if (m_waitingUrl)
        LoadUrl(*m_waitingUrl);
    if (m_waitingHtml)
        LoadHtml(*m_waitingHtml);
    m_waitingUrl.reset();
    m_waitingHtml.reset();
    m_waitingFocus.reset();
}

void Miniblink::EnableLoginFunctions() {
    if (qobject_cast<LoginPageFunctions*>(m_pageFunctions.get()))
        return;
    m_pageFunctions = std::make_unique<LoginPageFunctions>();
    // Without a view the binding is left to Init(), which checks for the same type.
    if (m_webView)
        BindPageFunctions(m_webView, LoginPageFunctions::staticMetaObject,
                          [this]() -> QObject* { return m_pageFunctions.get(); });
}

void Miniblink::LoadUrl(QUrl url) {
    // A view already on the screen does not wait for the start its first paint would queue.
    if (!m_engineTried && m_start == ViewStart::WhenShown && isVisible())
        Init();
    if (!m_engineTried) {
        // The last request before Init() wins, whether address or HTML.
        m_waitingUrl = url;
        m_waitingHtml.reset();
        return;
    }
    if (!m_webView)
        return;
    // Stored before the load ends, so Reload() asks for this address even while it is under way.
    m_url = url;
    BeginHostLoad();
    // The settings (and the pages a game was given) may have changed since
    // the last load.
    m_webView->setTrustedOrigins(PlatformPageAddresses());
    m_webView->loadUrl(url.toString());
}

void Miniblink::LoadHtml(const QString& html) {
    if (!m_engineTried && m_start == ViewStart::WhenShown && isVisible())
        Init();
    if (!m_engineTried) {
        m_waitingHtml = html;
        m_waitingUrl.reset();
        return;
    }
    if (!m_webView)
        return;
    // m_url is left alone here; loadFinished() sets it from the address the engine reports.
    BeginHostLoad();
    m_webView->loadHtml(html, QString());
}

void Miniblink::BeginHostLoad() {
    // The host's load is the view's from now on: a retry of the failed page
    // that fell due while it is under way would start in its place, and its
    // end would go untold as a retry's. Its own failure arms the retries
    // again.
    m_quietRetry = false;
    m_loadFailed = false;
    m_retryTimer.stop();
    emit loadStartedSignal();
}

void Miniblink::Reload() {
    // Before the engine view exists, the page asked for is loaded with it.
    if (m_engineTried)
        LoadUrl(m_url);
}

bool Miniblink::GoBack() {
    if (!m_webView || !m_webView->canGoBack())
        return false;
    m_webView->goBack();
    return true;
}

bool Miniblink::GoForward() {
    if (!m_webView || !m_webView->canGoForward())
        return false;
    m_webView->goForward();
    return true;
}

bool Miniblink::CanGoBack() { return m_webView && m_webView->canGoBack(); }

// True means only that the address was accepted and the load asked for; how it ended comes with
// loadingFinishSignal. The view text just names the caller in the log.
bool Miniblink::LoadWebPage(const QString& address, const wchar_t* view) {
    const QUrl url(address, QUrl::TolerantMode);
    if (!IsWebAddress(url)) {
        CGlobal::LogOutside(L"[%s]Not a web page, not loaded: %s", view, address);
        return false;
    }
    SetFocusState(true);
    LoadUrl(url);
    return true;
}

void Miniblink::SetFocusState(const bool& focus) {
    if (!m_engineTried)
        m_waitingFocus = focus;
    if (m_webView)
        m_webView->setFocused(focus);
}

void Miniblink::SetUrl(const QUrl& url) {
    if (m_webView)
        m_url = url;
}

QUrl Miniblink::Url() { return m_url; }

// Starts the engine now, whatever m_start says; null when no view could be made.
kivoweb::IWebView* Miniblink::WebView() {
    Init();
    return m_webView;
}

// Blocks the caller in a nested event loop until the page answers or the time is up. Other events
// are handled meanwhile, so the caller's own state may have changed on return.
QString Miniblink::RunJs(QString script) {
    Init();
    if (!m_webView)
        return QCoreApplication::translate("Miniblink", "wke 对象为空");
    // The answer may come after the wait has given up: it then lands in
    // the shared state, never on this stack frame.
    struct Wait {
        QEventLoop loop;
        QString text;
    };
    auto wait = std::make_shared<Wait>();
    m_webView->runScript(script, [wait](const QVariant& value) {
        wait->text = ScriptValueText(value);
        wait->loop.quit();
    });
    // The loop is the timer's context, so a timer still pending does nothing once the loop is
    // gone. After a timeout the text is empty, just as for a script that gave null.
    QTimer::singleShot(kos::scaledMs(kScriptWaitMs), &wait->loop, &QEventLoop::quit);
    wait->loop.exec();
    return wait->text;
}

void Miniblink::slot_GoBack() { GoBack(); }

void Miniblink::slot_Refresh() { Reload(); }

void Miniblink::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (!e->size().isValid() || !m_webView)
        return;
    qDebug() << "ss:" << devicePixelRatio();
    // Qt sizes child widgets in logical pixels; the device-pixel size
    // follows from the ratio.
    m_webView->widget()->setGeometry(0, 0, e->size().width(), e->size().height());
    // The panel lies beside the engine's view, not inside it, so it has to be resized separately.
    if (m_errorPanel)
        m_errorPanel->setGeometry(rect());
}

void Miniblink::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // hideEvent() stopped the timer, so the failed page is tried at once when the view is shown
    // again.
    if (m_loadFailed)
        RetryQuietly();
}

void Miniblink::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // m_loadFailed stays set for showEvent() to find.
    m_retryTimer.stop();
}

void Miniblink::ShowLoadError(const QString& reason) {
    if (!m_errorPanel) {
        m_errorPanel = new PageErrorPanel(this);
        connect(m_errorPanel, &PageErrorPanel::retryClicked, this, &Miniblink::Reload);
    }
    m_errorPanel->SetReason(reason);
    m_errorPanel->setGeometry(rect());
    m_errorPanel->raise();
    m_errorPanel->show();
    m_loadFailed = true;
    // A hidden view arms no timer; showEvent() takes the retry up.
    if (isVisible())
        m_retryTimer.start(kos::scaledMs(kRetryMs));
}

void Miniblink::RetryQuietly() {
    m_retryTimer.stop();
    if (!m_webView || !m_loadFailed || m_url.isEmpty())
        return;
    // Tells loadFinished() whose result comes next. Going past LoadUrl() keeps loadStartedSignal
    // from being emitted and leaves the error panel up during the attempt.
    m_quietRetry = true;
    m_webView->loadUrl(m_url.toString());
}

void Miniblink::urlChanged(const QString& url) { emit urlChangedSignal(url); }

void Miniblink::titleChanged(const QString& title) { emit titleChangedSignal(title); }

void Miniblink::loadFinished(bool ok, const QString& url, const QString& reason) {
    SetUrl(QUrl(url, QUrl::TolerantMode));
    const bool quiet = m_quietRetry;
    // Cleared with each result, so the next one counts as the host's unless another retry sets it.
    m_quietRetry = false;
    if (ok) {
        // A quiet retry that succeeds is still announced below, because the host last heard of a
        // failure.
        m_loadFailed = false;
        m_retryTimer.stop();
        if (m_errorPanel)
            m_errorPanel->hide();
    } else if (!IsAbortedLoad(reason)) {
        if (!quiet)
            CGlobal::LogOutside(L"[Miniblink]The page did not load: %s (%s)", url, reason);
        // Comes before the quiet return, so that a failed retry arms the next one.
        ShowLoadError(reason);
        // Still the same failure: nothing new to tell.
        if (quiet)
            return;
    }
    // Reached after a success, after an aborted load, which raises no panel, and after a failure
    // that was not a quiet retry's.
    emit loadingFinishSignal(ok, reason);
}

kivoweb::NewWindowAction Miniblink::newWindowRequested(const QString& url, kivoweb::Opener) {
    if (IsWebAddress(QUrl(url)))
        return kivoweb::NewWindowAction::OpenPopup;
    CGlobal::LogOutside(L"[Miniblink]A page's new window for an address that is no web page is not opened: %s", url);
    return kivoweb::NewWindowAction::Discard;
}

// Only logs; neither m_url nor the error state changes.
void Miniblink::navigationRefused(const QString& url, const QString& by) {
    CGlobal::LogOutside(L"[Miniblink]A navigation is refused, the page stays: %s (asked by %s)", url,
                        by.isEmpty() ? QStringLiteral("an unknown origin") : by);
}
