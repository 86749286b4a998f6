/*
 * Sends the account's login requests, runs the real-name check and keeps the resulting identity in
 * public fields. A login builds a signed form, posts it asynchronously and passes the result to a
 * callback, while PendingLogin marks the request in flight; the hourly token refresh shares that
 * marker. The real-name check instead waits for its reply and may then open a dialog. Parsers
 * called from another thread use OnOwnThread to bring their values to the account's thread.
 */
#include "account.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

#include "accountscreens.h"
#include "global.h"
#include "services/http/httpclient.h"
#include "httphelper.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/logmask.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "libcommon/pathutil.h"
#include "merchant.h"
#include "utils.h"

namespace {

// The login's signing key; never sent itself.
const QString kAppKey = QStringLiteral("Qm9YzR2kLp7WcX4nTfA1uHs8EvJd3GiBo6KyNq5Ma0P");

// One hour (60 * 60 * 1000), before kos::scaledMs is applied.
constexpr int kTokenRefreshMs = 3600000;

// The non-empty lines of a text file of the program folder; false when it
// cannot be read.
bool readLines(const std::wstring& relative, std::vector<QString>& lines) {
    const std::string path = kos::nativePath(CollapseDotDot(GetSpecialPath(0) + relative));
    std::string bytes;
    if (!kos::isRegularFile(path) || !kos::readWholeFile(path, bytes))
        return false;
    // Lines are appended to what the caller's list already holds. A trailing carriage return is
    // cut off, so files with Windows line ends give the same entries and their blank lines are
    // dropped too.
    for (QString line : QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.push_back(line);
    }
    return true;
}

}  // namespace

CKivoAccount::CKivoAccount() = default;

CKivoAccount::~CKivoAccount() = default;

// The lambdas hold a plain this, so the account must outlive every call made through them. The
// facts are read at each call, so a later change of name or token is seen without registering
// again.
void CKivoAccount::ServeHttpHelper() {
    CHttpHelper::SetAccountSource([this] { return CHttpHelper::AccountFacts{AccountID, AccountName, Token}; });
    CHttpHelper::SetReplyParser("Role", [this](const QString& reply) { return ParseRoleResponse(reply); });
    CHttpHelper::SetReplyParser("Vip", [this](const QString& reply) { return ParseVipLevelResponse(reply); });
    CHttpHelper::SetReplyParser("War", [this](const QString& reply) { return ParseWorldWarResponse(reply); });
}

QString CKivoAccount::MakeLoginBody(const QString& device, const QString& passwordDigest) const {
    const QString key = CUtils::RandomPadded();
    // Taken once, because the signature covers the timestamp: the value signed and the value sent
    // must be the same. The order of the signed parts is fixed as device, name, timestamp, key.
    const QString timestamp = CUtils::GetTimeStamp();
    const QString sign = CUtils::Md5Hex(device + AccountName + timestamp + kAppKey);
    return HttpForm({{QStringLiteral("DeviceCode"), device},
                     {QStringLiteral("AccountName"), AccountName},
                     {QStringLiteral("Password"), passwordDigest},
                     {QStringLiteral("Timestamp"), timestamp},
                     {QStringLiteral("Key"), key},
                     {QStringLiteral("Sign"), sign}});
}

void CKivoAccount::Login(QString, QString givenDigest, std::function<void(CHttpResult&)> done) {
    QString digest = CUtils::Md5Hex(Password);
    if (PasswordHashed) {
        digest = givenDigest;
        // The given digest serves one call; the next login hashes Password again unless the flag
        // is set anew.
        PasswordHashed = false;
    }
    const QString body = MakeLoginBody(SettingText(AppSettings().m_kivoNet.GUID), digest);
    if (PendingLogin)
        return;
    auto* client = new CHttpClient(SettingText(AppSettings().m_webUrl.LoginAPI));
    // Set before the post, so that the callback finds its own request here however early it runs.
    PendingLogin = client;
    // The request deletes itself after its callback: forget it first.
    QPointer<CKivoAccount> self(this);
    client->onFinished = [self, client, done = std::move(done)](CHttpResult& result) {
        // The account may be gone by now, or may have cancelled this request and begun another;
        // comparing with client keeps a late callback from forgetting the newer login. The
        // caller's done runs in either case.
        if (self && self->PendingLogin == client)
            self->PendingLogin = nullptr;
        if (done)
            done(result);
    };
    client->post(body);
}

