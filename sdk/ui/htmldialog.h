#pragma once
// The bases of the SDK's web-page windows.
//
// HtmlPageDialog: a dialog filled by one page view, with what every HTML
// window of the SDK shares: the SDK's own pages may call window.external
// (pageview.h), the browser's context menu never shows, and a page's request for
// a new window opens no browser window: an address holding the portal's
// customer-service address goes to the system browser, any other web
// address opens in a general page dialog over this one (modal), unless a
// dialog has its own rule; no other address opens. The pay page's view
// (CBaseHtmlView) follows the same rule.
//
// CBaseHtmlDialog: the borderless page dialog of the login and general
// pages, whose page can call fnCloseWnd and fnOpenNewPage.
//
// CBaseHtmlView: a page embedded in the place of a dialog's placeholder
// widget (the pay page), with a call into the page's functions.
#include <QDialog>
#include <QStringList>

#include "pageview.h"

class QEvent;

namespace portalkit::ui {

// Event that asks the window which opened a certification to close
// (the anti-addiction pop-up closes itself; other windows ignore it).
constexpr int kCloseOpenerEvent = 1000 + 203;

// The number at the start of a text (blanks, a sign, digits), 0 when it
// has none.
int leadingNumber(const QString& text);

// An http or https address with a host: the only kind the SDK's windows
// open (as the desktop's browser opens, kos::openUrl). Anything else is
// logged and left.
bool isWebAddress(const QString& url);

class HtmlPageDialog : public QDialog {
    Q_OBJECT
public:
    // methods: what window.external offers the page.
    HtmlPageDialog(QWidget* parent, const QStringList& methods);
    ~HtmlPageDialog() override;

    PageView* page() const { return m_page; }

    // The page's last window.external call (tests).
    QString lastExternalCall() const { return m_lastCall; }

signals:
    // A page method ran (after the dialog acted on it).
    void externalCallHandled(const QString& method, const QString& argument);
    // A page's new window became a general page dialog (opened, not yet shown
    // when the signal is sent) or went to the system browser (null dialog).
    void newWindowHandled(const QUrl& url, QDialog* dialog);

protected:
    virtual void onExternalCall(const QString& method, const QString& argument);
    // The shared rule; dialogs with their own override it.
    virtual QDialog* onNewWindow(const QUrl& url);

private:
    PageView* m_page = nullptr;
    QString m_lastCall;
};

class CBaseHtmlDialog : public HtmlPageDialog {
    Q_OBJECT
public:
    // extraMethods: the derived dialog's own page methods.
    CBaseHtmlDialog(QWidget* parent, const QStringList& extraMethods, bool keepCaption = false);

protected:
    void onExternalCall(const QString& method, const QString& argument) override;
};

// The shared rule for a page's new window (above), over dialog: the general
// page dialog it opened, or null.
QDialog* openNewWindow(QWidget* dialog, const QUrl& url);
// The customer-service address is part of url.
bool isServiceAddress(const QUrl& url);

class CBaseHtmlView : public QObject {
    Q_OBJECT
public:
    // Puts the view in the place of placeholder (a child of its dialog) and
    // deletes the placeholder. Null when placeholder is null.
    static CBaseHtmlView* createFromPlaceholder(QWidget* placeholder, const QStringList& methods);

    PageView* page() const { return m_page; }
    QWidget* widget() const;
    // Calls the page's function with text arguments; done(false) when the
    // page has none or nothing is loaded.
    void callPageFunction(const QString& name, const QStringList& args, std::function<void(bool)> done = {});

protected:
    CBaseHtmlView(QWidget* dialog, const QStringList& methods);

private:
    PageView* m_page = nullptr;
};

// Esc pressed anywhere in a dialog rejects it: once its page has the focus
// the keys go to the page, past the dialog's own handling.
class EscapeRejects : public QObject {
    Q_OBJECT
public:
    explicit EscapeRejects(QDialog* dialog);
    ~EscapeRejects() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDialog* m_dialog;
};

// Swallows right-button presses over the widgets of one window, so that a
// page shows no context menu, and the keys given.
class InputGuard : public QObject {
    Q_OBJECT
public:
    InputGuard(QWidget* window, QList<int> swallowedKeys);
    ~InputGuard() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QList<int> m_keys;
};

}  // namespace portalkit::ui
