#include "sdkbinding.h"

#include <QScopedValueRollback>

#include "services/accountreplies.h"
#include "services/accountscreens.h"
#include "gamemessages.h"
#include "services/global.h"
#include "gamebridge.h"
#include "oslayer/text.h"
#include "services/utils.h"
#include "libcommon/globalservice.h"
#include "libcommon/libcommon.h"
#include "libcommon/procutil.h"

QString CSdkBinding::SdkLoginText;

namespace {

CSdkBinding& sdk() { return GameBridge(); }

// The result text of a pay code, in the ANSI code page's characters.
QString payResultText(int code) {
    switch (code) {
    case 90001: return QStringLiteral("支付失败");
    case 90002: return QStringLiteral("支付成功");
    case 90003: return QStringLiteral("unionid不存在或已失效");
    case 90004: return QStringLiteral("用户未登录或已过期");
    default: return QString();
    }
}

// The type-1 message of a payment's result code.
QByteArray payResultMessage(int code) { return gamemessages::PayResult(code, payResultText(code).toStdString()); }

constexpr int kPayFailed = 90001;

}  // namespace

CSdkBinding::CSdkBinding() {
    SdkLoginText.clear();
    // The game client the game service starts is the process the SDK watches.
    SetGameProcessStartedHandler(&SetGameProcessId);
}

CSdkBinding::~CSdkBinding() = default;

size_t CSdkBinding::WaitingPays() const { return m_sdkCalls.size() - (m_loginQueued ? 1 : 0); }

void CSdkBinding::TakeLoginText(const char* loginText) {
    // The SDK writes the login data in the ANSI code page, whose two-byte
    // characters never contain '&' or '='.
    CKivoAccount& account = PlayerAccount();
    SdkLoginText = loginText ? QString::fromStdWString(kos::ansiToWide(loginText)) : QString();
    const QStringList values = accountreply::ReadSdkLoginText(SdkLoginText);
    account.AccountName = values[0];
    account.Token = values.join(QLatin1Char('|'));
    account.SdkUserId = values[3];
    account.SdkTime = values[1];
}

void CSdkBinding::SdkLogin() {
    if (m_loggingIn)
        return;
    const QScopedValueRollback<bool> busy(m_loggingIn, true);
    const QScopedValueRollback<bool> open(m_sdkWindowOpen, true);
    StartServer();
    InitWqmSDK(kos::wideToUtf8(AppSettings().m_source.AppKey).c_str());
    DoQmLogin(&CSdkBinding::OnSdkLoginResult);
    ScheduleHandling();  // what waited for the login window
}

void CSdkBinding::OnSdkLoginResult(const char* loginText) {
    TakeLoginText(loginText);
    const bool loggedIn = !SdkLoginText.isEmpty();
    if (IAccountScreens* screens = AccountScreens())
        screens->SdkLoginFinished(loggedIn);
    if (loggedIn)
        emit CGlobal::instance()->sigQuixLoginSuccess();
    else
        emit CGlobal::instance()->sigQuixExit();
}

void CSdkBinding::TakePay(const GameRequest& request) {
    PayRequest pay;
    pay.money = request.money;
    pay.goodsName = kos::ansiToWide(request.goods);
    pay.server = kos::ansiToWide(request.server);
    pay.mark = CUtils::GetTimeStamp().toStdWString();
    QueuePay(std::move(pay));
}

void CSdkBinding::LoginAgain(const GameRequest&) {
    // Requests while a login waits for its window or has it open are
    // answered by that login.
    if (ReloginArmed && !m_loggingIn && !m_loginQueued) {
        m_loginQueued = true;
        m_sdkCalls.push_back(SdkCall{true, PayRequest(), m_connection});
        ScheduleHandling();
    }
    ReloginArmed = true;
}

void CSdkBinding::OnSdkReloginResult(const char* loginText) {
    if (sdk().AnswerStillWanted(bridgetype::LoginAgain)) {
        sdk().Reply(bridgetype::LoginAgain, QByteArray(loginText ? loginText : ""));
        return;
    }
    // The player has logged in all the same: the lobby's account follows.
    if (loginText && *loginText)
        TakeLoginText(loginText);
}

