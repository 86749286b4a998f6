#pragma once
// The logged-in account for the whole lobby: identity and login results,
// the account-and-password login request, the login nonce, the net-bar
// source of the game's command line, the real-name check after a login, and
// the parsers of the account services' replies. One lives in CGlobal; the
// screens read and write its fields directly.
//
// Everything runs on the GUI thread, except the role, VIP and activity
// parsers, which the sender thread calls: they parse there and hand the
// values to the account's own thread by a queued call, so Roles, VipLevel
// and WarActive are only ever written on the thread that reads them.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "accountreplies.h"

class CHttpClient;
struct CHttpResult;
class QTimer;
class QWidget;

class CKivoAccount : public QObject {
    Q_OBJECT
public:
    CKivoAccount();
    ~CKivoAccount() override;

    // Makes this the account the HTTP helper's builders read and whose
    // parsers receive the queued role, VIP and activity replies.
    void ServeHttpHelper();

    // Sends the login form for AccountName and Password (or, once, the
    // digest given when PasswordHashed is set) to [WebUrl] LoginAPI; done
    // runs once with the result (a transport failure, the time-out and an
    // abort give success false). While a login is pending nothing is sent
    // and done is dropped. The first argument is not used.
    void Login(QString account, QString givenDigest, std::function<void(CHttpResult&)> done);
    // Aborts the pending login (its done runs with a failure); nothing
    // without one.
    void CancelLogin();
    // NetbarSource from [Source] LoginType: "9" gives "SW", "15" "FH",
    // anything else and a missing "source.cfg" "0".
    void CheckNetbar();
    // Nonce = MD5 of AccountName + Password + 12 random characters + time.
    void MakeNonce();
    // Asks the real-name service about AccountName, waits up to 2000 ms and
    // decides with ParseRealName; true when the login may go on. A second
    // call while one waits is refused (false).
    bool GetRealName(QWidget* parent);
    // The real-name reply: true for 0, 828, an empty reply (the service did
    // not answer) and an accepted or closable real-name dialog.
    bool ParseRealName(QString reply, QString& err);

    // ---- the account services' replies

    // Login reply: Token and the Data members; ErrorText from ERR.
    bool ParseLoginResponse(QString reply);
    // Phone-login reply: Token from AccessToken. A refusal (RES not 0)
    // gives err and code; every other failure leaves them.
    bool ParsePhoneLoginResponse(QString reply, QString& err, int& code);
    // Role reply: appends its roles to Roles.
    bool ParseRoleResponse(QString reply);
    bool ParseVipLevelResponse(QString reply);
    // Activity reply: code 1 sets WarActive.
    bool ParseWorldWarResponse(QString reply);

    // ---- offered, called by nothing

    // Refreshes the token every hour with a new login.
    void StartTokenTimer();
    void UpdateTokenCallBack(CHttpResult& result);
    // Config/list.txt and Config/bkn.txt of the program folder.
    void LoadTestLists();
    bool IsTestUser();
    void LoginByGet(std::function<void(CHttpResult&)> done);
    // The login form signed with AccountName in place of the device.
    QString MakeLoginParams();
    static QString MakeRandomKey();
    static QString MakeRandomText();
    // 16 bytes as 32 lowercase hex digits; "" for null.
    static QString DigestToHex(const unsigned char* digest);

public slots:
    void slotUpdateToken();

public:
    int AccountID = 0;
    int IsRegistered = 1;
    int VipLevel = 0;
    QString AccountName;
    QString Password;
    QString NickName;
    QString Token;
    QString ErrorText;
    QString LoginIP;
    QString RegistTime;
    QString Avatar;
    QString LoginTime;
    QString ThirdPartyId;
    QString AccountType;  // "Account", "Phone" or "QQWX"
    QString Nonce;
    QPointer<CHttpClient> PendingLogin;  // the login in flight; not owned
    QTimer* TokenTimer = nullptr;
    bool PasswordHashed = false;
    bool WarActive = false;
    std::vector<RoleInfo> Roles;
    std::vector<QString> TestList;
    std::vector<QString> BknList;
    QString SdkUserId;
    QString SdkTime;
    QWidget* RealNameParent = nullptr;
    QString NetbarSource = QStringLiteral("0");

private:
    // The login form; the digest is the password's (or the given one).
    QString MakeLoginBody(const QString& device, const QString& passwordDigest) const;
    // Sends one analytics report (event 31) of a broken reply.
    static void Report(const QString& format, const QString& reply);
    // Logs and reports what a reader noted about reply.
    static void Tell(const accountreply::Notes& notes, const QString& reply);
    // Runs apply on the account's thread: at once when called there, else
    // queued.
    void OnOwnThread(std::function<void()> apply);
    // Shows the real-name dialog; true when accepted or closable.
    bool RunRealNameDialog(int dialog, bool closable, const QString& phone);

    bool m_realNameWaiting = false;
};
