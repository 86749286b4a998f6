#include "webpopup.h"

#include <QVBoxLayout>
#include <QWidget>

#include "cdialogex.h"
#include "global.h"
#include "titlebarex.h"

namespace {

WebPopupRunner& runner() {
    static WebPopupRunner r;
    return r;
}

// The pop-up as it is without a browser engine: title bar, empty page.
class BlankWebPopup : public CDialogEx {
public:
    explicit BlankWebPopup(QWidget* parent) : CDialogEx(parent) {
        setObjectName(QStringLiteral("NormalDlg"));
        setStyleSheet(QStringLiteral("*{font:14px \"微软雅黑\";color:#99a2af;} #bgWidget{background:#456a90;}"));
        auto* outer = new QVBoxLayout(this);
        outer->setSpacing(0);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* bg = new QWidget(this);
        bg->setObjectName(QStringLiteral("bgWidget"));
        bg->setAttribute(Qt::WA_StyledBackground);
        outer->addWidget(bg);
        auto* inner = new QVBoxLayout(bg);
        inner->setSpacing(0);
        inner->setContentsMargins(0, 0, 0, 0);
        m_title = new TitleBarEx(bg);
        m_title->setObjectName(QStringLiteral("title"));
        m_title->setFixedHeight(40);
        inner->addWidget(m_title);
        auto* page = new QWidget(bg);
        page->setObjectName(QStringLiteral("web_browser_widget"));
        inner->addWidget(page, 1);
        resize(600, 850);
        QMetaObject::connectSlotsByName(this);
        // A page's report ends the pop-up as it ends the engine's.
        CGlobal* global = CGlobal::instance();
        connect(global, &CGlobal::sigKivoReg, this, &QDialog::close);
        connect(global, &CGlobal::sigKivoQQAndWeChatLogin, this, &QDialog::close);
        connect(global, &CGlobal::sigKivoQQAndWeChatMsg, this, &QDialog::close);
    }

    TitleBarEx* title() const { return m_title; }

private:
    TitleBarEx* m_title;
};

void RunBlankWebPopup(QWidget* parent, const WebPopupRequest& request) {
    BlankWebPopup popup(parent);
    if (request.fixedSize.isValid())
        popup.setFixedSize(request.fixedSize);
    if (request.hideTitleSpacer)
        popup.title()->hideLeftSpacer();
    popup.title()->setTitle(request.title, 9);
    CGlobal::Log(L"[WebPopup]No browser engine for %s", request.url.toString());
    popup.exec();
}

}  // namespace

void SetWebPopupRunner(WebPopupRunner r) { runner() = std::move(r); }

void RunWebPopup(QWidget* parent, const WebPopupRequest& request) {
    if (runner())
        runner()(parent, request);
    else
        RunBlankWebPopup(parent, request);
}