void CSdkBinding::ReplyLogin(const QByteArray& loginText) {
    if (loginText.isEmpty()) {
        SdkLoginText.clear();
        KillGame();
        return;
    }
    TakeLoginText(loginText.constData());
    SendTokenToGame();
}

void CSdkBinding::ResetRelogin() { ReloginArmed = false; }

void CSdkBinding::KillGame() {
    const std::wstring folder =
        GameFolder.empty() ? CGlobalService::Instance().Manager().GetMainGamePath() : GameFolder;
    EndProgramIn(GameProgram, {folder});
}

void CSdkBinding::SendTokenToGame() {
    WriteToGame(gamemessages::Login(kos::wideToAnsi(PlayerAccount().Token.toStdWString())));
}

void CSdkBinding::Pay(PayInfo info) {
    PayRequest request;
    request.goodsName = info.goodsName ? info.goodsName : L"";
    request.money = info.money;
    request.server = info.server ? info.server : L"";
    request.mark = info.mark ? info.mark : L"";
    QueuePay(std::move(request));
}

void CSdkBinding::QueuePay(PayRequest request) {
    m_sdkCalls.push_back(SdkCall{false, std::move(request), m_connection});
    RunSdkCalls();
}

void CSdkBinding::ConnectionGone() {
    ++m_connection;
    // Every call that waits is of a game served before: none is for the
    // connection that comes next.
    if (m_sdkCalls.empty())
        return;
    CGlobal::LogOutside(L"[ReadData]A game's connection has gone: %d of its requests to the SDK dropped.",
                        static_cast<int>(m_sdkCalls.size()));
    m_sdkCalls.clear();
    m_loginQueued = false;
}

bool CSdkBinding::AnswerStillWanted(int type) const {
    if (m_answering == m_connection)
        return true;
    CGlobal::LogOutside(L"[ReadData]The SDK's answer (type %d) for a game whose connection has gone was dropped.",
                        type);
    return false;
}

void CSdkBinding::RunSdkCalls() {
    // A window is open: its loop below takes what waits, once it has closed.
    if (m_sdkWindowOpen || m_sdkCalls.empty())
        return;
    const QScopedValueRollback<bool> open(m_sdkWindowOpen, true);
    bool opened = false;
    while (!m_sdkCalls.empty()) {
        if (m_sdkCalls.front().login) {
            // Every login-again request the game has sent by now is this
            // login: it opens once they have all been read (unless the game
            // is no longer read until its answers have been taken).
            if (!Saturated() && !InputHandled())
                break;
            const QScopedValueRollback<uint64_t> answering(m_answering, m_sdkCalls.front().connection);
            m_sdkCalls.pop_front();
            m_loginQueued = false;
            opened = true;
            const QScopedValueRollback<bool> busy(m_loggingIn, true);
            DoQmLogin(&CSdkBinding::OnSdkReloginResult);
            continue;
        }
        const PayRequest next = std::move(m_sdkCalls.front().pay);
        const QScopedValueRollback<uint64_t> answering(m_answering, m_sdkCalls.front().connection);
        m_sdkCalls.pop_front();
        opened = true;
        connect(CGlobal::instance(), &CGlobal::sigQuixPayResult, this, &CSdkBinding::slot_QuixPayResult,
                Qt::UniqueConnection);
        const PayInfo info{next.goodsName.c_str(), next.money, next.server.c_str(), next.mark.c_str()};
        DoQmPay(&info, &CSdkBinding::OnPayResult);
    }
    if (opened)
        ScheduleHandling();  // what waited for room in the queue
}

void CSdkBinding::OnPayResult(int code) {
    if (sdk().AnswerStillWanted(bridgetype::Pay))
        sdk().Reply(bridgetype::Pay, payResultMessage(code));
}

void CSdkBinding::ReplyPay(const QByteArray& result) {
    emit CGlobal::instance()->sigQuixPayResult(QString::fromUtf8(result));
}

void CSdkBinding::AnswerPayTooLong() {
    // A payment has an answer for its failure (the other requests have none
    // of the lobby's own).
    CGlobal::LogOutside(L"[ReadData]A payment too long to be read is answered as failed.");
    slot_QuixPayResult(QString::fromUtf8(payResultMessage(kPayFailed)));
}

void CSdkBinding::slot_QuixPayResult(QString result) {
    WriteToGame(QByteArray::fromStdString(kos::wideToAnsi(result.toStdWString())));
}
