/*
 * Puts the anti-addiction pop-up over the game, with one worker for each request. A worker either
 * raises a backdrop across the desktop at once, or first opens the certification dialog and raises
 * the backdrop when that is refused. The backdrop creates the HTML pop-up from a short timer, and
 * the pop-up fills its page once loaded. The page's buttons come back as action strings that end
 * the backdrop, the worker or the game. Closing runs through quit(), end() and done(), which can
 * call into one another, so each sets a flag first and ignores a second call.
 */
#include "antiaddictwindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <vector>

#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "guithread.h"
#include "ownerwindow.h"
#include "portaldialogs.h"
#include "uiservices.h"

namespace portalkit::ui {
namespace {

const QString kPopupPage = QStringLiteral("qrc:/portalkit/antiaddiction.html");
// Time between showing the backdrop and creating the pop-up on top of it.
constexpr int kBackdropDelayMs = 10;  // scaled

// Empties itself when the worker is deleted, so mostRecent() gives null rather than a stale
// pointer.
QPointer<AntiAddictUIWorker> g_mostRecent;
// Every worker that runs; GUI thread only.
std::vector<QPointer<AntiAddictUIWorker>> g_workers;

// Replaces every marker followed by one or more '%' with replacement; the
// replacement is taken as it stands.
QString replaceMarker(const QString& text, const QString& marker, const QString& replacement) {
    // With the marker "%min", "%min%% left" becomes the replacement followed by " left", while
    // "%min left" stays as it is.
    QString out;
    int from = 0;
    for (;;) {
        const int at = text.indexOf(marker, from);
        if (at < 0)
            break;
        int end = at + marker.size();
        // A marker without a '%' behind it is ordinary text: it is copied out and the search goes
        // on after it.
        if (end >= text.size() || text[end] != QLatin1Char('%')) {
            out += text.mid(from, end - from);
            from = end;
            continue;
        }
        // The whole run of '%' belongs to the marker, so none is left over in the output.
        while (end < text.size() && text[end] == QLatin1Char('%'))
            ++end;
        out += text.mid(from, at - from);
        out += replacement;
        from = end;
    }
    out += text.mid(from);
    return out;
}

// A text inside a double-quoted HTML attribute, or as an element's text.
QString attributeText(const QString& text) {
    // toHtmlEscaped() leaves the single quote alone. It is replaced separately because the button
    // markup puts its script string between single quotes. '%' is untouched, so the countdown
    // markers survive escaping.
    QString out = text.toHtmlEscaped();  // & < > "
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return out;
}

// A text inside a single-quoted script string inside an HTML attribute.
QString scriptStringInAttribute(const QString& text) {
    // Script escaping comes first and HTML escaping second, because the browser undoes them the
    // other way round: it decodes the attribute, then parses the script. The text it's becomes
    // it\'s and then it\&#39;s, which the script reads as it's again. Raw line breaks would end
    // the string literal, so they become \n and \r.
    QString js;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            js += QLatin1Char('\\');
        if (c == QLatin1Char('\n'))
            js += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            js += QLatin1String("\\r");
        else
            js += c;
    }
    return attributeText(js);
}

// While any backdrop is up, key presses with Alt or Ctrl held go nowhere in
// this process (the system's switching and menu combinations included, as
// far as they reach it).
class KeyboardHook : public QObject {
public:
    static void acquire() {
        // Backdrops share one filter, counted by s_users. With two up, the first to end leaves the
        // count at 1 and the filter in place; the second removes it. Each acquire() therefore
        // needs exactly one release().
        if (s_users++ == 0) {
            s_hook = new KeyboardHook;
            qApp->installEventFilter(s_hook);
        }
    }
    static void release() {
        if (s_users > 0 && --s_users == 0) {
            qApp->removeEventFilter(s_hook);
            delete s_hook;
            s_hook = nullptr;
        }
    }
    static bool active() { return s_users > 0; }

    bool eventFilter(QObject*, QEvent* event) override {
        // Qt offers a key as ShortcutOverride before it sends the KeyPress, so both are filtered;
        // key releases pass.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // True consumes the event before its receiver sees it.
        return (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) != 0;
    }

private:
    static inline int s_users = 0;
    static inline KeyboardHook* s_hook = nullptr;
};

}  // namespace