void CKivoAccount::CancelLogin() {
    if (!PendingLogin)
        return;
    // The member is cleared before the abort because the aborted request's done may call Login
    // again, which would send nothing while a request was still marked as pending. The local
    // pointer keeps the request reachable for the abort.
    QPointer<CHttpClient> pending = PendingLogin;
    PendingLogin = nullptr;
    pending->abort();
}

void CKivoAccount::CheckNetbar() {
    if (!kos::pathExists(kos::nativePath(AppSettings().SourceFile()))) {
        NetbarSource = QStringLiteral("0");
        return;
    }
    const std::wstring& type = AppSettings().m_source.LoginType;
    if (type == L"9") {
        NetbarSource = QStringLiteral("SW");
        CGlobal::Log(L"CheckNetbar:SW");
    } else if (type == L"15") {
        NetbarSource = QStringLiteral("FH");
        CGlobal::Log(L"CheckNetbar:FH");
    } else {
        NetbarSource = QStringLiteral("0");
    }
}

void CKivoAccount::MakeNonce() {
    // Reads the current AccountName and Password, so both must be set first. The random text keeps
    // two nonces made with the same timestamp apart.
    Nonce = CUtils::Md5Hex(AccountName + Password + MakeRandomText() + CUtils::GetTimeStamp());
}

bool CKivoAccount::GetRealName(QWidget* parent) {
    if (m_realNameWaiting) {
        CGlobal::Log(L"[GetRealName]A real-name check is already running.");
        return false;
    }
    // Goes back to false at whichever return is taken. It stays set through ParseRealName as well,
    // so a second check is also refused while the real-name dialog is open.
    const QScopedValueRollback<bool> waiting(m_realNameWaiting, true);
    RealNameParent = parent;
    CGlobal::Log(L"Start GetRealName.");
    QJsonObject request;
    request.insert(QStringLiteral("AccountName"), AccountName);
    request.insert(QStringLiteral("MerId"), QLatin1String(kAccountMerchantId));
    request.insert(QStringLiteral("Sign"), CUtils::Md5Hex(AccountName + QLatin1String(kAccountSigningKey)));
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Indented);
    const QString url = SettingText(AppSettings().m_webUrl.PayLimit);
    CGlobal::Log(L"%s", url);
    CGlobal::Log(L"%s", QString::fromUtf8(body));
    const QString reply = SyncPost(url, body);
    CGlobal::Log(L"%s", reply);
    // A refusal's text ends here; the caller learns only whether the login may go on.
    QString scratch;
    return ParseRealName(reply, scratch);
}

bool CKivoAccount::RunRealNameDialog(int dialog, bool closable, const QString& phone) {
    IAccountScreens* screens = AccountScreens();
    int accepted = 0;
    if (screens)
        accepted = screens->RunRealNameDialog(static_cast<IAccountScreens::RealNameDialog>(dialog), RealNameParent,
                                              closable, phone);
    else
        CGlobal::Log(L"[ParseRealName]No screen for the real-name dialog %d.", dialog);
    // A closable dialog never blocks the login, even when it is dismissed or no screen is
    // registered to show it. One that is not closable needs an accepted result of 1, so without a
    // screen it refuses.
    return accepted == 1 || closable;
}

bool CKivoAccount::ParseRealName(QString reply, QString& err) {
    CGlobal::Log(L"Start ParseRealName.");
    const accountreply::RealNameCheck r = accountreply::ReadRealNameCheck(reply);
    for (const QString& line : r.logs)
        CGlobal::Log(L"%s", line);
    switch (r.outcome) {
    case accountreply::RealNameCheck::Pass: return true;
    // The only outcome that writes err; the others leave the caller's text as it was.
    case accountreply::RealNameCheck::Fail: err = r.err; return false;
    case accountreply::RealNameCheck::Dialog:
        // For 829 the reply's id becomes the account's number before the dialog opens, so code
        // reached from the dialog already reads the new AccountID.
        if (r.res == 829)
            AccountID = r.resultId;
        return RunRealNameDialog(r.res, r.closable, r.phone);
    case accountreply::RealNameCheck::InReview:
        if (IAccountScreens* screens = AccountScreens())
            screens->ShowMessageBox(QStringLiteral("提示"),
                                    QStringLiteral("您的账号正在实名认证中，请等待实名认证完成"));
        else
            CGlobal::Log(L"[ParseRealName]No screen for the message box.");
        return false;
    }
    return false;
}

