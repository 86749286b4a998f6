#include "realname.h"

#include <QCoreApplication>
#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

#include <type_traits>

#include "services/accountreplies.h"
#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "widgets/mytooltip.h"
#include "signedrequest.h"
#include "services/utils.h"

namespace {

constexpr int kCountdownSeconds = 60;
constexpr int kTickMs = 1000;

// The customer service named in the help hint.
const QString kServiceQq = QStringLiteral("800083500");
const QString kServiceMail = QStringLiteral("kefu@kivogame.com");
// The account centre when [WebUrl] AccountCenter is empty.
const QString kAccountCentre = QStringLiteral("https://passport.kivogame.com/");

const QString kFamilyStyle = QStringLiteral(
    "*{font-family:\"微软雅黑\";}\n"
    "#bgWidget{background-color:white;color:#899eb5;}\n"
    "#label{font:bold 16px \"微软雅黑\";}\n"
    "#btnClose{min-width:32px;max-width:32px;min-height:32px;max-height:32px;"
    "border-image:url(ui/realname/close.png);}\n"
    "#btnTip{min-width:16px;max-width:16px;min-height:16px;max-height:16px;"
    "border-image:url(ui/realname/tip.png);}\n"
    "#btnTip:hover{border-image:url(ui/realname/tip_hover.png);}\n");

const QString kSubmitStyle = QStringLiteral(
    "#btnSubmit{min-width:240px;max-width:240px;min-height:50px;max-height:50px;"
    "color:white;font:bold 18px \"微软雅黑\";text-align:center;background-color:#f39700;border-radius:5px;}\n"
    "#btnSendMsg{color:white;font:bold 12px \"微软雅黑\";text-align:center;"
    "background-color:rgb(9,135,237);border-radius:3px;}\n"
    "#btnSendMsg:disabled{background-color:gray;}\n");

CKivoAccount& account() { return CGlobal::instance()->m_account; }

const WebUrlSetting& endpoints() { return CGlobal::instance()->m_settings.m_webUrl; }

QString CountdownText(int seconds) { return QStringLiteral("重新发送(%1)").arg(seconds); }

template <typename Dialog>
int RunDialog(QWidget* parent, bool closable, const QString& phone) {
    Dialog dialog(parent);
    dialog.setClosable(closable);
    if constexpr (std::is_same_v<Dialog, RealName832>)
        dialog.setPhone(phone);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace

int RunRealNameDialog(int code, QWidget* parent, bool closable, const QString& phone) {
    switch (code) {
    case 829: return RunDialog<RealName829>(parent, closable, phone);
    case 830: return RunDialog<RealName830>(parent, closable, phone);
    case 831: return RunDialog<RealName831>(parent, closable, phone);
    case 832: return RunDialog<RealName832>(parent, closable, phone);
    default: CGlobal::Log(L"[RealName]No dialog for %d.", code); return 0;
    }
}

// ---- the family

RealNameDialogBase::RealNameDialogBase(QWidget* parent) : CDialogEx(parent) {
    m_bg = new QWidget(this);
    m_bg->setObjectName(QStringLiteral("bgWidget"));
    m_bg->setAttribute(Qt::WA_StyledBackground);
    m_btnClose = addButton("btnClose", QString(), QRect(), true);
}

void RealNameDialogBase::setClosable(bool closable) {
    m_closable = closable;
    m_btnClose->setVisible(closable);
}

void RealNameDialogBase::on_btnClose_clicked() { reject(); }

QLabel* RealNameDialogBase::addLabel(const char* name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(QCoreApplication::translate(metaObject()->className(), text.toUtf8().constData()), m_bg);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

QLineEdit* RealNameDialogBase::addEdit(const char* name, const QRect& geometry) {
    auto* edit = new QLineEdit(m_bg);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(geometry);
    return edit;
}

QPushButton* RealNameDialogBase::addButton(const char* name, const QString& text, const QRect& geometry, bool hand) {
    auto* button =
        new QPushButton(QCoreApplication::translate(metaObject()->className(), text.toUtf8().constData()), m_bg);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    if (hand)
        button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit* RealNameDialogBase::addRow(const char* labelName, const QString& label, const char* editName, int y,
                                      int editWidth, const QString& placeholder) {
    addLabel(labelName, label, QRect(40, y, 70, 31));
    QLineEdit* edit = addEdit(editName, QRect(110, y, editWidth, 31));
    edit->setPlaceholderText(placeholder);
    return edit;
}

void RealNameDialogBase::chainTabs(std::initializer_list<QWidget*> order) {
    const QWidget* previous = nullptr;
    for (QWidget* w : order) {
        if (previous)
            setTabOrder(const_cast<QWidget*>(previous), w);
        previous = w;
    }
}

void RealNameDialogBase::beginForm(const char* name, const QString& title, QSize size, QSize background,
                                   const QString& styleSheet) {
    setObjectName(QLatin1String(name));
    setWindowTitle(title);
    setFixedSize(size);
    m_bg->resize(background);
    setStyleSheet(styleSheet);
}

void RealNameDialogBase::finishForm() {
    m_bg->setGeometry(0, 0, qMax(m_bg->width(), width()), qMax(m_bg->height(), height()));
    m_btnClose->setGeometry(width() - 40, 6, 34, 34);
    m_btnClose->raise();
    if (m_btnSendMsg) {
        m_timer = new QTimer(this);
        m_timer->setInterval(kTickMs);
        connect(m_timer, &QTimer::timeout, this, &RealNameDialogBase::on_timerout_sendYzNo);
    }
    QMetaObject::connectSlotsByName(this);
}

void RealNameDialogBase::ShowBox(const QString& title, const QString& text) {
    CustomMessageBox box(this, title, text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

bool RealNameDialogBase::CheckFilled(std::initializer_list<Field> fields) {
    for (const Field& field : fields) {
        if (!field.edit->text().isEmpty())
            continue;
        ShowBox(QCoreApplication::translate("QCoreApplication", "Error"), QString::fromUtf8(field.message));
        field.edit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

bool RealNameDialogBase::CheckIdCard(QLineEdit* edit) {
    if (CUtils::IsValidIdCard(edit->text().toStdWString()))
        return true;
    ShowBox(QStringLiteral("提示"), QStringLiteral("身份证格式错误"));
    return false;
}

QString RealNameDialogBase::Exchange(const std::wstring& endpoint, const QJsonObject& members) {
    const QScopedValueRollback<bool> waiting(m_busy, true);
    const QString url = QString::fromStdWString(endpoint);
    const QByteArray body = signedrequest::Body(members);
    CGlobal::Log(L"%s", url);
    CGlobal::Log(L"%s", QString::fromUtf8(body));
    return signedrequest::Post(url, body);
}

void RealNameDialogBase::StartCountdown() {
    m_timer->stop();
    m_btnSendMsg->setEnabled(false);
    m_timer->start();
    m_countdown = kCountdownSeconds;
    m_btnSendMsg->setText(CountdownText(m_countdown));
}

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

void RealNameDialogBase::Submit(const std::wstring& endpoint, const QJsonObject& members, ReplyParser parse,
                                const QString& successText, const wchar_t* failureLine) {
    const QString reply = Exchange(endpoint, members);
    CGlobal::Log(L"%s", reply);
    QString error;
    if (parse(reply, error)) {
        ShowBox(QStringLiteral("提示"), successText);
        accept();
        return;
    }
    CGlobal::Log(L"%s", QString::fromWCharArray(failureLine));
    CGlobal::Log(L"%s", error);
    ShowBox(QStringLiteral("提示"), error);
}

QJsonObject RealNameDialogBase::IdentityBody(const QLineEdit* name, const QLineEdit* identity, const QLineEdit* code) {
    const QString merId = signedrequest::MerId();
    const QString accountName = account().AccountName;
    return {{QStringLiteral("MerId"), merId},
            {QStringLiteral("AccountName"), accountName},
            {QStringLiteral("FullName"), name->text()},
            {QStringLiteral("Identity"), identity->text()},
            {QStringLiteral("MobileMsg"), code->text()},
            {QStringLiteral("Sign"), signedrequest::Sign(merId + accountName)}};
}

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
    tip->setText(lines.join(QLatin1Char('\n')));
}

void RealNameDialogBase::SendPhoneCode(QLineEdit* phoneEdit, const wchar_t* tag) {
    if (busy() || !CheckFilled({{phoneEdit, "请输入手机号"}}))
        return;
    StartCountdown();
    const QString merId = signedrequest::MerId();
    const QString name = account().AccountName;
    const QString phone = phoneEdit->text();
    const int key = CUtils::RandomCode4();
    const QJsonObject body{{QStringLiteral("MerId"), merId},
                           {QStringLiteral("AccountName"), name},
                           {QStringLiteral("MobileNumber"), phone},
                           {QStringLiteral("RegistSource"), 0},
                           {QStringLiteral("key"), key},
                           {QStringLiteral("Sign"),
                            signedrequest::Sign(merId + name + phone + QString::number(key) + QStringLiteral("0"))}};
    const QString reply = Exchange(endpoints().Cm, body);
    // The answer is only logged: the countdown runs whatever it says.
    CGlobal::Log(L"%s", QString::fromWCharArray(tag));
    CGlobal::Log(L"%s", reply);
}

// ---- RealName829: name and identity number

RealName829::RealName829(QWidget* parent) : RealNameDialogBase(parent) {
    beginForm("RealName829", QStringLiteral("Dialog"), QSize(486, 357), QSize(531, 511),
              kFamilyStyle +
                  QStringLiteral("#btnName{min-width:32px;max-width:32px;min-height:32px;max-height:32px;"
                                 "border-image:url(ui/realname/name.png);}\n"
                                 "#btnIdcard{min-width:32px;max-width:32px;min-height:32px;max-height:32px;"
                                 "border-image:url(ui/realname/idcard.png);}\n"
                                 "#btnOK{min-width:230px;max-width:230px;min-height:50px;max-height:50px;color:white;"
                                 "font:bold 18px \"微软雅黑\";text-align:center;background-color:#f39700;"
                                 "border-radius:5px;}\n"
                                 "#label_2{font:bold 14px \"微软雅黑\";}\n"));
    QLabel* title = addLabel("label", QStringLiteral("实名注册"), QRect(0, 20, 486, 30));
    title->setAlignment(Qt::AlignCenter);
    QPushButton* tip = addButton("btnTip", QString(), QRect(290, 26, 18, 18), false);
    QLabel* notice = addLabel("label_2",
                              QStringLiteral("<html><head/><body><p>根据国家新闻出版署实名注册制度的相关要求, "
                                             "网络游戏用户需使用有效身份证件进行实名注册。</p></body></html>"),
                              QRect(40, 62, 406, 50));
    notice->setWordWrap(true);
    QPushButton* nameIcon = addButton("btnName", QString(), QRect(60, 130, 34, 34), false);
    m_name = addEdit("lineEditName", QRect(100, 130, 320, 34));
    auto* line = new QFrame(m_bg);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(60, 172, 360, 3);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    QPushButton* idIcon = addButton("btnIdcard", QString(), QRect(60, 184, 34, 34), false);
    m_id = addEdit("lineEditId", QRect(100, 184, 320, 34));
    QPushButton* ok = addButton("btnOK", QStringLiteral("确  定"), QRect(128, 270, 230, 50), true);
    finishForm();

    m_name->setPlaceholderText(QStringLiteral("请输入真实姓名"));
    m_id->setPlaceholderText(QStringLiteral("请输入身份证号码"));
    for (QWidget* w : {static_cast<QWidget*>(nameIcon), static_cast<QWidget*>(idIcon), static_cast<QWidget*>(title),
                       static_cast<QWidget*>(notice)})
        w->setFocusPolicy(Qt::NoFocus);
    chainTabs({m_name, m_id, ok, m_btnClose});
    AddHelpTip(tip);
}

bool RealName829::ParseSumRealName(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSumRealName]"), reply, error);
}

void RealName829::on_btnOK_clicked() { SubmitRealName(); }

void RealName829::SubmitRealName() {
    if (busy())
        return;
    if (!CheckFilled({{m_name, "请输入真实姓名"}, {m_id, "请输入身份证号码"}}) || !CheckIdCard(m_id))
        return;
    const QString merId = signedrequest::MerId();
    const int resultId = account().AccountID;
    const QJsonObject body{{QStringLiteral("MerId"), merId},
                           {QStringLiteral("ResultId"), resultId},
                           {QStringLiteral("FullName"), m_name->text()},
                           {QStringLiteral("Identity"), m_id->text()},
                           {QStringLiteral("Sign"), signedrequest::Sign(merId + QString::number(resultId))},
                           {QStringLiteral("AccessToken"), account().Token}};
    Submit(endpoints().BUid, body, &ParseSumRealName, QStringLiteral("实名认证成功"),
           L"[SubmitRealName]ParseSumRealName failed:");
}

// ---- RealName830: bind a phone

RealName830::RealName830(QWidget* parent) : RealNameDialogBase(parent) {
    beginForm("RealName830", QStringLiteral("RealName830"), QSize(373, 323), QSize(421, 401),
              kFamilyStyle + kSubmitStyle + QStringLiteral("#label_2,#label_3{font:12px \"微软雅黑\";}\n"));
    addLabel("label", QStringLiteral("绑定手机号"), QRect(0, 20, 373, 30))->setAlignment(Qt::AlignCenter);
    m_phoneEdit =
        addRow("label_2", QStringLiteral("手机号："), "lineEditPhone", 90, 190, QStringLiteral("请输入手机号"));
    m_code = addRow("label_3", QStringLiteral("验证码："), "lineEditCode", 150, 91, QStringLiteral("请输入验证码"));
    m_btnSendMsg = addButton("btnSendMsg", QStringLiteral("验证码"), QRect(219, 150, 81, 31), true);
    QPushButton* submit = addButton("btnSubmit", QStringLiteral("提交"), QRect(66, 230, 240, 50), true);
    finishForm();
    chainTabs({m_phoneEdit, m_code, m_btnSendMsg, submit, m_btnClose});
}

bool RealName830::ParseSubPhone(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSubPhone]"), reply, error);
}

void RealName830::on_btnSendMsg_clicked() { SendPhoneCode(m_phoneEdit, L"[RealName830]on_btnSendMsg_clicked:"); }

void RealName830::on_btnSubmit_clicked() {
    if (busy() || !CheckFilled({{m_phoneEdit, "请输入手机号"}, {m_code, "请输入验证码"}}))
        return;
    const QString merId = signedrequest::MerId();
    const QString name = account().AccountName;
    const QString phone = m_phoneEdit->text();
    const QString code = m_code->text();
    const QJsonObject body{{QStringLiteral("MerId"), merId},
                           {QStringLiteral("AccountName"), name},
                           {QStringLiteral("MobileNumber"), phone},
                           {QStringLiteral("MobileMsg"), code},
                           {QStringLiteral("Sign"), signedrequest::Sign(merId + name + phone + code)}};
    Submit(endpoints().Bm, body, &ParseSubPhone, QStringLiteral("手机认证成功"),
           L"[RealName830]ParseSumRealName failed:");
}

// ---- RealName831: name, identity number, phone and code

RealName831::RealName831(QWidget* parent) : RealNameDialogBase(parent) {
    beginForm("RealName831", QStringLiteral("Dialog"), QSize(361, 330), QSize(391, 331), kFamilyStyle + kSubmitStyle);
    addLabel("label", QStringLiteral("实名注册"), QRect(0, 16, 361, 30))->setAlignment(Qt::AlignCenter);
    QPushButton* tip = addButton("btnTip", QString(), QRect(222, 22, 18, 18), false);
    m_name = addRow("label_2", QStringLiteral("姓名："), "lineEditName", 60, 190, QStringLiteral("请输入真实姓名"));
    m_idCard =
        addRow("label_3", QStringLiteral("身份证："), "lineEditIdCard", 110, 190, QStringLiteral("请输入身份证号码"));
    m_phoneEdit =
        addRow("label_4", QStringLiteral("手机号："), "lineEditPhone", 160, 190, QStringLiteral("请输入手机号"));
    m_code = addRow("label_5", QStringLiteral("验证码："), "lineEditMsg", 210, 91, QStringLiteral("请输入验证码"));
    m_btnSendMsg = addButton("btnSendMsg", QStringLiteral("验证码"), QRect(219, 210, 81, 31), true);
    QPushButton* submit = addButton("btnSubmit", QStringLiteral("提交"), QRect(60, 262, 240, 50), true);
    finishForm();
    chainTabs({m_name, m_idCard, m_phoneEdit, m_code, m_btnSendMsg, submit, m_btnClose});
    AddHelpTip(tip);
}

bool RealName831::ParseSumRealName(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSumRealName]"), reply, error);
}

void RealName831::on_btnSendMsg_clicked() { SendPhoneCode(m_phoneEdit, L"[RealName831]on_btnSendMsg_clicked:"); }

void RealName831::on_btnSubmit_clicked() {
    if (busy() ||
        !CheckFilled({{m_name, "请输入真实姓名"},
                      {m_idCard, "请输入身份证号"},
                      {m_phoneEdit, "请输入手机号"},
                      {m_code, "请输入验证码"}}) ||
        !CheckIdCard(m_idCard))
        return;
    QJsonObject body = IdentityBody(m_name, m_idCard, m_code);
    body.insert(QStringLiteral("MobileNumber"), m_phoneEdit->text());
    Submit(endpoints().Bip, body, &ParseSumRealName, QStringLiteral("实名认证成功"),
           L"[RealName831]ParseSumRealName failed:");
}

// ---- RealName832: code to the bound phone

RealName832::RealName832(QWidget* parent) : RealNameDialogBase(parent) {
    beginForm("RealName832", QStringLiteral("Dialog"), QSize(361, 352), QSize(361, 351),
              kFamilyStyle + kSubmitStyle +
                  QStringLiteral("#label_2,#label_3,#label_4,#label_5,#label_6{font:12px \"微软雅黑\";}\n"
                                 "#label_7,#label_8{font:12px \"微软雅黑\";color:red;}\n"
                                 "#btnHelp{font:12px \"微软雅黑\";color:blue;background:transparent;border:none;}\n"));
    addLabel("label", QStringLiteral("实名注册"), QRect(0, 16, 361, 30))->setAlignment(Qt::AlignCenter);
    QPushButton* tip = addButton("btnTip", QString(), QRect(222, 22, 18, 18), false);
    m_name = addRow("label_2", QStringLiteral("姓名："), "lineEditName", 55, 190, QStringLiteral("请输入真实姓名"));
    m_idCard =
        addRow("label_3", QStringLiteral("身份证："), "lineEditIdCard", 100, 190, QStringLiteral("请输入身份证号码"));
    addLabel("label_4", QStringLiteral("发送验证码到密保手机"), QRect(40, 145, 140, 20));
    m_phoneLabel = addLabel("label_5", QStringLiteral("TextLabel"), QRect(180, 145, 120, 20));
    addLabel("label_7", QStringLiteral("手机无法使用？请前往"), QRect(40, 170, 130, 20));
    addButton("btnHelp", QStringLiteral("账号中心"), QRect(170, 170, 56, 20), true);
    addLabel("label_8", QStringLiteral("处理"), QRect(228, 170, 40, 20));
    m_code = addRow("label_6", QStringLiteral("验证码："), "lineEditMsg", 205, 101, QStringLiteral("请输入验证码"));
    m_btnSendMsg = addButton("btnSendMsg", QStringLiteral("验证码"), QRect(219, 205, 81, 31), true);
    QPushButton* submit = addButton("btnSubmit", QStringLiteral("提交"), QRect(60, 275, 240, 50), true);
    finishForm();
    chainTabs({m_name, m_idCard, m_code, m_btnSendMsg, submit, m_btnClose});
    AddHelpTip(tip);
}

void RealName832::setPhone(QString phone) {
    // 13912345678 shows as 139****5678; a shorter number keeps its first
    // three characters; one of one or two characters shows as it is.
    if (phone.size() >= 3)
        phone = phone.left(3) + QStringLiteral("****") + phone.mid(7);
    m_phone = phone;
    m_phoneLabel->setText(m_phone);
}

bool RealName832::ParseSubByPhone(const QString& reply, QString& error) {
    return ParseReply(QStringLiteral("[ParseSubByPhone]"), reply, error);
}

void RealName832::on_btnSendMsg_clicked() {
    // The service knows the bound phone.
    if (busy())
        return;
    StartCountdown();
    const QString name = account().AccountName;
    const QJsonObject body{{QStringLiteral("MerId"), signedrequest::MerId()},
                           {QStringLiteral("AccountName"), name},
                           {QStringLiteral("Sign"), signedrequest::Sign(name)}};
    const QString reply = Exchange(endpoints().SBIM, body);
    CGlobal::Log(L"[RealName832]on_btnSendMsg_clicked:");
    CGlobal::Log(L"%s", reply);
    QString error;
    if (ParseSubByPhone(reply, error)) {
        CGlobal::Log(L"[RealName832]on_btnSendMsg_clicked success");
    } else {
        CGlobal::Log(L"[RealName832]on_btnSendMsg_clicked failed");
        CGlobal::Log(L"%s", error);
    }
}

void RealName832::on_btnSubmit_clicked() {
    if (busy() || !CheckFilled({{m_name, "请输入真实姓名"}, {m_idCard, "请输入身份证号"}, {m_code, "请输入验证码"}}) ||
        !CheckIdCard(m_idCard))
        return;
    const QJsonObject body = IdentityBody(m_name, m_idCard, m_code);
    Submit(endpoints().BUid2, body, &ParseSubByPhone, QStringLiteral("实名认证成功"),
           L"[RealName832]ParseSumRealName failed:");
}

void RealName832::on_btnHelp_clicked() {
    const std::wstring& centre = endpoints().AccountCenter;
    CUtils::OpenUrl(centre.empty() ? kAccountCentre : QString::fromStdWString(centre));
}