// Every text of the service goes into the page as text, never as markup:
// the only elements are the page's own.
PopupHtml buildPopupHtml(const PopupContent& c) {
    PopupHtml h;
    h.title = QStringLiteral("<em><i></i>%1</em>").arg(attributeText(c.title));

    h.content = attributeText(c.content);
    if (!c.linkName.isEmpty()) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the link address
        // is not taken for a placeholder.
        h.content += QStringLiteral("<a href=\"%1\" name='detailUrl' target='_blank'>%2</a>")
                         .arg(attributeText(c.linkUrl), attributeText(c.linkName));
    }
    if (!c.beforeStartText.isEmpty()) {
        const QString text = attributeText(c.beforeStartText);
        // Without a format or a positive time there is nothing to count, and the text goes in with
        // its markers unreplaced.
        if (!c.beforeStartFormat.isEmpty() && c.beforeStart > 0) {
            // 125 seconds give 2 in the "min" span and 5 in the "sec" span. The spans are inserted
            // after the format has been escaped, otherwise their own tags would show as text.
            const QString minutes = QStringLiteral("<span id = \"min\">%1</span>").arg(c.beforeStart / 60);
            const QString seconds = QStringLiteral("<span id = \"sec\">%1</span>").arg(c.beforeStart % 60);
            QString format = replaceMarker(attributeText(c.beforeStartFormat), QStringLiteral("%min"), minutes);
            format = replaceMarker(format, QStringLiteral("%sec"), seconds);
            // The finished format, spans included, takes the place of the marker in the already
            // escaped text.
            h.content += replaceMarker(text, QStringLiteral("%before_start"), format);
        } else {
            h.content += text;
        }
    }
    h.tips = attributeText(c.tips);
    for (int i = 0; i < c.buttons.size(); ++i) {
        // Only the first of exactly two buttons gets the class; a single button, or three, get
        // none.
        const QString cls = (i == 0 && c.buttons.size() == 2) ? QStringLiteral("class=\"bt2\" ") : QString();
        h.buttons += QStringLiteral(" <a %1 onclick=\"window.external.onButtonClick('%2')\">%3</a>")
                         .arg(cls, scriptStringInAttribute(c.buttons[i].func), attributeText(c.buttons[i].name));
    }
    // The same conditions that put the minute and second spans into the content, so the page's
    // countdown is started only when they were meant to be there.
    h.countdown = c.beforeStart > 0 && !c.beforeStartText.isEmpty() && !c.beforeStartFormat.isEmpty();
    return h;
}

// ---- AntiAddictUIWorker ----

void AntiAddictUIWorker::Start(const PopupContent& config, PopupMode mode, int hideMain) {
    // The content is captured by value, so the work on the GUI thread does not rely on the
    // caller's reference.
    runOnGui([config, mode, hideMain] {
        auto* worker = new AntiAddictUIWorker(config, mode, hideMain);
        g_mostRecent = worker;
        // Deleted workers leave null entries behind; they are dropped here, so the list does not
        // grow with every pop-up.
        g_workers.erase(std::remove_if(g_workers.begin(), g_workers.end(),
                                       [](const QPointer<AntiAddictUIWorker>& w) { return w.isNull(); }),
                        g_workers.end());
        g_workers.emplace_back(worker);
        worker->run();
    });
}

AntiAddictUIWorker* AntiAddictUIWorker::mostRecent() { return g_mostRecent.data(); }

void AntiAddictUIWorker::quitAll() {
    // Works on a list moved out of the global one, so anything that quit() sets off can change
    // g_workers without disturbing the loop. Unlike Start(), this does not switch threads: call it
    // on the GUI thread.
    const std::vector<QPointer<AntiAddictUIWorker>> all = std::move(g_workers);
    g_workers.clear();
    for (const QPointer<AntiAddictUIWorker>& worker : all)
        if (worker)
            worker->quit();
}

AntiAddictUIWorker::AntiAddictUIWorker(const PopupContent& config, PopupMode mode, int hideMain)
    : m_config(config), m_mode(mode), m_hideMain(hideMain) {}

AntiAddictUIWorker::~AntiAddictUIWorker() {
    // Covers a worker destroyed without quit(); after quit() the flag is already released and this
    // does nothing.
    releasePopupFlag(QStringLiteral("201认证中弹窗, 请求结束, 设置弹窗状态:不存在"));
}

AntiAddictionDialog* AntiAddictUIWorker::popup() const { return m_backdrop ? m_backdrop->popup() : nullptr; }

