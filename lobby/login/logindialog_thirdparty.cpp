// The logins that others carry out for the login dialog: the QQ and WeChat
// login pages, a web page's own login and the publisher SDK's login window.
#include "logindialog.h"

#include "ui_logindialog.h"

#include <QUrl>

#include "services/accountreplies.h"
#include "widgets/custommessagebox.h"
#include "oslayer/logmask.h"
#include "services/global.h"
#include "services/bridge/gamebridge.h"
#include "services/httphelper.h"
#include "signedrequest.h"
#include "services/utils.h"
#include "webpopup.h"

namespace {

// The signed address of the QQ ("qq") or WeChat ("wx") login page.
QUrl QqWxLoginUrl(const QString& sns) {
    const QString merId = signedrequest::MerId();
    const QString device = SettingText(AppSettings().m_kivoNet.GUID);
    const QString innerSource = SettingText(AppSettings().m_source.InnerSource);
    const QString ts = CUtils::GetTimeStamp();
    const QString sign = signedrequest::Sign(merId + device + sns + ts);
    // Values are encoded so that a '&' or '#' in a setting cannot change
    // the query; the usual letters and digits pass unchanged.
    auto value = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    const QString text = SettingText(AppSettings().m_webUrl.WxQQLogin) +
                         QStringLiteral("?merid=%1&sns=%2&rcode=%3&innersource=%4&sign=%5&ts=%6")
                             .arg(value(merId), value(sns), value(device), value(innerSource), value(sign), value(ts));
    return QUrl(text, QUrl::TolerantMode);
}

}  // namespace

void LoginDialog::on_btnQQ_clicked() {
    WebPopupRequest request(QStringLiteral("QQ登录"), QqWxLoginUrl(QStringLiteral("qq")));
    CGlobal::Log(L"Q:%s:%s", SettingText(AppSettings().m_webUrl.WxQQLogin),
                 SettingText(AppSettings().m_source.InnerSource));
    request.type = QStringLiteral("QQ");
    request.fixedSize = QSize(600, 650);
    request.hideTitleSpacer = true;
    RunWebPopup(this, request);
}

void LoginDialog::on_btnWeChat_clicked() {
    WebPopupRequest request(QStringLiteral("微信登录"), QqWxLoginUrl(QStringLiteral("wx")));
    CGlobal::Log(L"w:%s:%s", SettingText(AppSettings().m_webUrl.WxQQLogin),
                 SettingText(AppSettings().m_source.InnerSource));
    request.type = QStringLiteral("WX");
    request.fixedSize = QSize(600, 600);
    RunWebPopup(this, request);
}

void LoginDialog::on_QQWX_Login(QString reply) {
    if (reply.isEmpty())
        return;
    const std::optional<accountreply::ThirdPartyLogin> login = accountreply::ReadThirdPartyLogin(reply);
    if (!login) {
        CustomMessageBox box(this, QStringLiteral("提示"), QStringLiteral("参数错误"), CustomMessageBox::ConfirmOnly);
        box.exec();
        return;
    }
    const int attempt = BeginLoginAttempt();
    CKivoAccount& account = PlayerAccount();
    account.ThirdPartyId = login->code;
    account.Token = login->token;
    account.AccountName = login->name;
    account.AccountType = QStringLiteral("QQWX");
    CGlobal::Log(L"%s", kos::maskSecret(login->code.toStdWString()));
    CGlobal::Log(L"%s", kos::maskSecret(login->token.toStdWString()));
    CGlobal::Log(L"%s", login->name);
    ReportEvent(ePointLogin);
    // The check waits in a nested loop: another login or an exit meanwhile
    // wins.
    if (account.GetRealName(this) && IsCurrentAttempt(attempt))
        accept();
}

void LoginDialog::on_thirdparty_login() {
    ReportEvent(ePointLogin);
    accept();
}

void LoginDialog::on_Quix_Show() {
    // The SDK's login window runs modally in here; its answer arrives as
    // sigQuixLoginSuccess or sigQuixExit before the call returns.
    GameBridge().SdkLogin();
}

void LoginDialog::on_QuixLoginSuccess() {
    ReportEvent(ePointLogin, QStringLiteral("Quix"));
    accept();
}
