#include "gamebridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

#include "gamestream.h"
#include "services/global.h"
#include "services/http/httpclient.h"
#include "libcommon/libcommon.h"
#include "oslayer/clock.h"
#include "oslayer/logmask.h"
#include "oslayer/seams.h"
#include "oslayer/sysinfo.h"
#include "oslayer/tcpsockets.h"
#include "oslayer/text.h"

namespace {

constexpr int kFirstPort = 82;
constexpr int kLastPort = 65535;
// How long a server out of files waits before it accepts again.
constexpr int kAcceptRetryMs = 100;

}  // namespace

CKivoLogin& GameBridge() {
    CGlobal::instance();
    static kos::seams::Singleton<CKivoLogin> bridge;
    return bridge.get([] { return new CKivoLogin; });
}

CKivoLogin::CKivoLogin() = default;

CKivoLogin::~CKivoLogin() {
    // The servers' connections signal as they go: never into members that
    // have gone before them.
    for (const auto& server : m_servers)
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>())
            disconnect(socket, nullptr, this, nullptr);
}

bool CKivoLogin::StartServer() {
    if (!m_servers.empty())
        return true;
    Port = 0;
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        auto v4 = std::make_unique<QTcpServer>();
        if (!v4->listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
            continue;
        auto v6 = std::make_unique<QTcpServer>();
        if (!v6->listen(QHostAddress::LocalHostIPv6, static_cast<quint16>(port))) {
            // Another program holds ::1 at this port: a game reaching
            // "localhost" there would not reach us.
            if (v6->serverError() == QAbstractSocket::AddressInUseError)
                continue;
            v6.reset();  // no IPv6 on this machine
        }
        m_servers.push_back(std::move(v4));
        if (v6)
            m_servers.push_back(std::move(v6));
        for (const auto& server : m_servers) {
            connect(server.get(), &QTcpServer::newConnection, this, &CKivoLogin::slot_ServerNewConnect);
            // Out of files, the server stops accepting: it tries again soon.
            connect(server.get(), &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
                if (!m_acceptRetry.isActive())
                    m_acceptRetry.start();
            });
        }
        m_acceptRetry.setSingleShot(true);
        m_acceptRetry.setInterval(kos::scaledMs(kAcceptRetryMs));
        connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
            for (const auto& server : m_servers)
                server->resumeAccepting();
        });
        Port = port;
        CGlobal::Log(L"[StartServer]Listening on port %d.", port);
        return true;
    }
    CGlobal::Log(L"[StartServer]No port to listen on.");
    return false;
}

int CKivoLogin::GetPort() const { return Port; }

std::vector<QHostAddress> CKivoLogin::ListeningAddresses() const {
    std::vector<QHostAddress> addresses;
    for (const auto& server : m_servers)
        addresses.push_back(server->serverAddress());
    return addresses;
}

void CKivoLogin::slot_ServerNewConnect() {
    for (const auto& server : m_servers) {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            unsigned uid = 0;
            if (!socket->peerAddress().isLoopback() ||
                !kos::tcpPeerUserId(static_cast<int>(socket->socketDescriptor()), uid) ||
                uid != kos::effectiveUserId()) {
                CGlobal::LogOutside(L"[ServerNewConnect]Refused a connection of another user.");
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setReadBufferSize(kMaxPendingBytes);
            if (!Client || Client->state() != QAbstractSocket::ConnectedState) {
                Serve(socket);
                continue;
            }
            // The game keeps its connection until this one has shown that it
            // is a game's.
            if (m_newcomers.size() >= kMaxNewcomers)
                DropNewcomer(m_newcomers.front().socket);
            m_newcomers.push_back(Newcomer{socket, {}});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadNewcomer(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { DropNewcomer(socket); });
        }
    }
}

void CKivoLogin::Serve(QTcpSocket* socket) {
    CloseClient();
    Client = socket;
    connect(socket, &QTcpSocket::readyRead, this, &CKivoLogin::slot_ReadData);
    connect(socket, &QTcpSocket::disconnected, this, &CKivoLogin::slot_Disconnected);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Replies that have gone out make room to read on.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (!Saturated())
            ScheduleHandling();
    });
}

