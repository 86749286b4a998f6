#pragma once
// The portal's pages: login, payment, real-name certification, and the
// general page dialog for what those pages (and the anti-addiction windows)
// open in a new window.
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

#include "htmldialog.h"
#include "uiservices.h"
#include "uitypes.h"

class QMessageBox;

namespace portalkit::ui {

class CommonDialog;

// The portal login page. The result is the login data in the ANSI code
// page, "" when nobody logged in.
class LoginDialog : public CBaseHtmlDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 650;
    static constexpr int kHeight = 494;

    // hasCallback: the host passed a login callback. Without a parent it
    // stands over owner (ownerwindow.h).
    explicit LoginDialog(bool hasCallback, QWidget* parent = nullptr, WindowId owner = 0);
    ~LoginDialog() override;

    // Shows the dialog (openDialog) and runs the events until it ends; the
    // login data, or "".
    std::string run();
    const std::string& loginData() const { return m_loginData; }
    CommonDialog* commonDialog() const { return m_common; }
    // Esc, fnCloseWnd, closing: nobody logged in, unless the page has
    // handed a login over already.
    void reject() override;

protected:
    void onExternalCall(const QString& method, const QString& argument) override;
    QDialog* onNewWindow(const QUrl& url) override;

private:
    void enterGame(const QString& loginData);

    bool m_hasCallback;
    std::string m_loginData;
    bool m_entered = false;
    QPointer<CommonDialog> m_common;
};

// The order the pay page gets; texts as the host passed them.
struct PayOrder {
    QString goodsName;
    int money = 0;
    QString server;
    QString mark;  // the order id
};

// The order JSON handed to the pay page's mainPay.
QString buildOrderJson(const PayOrder& order, const SessionFacts& session);

// The pay page's address: payUrl as the service named it + "v=100"; its
// scheme is never changed.
QString payPageAddress(const QString& payUrl);

class CJSHtmlView;

class PayDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 587;
    static constexpr int kHeight = 450;
    static constexpr int kCancelled = 90001;

    // Without a parent it stands over owner (ownerwindow.h).
    PayDialog(const PayOrder& order, QWidget* parent = nullptr, WindowId owner = 0);
    ~PayDialog() override;

    // Shows the dialog (openDialog) and runs the events until it ends; the
    // result code.
    int run();
    int resultCode() const { return m_code; }
    CJSHtmlView* view() const { return m_view; }
    // Esc, or any close without the page's result: 90001.
    void reject() override;

signals:
    // mainPay was called with the order (tests).
    void orderPassed(const QString& json, bool called);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void pageLoaded(bool ok);
    void payResult(const QString& text);

    PayOrder m_order;
    CJSHtmlView* m_view = nullptr;
    int m_code = kCancelled;
    bool m_reported = false;
    bool m_failing = false;  // the page did not load: the box is up
    QPoint m_dragFrom;
};

// The pay page's view inside PayDialog.
class CJSHtmlView : public CBaseHtmlView {
    Q_OBJECT
public:
    static CJSHtmlView* createFromPlaceholder(QWidget* placeholder);

signals:
    void payResult(const QString& code);

private:
    explicit CJSHtmlView(QWidget* dialog);
};

class RealNameCertDialog : public HtmlPageDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 621;
    static constexpr int kHeight = 493;

    // resultCallback (may be empty): results other than 10000.
    // quitOpener: a certification that stands ends the window (worker)
    // that opened the page. Without a parent it stands over owner
    // (ownerwindow.h).
    RealNameCertDialog(QWidget* parent, std::function<void(int)> resultCallback, std::function<void()> quitOpener,
                       WindowId owner = 0);
    ~RealNameCertDialog() override;

    // Opens the page without waiting (modal to parent when there is one).
    static RealNameCertDialog* open(QWidget* parent, std::function<void(int)> resultCallback,
                                    std::function<void()> quitOpener, WindowId owner = 0);

    // The page's address for this dialog.
    QString address() const { return m_address; }

signals:
    // The follow-up of a result 10000 has ended (tests).
    void followUpDone(bool certificationStands);

protected:
    void onExternalCall(const QString& method, const QString& argument) override;

private:
    std::function<void(int)> m_resultCallback;
    std::function<void()> m_quitOpener;
    QString m_address;
};

class CommonDialog : public CBaseHtmlDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 800;

    CommonDialog(QWidget* parent, const QString& url);
    ~CommonDialog() override;

    // Opens the page modal to parent, without waiting; it frees itself
    // when closed. Null, and nothing opens, for an address that is no web
    // address (isWebAddress).
    static CommonDialog* openModal(QWidget* parent, const QString& url);
    // Opens the page without modality; null as openModal.
    static CommonDialog* openModeless(QWidget* parent, const QString& url);

    const QString& address() const { return m_url; }

signals:
    void followUpDone(int status);

protected:
    void onExternalCall(const QString& method, const QString& argument) override;

private:
    void certified();

    QString m_url;
};

// Shows a dialog modal to the window it stands over (not to the SDK's other
// windows) and gives it the keyboard once it is up; returns at once. It
// frees itself when it closes; done(true) runs when it has finished,
// done(false) when it went without (destroyed first); once either way.
void openDialog(QDialog* dialog, std::function<void(bool finished)> done);

// A message box with the caption and text over owner (0: the game's main
// window, else none), not yet shown.
QMessageBox* newMessageBox(const QString& text, const QString& caption, WindowId owner);
// Opens it (openDialog); closed runs when it has gone.
void openMessageBox(const QString& text, const QString& caption, WindowId owner, std::function<void()> closed = {});

}  // namespace portalkit::ui
