/*
 * Runs the modal dialogs that complete an account's real-name check. A constructor builds the form
 * and adoptForm hands its widgets to the base; only then may setClosable and exec follow. A submit
 * handler tests busy(), then the fields, signs a body made from the form and PlayerAccount(), and
 * leaves the rest to Submit, which posts, parses and either accepts the dialog or shows the error.
 * The send-code buttons share the same exchange and start a timer-driven countdown. Since the wait
 * for a reply runs a nested event loop, handlers can be entered again, which m_busy guards
 * against.
 */
#include "realname.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

#include <type_traits>

#include "oslayer/clock.h"
#include "services/accountreplies.h"
#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "widgets/mytooltip.h"
#include "requiredfields.h"
#include "signedrequest.h"
#include "services/utils.h"
#include "ui_realname829.h"
#include "ui_realname830.h"
#include "ui_realname831.h"
#include "ui_realname832.h"

namespace {

constexpr int kCountdownSeconds = 60;
constexpr int kTickMs = 1000;

// The customer service named in the help hint.
const QString kServiceQq = QStringLiteral("800083500");
const QString kServiceMail = QStringLiteral("kefu@kivogame.com");
// The account centre when [WebUrl] AccountCenter is empty.
const QString kAccountCentre = QStringLiteral("https://passport.kivogame.com/");

QString CountdownText(int seconds) { return QStringLiteral("重新发送(%1)").arg(seconds); }

// The dialog lives on this stack frame, so its form and typed values are gone when the call
// returns. Closing without a successful submit gives 0.
template <typename Dialog>
int RunDialog(QWidget* parent, bool closable, const QString& phone) {
    Dialog dialog(parent);
    dialog.setClosable(closable);
    // Decided at compile time, since RealName832 alone has setPhone; for the other dialogs the
    // phone argument is ignored.
    if constexpr (std::is_same_v<Dialog, RealName832>)
        dialog.setPhone(phone);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace

int RunRealNameDialog(int code, QWidget* parent, bool closable, const QString& phone) {
    // LoginScreens passes its enum value through as this code, so the enum's values and these
    // cases must stay equal.
    switch (code) {
    case 829: return RunDialog<RealName829>(parent, closable, phone);
    case 830: return RunDialog<RealName830>(parent, closable, phone);
    case 831: return RunDialog<RealName831>(parent, closable, phone);
    case 832: return RunDialog<RealName832>(parent, closable, phone);
    default: CGlobal::Log(L"[RealName]No dialog for %d.", code); return 0;
    }
}

// ---- the family

RealNameDialogBase::RealNameDialogBase(QWidget* parent) : CDialogEx(parent) {}

// Must run after setupUi, which creates the widgets, and before setClosable, which uses
// m_btnClose. A null sendMsg, as RealName829 passes, leaves m_timer null too, so StartCountdown
// must not be called there.
void RealNameDialogBase::adoptForm(QWidget* background, QPushButton* close, QPushButton* sendMsg) {
    m_bg = background;
    m_bg->setAttribute(Qt::WA_StyledBackground);
    m_btnClose = close;
    m_btnSendMsg = sendMsg;
    if (m_btnSendMsg) {
        // A child of the dialog, so it is deleted with it and cannot tick afterwards.
        m_timer = new QTimer(this);
        m_timer->setInterval(kos::scaledMs(kTickMs));
        connect(m_timer, &QTimer::timeout, this, &RealNameDialogBase::on_timerout_sendYzNo);
    }
}

void RealNameDialogBase::setClosable(bool closable) {
    m_closable = closable;
    m_btnClose->setVisible(closable);
}

// Ends exec() with Rejected, which RunDialog turns into 0.
void RealNameDialogBase::on_btnClose_clicked() { reject(); }

// Returns only when the user has closed the box, so what the caller does next happens after the
// text was read.
void RealNameDialogBase::ShowBox(const QString& title, const QString& text) {
    CustomMessageBox box(this, title, text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

// Callers run CheckFilled first, so an empty field gets its own message instead of the format
// error. The typed number stays in the field to be corrected.
bool RealNameDialogBase::CheckIdCard(QLineEdit* edit) {
    if (CUtils::IsValidIdCard(edit->text().toStdWString()))
        return true;
    ShowBox(QStringLiteral("提示"), QStringLiteral("身份证格式错误"));
    return false;
}

QString RealNameDialogBase::Exchange(const std::wstring& endpoint, const QJsonObject& members) {
    // Clicks still arrive while Post waits in its nested event loop. The guard keeps busy() true
    // for that time and restores the old value on leaving.
    const QScopedValueRollback<bool> waiting(m_busy, true);
    const QString url = QString::fromStdWString(endpoint);
    const QByteArray body = signedrequest::Body(members);
    CGlobal::Log(L"%s", url);
    CGlobal::Log(L"%s", QString::fromUtf8(body));
    return signedrequest::Post(url, body);
}

// Needs a dialog with a send-code button. The button shows 60 at once, without waiting for the
// first tick.
void RealNameDialogBase::StartCountdown() {
    m_timer->stop();
    m_btnSendMsg->setEnabled(false);
    // The counter may be set after the start: a timeout is delivered by the event loop, so no tick
    // can come in between.
    m_timer->start();
    m_countdown = kCountdownSeconds;
    m_btnSendMsg->setText(CountdownText(m_countdown));
}

// Counts down before it shows: from 60 the first tick shows 59, the 59th shows 1, and the 60th
// reaches 0 and frees the button for another request.
void RealNameDialogBase::on_timerout_sendYzNo() {
    if (!m_btnSendMsg)
        return;
    if (--m_countdown > 0) {
        m_btnSendMsg->setText(CountdownText(m_countdown));
        return;
    }
    m_timer->stop();
    m_btnSendMsg->setEnabled(true);
    m_btnSendMsg->setText(QStringLiteral("重新发送"));
}

// The last step of each submit handler. The parser fills error on failure, and that same text goes
// to the log and to the user. An empty reply, when none came in time, takes the same path through
// the parser.
void RealNameDialogBase::Submit(const std::wstring& endpoint, const QJsonObject& members, ReplyParser parse,
                                const QString& successText, const wchar_t* failureLine) {
    const QString reply = Exchange(endpoint, members);
    CGlobal::Log(L"%s", reply);
    QString error;
    if (parse(reply, error)) {
        // The box comes before accept(), so the user reads the result while the dialog is still
        // open behind it. accept() then makes RunRealNameDialog return 1.
        ShowBox(QStringLiteral("提示"), successText);
        accept();
        return;
    }
    CGlobal::Log(L"%s", QString::fromWCharArray(failureLine));
    CGlobal::Log(L"%s", error);
    ShowBox(QStringLiteral("提示"), error);
}

// Only builds the body and does not post it, so a caller can still add members. The signature
// covers MerId and the account name, not the typed values.
QJsonObject RealNameDialogBase::IdentityBody(const QLineEdit* name, const QLineEdit* identity, const QLineEdit* code) {
    const QString merId = signedrequest::MerId();
    const QString accountName = PlayerAccount().AccountName;
    return {{QStringLiteral("MerId"), merId},
            {QStringLiteral("AccountName"), accountName},
            {QStringLiteral("FullName"), name->text()},
            {QStringLiteral("Identity"), identity->text()},
            {QStringLiteral("MobileMsg"), code->text()},
            {QStringLiteral("Sign"), signedrequest::Sign(merId + accountName)}};
}

// The dialogs wrap this in static functions that fix the tag, because ReplyParser has no parameter
// for one.
bool RealNameDialogBase::ParseReply(const QString& tag, const QString& reply, QString& error) {
    return accountreply::ReadRealNameSubmit(tag, reply, error);
}

void RealNameDialogBase::AddHelpTip(QWidget* marker) {
    auto* tip = new MyToolTip(this);
    tip->setTarget(marker);
    const QStringList lines = {
        QStringLiteral("如果您无法在本页面自助完成实名认证，可以通过以下方式联系客服获取协助。"),
        QStringLiteral("1.QQ:") + kServiceQq,
        QStringLiteral("2.邮箱:") + kServiceMail,
        QString(),
        QStringLiteral("If you have problem to complete the real-name identity, please contact custumer services for "
                       "help."),
        QStringLiteral("1.QQ:") + kServiceQq,
        QStringLiteral("2.Email:") + kServiceMail,
    };
    // The empty entry becomes a blank line between the Chinese and the English text.
    tip->setText(lines.join(QLatin1Char('\n')));
}

void RealNameDialogBase::SendPhoneCode(QLineEdit* phoneEdit, const wchar_t* tag) {
    if (busy() || !CheckFilled(this, {{phoneEdit, "请输入手机号"}}))
        return;
    // Started before the request, so the button is already disabled while the exchange waits, and
    // the ticks run during that wait.
    StartCountdown();
    const QString merId = signedrequest::MerId();
    const QString name = PlayerAccount().AccountName;
    const QString phone = phoneEdit->text();
    // Sent as a number but signed as decimal text. For the name bob, phone 13912345678 and key
    // 1234, the signed parts are MerId, then bob1391234567812340; the last 0 stands for
    // RegistSource and must change with it.
    const int key = CUtils::RandomCode4();
    const QJsonObject body{{QStringLiteral("MerId"), merId},
                           {QStringLiteral("AccountName"), name},
                           {QStringLiteral("MobileNumber"), phone},
                           {QStringLiteral("RegistSource"), 0},
                           {QStringLiteral("key"), key},
                           {QStringLiteral("Sign"),
                            signedrequest::Sign(merId + name + phone + QString::number(key) + QStringLiteral("0"))}};
    const QString reply = Exchange(WebUrls().Cm, body);
    // The answer is only logged: the countdown runs whatever it says.
    CGlobal::Log(L"%s", QString::fromWCharArray(tag));
    CGlobal::Log(L"%s", reply);
}

// ---- RealName829: name and identity number

RealName829::RealName829(QWidget* parent) : RealNameDialogBase(parent), ui(std::make_unique<Ui_RealName829>()) {
    // The buttons have no connect call here: setupUi binds slots named on_<object>_<signal> by
    // name, so renaming a slot or a widget alone silently breaks the click.
    ui->setupUi(this);
    adoptForm(ui->bgWidget, ui->btnClose, nullptr);
    AddHelpTip(ui->btnTip);
}

// Defined here, where Ui_RealName829 is complete: the unique_ptr cannot delete a type that the
// header only declares. The other dialogs need the same.
RealName829::~RealName829() = default;

bool RealName829::ParseSumRealName(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSumRealName]"), reply, error);
}

void RealName829::on_btnOK_clicked() { SubmitRealName(); }

void RealName829::SubmitRealName() {
    if (busy())
        return;
    // The checks run from left to right and stop at the first failure, so the user gets one box
    // per click.
    if (!CheckFilled(this, {{ui->lineEditName, "请输入真实姓名"}, {ui->lineEditId, "请输入身份证号码"}}) ||
        !CheckIdCard(ui->lineEditId))
        return;
    // This request names the account by its id instead of its name, and the signature takes that
    // id as decimal text after MerId.
    const QString merId = signedrequest::MerId();
    const int resultId = PlayerAccount().AccountID;
    const QJsonObject body{{QStringLiteral("MerId"), merId},
                           {QStringLiteral("ResultId"), resultId},
                           {QStringLiteral("FullName"), ui->lineEditName->text()},
                           {QStringLiteral("Identity"), ui->lineEditId->text()},
                           {QStringLiteral("Sign"), signedrequest::Sign(merId + QString::number(resultId))},
                           {QStringLiteral("AccessToken"), PlayerAccount().Token}};
    Submit(WebUrls().BUid, body, &ParseSumRealName, QStringLiteral("实名认证成功"),
           L"[SubmitRealName]ParseSumRealName failed:");
}

// ---- RealName830: bind a phone

RealName830::RealName830(QWidget* parent) : RealNameDialogBase(parent), ui(std::make_unique<Ui_RealName830>()) {
    ui->setupUi(this);
    adoptForm(ui->bgWidget, ui->btnClose, ui->btnSendMsg);
}

RealName830::~RealName830() = default;

bool RealName830::ParseSubPhone(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSubPhone]"), reply, error);
}

void RealName830::on_btnSendMsg_clicked() { SendPhoneCode(ui->lineEditPhone, L"[RealName830]on_btnSendMsg_clicked:"); }

void RealName830::on_btnSubmit_clicked() {
    if (busy() || !CheckFilled(this, {{ui->lineEditPhone, "请输入手机号"}, {ui->lineEditCode, "请输入验证码"}}))
        return;
    const QString merId = signedrequest::MerId();
    const QString name = PlayerAccount().AccountName;
    // Phone and code are read once, so the body and the signature carry the same text. Both are
    // part of this signature, in the order MerId, name, phone, code.
    const QString phone = ui->lineEditPhone->text();
    const QString code = ui->lineEditCode->text();
    const QJsonObject body{{QStringLiteral("MerId"), merId},
                           {QStringLiteral("AccountName"), name},
                           {QStringLiteral("MobileNumber"), phone},
                           {QStringLiteral("MobileMsg"), code},
                           {QStringLiteral("Sign"), signedrequest::Sign(merId + name + phone + code)}};
    Submit(WebUrls().Bm, body, &ParseSubPhone, QStringLiteral("手机认证成功"),
           L"[RealName830]ParseSumRealName failed:");
}

// ---- RealName831: name, identity number, phone and code

RealName831::RealName831(QWidget* parent) : RealNameDialogBase(parent), ui(std::make_unique<Ui_RealName831>()) {
    ui->setupUi(this);
    adoptForm(ui->bgWidget, ui->btnClose, ui->btnSendMsg);
    AddHelpTip(ui->btnTip);
}

RealName831::~RealName831() = default;

bool RealName831::ParseSumRealName(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSumRealName]"), reply, error);
}

void RealName831::on_btnSendMsg_clicked() { SendPhoneCode(ui->lineEditPhone, L"[RealName831]on_btnSendMsg_clicked:"); }

void RealName831::on_btnSubmit_clicked() {
    // busy() comes first, so a click during a running request opens no box and sends nothing.
    if (busy() ||
        !CheckFilled(this, {{ui->lineEditName, "请输入真实姓名"},
                            {ui->lineEditIdCard, "请输入身份证号"},
                            {ui->lineEditPhone, "请输入手机号"},
                            {ui->lineEditMsg, "请输入验证码"}}) ||
        !CheckIdCard(ui->lineEditIdCard))
        return;
    QJsonObject body = IdentityBody(ui->lineEditName, ui->lineEditIdCard, ui->lineEditMsg);
    // Can be added after signing, because the signature of IdentityBody does not include the
    // phone.
    body.insert(QStringLiteral("MobileNumber"), ui->lineEditPhone->text());
    Submit(WebUrls().Bip, body, &ParseSumRealName, QStringLiteral("实名认证成功"),
           L"[RealName831]ParseSumRealName failed:");
}

// ---- RealName832: code to the bound phone

RealName832::RealName832(QWidget* parent) : RealNameDialogBase(parent), ui(std::make_unique<Ui_RealName832>()) {
    ui->setupUi(this);
    adoptForm(ui->bgWidget, ui->btnClose, ui->btnSendMsg);
    AddHelpTip(ui->btnTip);
}

RealName832::~RealName832() = default;

void RealName832::setPhone(QString phone) {
    // 13912345678 shows as 139****5678; a shorter number keeps its first
    // three characters; one of one or two characters shows as it is.
    if (phone.size() >= 3)
        phone = phone.left(3) + QStringLiteral("****") + phone.mid(7);
    // Holds the masked text, not the number passed in, so phone() must not be used where the real
    // number is needed. No request of this dialog sends it.
    m_phone = phone;
    ui->label_5->setText(m_phone);
}

bool RealName832::ParseSubByPhone(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSubByPhone]"), reply, error);
}

