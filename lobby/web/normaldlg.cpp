#include "normaldlg.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "miniblink.h"
#include "libcommon/textutil.h"
#include "widgets/titlebarex.h"

namespace {

// The form's layouts: no spacing, no margins.
template <typename Layout>
Layout* Flat(Layout* layout, const char* name) {
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

QString ThirdPartyLoginFailureText(const QString& message) {
    const std::string decoded = UrlDecode(message.toUtf8().toStdString());
    return QStringLiteral("第三方登录失败: ") + QString::fromUtf8(decoded.data(), static_cast<int>(decoded.size()));
}

NormalDlg::NormalDlg(QWidget* parent) : QDialog(parent) {
    buildForm();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    CGlobal* global = CGlobal::instance();
    connect(global, &CGlobal::sigKivoReg, this, &NormalDlg::on_KivoReg_callback);
    connect(global, &CGlobal::sigKivoQQAndWeChatLogin, this, &NormalDlg::on_KivoQQWX_callback);
    connect(global, &CGlobal::sigKivoQQAndWeChatMsg, this, &NormalDlg::on_KivoQQWX_msg_callback);
}

void NormalDlg::buildForm() {
    setObjectName(QStringLiteral("NormalDlg"));
    resize(600, 850);
    setStyleSheet(QStringLiteral("*{font:14px \"微软雅黑\";color:#99a2af;}\n#bgWidget{background:#456a90;}"));
    auto* verticalLayout = Flat(new QVBoxLayout(this), "verticalLayout");
    auto* bgWidget = new QWidget(this);
    bgWidget->setObjectName(QStringLiteral("bgWidget"));
    bgWidget->setAttribute(Qt::WA_StyledBackground);
    verticalLayout->addWidget(bgWidget);
    auto* verticalLayout2 = Flat(new QVBoxLayout(bgWidget), "verticalLayout_2");
    m_title = new TitleBarEx(bgWidget);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setMinimumSize(0, 40);
    m_title->setMaximumSize(QWIDGETSIZE_MAX, 40);
    verticalLayout2->addWidget(m_title);
    auto* body = new QWidget(bgWidget);
    body->setObjectName(QStringLiteral("widget"));
    auto* horizontalLayout = Flat(new QHBoxLayout(body), "horizontalLayout");
    m_web = new Miniblink(body);
    m_web->setObjectName(QStringLiteral("web_browser_widget"));
    m_web->setFocusPolicy(Qt::WheelFocus);
    m_web->setAutoFillBackground(true);
    horizontalLayout->addWidget(m_web);
    verticalLayout2->addWidget(body, 1);
    setWindowTitle(tr("NormalDlg"));
    QMetaObject::connectSlotsByName(this);
}

void NormalDlg::LoadUrl(QUrl url) {
    m_web->LoadUrl(url);
    m_web->SetFocusState(true);
}

void NormalDlg::SetTitle(QString text) { m_title->setTitle(text, 9); }

void NormalDlg::SetIcon(QString path, QSize size) { m_title->setIcon(path, size); }

void NormalDlg::SetType(QString type) { m_type = type; }

void NormalDlg::hideTitleSpacer() { m_title->hideLeftSpacer(); }

void NormalDlg::on_btnTitleExit_clicked() { close(); }

void NormalDlg::on_KivoReg_callback(QString, QString) { close(); }

void NormalDlg::on_KivoQQWX_callback(QString) {
    if (m_type == QLatin1String("QQ"))
        CGlobal::instance()->m_account.NickName = QStringLiteral("QQ用户");
    else if (m_type == QLatin1String("WX"))
        CGlobal::instance()->m_account.NickName = QStringLiteral("微信用户");
    close();
}

void NormalDlg::on_KivoQQWX_msg_callback(QString message) {
    const QString text = ThirdPartyLoginFailureText(message);
    close();
    CustomMessageBox box(this, text, text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

void NormalDlg::mousePressEvent(QMouseEvent* e) { m_drag.press(this, e); }

void NormalDlg::mouseReleaseEvent(QMouseEvent* e) { m_drag.release(e); }

void NormalDlg::mouseMoveEvent(QMouseEvent* e) { m_drag.move(this, e); }

int RunNormalDlg(QWidget* parent, const NormalDlgRequest& request) {
    NormalDlg dlg(parent);
    if (request.fixedSize.isValid())
        dlg.setFixedSize(request.fixedSize);
    if (request.hideTitleSpacer)
        dlg.hideTitleSpacer();
    dlg.SetTitle(request.title);
    if (!request.type.isEmpty())
        dlg.SetType(request.type);
    dlg.LoadUrl(request.url);
    return dlg.exec();
}
