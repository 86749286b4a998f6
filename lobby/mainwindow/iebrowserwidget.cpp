/*
 * Puts the embedded browser view behind a page's signals and slots. Every address goes through
 * on_slot_cef_url_change to the view's LoadWebPage, whether it comes from navigate, LoadStartUrl
 * or a direct call. Back and refresh requests travel as sigGoBack and sigRefresh, which the
 * constructor connects to the view. When a load finishes, slot_cangoback sends the view's history
 * state out as sigCanGoBack.
 */
#include "iebrowserwidget.h"

#include "services/global.h"
#include "ui_iebrowserwidget.h"

IEBrowserWidget::IEBrowserWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui_IEBrowserWidget>()) {
    ui->setupUi(this);
    connect(this, &IEBrowserWidget::sigGoBack, ui->WebBrowser, &WebPageView::slot_GoBack);
    connect(this, &IEBrowserWidget::sigRefresh, ui->WebBrowser, &WebPageView::slot_Refresh);
    connect(ui->WebBrowser, &WebPageView::loadingFinishSignal, this, &IEBrowserWidget::slot_cangoback);
}

IEBrowserWidget::~IEBrowserWidget() = default;

WebPageView* IEBrowserWidget::view() const { return ui->WebBrowser; }

void IEBrowserWidget::on_slot_cef_url_change(QString url) {
    // Pages name addresses here too ("KivoClick").
    ui->WebBrowser->LoadWebPage(url, L"IEBrowserWidget");
}

void IEBrowserWidget::navigate(QString address) { on_slot_cef_url_change(address); }

// With EmbedBrowser off nothing is loaded here, but addresses given to navigate still load.
void IEBrowserWidget::LoadStartUrl() {
    if (AppSettings().m_general.EmbedBrowser)
        on_slot_cef_url_change(SettingText(WebUrls().OfficialForum));
}

// A hidden page drops the request, so its history stays where it was.
void IEBrowserWidget::on_slot_webbrowser_back() {
    if (isVisible())
        emit sigGoBack();
}

void IEBrowserWidget::on_slot_webbrowser_refresh() {
    if (isVisible())
        emit sigRefresh();
}

void IEBrowserWidget::slot_cangoback() {
    emit sigCanGoBack(ui->WebBrowser->CanGoBack());
    ui->WebBrowser->SetFocusState(true);
}

void IEBrowserWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    ui->WebBrowser->SetFocusState(true);
}

void IEBrowserWidget::on_WebBrowser_CommandStateChange(int cmd, bool on) {
    if (cmd == 2 && isVisible())
        emit sigCanGoBack(on);
}

// The view reports none of these; the slots stay for callers that name them.
void IEBrowserWidget::on_WebBrowser_TitleChange(QString) {}
void IEBrowserWidget::on_WebBrowser_ProgressChange(int, int) {}
void IEBrowserWidget::on_WebBrowser_BeforeNavigate() {}
void IEBrowserWidget::on_WebBrowser_NavigateComplete(QString) {}
