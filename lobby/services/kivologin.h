#pragma once
// The bridge between running games and the lobby (a local TCP server), and
// the lobby's side of the publisher SDK: its login, a game's login-again
// and pay requests, and the game's real-name requests to the publisher's
// web service.
//
// The server listens on loopback only (127.0.0.1 and ::1), on the first
// port from 82 upward on which listening succeeds; GetPort is 0 until then,
// so a game is never handed a port that does not listen. A game sends JSON
// objects; the bytes of a connection are read as a stream, so an object may
// arrive in pieces or several in one read. Replies to the game are JSON
// written in one write each, without delimiter.
//
// Only a process of the lobby's own user is served (the socket's owner in
// the kernel's TCP table); one connection is open at a time, the latest, and
// a connection it replaces is closed.
//
// Everything runs on the GUI thread, and no game message is handled inside
// the wait of another: real-name requests are sent one at a time without a
// nested loop and answered in order; the SDK's (modal) windows open one at
// a time: a pay or login-again request that arrives while one is open waits
// until it has closed, and login-again requests that arrive while a login
// waits or is open are that one login. Each turn of the event loop handles
// a bounded share of what the game sent, and a game that sends faster than
// it is answered, or does not read its answers, is no longer read until
// the answers have caught up.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridgemessages.h"
#include "gamestream.h"
#include "sdk/portalkit.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;

class CKivoLogin : public QObject {
    Q_OBJECT
public:
    CKivoLogin();
    ~CKivoLogin() override;

    // Opens the server; true when it listens (a second call keeps the
    // running server). False when no port from 82 up to 65535 listens.
    bool StartServer();
    // The listening port; 0 when the bridge is not open.
    int GetPort() const;
    // One message of the game (the bytes of one JSON object), handled as
    // its type's entry in kBridgeMessages says.
    void HandleGameMessage(std::string message);
    // The state (the TCP table's state numbers: 2 listening, 5 connected,
    // ...) of a local socket on port; false when there is none.
    bool FindTcpPortState(unsigned port, unsigned& state);

    // ---- the publisher SDK

    // Opens the server, starts the SDK with [Source] AppKey and runs its
    // login; the login's end arrives at OnSdkLoginResult.
    void SdkLogin();
    static void OnSdkLoginResult(const char* loginText);
    static void OnSdkReloginResult(const char* loginText);
    static void OnPayResult(int code);
    // The game has ended: the next login-again request only arms again.
    void ResetRelogin();
    // ---- offered, called by nothing
    // Ends the first process named GameProgram.
    void KillGame();
    // Takes one payment and writes the result to the game.
    void Pay(PayInfo info);
    // Writes the login message with the current Token to the game.
    void SendTokenToGame();

    // The addresses the server listens on.
    std::vector<QHostAddress> ListeningAddresses() const;

    // The text of the latest SDK login (emptied when the bridge is made).
    static QString SdkLoginText;

    int Port = 0;
    QPointer<QTcpSocket> Client;  // the latest game connection
    bool ReloginArmed = false;
    std::string DiririValue;  // the value after "--diriri"
    // The game client's program, ended when a login-again ends without a
    // login.
    std::wstring GameProgram = L"Vek.exe";

    // The most a game may send without completing a JSON object; beyond it
    // the unfinished object is dropped: a payment is answered as failed,
    // anything else closes the connection. Also the most held unhandled:
    // more stays unread until the game's requests have been answered.
    static constexpr int kMaxPendingBytes = CGameStream::kMaxPendingBytes;
    // Requests of one kind (payments, real-name requests) that may wait for
    // their turn; while as many wait, the game is no longer read.
    static constexpr size_t kMaxWaitingRequests = 32;
    // Replies the game has not taken yet; while more wait to be sent, the
    // game is no longer read.
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;

    // The bridge's messages, one entry per type (bridgemessages.cpp).
    static const BridgeMessage kBridgeMessages[];

signals:
    void sigExit();
    void sigLoginSuccess();

public slots:
    void slot_ServerNewConnect();
    void slot_ReadData();
    void slot_Disconnected();
    void slot_QuixPayResult(QString result);

private:
    // A request that waits for the publisher.
    struct PublisherCall {
        const BridgeMessage* entry = nullptr;
        GameRequest request;
    };
    struct PayRequest {
        std::wstring goodsName;
        int money = 0;
        std::wstring server;
        std::wstring mark;
    };
    // What waits for the SDK's window: a payment, or a login again.
    struct SdkCall {
        bool login = false;
        PayRequest pay;
    };

    // Takes the complete objects off the front of what the game sent and
    // handles them, a bounded number a turn.
    void HandlePendingMessages();
    void ScheduleHandling();
    // Reads what the game sent, as far as the limit on held bytes allows.
    void ReadMore();
    // Too much waits to be answered or to be sent: the game is not read
    // meanwhile.
    bool Saturated() const;
    // Everything the game has sent so far has been handled.
    bool InputHandled() const;
    // The game's object was too long to be read.
    void AnswerTooLong(std::optional<int> type);
    // Writes the answer to a request of kind from what the SDK returned.
    void Reply(GameRequest::Kind kind, const QByteArray& outcome);

    // ---- the handlers, replies and answers of kBridgeMessages

    // Asks the publisher for SdkUserId's real-name status.
    void AskRealNameStatus(const GameRequest& request);
    // Submits the game's real name and identity number under the SDK
    // login's user and token.
    void AskRealNameSubmit(const GameRequest& request);
    void AnswerRealNameStatus(const QByteArray& body);
    void AnswerRealNameSubmit(const QByteArray& body);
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

    // Starts the next publisher request when none runs.
    void StartNextPublisherCall();
    // The publisher's reply that answers the request running.
    void AwaitPublisher(QNetworkReply* reply);
    // Forgets what the game sent and what waits for it.
    void ResetConnectionState();
    // Closes the game's connection; no game is connected after it.
    void CloseClient();
    // Writes one reply to the game's connection; nothing without one.
    void WriteToGame(const QByteArray& bytes);
    // The pay flow; requests that arrive during a payment wait in order.
    void QueuePay(PayRequest request);
    // Opens the SDK's windows for what waits, one after the other; a login
    // again waits until the game's messages before it have been handled.
    void RunSdkCalls();
    // Fills the account from an SDK login text (ANSI code page).
    static void TakeLoginText(const char* loginText);

    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    CGameStream m_stream;                            // what Client sent, cut into messages
    std::deque<SdkCall> m_sdkCalls;                  // waiting for the SDK's window
    std::deque<PublisherCall> m_realNames;           // waiting for their turn
    const BridgeMessage* m_realNameEntry = nullptr;  // the type of the request running
    // Made on first use; it goes with the application object.
    QPointer<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_realNameReply;  // the request running
    QTimer m_realNameTimer;                   // its time limit
    QTimer m_acceptRetry;                     // accepting again after running out of files
    bool m_sdkWindowOpen = false;             // a window of the SDK is open
    bool m_loggingIn = false;                 // its login window
    bool m_loginQueued = false;               // a login again waits in m_sdkCalls
    bool m_handlingQueued = false;            // HandlePendingMessages is queued
    bool m_streamIdle = true;                 // m_stream has looked at all it holds
};