void CKivoLogin::ReadNewcomer(QTcpSocket* socket) {
    auto found = std::find_if(m_newcomers.begin(), m_newcomers.end(),
                              [socket](const Newcomer& n) { return n.socket == socket; });
    if (found == m_newcomers.end())
        return;
    CGameStream& stream = found->stream;
    while (socket->bytesAvailable() > 0) {
        if (ReadInto(socket, stream, stream.Room()) < 0) {
            DropNewcomer(socket);
            return;
        }
        for (;;) {
            CGameStream::Step step = stream.Next();
            if (step.dropped)
                CGlobal::LogOutside(L"[ReadData]Dropped %s.", step.dropped);
            if (step.tooLong) {
                CGlobal::LogOutside(L"[ReadData]Closed the connection: a message too long to be read.");
                DropNewcomer(socket);
                return;
            }
            if (step.kind == CGameStream::Step::Waiting)
                break;
            if (step.kind != CGameStream::Step::Message)
                continue;
            // Its first message: it takes over, and the message is handled
            // as the served game's.
            stream.StepBack();
            CGameStream taken = std::move(stream);
            m_newcomers.erase(found);
            disconnect(socket, nullptr, this, nullptr);
            Serve(socket);
            m_stream = std::move(taken);
            m_streamIdle = false;
            ScheduleHandling();
            return;
        }
    }
}

void CKivoLogin::DropNewcomer(QTcpSocket* socket) {
    auto found = std::find_if(m_newcomers.begin(), m_newcomers.end(),
                              [socket](const Newcomer& n) { return n.socket == socket; });
    if (found == m_newcomers.end())
        return;
    m_newcomers.erase(found);
    if (socket) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

qint64 CKivoLogin::ReadInto(QTcpSocket* socket, CGameStream& stream, qint64 room) {
    const QByteArray bytes = socket->read(room);
    if (stream.Append(bytes))
        return bytes.size();
    CGlobal::LogOutside(L"[ServerNewConnect]Closed a connection that is not a game's; it began %s.",
                        QString::fromLatin1(stream.Head().toHex(' ')));
    return -1;
}

void CKivoLogin::CloseClient() {
    const bool served = Client;
    if (QTcpSocket* socket = Client) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    Client = nullptr;
    ResetConnectionState();
    if (served)
        ConnectionGone();
}

void CKivoLogin::ResetConnectionState() {
    m_stream.Reset();
    m_streamIdle = true;
    // What the game asked of the publisher is for it alone: the request
    // running answers nobody now, and the next game's need not wait for it.
    const size_t dropped = m_realNames.size() + (m_realNameRequest ? 1 : 0);
    if (dropped > 0)
        CGlobal::LogOutside(L"[ReadData]A game's connection has gone: %d of its requests to the publisher dropped.",
                            static_cast<int>(dropped));
    m_realNames.clear();
    m_realNameRequest = nullptr;
}

void CKivoLogin::slot_Disconnected() {
    // The game has gone, and with it whatever it still waits for.
    CloseClient();
}

void CKivoLogin::slot_ReadData() { ReadMore(); }

bool CKivoLogin::Saturated() const {
    const size_t pays = WaitingPays();
    const QTcpSocket* socket = Client.data();
    return m_realNames.size() >= kMaxWaitingRequests || pays >= kMaxWaitingRequests ||
           (socket && socket->bytesToWrite() > kMaxUnsentBytes);
}

bool CKivoLogin::InputHandled() const {
    QTcpSocket* socket = Client;
    return !socket || (m_streamIdle && socket->bytesAvailable() == 0 &&
                       kos::unreadBytes(static_cast<int>(socket->socketDescriptor())) == 0);
}

void CKivoLogin::ReadMore() {
    QTcpSocket* socket = Client;
    if (!socket)
        return;
    const qint64 room = m_stream.Room();
    if (room <= 0 || Saturated())
        return;  // read again once handling has caught up
    const qint64 taken = ReadInto(socket, m_stream, room);
    if (taken < 0) {
        CloseClient();
        return;
    }
    if (taken == 0)
        return;
    m_streamIdle = false;
    ScheduleHandling();
}

void CKivoLogin::ScheduleHandling() {
    // Handled after this slot has returned: the socket does not signal new
    // data while its readyRead is being handled, and a payment waits in the
    // SDK's modal window.
    if (m_handlingQueued)
        return;
    m_handlingQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_handlingQueued = false;
            HandlePendingMessages();
        },
        Qt::QueuedConnection);
}

