#pragma once
// The bridge between running games and the lobby (a local TCP server): the
// game's messages, its real-name requests to the publisher's web service,
// and (through the lobby's side of the publisher SDK, sdkbinding.h) its
// login-again and pay requests.
//
// The server listens on loopback only (127.0.0.1 and ::1), on the first
// port from 82 upward on which listening succeeds; GetPort is 0 until then,
// so a game is never handed a port that does not listen. A game sends JSON
// objects; the bytes of a connection are read as a stream, so an object may
// arrive in pieces or several in one read. Replies to the game are JSON
// written in one write each, without delimiter.
//
// Only a process of the lobby's own user is served (the socket's owner in
// the kernel's TCP table), and only a connection whose first byte that is
// not blank opens a JSON object: anything else (a browser's HTTP or
// WebSocket request, words) is closed unread and unanswered. One game is
// served at a time. A newer connection takes over, and the game's is
// closed, once the newer one's first whole message has been read; until
// then the game keeps its connection.
//
// Everything runs on the GUI thread, and no game message is handled inside
// the wait of another: real-name requests are sent one at a time without a
// nested loop and answered in order; the SDK's (modal) windows open one at
// a time: a pay or login-again request that arrives while one is open waits
// until it has closed, and login-again requests that arrive while a login
// waits or is open are that one login. What a game asked is answered to
// that game alone: once its connection has gone (closed, or taken over by a
// newer one), its requests that still wait are dropped, and an answer that
// comes for it is dropped too (each logged), ending nothing. Each turn of
// the event loop handles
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
#include "sdkbinding.h"

class CHttpClient;
class QTcpServer;
class QTcpSocket;

class CKivoLogin : public CSdkBinding {
    Q_OBJECT
public:
    CKivoLogin();
    ~CKivoLogin() override;

    // Opens the server; true when it listens (a second call keeps the
    // running server). False when no port from 82 up to 65535 listens.
    bool StartServer() override;
    // The listening port; 0 when the bridge is not open.
    int GetPort() const;
    // One message of the game (the bytes of one JSON object), handled as
    // its type's entry in kBridgeMessages says.
    void HandleGameMessage(std::string message);
    // The state (the TCP table's state numbers: 2 listening, 5 connected,
    // ...) of a local socket on port; false when there is none.
    bool FindTcpPortState(unsigned port, unsigned& state);

    // The addresses the server listens on.
    std::vector<QHostAddress> ListeningAddresses() const;

    int Port = 0;
    QPointer<QTcpSocket> Client;  // the latest game connection
    std::string DiririValue;      // the value after "--diriri"

    // The most a game may send without completing a JSON object; beyond it
    // the unfinished object is dropped: a payment is answered as failed,
    // anything else closes the connection. Also the most held unhandled:
    // more stays unread until the game's requests have been answered.
    static constexpr int kMaxPendingBytes = CGameStream::kMaxPendingBytes;
    // Connections that wait to show their first message while a game is
    // served; a newer one beyond them closes the oldest.
    static constexpr size_t kMaxNewcomers = 16;
    // Requests of one kind (payments, real-name requests) that may wait for
    // their turn; while as many wait, the game is no longer read.
    static constexpr size_t kMaxWaitingRequests = 32;
    // Replies the game has not taken yet; while more wait to be sent, the
    // game is no longer read.
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;

    // The bridge's messages, one entry per type, each with its handlers
    // (bridgemessages.cpp).
    static const BridgeMessage kBridgeMessages[];

signals:
    void sigExit();
    void sigLoginSuccess();

public slots:
    void slot_ServerNewConnect();
    void slot_ReadData();
    void slot_Disconnected();

private:
    // A connection that has not shown its first message while a game is
    // served.
    struct Newcomer {
        QPointer<QTcpSocket> socket;
        CGameStream stream;
    };

    // A request that waits for the publisher.
    struct PublisherCall {
        const BridgeMessage* entry = nullptr;
        GameRequest request;
    };

    // Takes the complete objects off the front of what the game sent and
    // handles them, a bounded number a turn.
    void HandlePendingMessages();
    void ScheduleHandling() override;
    // Reads what the game sent, as far as the limit on held bytes allows.
    void ReadMore();
    // Reads what a newcomer sent; it takes over once its first message has
    // been read.
    void ReadNewcomer(QTcpSocket* socket);
    // Reads from socket into stream as far as room allows: how many bytes
    // were taken, or -1 when what came is no game's (logged; the caller
    // closes the connection).
    qint64 ReadInto(QTcpSocket* socket, CGameStream& stream, qint64 room);
    // socket becomes the game served; the game before it is closed.
    void Serve(QTcpSocket* socket);
    void DropNewcomer(QTcpSocket* socket);
    bool Saturated() const override;
    bool InputHandled() const override;
    // The log line of a message of the game.
    void LogGameMessage(const std::string& message);
    // The game's object was too long to be read.
    void AnswerTooLong(std::optional<int> type);
    void Reply(int type, const QByteArray& outcome) override;

    // Starts the next publisher request when none runs.
    void StartNextPublisherCall();
    // The request to the publisher that answers the call running, within
    // the lobby's wait; its verb is the caller's (kBridgeMessages') to start.
    CHttpClient* AwaitPublisher(QString url);
    // Forgets what the game sent and what waits for it.
    void ResetConnectionState();
    // Closes the game's connection; no game is connected after it.
    void CloseClient();
    void WriteToGame(const QByteArray& bytes) override;

    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    CGameStream m_stream;                            // what Client sent, cut into messages
    std::deque<Newcomer> m_newcomers;                // oldest first
    std::deque<PublisherCall> m_realNames;           // waiting for their turn
    const BridgeMessage* m_realNameEntry = nullptr;  // the type of the request running
    // Through the lobby's one client (httpclient.h).
    QPointer<CHttpClient> m_realNameRequest;  // the request running
    QTimer m_acceptRetry;                     // accepting again after running out of files
    bool m_handlingQueued = false;            // HandlePendingMessages is queued
    bool m_streamIdle = true;                 // m_stream has looked at all it holds
};

// The lobby's one bridge, made by the first call after the application-wide
// object it uses, so that it goes before that object.
CKivoLogin& GameBridge();