void AntiAddictUIWorker::run() {
    // The game is hidden before any window of the SDK comes up, in both modes.
    if (m_hideMain == 1)
        services().hideGameWindow(true);
    if (m_mode == PopupMode::PopupFirst) {
        ShowPopupDialog();
        return;
    }
    // The certification dialog can outlast the worker, so its callback holds a guarded pointer
    // instead of this.
    QPointer<AntiAddictUIWorker> self(this);
    m_certification = RealNameCertDialog::open(
        nullptr,
        [](int) {
            // The certification did not stand: the pop-up after all.
            if (AntiAddictUIWorker* worker = mostRecent())
                worker->ShowPopupDialog();
        },
        [self] {
            if (self)
                self->quit();
        },
        services().masterWindow());
    // A page closed without a result (Cancel, its own close) leaves the
    // request without a window.
    connect(m_certification, &QObject::destroyed, this, [this] {
        // Looked at one turn of the event loop later, so that a refusal which raises the backdrop
        // around the same time is seen. With a backdrop up, the pop-up still stands and the flag
        // stays set.
        QTimer::singleShot(0, this, [this] {
            if (!m_backdrop)
                releasePopupFlag(QStringLiteral("201认证中弹窗, 认证窗口关闭, 设置弹窗状态:不存在"));
        });
    });
}

void AntiAddictUIWorker::releasePopupFlag(const QString& log) {
    // Only code 201 with validating "1" has a flag to release, and only once per worker: quit(),
    // the destructor, the pop-up's done() and a closed certification can all get here. Code 203
    // never passes this test.
    if (m_flagReleased || m_config.popCode != 201 || m_config.validating != QLatin1String("1"))
        return;
    m_flagReleased = true;
    services().setPopupShown(false);
    services().debugLog(log);
}

void AntiAddictUIWorker::ShowPopupDialog() {
    // A certification callback that arrives after quit() must not bring up a new backdrop.
    if (m_quitting)
        return;
    m_backdrop = new TransBkDialog(m_config, this);
}

void AntiAddictUIWorker::quit() {
    if (m_quitting)
        return;
    // Set before anything is closed, because closing the windows below can lead back into quit().
    m_quitting = true;
    releasePopupFlag(QStringLiteral("201认证中弹窗, 请求结束, 设置弹窗状态:不存在"));
    if (m_backdrop)
        m_backdrop->end(QDialog::Rejected);
    if (m_certification)
        m_certification->close();
    // A later Start() may have put its own worker here; that one must stay.
    if (g_mostRecent == this)
        g_mostRecent = nullptr;
    emit finished();
    // Deferred, because quit() can be called from a button handler of the pop-up this worker owns
    // through its backdrop.
    deleteLater();
}

// ---- TransBkDialog ----

TransBkDialog::TransBkDialog(const PopupContent& config, AntiAddictUIWorker* worker)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_config(config),
      m_worker(worker) {
    sdkWindow(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    // Paired with the release in end(), or in the destructor when end() never ran.
    KeyboardHook::acquire();
    // Over a game that bypasses the window manager, so does the backdrop.
    bypassLikeTheGame(this, services().masterWindow(true));
    // Every monitor: the game takes no click on any while it is up.
    const QRect desktop = wholeDesktop();
    // Without a usable desktop size the backdrop shrinks to one pixel, but still exists to carry
    // the pop-up.
    setGeometry(desktop.isValid() ? desktop : QRect(0, 0, 1, 1));
    // Invisible, but it takes the mouse. Where no compositor draws windows
    // see-through, the window's opacity is ignored: there the backdrop
    // shows the screen as it was before it came up.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (kos::x11CompositorRunning()) {
        // One step of 255 above fully transparent.
        setWindowOpacity(1.0 / 255.0);
    } else if (screen && desktop.isValid()) {
        // The grab counts from the primary screen's corner. With a desktop that begins at x =
        // -1920 and a primary screen at 0, the offset is -1920, so the monitor to the left is
        // included.
        const QPoint from = desktop.topLeft() - screen->geometry().topLeft();
        m_beneath = screen->grabWindow(0, from.x(), from.y(), desktop.width(), desktop.height());
        // The picture covers the whole widget, so Qt need not clear the background first. The grab
        // has to precede show(), or the backdrop itself could be in it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    mustBeAnswered(this, 0, Answer::Cover);
    show();
    raise();
    activateWindow();
    m_timer.start(kos::scaledMs(kBackdropDelayMs), this);
}

TransBkDialog::~TransBkDialog() {
    // end() has already released the filter when m_ending is set; a second release would take away
    // another backdrop's share.
    if (!m_ending)
        KeyboardHook::release();
}

bool TransBkDialog::keyFilterActive() { return KeyboardHook::active(); }

void TransBkDialog::paintEvent(QPaintEvent* event) {
    // No picture was taken: either a compositor draws the window see-through, or there was no
    // screen to grab.
    if (m_beneath.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_beneath);
}

void TransBkDialog::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // The timer repeats by itself; stopping it here makes sure that one backdrop creates one
    // pop-up.
    m_timer.stop();
    m_popup = new AntiAddictionDialog(m_config, this, m_worker);
    // However the pop-up finishes, the backdrop goes with it. When end() itself rejected the
    // pop-up, m_ending is already set and this call does nothing, so the first result is kept.
    connect(m_popup, &QDialog::finished, this, [this] { end(QDialog::Accepted); });
    m_popup->show();
    m_popup->raise();
    m_popup->activateWindow();
}

