#pragma once
// The lobby's side of the publisher SDK: its login, a game's login-again
// and pay requests, and the SDK's answers back to the game. The SDK calls
// its callbacks on the calling thread before the export returns.
//
// The SDK's (modal) windows open one at a time: a pay or login-again
// request that arrives while one is open waits until it has closed, and
// login-again requests that arrive while a login waits or is open are that
// one login. The game bridge (CKivoLogin, gamebridge.h) is built on it and
// gives it the game's connection.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <string>

#include "bridgemessages.h"
#include "sdk/portalkit.h"

class CSdkBinding : public QObject {
    Q_OBJECT
public:
    CSdkBinding();
    ~CSdkBinding() override;

    // Opens the bridge, starts the SDK with [Source] AppKey and runs its
    // login; the login's end arrives at OnSdkLoginResult.
    void SdkLogin();
    static void OnSdkLoginResult(const char* loginText);
    static void OnSdkReloginResult(const char* loginText);
    static void OnPayResult(int code);
    // The game has ended: the next login-again request only arms again.
    void ResetRelogin();
    // ---- offered, called by nothing
    // Ends the game's client: the processes named GameProgram whose program
    // lies in GameFolder.
    void KillGame();
    // Takes one payment and writes the result to the game.
    void Pay(PayInfo info);
    // Writes the login message with the current Token to the game.
    void SendTokenToGame();

    // The text of the latest SDK login (emptied when the bridge is made).
    static QString SdkLoginText;

    bool ReloginArmed = false;
    // The game client's program, ended when a login-again ends without a
    // login, and the folder it is ended in (empty: the main game's install
    // folder). A program of that name elsewhere is not the game's.
    std::wstring GameProgram = L"Vek.exe";
    std::wstring GameFolder;

public slots:
    void slot_QuixPayResult(QString result);

protected:
    // ---- what the bridge gives
    // Opens the bridge; true when it listens.
    virtual bool StartServer() = 0;
    // Writes one reply to the game's connection; nothing without one.
    virtual void WriteToGame(const QByteArray& bytes) = 0;
    // Too much waits to be answered or to be sent: the game is not read
    // meanwhile.
    virtual bool Saturated() const = 0;
    // Everything the game has sent so far has been handled.
    virtual bool InputHandled() const = 0;
    // Handles what the game sent at the next turn of the event loop.
    virtual void ScheduleHandling() = 0;
    // Writes the answer to a request of type (a bridgetype) from what the
    // SDK returned.
    virtual void Reply(int type, const QByteArray& outcome) = 0;

    // ---- the handlers, replies and answers of the bridge's messages
    // A payment waits for the SDK's window.
    void TakePay(const GameRequest& request);
    // The result message of a payment (UTF-8).
    void ReplyPay(const QByteArray& result);
    void AnswerPayTooLong();
    // The first request only arms; later ones log in again in the SDK's
    // window.
    void LoginAgain(const GameRequest& request);
    // The SDK's login text (empty: no login).
    void ReplyLogin(const QByteArray& loginText);

    // Opens the SDK's windows for what waits, one after the other; a login
    // again waits until the game's messages before it have been handled.
    void RunSdkCalls();
    // Payments that wait for the SDK's window.
    size_t WaitingPays() const;

    // ---- the game an answer is for
    // The game connection served now: each connection the bridge serves
    // has a number of its own, and the number moves on once it has gone
    // (closed, or taken over by a newer one).
    uint64_t Connection() const { return m_connection; }
    // The served connection has gone: what its game asked of the SDK and
    // still waits for a window is dropped (logged), and what an SDK window
    // open for it answers is no longer written.
    void ConnectionGone();
    // Whether the answer the SDK's window gives now is for the game served:
    // an answer for a game whose connection has gone is dropped (logged),
    // and nothing it would end is ended.
    bool AnswerStillWanted(int type) const;

private:
    struct PayRequest {
        std::wstring goodsName;
        int money = 0;
        std::wstring server;
        std::wstring mark;
    };
    // What waits for the SDK's window: a payment, or a login again, and
    // the connection of the game that asked.
    struct SdkCall {
        bool login = false;
        PayRequest pay;
        uint64_t connection = 0;
    };

    // The pay flow; requests that arrive during a payment wait in order.
    void QueuePay(PayRequest request);
    // Fills the account from an SDK login text (ANSI code page).
    static void TakeLoginText(const char* loginText);

    std::deque<SdkCall> m_sdkCalls;  // waiting for the SDK's window
    bool m_sdkWindowOpen = false;    // a window of the SDK is open
    bool m_loggingIn = false;        // its login window
    bool m_loginQueued = false;      // a login again waits in m_sdkCalls
    uint64_t m_connection = 0;       // the connection served (Connection)
    uint64_t m_answering = 0;        // the connection the open SDK window answers
};
