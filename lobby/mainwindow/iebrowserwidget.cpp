#include "iebrowserwidget.h"

#include <QFrame>
#include <QUrl>
#include <QVBoxLayout>

#include "services/global.h"

IEBrowserWidget::IEBrowserWidget(QWidget* parent) : QWidget(parent) {
    resize(918, 540);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(0);
    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    WebBrowser = new WebPageView(frame);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    column->addWidget(WebBrowser);

    connect(this, &IEBrowserWidget::sigGoBack, WebBrowser, &WebPageView::slot_GoBack);
    connect(this, &IEBrowserWidget::sigRefresh, WebBrowser, &WebPageView::slot_Refresh);
    connect(WebBrowser, &WebPageView::loadingFinishSignal, this, &IEBrowserWidget::slot_cangoback);
}

void IEBrowserWidget::on_slot_cef_url_change(QString url) {
    WebBrowser->SetFocusState(true);
    WebBrowser->LoadUrl(QUrl(url, QUrl::TolerantMode));
}

void IEBrowserWidget::navigate(QString address) { on_slot_cef_url_change(address); }

void IEBrowserWidget::LoadStartUrl() {
    if (CGlobal::instance()->m_settings.m_general.EmbedBrowser)
        on_slot_cef_url_change(QString::fromStdWString(CGlobal::instance()->m_settings.m_webUrl.OfficialForum));
}

void IEBrowserWidget::on_slot_webbrowser_back() {
    if (isVisible())
        emit sigGoBack();
}

void IEBrowserWidget::on_slot_webbrowser_refresh() {
    if (isVisible())
        emit sigRefresh();
}

void IEBrowserWidget::slot_cangoback() {
    emit sigCanGoBack(WebBrowser->CanGoBack());
    WebBrowser->SetFocusState(true);
}

void IEBrowserWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    WebBrowser->SetFocusState(true);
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