void TransBkDialog::end(int result) {
    if (m_ending)
        return;
    m_ending = true;
    m_result = result;
    // An end before the delay has passed means the pop-up is never created.
    m_timer.stop();
    KeyboardHook::release();
    // A pop-up that has just finished is hidden already, so it is not rejected a second time.
    if (m_popup && m_popup->isVisible())
        m_popup->reject();
    emit ended(result);
    hide();
    // Deferred, because the call may come from the pop-up's own click handler, which still has
    // steps to run.
    deleteLater();
}

void TransBkDialog::closeEvent(QCloseEvent* event) {
    // Only the pop-up's actions end the backdrop.
    if (!m_ending)
        event->ignore();
}

// ---- AntiAddictionDialog ----

AntiAddictionDialog::AntiAddictionDialog(const PopupContent& config, TransBkDialog* backdrop,
                                         AntiAddictUIWorker* worker)
    : HtmlPageDialog(backdrop, {QStringLiteral("onButtonClick")}),
      m_config(config),
      m_backdrop(backdrop),
      m_worker(worker) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("防沉迷面板"));
    setFixedSize(kWidth, kHeight);
    // For these codes the game is hidden whatever hideMain said.
    if (m_config.popCode == 203 || (m_config.popCode == 201 && m_config.validating == QLatin1String("1"))) {
        services().debugLog(
            QStringLiteral("AntiAddictionDialog::OnInitDialog(), 隐藏游戏窗口, m_gPopupConfig.popCode=%1")
                .arg(m_config.popCode));
        services().hideGameWindow(true);
    }
    // In the middle of the game's monitor, the game shown or hidden.
    QRect game;
    const WindowId master = services().masterWindow(true);
    // The game may have no window, or may just have been hidden above; its remembered place then
    // decides the monitor.
    if (!master || !services().windowArea(master, game))
        game = hiddenGamePlace();
    move(middleOf(monitorHolding(game, true), size()));
    bypassLikeTheGame(this, 0);
    mustBeAnswered(this, 0, Answer::PopUp);
    new InputGuard(this,
                   {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4,
                    Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12});
    page()->watchElementClicks({QStringLiteral("detailUrl")}, {QStringLiteral("detailUrl")});
    connect(page(), &PageView::loadFinished, this, &AntiAddictionDialog::fillPage);
    connect(page(), &PageView::elementClicked, this, [this](const QString& name) {
        if (name == QLatin1String("detailUrl"))
            CommonDialog::openModal(this, m_config.linkUrl);
    });
    page()->load(QUrl(kPopupPage));
}

AntiAddictionDialog::~AntiAddictionDialog() = default;

