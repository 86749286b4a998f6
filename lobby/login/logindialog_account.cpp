// The account logins of the login dialog: account and password, the login
// after a registration on the web page, the visitor, and the queries that
// nothing calls.
#include "logindialog.h"

#include "ui_logindialog.h"

#include <QDebug>

#include "libcommon/gamedefs.h"
#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "services/httphelper.h"
#include "services/utils.h"
#include "requiredfields.h"
#include "webpopup.h"

namespace {

// The masked password field shows ten dots while a new account logs in;
// the filler itself is never sent.
const QString kRegistrationFiller = QStringLiteral("0123456789");
// Signing key of the role and VIP services.
const QString kRoleKey = QStringLiteral("E0E28A-4E18B7D2A1-F6963CD68C95E3E6");
const QString kActivityKey = QStringLiteral("4b8e2f71c09a3d56e7f1a2b8c4d09e63");

// msg and sig of the role and VIP queries.
std::pair<QString, QString> RoleSignature() {
    const QString msg = CUtils::GetTimeStamp();
    return {msg, CUtils::Md5Hex(QStringLiteral("msg=") + msg + QStringLiteral("&sec=") + kRoleKey)};
}

}  // namespace

void LoginDialog::ShowError(const QString& text) {
    CustomMessageBox box(this, tr("Error"), text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

void LoginDialog::on_btnLogin_clicked() {
    if (!CheckFilled(this, {{ui->lineEditAccount, tr("Please input username!")},
                            {ui->lineEditPassword, tr("Please input password!")}}))
        return;
    const QString name = ui->lineEditAccount->text();
    const QString password = ui->lineEditPassword->text();
    ui->stackedWidget->setCurrentIndex(1);
    CKivoAccount& a = PlayerAccount();
    a.AccountName = name;
    a.Password = password;
    a.NickName = name;
    const int attempt = BeginLoginAttempt();
    CGlobal::Log(L"User login: %s", name);
    ui->lbLoginInfo->setText(tr("login.check.account"));
    QPointer<LoginDialog> self(this);
    a.Login(name, password, [self, attempt](CHttpResult& result) {
        if (self)
            self->FinishLogin(result, QStringLiteral("请求超时，请检查网络"), true, false, attempt);
    });
}

void LoginDialog::OnLoginResult(CHttpResult& result) {
    FinishLogin(result, QStringLiteral("请求超时，请检查网络"), true, false, m_loginAttempt);
}

void LoginDialog::OnRegLoginResult(CHttpResult& result) {
    FinishLogin(result, tr("Failed to login!"), false, true, m_loginAttempt);
}

void LoginDialog::FinishLogin(CHttpResult& result, const QString& transportFailureText, bool saveAccount,
                              bool checkNetbar, int attempt) {
    // The reply of a cancelled or replaced attempt.
    if (!IsCurrentAttempt(attempt))
        return;
    CKivoAccount& a = PlayerAccount();
    QString failure;
    if (!result.success) {
        qDebug() << "not successful.";
        CGlobal::Log(L"faile to Login: %s", result.error);
        failure = transportFailureText;
    } else if (!a.ParseLoginResponse(result.body)) {
        // A reply that names no reason (or is no answer at all) still says
        // that the login failed: the player never gets an empty box.
        failure = a.ErrorText.isEmpty() ? tr("Failed to login!") : a.ErrorText;
    } else {
        if (saveAccount)
            SaveCurrentAccount();
        ui->lbLoginInfo->setText(tr("login.init.window"));
        a.AccountType = QStringLiteral("Account");
        if (checkNetbar)
            a.CheckNetbar();
        // The check waits in a nested loop: a cancel, another login or an
        // exit meanwhile wins over this login, whatever the check said.
        const bool passed = a.GetRealName(this);
        if (!IsCurrentAttempt(attempt))
            return;
        if (!passed) {
            on_btnLoginCancel_clicked();
            return;
        }
        CHttpHelper::GetInstance().GetUserRoleNameAsync();
        ReportEvent(ePointLogin);
        accept();
        return;
    }
    ShowError(failure);
    if (!IsCurrentAttempt(attempt))
        return;  // the box waited; something newer has begun
    BeginLoginAttempt();
    a.CancelLogin();
    ui->stackedWidget->setCurrentIndex(0);
}

void LoginDialog::on_btnLoginCancel_clicked() {
    BeginLoginAttempt();
    PlayerAccount().CancelLogin();
    ui->stackedWidget->setCurrentIndex(0);
}

void LoginDialog::on_btnCreateAccount_clicked() {
    const SourceSetting& source = AppSettings().m_source;
    const QString url = SettingText(WebUrls().Register) +
                        QStringLiteral("?ct=%1&co=%2").arg(SettingText(source.CT), SettingText(source.CO));
    CGlobal::Log(L"[CreateAccount]: %s", url);
    RunWebPopup(this, {QStringLiteral("快速注册"), QUrl(url)});
}

void LoginDialog::on_reg_autologin(QString acc, QString psw) {
    ui->lineEditAccount->setText(acc);
    ui->lineEditPassword->setText(kRegistrationFiller);
    ui->stackedWidget->setCurrentIndex(1);
    CKivoAccount& a = PlayerAccount();
    a.AccountName = acc;
    const int attempt = BeginLoginAttempt();
    CGlobal::Log(L"User reg login: %s", acc);
    ui->lbLoginInfo->setText(tr("login.check.account"));
    // The page hands over the password already hashed.
    a.PasswordHashed = true;
    QPointer<LoginDialog> self(this);
    a.Login(acc, psw, [self, attempt](CHttpResult& result) {
        if (self)
            self->FinishLogin(result, tr("Failed to login!"), false, true, attempt);
    });
}

void LoginDialog::on_btnVisitorLogin_clicked() {
    CKivoAccount& a = PlayerAccount();
    a.AccountName = QStringLiteral("Visitor");
    a.NickName = QStringLiteral("游客");
    a.IsRegistered = 0;
    a.MakeNonce();
    accept();
}

// ---- queries nothing calls

// Posts a signed query of the role service for the account (the role query
// names the main game) and returns the reply text, logged.
static QString PostRoleQuery(const QString& path, bool withGameId) {
    const auto [msg, sig] = RoleSignature();
    const QString user = QString::number(PlayerAccount().AccountID);
    const QString form =
        withGameId
            ? HttpForm({{QStringLiteral("msg"), msg},
                        {QStringLiteral("sig"), sig},
                        {QStringLiteral("gameid"), QString::number(GAME_ID_MAIN)},
                        {QStringLiteral("userid"), user}})
            : HttpForm({{QStringLiteral("msg"), msg}, {QStringLiteral("sig"), sig}, {QStringLiteral("userid"), user}});
    const QString url = SettingText(WebUrls().RoleService) + path;
    const QString reply = SyncPost(url, form.toUtf8());
    CGlobal::Log(L"%s", reply);
    return reply;
}

void LoginDialog::GetUserRoleNameSync() {
    CGlobal::Log(L"Start GetUserRoleNameSync.");
    PlayerAccount().ParseRoleResponse(PostRoleQuery(QStringLiteral("/api/query/role"), true));
}

void LoginDialog::GetVipLevelSync() {
    CGlobal::Log(L"Start GetVipLevelSync.");
    PlayerAccount().ParseVipLevelResponse(PostRoleQuery(QStringLiteral("/api/vip/level"), false));
}

void LoginDialog::GetWorldWarStatusSync() {
    CGlobal::Log(L"Start GetWorldWarStatusSync.");
    const QString id = QString::number(PlayerAccount().AccountID);
    const QString ts = CUtils::GetTimeStamp();
    const QString query = HttpForm({{QStringLiteral("accountId"), id},
                                    {QStringLiteral("timestamp"), ts},
                                    {QStringLiteral("sign"), CUtils::Md5Hex(id + ts + kActivityKey)}});
    const QString reply =
        SyncGet(SettingText(WebUrls().ActivityHost) + QStringLiteral("/cases2020/battle/userid?") + query);
    CGlobal::Log(L"%s", reply);
    PlayerAccount().ParseWorldWarResponse(reply);
}
