// The login dialog's phone login with its SMS code, and the logins that
// others carry out: the QQ and WeChat pages, a page's own login and the
// publisher SDK. Their controls and signals are wired; until those logins
// are built, each only notes in the log that it is not available.
#include "logindialog.h"

#include "ui_logindialog.h"

#include <QTimer>

#include "global.h"

namespace {

void NotAvailable(const wchar_t* what) { CGlobal::Log(L"[LoginDialog]%s is not available in this build.", what); }

}  // namespace

void LoginDialog::on_btnSendYz_clicked() { NotAvailable(L"The SMS code"); }

void LoginDialog::on_timerout_sendYzNo() { m_smsTimer->stop(); }

void LoginDialog::on_btnPhoneLogin_clicked() { NotAvailable(L"The phone login"); }

void LoginDialog::on_btnQQ_clicked() { NotAvailable(L"The QQ login"); }

void LoginDialog::on_btnWeChat_clicked() { NotAvailable(L"The WeChat login"); }

void LoginDialog::on_QQWX_Login(QString) { NotAvailable(L"The QQ and WeChat login"); }

void LoginDialog::on_thirdparty_login() { NotAvailable(L"A page's own login"); }

void LoginDialog::on_Quix_Show() { NotAvailable(L"The publisher SDK's login"); }

void LoginDialog::on_QuixLoginSuccess() { NotAvailable(L"The publisher SDK's login"); }
