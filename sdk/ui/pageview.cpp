/*
 * Wraps one engine page, or a label in its place, behind a Qt object with signals. The constructor
 * asks for the page once and the outcome holds for the view's life: with a page, its callbacks
 * become signals; without one, loads and scripts still answer, as failures sent through the event
 * loop. A finished load first settles the cover over the page, then installs the click watcher,
 * and last tells the window. Names for window.external therefore have to be set before the load
 * they are meant for.
 */
#include "pageview.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QWidget>

#include "pageengine.h"
#include "uiservices.h"

namespace portalkit::ui {
namespace {

// The bridge method through which watched elements report their clicks.
const QString kElementClick = QStringLiteral("kivoElementClick");

QString jsonArgs(const QStringList& values) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

// What a window without the browser engine shows in place of its page.
const QString kCannotShow = QStringLiteral("无法显示此网页");
// What covers a page that could not be loaded.
const QString kCannotLoad = QStringLiteral("网页加载失败，请检查网络后重试");

// Once per process, in the debug log and on the standard error.
void reportMissingEngine() {
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    const QString text = QStringLiteral("No browser engine, the SDK's pages cannot be shown: ") + pageEngineError();
    services().debugLog(text);
    qWarning("%s", qUtf8Printable(text));
}

// Wraps the value in a one-element array and cuts off the brackets, as QJsonDocument writes arrays
// and objects, not bare strings: ab becomes ["ab"], of which characters 1 to 4 are "ab" with its
// quotes.
QString jsonString(const QString& value) {
    const QString array = jsonArgs({value});
    return array.mid(1, array.size() - 2);
}

}  // namespace

// After the constructor exactly one of page and empty is set, and widget() picks between them on
// that ground. failed stays null until a load first fails.
struct PageView::Backend {
    std::unique_ptr<EnginePage> page;  // null without the engine
    QWidget* empty = nullptr;          // the widget without the engine
    QLabel* failed = nullptr;          // over a page that did not load
    QUrl url;
    QStringList methods;
};

bool PageView::engineAvailable() { return pageEngineLoaded(); }

PageView* PageView::create(QWidget* parent) { return new PageView(parent); }

PageView::PageView(QWidget* parent) : QObject(parent), d(std::make_unique<Backend>()) {
    d->page = createEnginePage(parent);
    if (!d->page) {
        // The window says so in place of the page.
        auto* note = new QLabel(kCannotShow, parent);
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        note->setObjectName(QStringLiteral("pageCannotBeShown"));
        d->empty = note;
        reportMissingEngine();
        return;
    }
    EnginePage::Events events;
    events.external = [this](const QString& method, const QString& argument) {
        if (method == kElementClick)
            emit elementClicked(argument);
        else
            emit externalCall(method, argument);
    };
    events.loadFinished = [this](bool ok, const QString& url, const QString& reason) { onLoaded(ok, url, reason); };
    events.newWindow = [this](const QUrl& url) { emit newWindowRequested(url); };
    d->page->setEvents(std::move(events));
}

PageView::~PageView() = default;

QWidget* PageView::widget() const { return d->page ? d->page->widget() : d->empty; }

bool PageView::hasEngine() const { return d->page != nullptr; }

void PageView::setExternalMethods(const QStringList& names) {
    d->methods = names;
    if (!d->methods.contains(kElementClick))
        d->methods << kElementClick;
    if (d->page)
        d->page->setExternalMethods(d->methods);
}

void PageView::watchElementClicks(const QStringList& idsOrNames, const QStringList& preventDefault) {
    m_watched = idsOrNames;
    m_prevented = preventDefault;
    // The engine gets the names from here just when the click method is not among them yet; later
    // calls only swap the two lists, which onLoaded reads at the next successful load.
    if (!d->methods.contains(kElementClick))
        setExternalMethods(d->methods);
}

void PageView::load(const QUrl& url) {
    d->url = url;
    if (d->page) {
        showLoadFailure(false);
        d->page->load(url);
        return;
    }
    // Nothing can load without the engine; the window learns it as a load
    // that failed, once its caller has returned.
    QMetaObject::invokeMethod(
        this, [this] { emit loadFinished(false); }, Qt::QueuedConnection);
}

QUrl PageView::url() const { return d->url; }

void PageView::runJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
    if (!d->page) {
        // Without the engine done gets an invalid QVariant, which callFunction turns into false.
        // It is queued so that the callback does not run inside the caller's own call, and it is
        // dropped if the view is destroyed first.
        if (done)
            QMetaObject::invokeMethod(
                this, [done] { done(QVariant()); }, Qt::QueuedConnection);
        return;
    }
    d->page->runJavaScript(script, std::move(done));
}

