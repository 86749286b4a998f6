/*
 * Builds the dialogs around the portal's web pages and runs them either waiting, in a local event
 * loop, or without waiting. Pages answer through window.external: the name and text of a call
 * decide whether a dialog ends, with what result, and what follows. m_entered and m_reported make
 * the first result final, since the page, Esc and a late callback can all try to end the same
 * dialog. Questions to the service after a certification run on a detached thread and come back
 * through runOnGui, with QPointers for windows that may be gone by then.
 */
#include "portaldialogs.h"
#include "oslayer/thread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QUrlQuery>

#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "oslayer/text.h"
#include "guithread.h"
#include "ownerwindow.h"
#include "uiservices.h"

namespace portalkit::ui {
namespace {

const QString kNetworkError = QStringLiteral("网络异常, 请检查网络");
const QString kHint = QStringLiteral("提示");

// A JSON text member: RapidJSON escapes what would end or break the string.
void textMember(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* name, const QString& value) {
    // The length passed is the number of UTF-8 bytes, not of characters: 提示 is 2 characters but 6
    // bytes. The writer puts the bytes into its buffer during the call, so the local array may go
    // afterwards.
    const QByteArray utf8 = value.toUtf8();
    w.Key(name);
    w.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
}

// Centres on the whole top-level window that holds owner, frame included; a hidden or missing
// owner gives way to an area from monitorHolding. With no valid area the window stays where it is.
void centreOn(QWidget* window, QWidget* owner) {
    QRect area;
    if (owner && owner->isVisible())
        area = owner->window()->frameGeometry();
    else
        area = monitorHolding(QRect(), true);
    if (area.isValid())
        window->move(middleOf(area, window->size()));
}

// Where a dialog of the SDK's stands: centred on a window of the SDK's own
// that opened it, else over the game's window; either way the player
// answers it before the game.
void placeDialog(QWidget* dialog, QWidget* parent, WindowId owner) {
    if (parent) {
        bypassLikeTheGame(dialog, 0);
        centreOn(dialog, parent);
    } else {
        standOver(dialog, owner);
    }
    mustBeAnswered(dialog, owner, Answer::Dialog);
}

// Shows the dialog modal to the window it stands over (the game's): the
// SDK's other windows, the anti-addiction pop-up above all, stay usable
// meanwhile.
void showModal(QDialog* dialog) {
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // Once it is up: a window that bypasses the window manager gets the
    // keyboard from nobody else.
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->raise();
        dialog->activateWindow();
    });
}

// Shows the dialog as openDialog does and runs the events until it ends.
void waitForEnd(QDialog* dialog) {
    // Either signal ends the loop: finished for a normal end, destroyed when something deletes the
    // dialog first, which would otherwise leave the loop running. WA_DeleteOnClose is not set
    // here, so that run() can read the result after the dialog has closed.
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    showModal(dialog);
    loop.exec(QEventLoop::DialogExec);
}

}  // namespace

void openDialog(QDialog* dialog, std::function<void(bool finished)> done) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Both signals share one copy of done. A normal end fires finished and later destroyed, as the
    // dialog deletes itself; the first call empties the shared function and the second finds
    // nothing to run. It is emptied before it runs, so a callback that deletes the dialog does not
    // enter itself again.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto call = [once](bool finished) {
        if (!*once)
            return;
        const std::function<void(bool)> fn = std::move(*once);
        *once = nullptr;
        fn(finished);
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [call] { call(true); });
    QObject::connect(dialog, &QObject::destroyed, [call] { call(false); });
    showModal(dialog);
}

QMessageBox* newMessageBox(const QString& text, const QString& caption, WindowId owner) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    sdkWindow(box);
    // The system's box names its button in the user's language. Qt's own
    // catalogue of that name is seldom installed, so the Chinese one is ours.
    const QLocale locale;
    // For a zh_TW locale the button reads 確定, for zh_CN 确定; in other languages Qt's own text
    // stays. The size is adjusted after this and the box placed after that, so that standOver sees
    // the final size.
    if (locale.language() == QLocale::Chinese) {
        box->button(QMessageBox::Ok)
            ->setText(locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("確定")
                                                                       : QStringLiteral("确定"));
    }
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->adjustSize();
    // A box follows the dialogs' rules: over the game, modal to it.
    if (!owner)
        owner = services().masterWindow(true);
    standOver(box, owner);
    mustBeAnswered(box, owner, Answer::Dialog);
    return box;
}

void openMessageBox(const QString& text, const QString& caption, WindowId owner, std::function<void()> closed) {
    openDialog(newMessageBox(text, caption, owner), [closed](bool) {
        if (closed)
            closed();
    });
}

// ---- LoginDialog ----