void RealName832::on_btnSendMsg_clicked() {
    // The service knows the bound phone.
    if (busy())
        return;
    // As in SendPhoneCode, the countdown starts before the exchange and keeps running when the
    // request fails.
    StartCountdown();
    const QString name = PlayerAccount().AccountName;
    // The signature here covers the account name alone, although the body also carries MerId.
    const QJsonObject body{{QStringLiteral("MerId"), signedrequest::MerId()},
                           {QStringLiteral("AccountName"), name},
                           {QStringLiteral("Sign"), signedrequest::Sign(name)}};
    const QString reply = Exchange(WebUrls().SBIM, body);
    CGlobal::Log(L"[RealName832]on_btnSendMsg_clicked:");
    CGlobal::Log(L"%s", reply);
    QString error;
    // The result goes to the log only; the user sees just the countdown.
    if (ParseSubByPhone(reply, error)) {
        CGlobal::Log(L"[RealName832]on_btnSendMsg_clicked success");
    } else {
        CGlobal::Log(L"[RealName832]on_btnSendMsg_clicked failed");
        CGlobal::Log(L"%s", error);
    }
}

void RealName832::on_btnSubmit_clicked() {
    if (busy() ||
        !CheckFilled(this, {{ui->lineEditName, "请输入真实姓名"},
                            {ui->lineEditIdCard, "请输入身份证号"},
                            {ui->lineEditMsg, "请输入验证码"}}) ||
        !CheckIdCard(ui->lineEditIdCard))
        return;
    // Carries no phone number: the account name is what identifies the account here.
    const QJsonObject body = IdentityBody(ui->lineEditName, ui->lineEditIdCard, ui->lineEditMsg);
    // The parser that read the answer to the code request reads this one too, so errors from both
    // carry the same tag.
    Submit(WebUrls().BUid2, body, &ParseSubByPhone, QStringLiteral("实名认证成功"),
           L"[RealName832]ParseSumRealName failed:");
}

void RealName832::on_btnHelp_clicked() {
    const std::wstring& centre = WebUrls().AccountCenter;
    // Leaves the dialog open, neither accepted nor rejected, so the user can still submit
    // afterwards.
    CUtils::OpenUrl(centre.empty() ? kAccountCentre : QString::fromStdWString(centre));
}