// Both values go into one arg() call, which replaces the marks in a single pass: a %2 inside name
// stays text and does not draw in the arguments.
void PageView::callFunction(const QString& name, const QStringList& args, std::function<void(bool)> done) {
    // Arguments travel as JSON texts, so no value can break out of its
    // string into the script.
    const QString script = QStringLiteral(
                               "(function(name, args) {"
                               " var fn = window[name];"
                               " if (typeof fn !== 'function') return false;"
                               " fn.apply(window, args); return true; })(%1, %2)")
                               .arg(jsonString(name), jsonArgs(args));
    runJavaScript(script, [done](const QVariant& result) {
        if (done)
            done(result.toBool());
    });
}

void PageView::showLoadFailure(bool failed) {
    QWidget* page = d->page ? d->page->widget() : nullptr;
    if (!page)
        return;
    // The cover is made at the first failure and then kept; a success before that has nothing to
    // hide. It is a child of the page's widget in no layout, so the event filter, installed just
    // once, keeps it at the page's size.
    if (!d->failed) {
        if (!failed)
            return;
        auto* note = new QLabel(kCannotLoad, page);
        note->setObjectName(QStringLiteral("pageLoadFailed"));
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        note->setAutoFillBackground(true);
        note->setStyleSheet(QStringLiteral("QLabel { background: #ffffff; color: #666666; font-size: 16px; }"));
        d->failed = note;
        page->installEventFilter(this);
    }
    if (failed) {
        d->failed->setGeometry(page->rect());
        d->failed->raise();
        d->failed->show();
    } else {
        d->failed->hide();
    }
}

bool PageView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && d->failed && d->page && watched == d->page->widget())
        d->failed->setGeometry(d->page->widget()->rect());
    return QObject::eventFilter(watched, event);
}

void PageView::onLoaded(bool ok, const QString& url, const QString& reason) {
    if (!ok)
        services().debugLog(QStringLiteral("page not loaded: %1: %2").arg(url, reason));
    showLoadFailure(!ok);
    if (ok && !m_watched.isEmpty()) {
        // Listens in the capture phase, before handlers on the elements themselves, and climbs
        // from the clicked node to the nearest one with a watched id or name. With ButtonOK
        // watched, a click on a span inside it reports ButtonOK. The id is tried before the name,
        // and the flag on window keeps a second run in the same document from reporting each click
        // twice.
        const QString script =
            QStringLiteral(
                "(function(watched, prevented, method) {"
                " if (window.__kivoClickWatch) return;"
                " window.__kivoClickWatch = true;"
                " document.addEventListener('click', function(e) {"
                "  for (var n = e.target; n && n.getAttribute; n = n.parentNode) {"
                "   var key = watched.indexOf(n.id) >= 0 ? n.id"
                "     : (watched.indexOf(n.getAttribute('name')) >= 0 ? n.getAttribute('name') : null);"
                "   if (key === null || key === '') continue;"
                "   if (prevented.indexOf(key) >= 0) e.preventDefault();"
                "   window.external[method](key);"
                "   return;"
                "  }"
                " }, true); })(%1, %2, %3)")
                .arg(jsonArgs(m_watched), jsonArgs(m_prevented), jsonString(kElementClick));
        runJavaScript(script);
    }
    emit loadFinished(ok);
}

}  // namespace portalkit::ui