// ---- offered, called by nothing

void CKivoAccount::StartTokenTimer() {
    // The account is the timer's parent, so the timer is deleted with it.
    TokenTimer = new QTimer(this);
    connect(TokenTimer, &QTimer::timeout, this, &CKivoAccount::slotUpdateToken);
    TokenTimer->start(kos::scaledMs(kTokenRefreshMs));
}

void CKivoAccount::slotUpdateToken() {
    const QString body = MakeLoginBody(SettingText(AppSettings().m_kivoNet.GUID), CUtils::Md5Hex(Password));
    auto* client = new CHttpClient(SettingText(AppSettings().m_webUrl.LoginAPI));
    // While the refresh is in flight, Login sends nothing and CancelLogin aborts the refresh.
    PendingLogin = client;
    QPointer<CKivoAccount> self(this);
    client->onFinished = [self, client](CHttpResult& result) {
        // Without the account there is nowhere to store a token, so the reply is dropped; Login
        // differs in that its done still has to run.
        if (!self)
            return;
        if (self->PendingLogin == client)
            self->PendingLogin = nullptr;
        self->UpdateTokenCallBack(result);
    };
    client->post(body);
}

void CKivoAccount::UpdateTokenCallBack(CHttpResult& result) {
    // A failed request leaves the old Token in place, and the next timeout tries again.
    if (!result.success) {
        qDebug() << "[UpdateTokenCallBack]not successful.";
        CGlobal::Log(L"faile to Update.");
        return;
    }
    if (!ParseLoginResponse(result.body)) {
        qDebug() << "[UpdateTokenCallBack]ParseLoginResponse not successful.";
        return;
    }
    qDebug() << "[UpdateTokenCallBack]Token is Updated.";
    qDebug() << "[UpdateTokenCallBack]Currnet token:" << QString::fromStdWString(kos::maskSecret(Token.toStdWString()));
}

void CKivoAccount::LoadTestLists() {
    if (!readLines(L"\\Config\\list.txt", TestList))
        CGlobal::Log(L"Not find TestList file.");
    if (!readLines(L"\\Config\\bkn.txt", BknList))
        CGlobal::Log(L"Not find bkn file.");
}

// Looks for the account in two lists: TestList holds MD5 digests of account numbers, BknList holds
// number endings. Before LoadTestLists has filled them both are empty and the answer is false.
bool CKivoAccount::IsTestUser() {
    const QString id = QString::number(AccountID);
    const QString idDigest = CUtils::Md5Hex(id);
    for (const QString& line : TestList) {
        // This one entry makes every account a test user, whatever its number.
        if (line == QLatin1String("Vek"))
            return true;
        if (line == idDigest) {
            CGlobal::Log(L"Test User.");
            return true;
        }
    }
    // Account 120457 gives "57". A one-digit number gives just that digit, so 7 matches the line
    // "7" but not "07".
    const QString tail = id.right(2);
    for (const QString& line : BknList)
        if (line == tail)
            return true;
    return false;
}

void CKivoAccount::LoginByGet(std::function<void(CHttpResult&)> done) {
    qDebug() << "\nLogin by get method\n";
    CHttpHelper::GetInstance().LoginByGet(MakeLoginParams(), std::move(done));
}

QString CKivoAccount::MakeLoginParams() {
    // The name fills the device field as well, so it stands twice in the signed text.
    const QString params = MakeLoginBody(AccountName, CUtils::Md5Hex(Password));
    qDebug() << "\nlogin param=" << QString::fromStdWString(kos::maskSecretFields(params.toStdWString()));
    return params;
}

QString CKivoAccount::MakeRandomKey() { return CUtils::RandomPadded(); }

QString CKivoAccount::MakeRandomText() { return CUtils::RandomString12(); }

QString CKivoAccount::DigestToHex(const unsigned char* digest) {
    if (!digest)
        return QString();
    // Reads exactly 16 bytes, so the buffer must hold that many; the explicit length keeps zero
    // bytes, and each byte gives two digits (0x0A gives "0a").
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex());
}

// ---- the sender thread's parsers hand their values over here

void CKivoAccount::OnOwnThread(std::function<void()> apply) {
    // From another thread apply runs after the caller has gone on, so it must own its values and
    // not refer to the caller's locals. A queued call still waiting when the account is destroyed
    // is dropped by Qt.
    if (QThread::currentThread() == thread())
        apply();
    else
        QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}
