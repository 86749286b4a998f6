#pragma once
// Page 1 of the main window: the lobby's web page (the forum start page,
// the hero-data and video pages, the signed coin-shop and customer-service
// pages). Loading and history are the browser view's; the page only passes
// the main window's back and refresh requests on while it is the page shown,
// and reports whether the view can go back. It loads http and https
// addresses only: a page's "KivoClick" names them too.
#include <QString>
#include <QWidget>

#include <memory>

#include "webpageview.h"

class Ui_IEBrowserWidget;

class IEBrowserWidget : public QWidget {
    Q_OBJECT
public:
    explicit IEBrowserWidget(QWidget* parent = nullptr);
    ~IEBrowserWidget() override;

    // Loads the forum start page, when the lobby embeds its browser.
    void LoadStartUrl();
    // Called by the main window's close path; nothing to let go of.
    void Release() {}

    WebPageView* view() const;

signals:
    void sigGoBack();
    void sigRefresh();
    void sigCanGoBack(bool canGoBack);

public slots:
    void navigate(QString address);
    void on_WebBrowser_TitleChange(QString title);
    void on_WebBrowser_ProgressChange(int a, int b);
    void on_WebBrowser_CommandStateChange(int cmd, bool on);
    void on_WebBrowser_BeforeNavigate();
    void on_WebBrowser_NavigateComplete(QString address);
    void on_slot_webbrowser_back();
    void on_slot_webbrowser_refresh();
    void on_slot_cef_url_change(QString url);
    void slot_cangoback();

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui_IEBrowserWidget> ui;
};
