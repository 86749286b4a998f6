#pragma once
// The real-name dialogs that a login may have to pass: the real-name
// service names by its status code which one the account needs.
//
//   RealName829  full name and identity number
//   RealName830  bind a phone: phone number and SMS code
//   RealName831  full name, identity number, phone number and SMS code
//   RealName832  full name, identity number and an SMS code sent to the
//                phone already bound to the account (shown masked)
//
// Each is built on its opener's stack and run with exec(): Accepted after a
// successful submit, Rejected when closed without one (close button or
// Escape). The close button shows only when the service lets the user
// leave (setClosable). Every request is a signed JSON post to one of the
// [WebUrl] real-name endpoints, waited for at most 2000 ms; the outcome of
// a submit is told in a message box.
#include <QJsonObject>
#include <QString>

#include <memory>
#include <string>

#include "widgets/cdialogex.h"

class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class Ui_RealName829;
class Ui_RealName830;
class Ui_RealName831;
class Ui_RealName832;

// Runs the dialog of that code (829 to 832) modally over parent; phone is
// the bound number RealName832 shows. 1 when it ended by a successful
// submit, 0 otherwise (also for an unknown code).
int RunRealNameDialog(int code, QWidget* parent, bool closable, const QString& phone = QString());

// What the four dialogs share: the close button, the exchange with the
// service, the reply rule, the empty-field checks and the resend countdown.
class RealNameDialogBase : public CDialogEx {
    Q_OBJECT
public:
    // Shows the close button exactly when closable.
    void setClosable(bool closable);
    bool closable() const { return m_closable; }

    // The reply rule: true for "RES" 0; otherwise error is tag followed by
    // "Rsp Parse Error!", "No RES!" or "No ERR!", or "实名认证失败[RES]".
    static bool ParseReply(const QString& tag, const QString& reply, QString& error);

public slots:
    void on_btnClose_clicked();
    // One second of the resend countdown.
    void on_timerout_sendYzNo();

protected:
    explicit RealNameDialogBase(QWidget* parent);

    // The identity number's check character; a refusal is told in a box.
    bool CheckIdCard(QLineEdit* edit);
    // Posts the signed body to the [WebUrl] endpoint and returns the reply
    // text (empty when none came within the wait). Logs URL and body.
    QString Exchange(const std::wstring& endpoint, const QJsonObject& members);
    // Starts the 60-second countdown of the send-code button.
    void StartCountdown();
    // The send-code request of 830 and 831 for the typed phone (the
    // service texts the code to it); the answer is only logged after tag.
    void SendPhoneCode(QLineEdit* phoneEdit, const wchar_t* tag);
    using ReplyParser = bool (*)(const QString& reply, QString& error);
    // Sends a submit and tells its outcome: success shows successText and
    // accepts; failure logs failureLine and the error and shows the error.
    // The dialog stays open then, with its fields.
    void Submit(const std::wstring& endpoint, const QJsonObject& members, ReplyParser parse, const QString& successText,
                const wchar_t* failureLine);
    // The members of the identity submits of 831 and 832, signed with
    // MerId and the account name.
    static QJsonObject IdentityBody(const QLineEdit* name, const QLineEdit* identity, const QLineEdit* code);
    void ShowBox(const QString& title, const QString& text);
    // The help marker's hint with the customer service's contacts.
    void AddHelpTip(QWidget* marker);

    // Takes over the form's background, close button and, in 830 to 832,
    // send-code button (with its countdown timer).
    void adoptForm(QWidget* background, QPushButton* close, QPushButton* sendMsg);

    // True while a request of this dialog waits: a second click of a send
    // or submit button is then ignored.
    bool busy() const { return m_busy; }

    QWidget* m_bg = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnSendMsg = nullptr;  // 830 to 832
    QTimer* m_timer = nullptr;            // 830 to 832
    int m_countdown = 0;
    bool m_closable = true;

private:
    bool m_busy = false;
};

class RealName829 : public RealNameDialogBase {
    Q_OBJECT
public:
    explicit RealName829(QWidget* parent = nullptr);
    ~RealName829() override;
    static bool ParseSumRealName(const QString& reply, QString& error);

public slots:
    void on_btnOK_clicked();

private:
    // Sends name and identity number under the account id of the status
    // reply and the login's token.
    void SubmitRealName();

    std::unique_ptr<Ui_RealName829> ui;
};

class RealName830 : public RealNameDialogBase {
    Q_OBJECT
public:
    explicit RealName830(QWidget* parent = nullptr);
    ~RealName830() override;
    static bool ParseSubPhone(const QString& reply, QString& error);

public slots:
    void on_btnSubmit_clicked();
    void on_btnSendMsg_clicked();

private:
    std::unique_ptr<Ui_RealName830> ui;
};

class RealName831 : public RealNameDialogBase {
    Q_OBJECT
public:
    explicit RealName831(QWidget* parent = nullptr);
    ~RealName831() override;
    static bool ParseSumRealName(const QString& reply, QString& error);

public slots:
    void on_btnSubmit_clicked();
    void on_btnSendMsg_clicked();

private:
    std::unique_ptr<Ui_RealName831> ui;
};

class RealName832 : public RealNameDialogBase {
    Q_OBJECT
public:
    explicit RealName832(QWidget* parent = nullptr);
    ~RealName832() override;
    static bool ParseSubByPhone(const QString& reply, QString& error);
    // Shows the bound phone with its 4th to 7th characters as "****".
    void setPhone(QString phone);
    QString phone() const { return m_phone; }

public slots:
    void on_btnSubmit_clicked();
    void on_btnSendMsg_clicked();
    void on_btnHelp_clicked();

private:
    std::unique_ptr<Ui_RealName832> ui;
    QString m_phone;
};
