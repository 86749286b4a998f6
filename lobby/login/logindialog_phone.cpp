// The login dialog's phone login: the SMS code with its resend countdown,
// and the login with phone number and code.
#include "logindialog.h"

#include "ui_logindialog.h"

#include <QJsonObject>
#include <QTimer>

#include "libcommon/gamedefs.h"
#include "services/global.h"
#include "services/httphelper.h"
#include "requiredfields.h"
#include "signedrequest.h"

namespace {

constexpr int kSmsCountdownSeconds = 60;
const QString kSmsType = QStringLiteral("PHONELOGIN");
// The main game's number, signed into the phone login.
const QString kMainGameId = QString::number(GAME_ID_MAIN);

QString CountdownText(int seconds) { return QStringLiteral("重新发送(%1)").arg(seconds); }

}  // namespace

void LoginDialog::on_btnSendYz_clicked() {
    if (!CheckFilled(this, {{ui->lineEditPhoneNo, QStringLiteral("请输入手机号")}}))
        return;
    const QString phone = ui->lineEditPhoneNo->text();
    ui->lineEditYzNo->setFocus(Qt::OtherFocusReason);
    m_smsTimer->stop();
    ui->btnSendYz->setEnabled(false);
    m_smsTimer->start();
    m_smsCountdown = kSmsCountdownSeconds;
    ui->btnSendYz->setText(CountdownText(m_smsCountdown));

    CGlobal::Log(L"Start Send Captcha.");
    const QString merId = signedrequest::MerId();
    const QJsonObject body{{QStringLiteral("MerId"), merId},
                           {QStringLiteral("MobileStr"), phone},
                           {QStringLiteral("Sign"), signedrequest::Sign(merId + phone + kSmsType)},
                           {QStringLiteral("SType"), kSmsType}};
    // The answer is only logged: the countdown runs whatever it says.
    const QString reply = signedrequest::Post(SettingText(AppSettings().m_webUrl.Captcha), signedrequest::Body(body));
    CGlobal::Log(L"%s", reply);
}

void LoginDialog::on_timerout_sendYzNo() {
    if (--m_smsCountdown <= 0) {
        m_smsTimer->stop();
        ui->btnSendYz->setEnabled(true);
        ui->btnSendYz->setText(QStringLiteral("重新发送"));
        return;
    }
    ui->btnSendYz->setText(CountdownText(m_smsCountdown));
}

void LoginDialog::on_btnPhoneLogin_clicked() {
    if (!CheckFilled(this, {{ui->lineEditPhoneNo, QStringLiteral("请输入手机号")},
                            {ui->lineEditYzNo, QStringLiteral("请输入验证码")}}))
        return;
    const QString phone = ui->lineEditPhoneNo->text();
    const QString code = ui->lineEditYzNo->text();
    // One phone login at a time: the waits below run nested event loops,
    // in which a second click (or Enter) would start a second login.
    if (!ui->btnPhoneLogin->isEnabled())
        return;
    ui->btnPhoneLogin->setEnabled(false);
    struct Reenable {
        QWidget* button;
        ~Reenable() { button->setEnabled(true); }
    } reenable{ui->btnPhoneLogin};

    const int attempt = BeginLoginAttempt();
    CGlobal::Log(L"Start Captcha Login.");
    const QString merId = signedrequest::MerId();
    const QString device = SettingText(AppSettings().m_kivoNet.GUID);
    const QJsonObject members{{QStringLiteral("MerId"), merId},
                              {QStringLiteral("Phone"), phone},
                              {QStringLiteral("Captcha"), code},
                              {QStringLiteral("DeviceCode"), device},
                              {QStringLiteral("Sign"), signedrequest::Sign(merId + phone + device + kMainGameId)},
                              {QStringLiteral("InnerSource"), SettingText(AppSettings().m_source.InnerSource)}};
    const QByteArray body = signedrequest::Body(members);
    CGlobal::Log(L"p:%s", QString::fromUtf8(body));
    const QString reply = signedrequest::Post(SettingText(AppSettings().m_webUrl.CaptchaLogin), body);
    CGlobal::Log(L"%s", reply);
    // The request waited in a nested loop: another login meanwhile wins.
    if (!IsCurrentAttempt(attempt))
        return;

    CKivoAccount& account = PlayerAccount();
    QString error;
    int res = 0;
    if (!account.ParsePhoneLoginResponse(reply, error, res)) {
        // Without a refusal code the parser has logged and reported it.
        if (res != 0)
            ShowError(QStringLiteral("登录失败-%1[%2]").arg(error, QString::number(res)));
        return;
    }
    account.AccountName = phone;
    account.AccountType = QStringLiteral("Phone");
    ReportEvent(ePointLogin);
    // The check waits in a nested loop: another login or an exit meanwhile
    // wins.
    if (account.GetRealName(this) && IsCurrentAttempt(attempt))
        accept();
}
