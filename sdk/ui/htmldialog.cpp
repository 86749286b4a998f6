/*
 * Connects the SDK's page windows to what their pages ask for. A page's calls and its requests for
 * new windows arrive as signals of the page view, pass through virtual methods that a derived
 * dialog can replace, and are then announced to observers. By default, requests from dialogs and
 * from embedded views both end in openNewWindow, which chooses between the system browser and a
 * modal page dialog. The two event filters are installed on the application object, so they see
 * input before the page's own widgets do, and each narrows it down to one window.
 */
#include "htmldialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "oslayer/curlpolicy.h"
#include "ownerwindow.h"
#include "portaldialogs.h"
#include "uiservices.h"

namespace portalkit::ui {

// Text after the digits is ignored: "  -12abc" gives -12, while "abc" or a lone sign gives 0.
int leadingNumber(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    // The plain range test keeps out digits of other scripts, which isSpace's sibling isDigit
    // would accept and the subtraction would turn into wrong values. Clamping after each digit
    // keeps the next step far inside long long: "99999999999" ends at 2147483647, and with a minus
    // at -2147483647.
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > 0x7FFFFFFFLL)
            value = 0x7FFFFFFFLL;  // saturates instead of wrapping
    }
    return static_cast<int>(negative ? -value : value);
}

bool isWebAddress(const QString& url) {
    // The trimming serves this test only; the caller's url keeps its blanks.
    if (kos::urlKindOf(url.trimmed().toStdString()) == kos::UrlKind::Http)
        return true;
    services().debugLog(QStringLiteral("不是 http/https 地址, 不打开: ") + url);
    return false;
}

// ---- HtmlPageDialog ----

HtmlPageDialog::HtmlPageDialog(QWidget* parent, const QStringList& methods) : QDialog(parent) {
    sdkWindow(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_page = PageView::create(this);
    m_page->widget()->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(m_page->widget());
    m_page->setExternalMethods(methods);
    connect(m_page, &PageView::externalCall, this, [this](const QString& method, const QString& argument) {
        // The call is recorded before the handler runs and announced after it, so an observer sees
        // the dialog as the handler left it, perhaps already rejected.
        m_lastCall = method;
        onExternalCall(method, argument);
        emit externalCallHandled(method, argument);
    });
    connect(m_page, &PageView::newWindowRequested, this, [this](const QUrl& url) {
        QDialog* dialog = onNewWindow(url);
        emit newWindowHandled(url, dialog);
    });
}

HtmlPageDialog::~HtmlPageDialog() = default;

void HtmlPageDialog::onExternalCall(const QString&, const QString&) {}

bool isServiceAddress(const QUrl& url) {
    const QString service = services().serviceUrl();
    // Every string contains the empty one, so without the first test an unset service address
    // would match all addresses and send them to the browser.
    return !service.isEmpty() && url.toString().contains(service);
}

QDialog* openNewWindow(QWidget* dialog, const QUrl& url) {
    if (isServiceAddress(url)) {
        services().openExternal(url.toString());
        return nullptr;
    }
    return CommonDialog::openModal(dialog, url.toString());
}

QDialog* HtmlPageDialog::onNewWindow(const QUrl& url) { return openNewWindow(this, url); }

// ---- CBaseHtmlDialog ----

CBaseHtmlDialog::CBaseHtmlDialog(QWidget* parent, const QStringList& extraMethods, bool keepCaption)
    : HtmlPageDialog(parent,
                     QStringList{QStringLiteral("fnCloseWnd"), QStringLiteral("fnOpenNewPage")} + extraMethods) {
    // Changing the flags hides a window that is already visible, so it is done here, before the
    // dialog is first shown.
    if (!keepCaption)
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

// A derived dialog that overrides this must pass on the calls it does not handle, or its page
// loses these two methods.
void CBaseHtmlDialog::onExternalCall(const QString& method, const QString& argument) {
    if (method == QLatin1String("fnCloseWnd"))
        reject();
    else if (method == QLatin1String("fnOpenNewPage"))
        services().openExternal(argument);
}

// ---- CBaseHtmlView ----

CBaseHtmlView::CBaseHtmlView(QWidget* dialog, const QStringList& methods) : QObject(dialog) {
    m_page = PageView::create(dialog);
    m_page->widget()->setContextMenuPolicy(Qt::NoContextMenu);
    m_page->setExternalMethods(methods);
    // The bare dialog pointer can be captured because this object is the dialog's child and the
    // connection ends with it.
    connect(m_page, &PageView::newWindowRequested, this, [dialog](const QUrl& url) { openNewWindow(dialog, url); });
}

CBaseHtmlView* CBaseHtmlView::createFromPlaceholder(QWidget* placeholder, const QStringList& methods) {
    if (!placeholder || !placeholder->parentWidget())
        return nullptr;
    QWidget* dialog = placeholder->parentWidget();
    auto* view = new CBaseHtmlView(dialog, methods);
    // Place and name are copied while the placeholder still exists, so a lookup by object name
    // finds the page instead. The caller's pointer to the placeholder is dangling after the
    // delete.
    view->widget()->setGeometry(placeholder->geometry());
    view->widget()->setObjectName(placeholder->objectName());
    view->widget()->show();
    delete placeholder;
    return view;
}

QWidget* CBaseHtmlView::widget() const { return m_page->widget(); }

void CBaseHtmlView::callPageFunction(const QString& name, const QStringList& args, std::function<void(bool)> done) {
    m_page->callFunction(name, args, std::move(done));
}

// ---- EscapeRejects ----

EscapeRejects::EscapeRejects(QDialog* dialog) : QObject(dialog), m_dialog(dialog) { qApp->installEventFilter(this); }

EscapeRejects::~EscapeRejects() { qApp->removeEventFilter(this); }

bool EscapeRejects::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A dialog opened over this one has its own window(), so Esc pressed there leaves this one
    // alone. Once hidden, the dialog lets the key through.
    if (!widget || widget->window() != m_dialog || !m_dialog->isVisible())
        return false;
    m_dialog->reject();
    return true;
}

// ---- InputGuard ----

InputGuard::InputGuard(QWidget* window, QList<int> swallowedKeys)
    : QObject(window), m_window(window), m_keys(std::move(swallowedKeys)) {
    qApp->installEventFilter(this);
}

InputGuard::~InputGuard() { qApp->removeEventFilter(this); }

bool InputGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Qt reports the second press of a quick pair as a double click, so without that type every
    // other fast right press would reach the page.
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::ContextMenu)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window)
        return false;
    // Swallowed whatever caused it, the keyboard's menu key included.
    if (type == QEvent::ContextMenu)
        return true;
    if (type == QEvent::KeyPress)
        return m_keys.contains(static_cast<QKeyEvent*>(event)->key());
    return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
}

}  // namespace portalkit::ui