void AntiAddictionDialog::fillPage(bool ok) {
    // A page that failed to load is left alone, and pageFilled is not emitted.
    if (!ok)
        return;
    const PopupHtml html = buildPopupHtml(m_config);
    // The order must match the ids in the script: title, content, tips, buttons. Compact JSON is
    // also a valid script array, so quotes and line breaks in the markup need no further escaping.
    const QJsonArray values{html.title, html.content, html.tips, html.buttons};
    const QString values_ = QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
    // An element the page lacks is skipped.
    QString script = QStringLiteral(
                         "(function(v) {"
                         " var ids = ['dlg_title', 'dlg_content', 'dlg_tips', 'dlg_buttons'];"
                         " for (var i = 0; i < ids.length; ++i) {"
                         "  var e = document.getElementById(ids[i]);"
                         "  if (e) e.innerHTML = v[i];"
                         " } })(%1);")
                         .arg(values_);
    if (html.countdown) {
        // Formatted apart from the first part and then appended, so a "%1" or "%2" in the
        // service's texts is not replaced. The step is one second, scaled like the other delays
        // but at least 1 ms.
        script += QStringLiteral("window.countdownStepMs = %1; if (typeof countdown === 'function') countdown(%2);")
                      .arg(qMax<qint64>(1, kos::scaled(1000).count()))
                      .arg(m_config.beforeStart);
    }
    page()->runJavaScript(script, [this](const QVariant&) { emit pageFilled(); });
}

void AntiAddictionDialog::onExternalCall(const QString& method, const QString& argument) {
    if (method == QLatin1String("onButtonClick"))
        onButtonClick(argument);
}

void AntiAddictionDialog::endBackdrop() {
    if (m_backdrop)
        m_backdrop->end(QDialog::Rejected);
}

void AntiAddictionDialog::quitWorker() {
    if (m_worker)
        m_worker->quit();
}

void AntiAddictionDialog::onButtonClick(const QString& action) {
    if (action == QLatin1String("exit_game")) {
        // Ending the backdrop also rejects a visible pop-up; the reject() that follows then
        // returns at once in done(). Ending the game comes last, after the windows are closed and
        // the flag is released.
        endBackdrop();
        reject();
        services().exitGame();
    } else if (action == QLatin1String("wssfxx")) {
        // The pop-up stays; a certification that stands ends the worker.
        QPointer<AntiAddictUIWorker> worker(m_worker);
        RealNameCertDialog::open(this, nullptr, [worker] {
            if (worker)
                worker->quit();
        });
    } else if (action == QLatin1String("exit_popup")) {
        // The topmost backdrop goes before the game window returns. quitWorker() comes last and
        // finds the backdrop already ending.
        endBackdrop();
        services().hideGameWindow(false);
        quitWorker();
    } else if (action.contains(QLatin1String("http://")) || action.contains(QLatin1String("https://"))) {
        // The whole action is passed on as the address. Quitting the worker also ends the backdrop
        // and the pop-up, but the game window is not shown again here.
        services().openExternal(action);
        quitWorker();
    } else if (action == QLatin1String("countdown_end")) {
        services().debugLog(QStringLiteral("倒计时结束，关闭弹窗，请求token为空的心跳"));
        endBackdrop();
        // The engine is restarted before the game window comes back, and the worker quits last.
        services().restartEngine();
        services().hideGameWindow(false);
        quitWorker();
    }
}

void AntiAddictionDialog::done(int result) {
    if (m_closing)
        return;
    // Set before the base class closes the dialog, since closeEvent() refuses a close until then.
    m_closing = true;
    const QString log = result == QDialog::Accepted ? QStringLiteral("201认证中弹窗, OnOK(), 设置弹窗状态:不存在")
                                                    : QStringLiteral("201认证中弹窗, OnCancel(), 设置弹窗状态:不存在");
    // The worker remembers that the flag is released, so its own quit() does not repeat it. When
    // the worker is gone, the same test is made here directly.
    if (m_worker)
        m_worker->releasePopupFlag(log);
    else if (m_config.popCode == 201 && m_config.validating == QLatin1String("1")) {
        services().setPopupShown(false);
        services().debugLog(log);
    }
    HtmlPageDialog::done(result);
}

bool AntiAddictionDialog::event(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(kCloseOpenerEvent)) {
        services().debugLog(QStringLiteral("收到关闭防沉迷弹窗的消息"));
        // Goes through done(), so the flag is released and the backdrop ends as with any other way
        // of finishing.
        reject();
        return true;
    }
    return HtmlPageDialog::event(event);
}

void AntiAddictionDialog::closeEvent(QCloseEvent* event) {
    // Alt+F4 and the window manager's close do not end the pop-up; only its
    // own actions do.
    if (!m_closing)
        event->ignore();
    else
        HtmlPageDialog::closeEvent(event);
}

}  // namespace portalkit::ui