LoginDialog::LoginDialog(bool hasCallback, QWidget* parent, WindowId owner)
    : CBaseHtmlDialog(parent, {QStringLiteral("fnEnterGame"), QStringLiteral("fnLogout")}), m_hasCallback(hasCallback) {
    setWindowTitle(QString());
    resize(kWidth, kHeight);
    placeDialog(this, parent, owner);
    new EscapeRejects(this);
    page()->load(QUrl(services().session().loginUrl));
}

LoginDialog::~LoginDialog() {
    if (m_common)
        delete m_common.data();
}

std::string LoginDialog::run() {
    waitForEnd(this);
    return m_loginData;
}

void LoginDialog::onExternalCall(const QString& method, const QString& argument) {
    // Once the page has handed a login over, the dialog has ended: nothing
    // the page does next (closing, logging out) takes it back.
    if (m_entered)
        return;
    if (method == QLatin1String("fnEnterGame")) {
        // Set before enterGame, because its offline branch returns while a message box is still
        // open, and calls from the page during that time must be ignored.
        m_entered = true;
        enterGame(argument);
    } else if (method == QLatin1String("fnLogout")) {
        services().expireLoginCookies();
        page()->load(QUrl(services().session().loginUrl));
    } else {
        CBaseHtmlDialog::onExternalCall(method, argument);
    }
}

// Without a callback the dialog is accepted and the login data stays empty, online or not. With a
// callback and online, the text is kept in the ANSI code page. With a callback but offline, the
// message box comes first, then the dialog is accepted with empty data.
void LoginDialog::enterGame(const QString& loginData) {
    // The page's login cookie is in the store the pages share with the SDK.
    services().keepLoginCookie();
    if (!m_hasCallback || services().online()) {
        if (m_hasCallback)
            m_loginData = kos::wideToAnsi(loginData.toStdWString());
        accept();
        return;
    }
    // Offline: nobody logged in, once the player has read why.
    hide();
    // hide() does not emit finished, so a waiting run() goes on until accept(). The login cookies
    // are expired even if the dialog was destroyed while the box was open.
    QPointer<LoginDialog> self(this);
    openMessageBox(kNetworkError, kHint, services().masterWindow(), [self] {
        services().expireLoginCookies();
        if (self)
            self->accept();
    });
}

void LoginDialog::reject() {
    // A login handed over stands, whatever closes the dialog afterwards.
    if (!m_entered)
        m_loginData.clear();
    CBaseHtmlDialog::reject();
}

// Service addresses go to openExternal and anything that is no web address is ignored, both with a
// null result; what remains opens in a CommonDialog. The old one is hidden at once but deleted
// later, from the event loop.
QDialog* LoginDialog::onNewWindow(const QUrl& url) {
    if (isServiceAddress(url)) {
        services().openExternal(url.toString());
        return nullptr;
    }
    if (!isWebAddress(url.toString()))
        return nullptr;
    // One general page at a time: a new one replaces the last.
    if (m_common) {
        m_common->hide();
        m_common->deleteLater();
    }
    m_common = CommonDialog::openModeless(this, url.toString());
    return m_common;
}

// ---- Pay ----

QString buildOrderJson(const PayOrder& order, const SessionFacts& session) {
    // The username arrives URL-encoded.
    const QString uname = QUrl::fromPercentEncoding(session.username.toUtf8());
    // For money 100 the object holds "money":100, a number, while the other members are texts. The
    // username a%40b is written as a@b.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    textMember(w, "pay_union", session.payUnionId);
    textMember(w, "uid", session.uid);
    textMember(w, "uname", uname);
    textMember(w, "goodsName", order.goodsName);
    w.Key("money");
    w.Int(order.money);
    textMember(w, "server", order.server);
    textMember(w, "mark", order.mark);
    w.EndObject();
    return QString::fromUtf8(buffer.GetString(), static_cast<int>(buffer.GetSize()));
}

QString payPageAddress(const QString& payUrl) {
    // /pay becomes /pay?v=100, and /pay?a=1 becomes /pay?a=1&v=100.
    QString address = payUrl;
    // An address that already has a query takes the version as one more
    // field.
    address += address.contains(QLatin1Char('?')) ? QLatin1String("&v=100") : QLatin1String("?v=100");
    return address;
}

CJSHtmlView::CJSHtmlView(QWidget* dialog) : CBaseHtmlView(dialog, {QStringLiteral("onPayResult")}) {
    connect(page(), &PageView::externalCall, this, [this](const QString& method, const QString& argument) {
        if (method == QLatin1String("onPayResult"))
            emit payResult(argument);
    });
}

