#pragma once
// The widget in which the lobby shows web pages: the start and pushed
// pages, the game page's web area, the web pop-up dialog. It hosts a view of
// the browser engine (libkivoweb.so, loaded at run time) and binds the page
// functions through which pages reach the lobby (pagefunctions.h): every
// view's, and the login dialog's own pop-ups' besides
// (EnableLoginFunctions). The functions exist only in the platform's own
// pages (platformpages.h) and their frames of the same origin; a page's new
// windows open only for http and https addresses, titled with their origin,
// and get none. Without the engine it is an empty
// widget: loads do nothing, it cannot go back, and no signal is sent.
//
// A page that cannot be loaded is covered by the lobby's own error page
// (pageerrorpanel.h) until a load succeeds. While the view is shown it
// loads the page again by itself every few seconds, and at once when it is
// shown again; the player may try at once with its button. Only a retry
// that succeeds is told (loadingFinishSignal).
//
// A view made during the lobby's start gets its engine view once the first
// window has been shown (services/startup.h); a view made WhenShown (a game
// page's) only once it has itself been drawn, or is asked to load a page
// while it is shown. Until then it keeps the last page asked for and the
// focus state, and loads and applies them then. RunJs and WebView make the
// engine view at once.
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

#include "pagefunctions.h"
#include "webview/kivoweb.h"

class PageErrorPanel;

class Miniblink : public QWidget, private kivoweb::IWebViewEvents {
    Q_OBJECT
public:
    // When the engine's view is made (see above).
    enum class ViewStart { AfterFirstWindow, WhenShown };
    explicit Miniblink(QWidget* parent = nullptr, ViewStart start = ViewStart::AfterFirstWindow);
    ~Miniblink() override;

    virtual bool GoBack();
    virtual bool GoForward();
    virtual void Reload();
    virtual void SetFocusState(const bool& focus);
    virtual void LoadUrl(QUrl url);
    // Loads address, with the focus, when it is a web page (IsWebAddress):
    // pages name addresses too, and nothing else is loaded. Anything else is
    // logged under view's name. True when it was loaded.
    bool LoadWebPage(const QString& address, const wchar_t* view);
    virtual void LoadHtml(const QString& html);
    virtual void SetUrl(const QUrl& url);
    virtual QUrl Url();
    // The engine's view; null without the engine.
    virtual kivoweb::IWebView* WebView();
    // Runs script in the page and answers its result as text, waiting for
    // it in a local event loop (at most a few seconds).
    virtual QString RunJs(QString script);
    virtual bool CanGoBack();
    // Loads the engine and makes the engine view, once; what was asked for
    // before is loaded then.
    virtual void Init();
    // Gives the view's pages the login functions (LoginPageFunctions)
    // besides every view's: for the pop-ups the login dialog opens, and only
    // there.
    void EnableLoginFunctions();

signals:
    void loadStartedSignal();
    void downloadUrlSignal(QString url);
    void urlChangedSignal(QString url);
    void titleChangedSignal(QString title);
    void loadingFinishSignal(bool ok, QString reason);

public slots:
    void slot_GoBack();
    void slot_Refresh();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void ShowLoadError(const QString& reason);
    // Loads the page that failed once more; told only when it succeeds.
    void RetryQuietly();
    // What every load the host asks for begins with.
    void BeginHostLoad();
    void urlChanged(const QString& url) override;
    void titleChanged(const QString& title) override;
    void loadFinished(bool ok, const QString& url, const QString& reason) override;
    kivoweb::NewWindowAction newWindowRequested(const QString& url, kivoweb::Opener opener) override;
    void navigationRefused(const QString& url, const QString& by) override;

    QUrl m_url;
    kivoweb::IWebView* m_webView = nullptr;
    bool m_engineTried = false;  // Init has run
    // The page functions' object: LoginPageFunctions once they are enabled.
    std::unique_ptr<PageFunctions> m_pageFunctions;
    ViewStart m_start;
    bool m_startAsked = false;  // WhenShown: the view is on its way
    // Asked for before Init: the page (an address or a text, the later
    // of the two) and the focus state.
    std::optional<QUrl> m_waitingUrl;
    std::optional<QString> m_waitingHtml;
    std::optional<bool> m_waitingFocus;
    PageErrorPanel* m_errorPanel = nullptr;  // made at the first failure
    bool m_loadFailed = false;               // the error page is up
    bool m_quietRetry = false;               // the load under way is the view's own retry
    QTimer m_retryTimer;
};

// The text a script result shows as: texts as they are, numbers without
// trailing zeros, true/false, arrays and objects as JSON, nothing for
// undefined and null.
QString ScriptValueText(const QVariant& value);