void CKivoLogin::HandlePendingMessages() {
    // A share of the work per turn of the event loop, so that a flood never
    // holds the window still.
    constexpr qint64 kTurnMs = 5;
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        QTcpSocket* socket = Client;
        if (!socket || Saturated())
            break;
        if (turn.elapsed() >= kTurnMs) {
            ScheduleHandling();
            return;
        }
        CGameStream::Step step = m_stream.Next();
        if (step.dropped)
            CGlobal::LogOutside(L"[ReadData]Dropped %s.", step.dropped);
        if (step.tooLong) {
            AnswerTooLong(step.type);
            continue;
        }
        if (step.kind == CGameStream::Step::Waiting) {
            m_streamIdle = true;
            // Everything held has been looked at: read on.
            if (socket->bytesAvailable() > 0) {
                ReadMore();
                return;
            }
            break;
        }
        // Taken off first: a payment waits in the SDK's window, and reads
        // meanwhile go on with what follows.
        if (step.kind == CGameStream::Step::Message)
            HandleGameMessage(std::move(step.message));
    }
    // The game's messages have been handled as far as they can be now.
    RunSdkCalls();
}

void CKivoLogin::LogGameMessage(const std::string& message) {
    // A whole message, so that the log's masks find the names of its
    // secrets however the reads cut it.
    constexpr size_t kLoggedBytes = 256;
    QString text = QString::fromStdWString(kos::ansiToWide(message.substr(0, kos::logCutPoint(message, kLoggedBytes))));
    if (message.size() > kLoggedBytes)
        text += QStringLiteral("...(%1 bytes)").arg(message.size());
    CGlobal::LogOutside(L"[ReadData]%s", text);
}

void CKivoLogin::HandleGameMessage(std::string message) {
    GameRequest request = ReadGameRequest(message);
    const BridgeMessage* entry = FindBridgeMessage(request.type);
    if (!entry)
        return;
    // Only the bridge's own messages are logged: a flood of others would
    // fill the log, and its writing would hold the window.
    LogGameMessage(message);
    if (entry->queue == BridgeMessage::Publisher) {
        m_realNames.push_back(PublisherCall{entry, std::move(request)});
        StartNextPublisherCall();
        return;
    }
    entry->handle(*this, request);
}

void CKivoLogin::Reply(int type, const QByteArray& outcome) { FindBridgeMessage(type)->reply(*this, outcome); }

void CKivoLogin::AnswerTooLong(std::optional<int> type) {
    const BridgeMessage* entry = type ? FindBridgeMessage(*type) : nullptr;
    if (entry && entry->tooLong) {
        entry->tooLong(*this);
        return;
    }
    CGlobal::LogOutside(L"[ReadData]Closed the connection: a message too long to be read.");
    CloseClient();
}

void CKivoLogin::WriteToGame(const QByteArray& bytes) {
    QTcpSocket* socket = Client;
    if (!socket) {
        CGlobal::LogOutside(L"[WriteToGame]No game is connected.");
        return;
    }
    socket->write(bytes);
    socket->flush();
}

void CKivoLogin::StartNextPublisherCall() {
    if (m_realNameRequest || m_realNames.empty() || !QCoreApplication::instance())
        return;
    const PublisherCall call = std::move(m_realNames.front());
    m_realNames.pop_front();
    m_realNameEntry = call.entry;
    call.entry->handle(*this, call.request);
}

CHttpClient* CKivoLogin::AwaitPublisher(QString url) {
    auto* request = new CHttpClient(std::move(url));
    m_realNameRequest = request;
    const BridgeMessage* entry = m_realNameEntry;
    // Whichever comes first, the reply's end or the time limit, answers
    // with what had arrived.
    request->setTimeLimit(CHttpClient::kWaitMs);
    QPointer<CKivoLogin> self(this);
    request->onFinished = [self, request, entry](CHttpResult& result) {
        if (!self)
            return;
        if (self->m_realNameRequest != request) {
            // Its game's connection went meanwhile.
            CGlobal::LogOutside(
                L"[ReadData]The publisher's answer (type %d) for a game whose connection has gone "
                L"was dropped.",
                entry->type);
            return;
        }
        self->m_realNameRequest = nullptr;
        entry->reply(*self, result.body.toUtf8());
        self->StartNextPublisherCall();
        self->ScheduleHandling();  // what waited for room in the queue
    };
    return request;
}

bool CKivoLogin::FindTcpPortState(unsigned port, unsigned& state) {
    for (const kos::TcpSocketInfo& row : kos::listTcpSockets()) {
        if (row.localPort == port) {
            state = row.state;
            return true;
        }
    }
    return false;
}