// Puts the view in the placeholder's parent and place and deletes the placeholder, so the caller
// must not use it afterwards. Without a placeholder or a parent the result is null and nothing is
// deleted.
CJSHtmlView* CJSHtmlView::createFromPlaceholder(QWidget* placeholder) {
    if (!placeholder || !placeholder->parentWidget())
        return nullptr;
    auto* view = new CJSHtmlView(placeholder->parentWidget());
    view->widget()->setGeometry(placeholder->geometry());
    view->widget()->show();
    delete placeholder;
    return view;
}

PayDialog::PayDialog(const PayOrder& order, QWidget* parent, WindowId owner)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_order(order) {
    sdkWindow(this);
    setWindowTitle(QString());
    setFixedSize(kWidth, kHeight);
    placeDialog(this, parent, owner);
    auto* placeholder = new QWidget(this);
    placeholder->setGeometry(0, 0, kWidth, kHeight);
    m_view = CJSHtmlView::createFromPlaceholder(placeholder);
    new InputGuard(this, {});
    new EscapeRejects(this);
    services().payStart();
    // Both signals are connected before the load starts, so that neither an early failure nor an
    // early result is lost.
    connect(m_view->page(), &PageView::loadFinished, this, &PayDialog::pageLoaded);
    connect(m_view, &CJSHtmlView::payResult, this, &PayDialog::payResult);
    m_view->page()->load(QUrl(payPageAddress(services().session().payUrl)));
}

PayDialog::~PayDialog() = default;

int PayDialog::run() {
    waitForEnd(this);
    return m_code;
}

void PayDialog::pageLoaded(bool ok) {
    if (m_reported || m_failing)
        return;
    if (!ok) {
        // Cancelled, once the player has read why.
        m_failing = true;
        QPointer<PayDialog> self(this);
        // Going through payResult gives the failure the same end as a page's result: payEnd is
        // told and the dialog is accepted. If the dialog was cancelled while the box was open,
        // m_reported is set and the call does nothing.
        openMessageBox(kNetworkError, kHint, 0, [self] {
            if (self)
                self->payResult(QString::number(kCancelled));
        });
        return;
    }
    const QString json = buildOrderJson(m_order, services().session());
    services().debugLog(json);
    m_view->callPageFunction(QStringLiteral("mainPay"), {json},
                             [this, json](bool called) { emit orderPassed(json, called); });
}

// The first result wins: a second onPayResult, or one that comes after reject(), changes nothing.
// accept() emits finished, which ends the loop in run(), so m_code has to be set before it.
void PayDialog::payResult(const QString& text) {
    if (m_reported)
        return;
    m_reported = true;
    m_code = leadingNumber(text);
    services().payEnd(m_code);
    QDialog::accept();
}

void PayDialog::reject() {
    // Esc, or any close without a result from the page: cancelled.
    if (!m_reported) {
        m_reported = true;
        m_code = kCancelled;
    }
    QDialog::reject();
}

void PayDialog::mousePressEvent(QMouseEvent* event) {
    // The dialog moves wherever the page does not cover it.
    if (event->button() == Qt::LeftButton)
        m_dragFrom = event->globalPos() - frameGeometry().topLeft();
}

// Keeps the grabbed point under the pointer. Pressed at (500,300) with the corner at (400,250),
// m_dragFrom is (100,50); with the pointer at (520,310) the corner moves to (420,260).
void PayDialog::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPos() - m_dragFrom);
}

// ---- RealNameCertDialog ----

RealNameCertDialog::RealNameCertDialog(QWidget* parent, std::function<void(int)> resultCallback,
                                       std::function<void()> quitOpener, WindowId owner)
    : HtmlPageDialog(parent, {QStringLiteral("realNameCertResult")}),
      m_resultCallback(std::move(resultCallback)),
      m_quitOpener(std::move(quitOpener)) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QString());
    setFixedSize(kWidth, kHeight);
    placeDialog(this, parent, owner);
    const SessionFacts session = services().session();
    QUrlQuery query;
    // The values are encoded before they enter the query, because QUrlQuery takes its items as
    // already encoded: a plus sign in uid goes in as %2B and stays so, where a bare + would not be
    // escaped.
    query.addQueryItem(QStringLiteral("uid"), QString::fromUtf8(QUrl::toPercentEncoding(session.uid)));
    query.addQueryItem(QStringLiteral("gameId"), QString::fromUtf8(QUrl::toPercentEncoding(session.gameId)));
    query.addQueryItem(QStringLiteral("stage"), m_resultCallback ? QStringLiteral("0") : QStringLiteral("1"));
    m_address = services().realNamePageAddress() + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    services().debugLog(m_address);
    // Named before the load, since window.external gets its methods for pages loaded from then on.
    // No default action is prevented for either button.
    page()->watchElementClicks({QStringLiteral("ButtonOK"), QStringLiteral("ButtonCancel")});
    connect(page(), &PageView::elementClicked, this, [this](const QString& id) {
        if (id == QLatin1String("ButtonOK"))
            accept();
        else if (id == QLatin1String("ButtonCancel"))
            reject();
    });
    page()->load(QUrl(m_address));
}

