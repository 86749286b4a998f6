/*
 * Runs one web page in a modal window, from set-up to its end. The page's reports do not come from
 * the view but as CGlobal signals, joined to this dialog's slots in the constructor, and each of
 * those slots closes it. RunNormalDlg applies the request first and loads the address last, then
 * waits in exec().
 */
#include "normaldlg.h"

#include <QMouseEvent>

#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "miniblink.h"
#include "libcommon/textutil.h"
#include "widgets/titlebarex.h"
#include "widgets/translucency.h"
#include "ui_normaldlg.h"

QString ThirdPartyLoginFailureText(const QString& message) {
    // Decoding works on bytes, so the UTF-8 is read only afterwards: "%E5%A4%B1" becomes three
    // bytes and then the one character 失.
    const std::string decoded = UrlDecode(message.toUtf8().toStdString());
    return QStringLiteral("第三方登录失败: ") + QString::fromUtf8(decoded.data(), static_cast<int>(decoded.size()));
}

NormalDlg::NormalDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_NormalDlg>()) {
    ui->setupUi(this);
    ui->bgWidget->setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    translucency::SetBackground(this);
    CGlobal* global = CGlobal::instance();
    connect(global, &CGlobal::sigKivoReg, this, &NormalDlg::on_KivoReg_callback);
    connect(global, &CGlobal::sigKivoQQAndWeChatLogin, this, &NormalDlg::on_KivoQQWX_callback);
    connect(global, &CGlobal::sigKivoQQAndWeChatMsg, this, &NormalDlg::on_KivoQQWX_msg_callback);
}

NormalDlg::~NormalDlg() = default;

TitleBarEx* NormalDlg::titleBar() const { return ui->title; }

Miniblink* NormalDlg::webView() const { return ui->web_browser_widget; }

void NormalDlg::LoadUrl(QUrl url) {
    ui->web_browser_widget->LoadUrl(url);
    ui->web_browser_widget->SetFocusState(true);
}

void NormalDlg::SetTitle(QString text) { ui->title->setTitle(text, 9); }

void NormalDlg::SetIcon(QString path, QSize size) { ui->title->setIcon(path, size); }

void NormalDlg::SetType(QString type) { m_type = type; }

void NormalDlg::TakeLoginReports() { ui->web_browser_widget->EnableLoginFunctions(); }

void NormalDlg::hideTitleSpacer() { ui->title->hideLeftSpacer(); }

// No connect call names this slot: Qt joins it by its name to the clicked signal of a child called
// btnTitleExit, so renaming either one breaks the button without a compile error.
void NormalDlg::on_btnTitleExit_clicked() { close(); }

void NormalDlg::on_KivoReg_callback(QString, QString) { close(); }

void NormalDlg::on_KivoQQWX_callback(QString) {
    // The name is written before close(), so it is already there when RunNormalDlg returns to its
    // caller.
    if (m_type == QLatin1String("QQ"))
        PlayerAccount().NickName = QStringLiteral("QQ用户");
    else if (m_type == QLatin1String("WX"))
        PlayerAccount().NickName = QStringLiteral("微信用户");
    close();
}

void NormalDlg::on_KivoQQWX_msg_callback(QString message) {
    const QString text = ThirdPartyLoginFailureText(message);
    // close() hides the dialog, but its exec() can return only after this slot has. The dialog
    // therefore still exists as the box's parent while box.exec() waits for the player.
    close();
    CustomMessageBox box(this, text, text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

void NormalDlg::mousePressEvent(QMouseEvent* e) { m_drag.press(this, e); }

void NormalDlg::mouseReleaseEvent(QMouseEvent* e) { m_drag.release(e); }

void NormalDlg::mouseMoveEvent(QMouseEvent* e) { m_drag.move(this, e); }

int RunNormalDlg(QWidget* parent, const NormalDlgRequest& request) {
    NormalDlg dlg(parent);
    // A default QSize is -1 by -1 and so invalid, which keeps the form's size; 0 by 0 would count
    // as valid.
    if (request.fixedSize.isValid())
        dlg.setFixedSize(request.fixedSize);
    if (request.hideTitleSpacer)
        dlg.hideTitleSpacer();
    dlg.SetTitle(request.title);
    if (!request.type.isEmpty())
        dlg.SetType(request.type);
    // Asked for before LoadUrl, so that the view knows of the login functions before it is given
    // the page that calls them.
    if (request.loginReports)
        dlg.TakeLoginReports();
    dlg.LoadUrl(request.url);
    // The slots above all end the dialog with close(), which rejects it, so even a finished login
    // returns QDialog::Rejected.
    return dlg.exec();
}