RealNameCertDialog::~RealNameCertDialog() = default;

RealNameCertDialog* RealNameCertDialog::open(QWidget* parent, std::function<void(int)> resultCallback,
                                             std::function<void()> quitOpener, WindowId owner) {
    auto* dialog = new RealNameCertDialog(parent, std::move(resultCallback), std::move(quitOpener), owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void RealNameCertDialog::onExternalCall(const QString& method, const QString& argument) {
    if (method != QLatin1String("realNameCertResult"))
        return;
    const int result = leadingNumber(argument);
    services().debugLog(QStringLiteral("RealNameCertDialog::RealNameCertResult, result=%1").arg(result));
    // close() only schedules the deletion that WA_DeleteOnClose asks for, so the members are still
    // there for the callback and the copy of m_quitOpener.
    close();
    if (result != kRealNameCertified) {
        if (m_resultCallback)
            m_resultCallback(result);
        return;
    }
    // The follow-up asks the service: off the GUI thread.
    QPointer<RealNameCertDialog> self(this);
    // Copied out, because the dialog may be deleted before the service answers. self is looked
    // into on the GUI thread alone, where widgets are deleted too, so no deletion can fall between
    // the check and the emit.
    std::function<void()> quitOpener = m_quitOpener;
    std::thread([self, quitOpener] {
        kos::useAltSignalStack();
        const bool stands = services().realNameFollowUp();
        runOnGui([self, quitOpener, stands] {
            if (stands && quitOpener)
                quitOpener();
            if (self)
                emit self->followUpDone(stands);
        });
    }).detach();
}

// ---- CommonDialog ----

CommonDialog::CommonDialog(QWidget* parent, const QString& url)
    : CBaseHtmlDialog(parent, {QStringLiteral("realNameCertResult2")}, true), m_url(url) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setWindowTitle(QString());
    // The size the window has once the player restores it; both open functions show it maximized.
    resize(kWidth, kHeight);
    bypassLikeTheGame(this, 0);
    mustBeAnswered(this, 0, Answer::Dialog);
    page()->load(QUrl(url));
}

CommonDialog::~CommonDialog() = default;

CommonDialog* CommonDialog::openModal(QWidget* parent, const QString& url) {
    if (!isWebAddress(url))
        return nullptr;
    auto* dialog = new CommonDialog(parent, url);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->showMaximized();
    return dialog;
}

CommonDialog* CommonDialog::openModeless(QWidget* parent, const QString& url) {
    if (!isWebAddress(url))
        return nullptr;
    auto* dialog = new CommonDialog(parent, url);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->showMaximized();
    return dialog;
}

void CommonDialog::onExternalCall(const QString& method, const QString& argument) {
    if (method != QLatin1String("realNameCertResult2")) {
        CBaseHtmlDialog::onExternalCall(method, argument);
        return;
    }
    // Any other result leaves the page open.
    if (leadingNumber(argument) == kRealNameCertified)
        certified();
}

// Closes first and asks for the status on a worker thread, so no window waits for the answer. For
// -2, 0 and 1 the opener gets kCloseOpenerEvent and the heartbeat is reset, except that status 1
// with a session cert of 1 calls hideGameWindow(false) instead. For status 5, say, nothing follows
// but followUpDone(5), and that only if the dialog still exists.
void CommonDialog::certified() {
    close();
    QPointer<QWidget> opener(parentWidget());
    QPointer<CommonDialog> self(this);
    std::thread([opener, self] {
        kos::useAltSignalStack();
        const int status = services().realNameStatus();
        if (status == -2 || status == 0 || status == 1) {
            runOnGui([opener] {
                if (opener)
                    QCoreApplication::postEvent(opener, new QEvent(static_cast<QEvent::Type>(kCloseOpenerEvent)));
            });
            if (services().session().cert == 1 && status == 1) {
                services().hideGameWindow(false);
                services().debugLog(QStringLiteral("CommonDialog::CheckAntiAddiction, 已认证且成人不开防沉迷"));
            } else {
                services().debugLog(QStringLiteral("CommonDialog::CheckAntiAddiction, 开启防沉迷"));
                services().resetAndHeartbeat();
            }
        }
        runOnGui([self, status] {
            if (self)
                emit self->followUpDone(status);
        });
    }).detach();
}

}  // namespace portalkit::ui
