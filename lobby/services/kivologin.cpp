#include "kivologin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gamemessages.h"
#include "gamestream.h"
#include "global.h"
#include "httpclient.h"
#include "libcommon/libcommon.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "oslayer/clock.h"
#include "libcommon/textutil.h"
#include "utils.h"

namespace {

constexpr int kFirstPort = 82;
constexpr int kLastPort = 65535;
constexpr int kRealNameWaitMs = 2000;

const QString kStatusPath = QStringLiteral("/user/realname/status");
const QString kSubmitPath = QStringLiteral("/user/realname/submit");

CGlobal& global() { return *CGlobal::instance(); }

QString sdkApi(const QString& path) { return QString::fromStdWString(global().m_settings.m_webUrl.SdkApiUrl) + path; }

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Linux TCP states as the TCP table numbers them.
unsigned tableState(unsigned linuxState) {
    static const unsigned states[] = {0, 5, 3, 4, 6, 7, 11, 1, 8, 10, 2, 9};
    return linuxState < sizeof states / sizeof states[0] ? states[linuxState] : 0;
}

// One row of the kernel's tables of local TCP sockets.
struct TcpRow {
    unsigned localPort = 0;
    unsigned remotePort = 0;
    unsigned state = 0;  // Linux's numbering
    unsigned uid = 0;    // the owner of the socket
};

// The port after the last ':' of "address:port" (hex).
bool portOf(const char*& p, const char* end, unsigned& port) {
    while (p < end && *p == ' ')
        ++p;
    const char* colon = nullptr;
    while (p < end && *p != ' ' && *p != '\n') {
        if (*p == ':')
            colon = p;
        ++p;
    }
    if (!colon)
        return false;
    port = static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 16));
    return true;
}

// Calls visit with every row of /proc/net/tcp and tcp6 (IPv4 first) until it
// returns false. Columns: slot, local address:port, remote address:port,
// state, queues, timer, retransmits, uid, ... (numbers in hex but the uid).
template <typename Visit>
void forEachTcpRow(Visit visit) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        if (!kos::readWholeFile(table, text))
            continue;
        const char* p = text.c_str();
        const char* end = p + text.size();
        p = std::find(p, end, '\n');  // the heading
        while (p < end) {
            const char* lineEnd = std::find(++p, end, '\n');
            TcpRow row;
            const char* q = std::find(p, lineEnd, ':');  // after the slot
            if (q == lineEnd)
                break;
            ++q;
            if (!portOf(q, lineEnd, row.localPort) || !portOf(q, lineEnd, row.remotePort)) {
                p = lineEnd;
                continue;
            }
            char* after = nullptr;
            row.state = static_cast<unsigned>(std::strtoul(q, &after, 16));
            q = after;
            // Skip queues, timer and retransmits to the uid.
            for (int field = 0; field < 3 && q < lineEnd; ++field) {
                while (q < lineEnd && *q == ' ')
                    ++q;
                while (q < lineEnd && *q != ' ')
                    ++q;
            }
            row.uid = static_cast<unsigned>(std::strtoul(q, nullptr, 10));
            if (!visit(row))
                return;
            p = lineEnd;
        }
    }
}

// The owner of the TCP socket bound to local and connected to remote, asked
// of the kernel for that one socket (the tables list every socket of the
// machine, too many to read per connection). False when it cannot say.
bool socketOwner(const QHostAddress& local, quint16 localPort, const QHostAddress& remote, quint16 remotePort,
                 unsigned& uid) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2& r = query.request;
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    r.id.idiag_sport = htons(localPort);
    r.id.idiag_dport = htons(remotePort);
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    bool isV4 = false;
    const quint32 v4Local = local.toIPv4Address(&isV4);
    if (isV4) {
        r.sdiag_family = AF_INET;
        r.id.idiag_src[0] = htonl(v4Local);
        r.id.idiag_dst[0] = htonl(remote.toIPv4Address());
    } else {
        r.sdiag_family = AF_INET6;
        const Q_IPV6ADDR src = local.toIPv6Address();
        const Q_IPV6ADDR dst = remote.toIPv6Address();
        std::memcpy(r.id.idiag_src, src.c, sizeof r.id.idiag_src);
        std::memcpy(r.id.idiag_dst, dst.c, sizeof r.id.idiag_dst);
    }
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    bool found = false;
    if (::send(fd, &query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
        if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && NLMSG_OK(h, static_cast<size_t>(n)) &&
            h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            uid = m->idiag_uid;
            found = true;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

CKivoLogin::CKivoLogin() {
    SdkLoginText.clear();
    // The game client the game service starts is the process the SDK watches.
    SetGameProcessStartedHandler(&SetGameProcessId);
}

CKivoLogin::~CKivoLogin() = default;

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
        m_acceptRetry.setInterval(100);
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
            if (!socket->peerAddress().isLoopback() || !PeerUid(*socket, uid) || uid != ::geteuid()) {
                CGlobal::Log(L"[ServerNewConnect]Refused a connection of another user.");
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Only the latest game is served: an earlier connection is closed.
            if (QTcpSocket* earlier = Client) {
                disconnect(earlier, nullptr, this, nullptr);
                earlier->abort();
                earlier->deleteLater();
            }
            Client = socket;
            ResetConnectionState();
            socket->setReadBufferSize(kMaxPendingBytes);
            connect(socket, &QTcpSocket::readyRead, this, &CKivoLogin::slot_ReadData);
            connect(socket, &QTcpSocket::disconnected, this, &CKivoLogin::slot_Disconnected);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
}

void CKivoLogin::ResetConnectionState() {
    m_stream.Reset();
    m_realNames.clear();
}

void CKivoLogin::slot_Disconnected() {}

void CKivoLogin::slot_ReadData() { ReadMore(); }

bool CKivoLogin::Saturated() const {
    return m_realNames.size() >= kMaxWaitingRequests || m_pays.size() >= kMaxWaitingRequests;
}

void CKivoLogin::ReadMore() {
    QTcpSocket* socket = Client;
    if (!socket)
        return;
    const qint64 room = m_stream.Room();
    if (room <= 0 || Saturated())
        return;  // read again once handling has caught up
    const QByteArray bytes = socket->read(room);
    if (bytes.isEmpty())
        return;
    // Within a run of garbage the run's one line says it all.
    if (!m_stream.Dropping()) {
        constexpr int kLoggedBytes = 256;
        QString text = QString::fromStdWString(kos::ansiToWide(bytes.left(kLoggedBytes).toStdString()));
        if (bytes.size() > kLoggedBytes)
            text += QStringLiteral("...(%1 bytes)").arg(bytes.size());
        CGlobal::Log(L"[ReadData]%s", text);
    }
    m_stream.Append(bytes);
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
        if (QTcpSocket* socket = Client; !socket || Saturated())
            return;
        if (turn.elapsed() >= kTurnMs) {
            ScheduleHandling();
            return;
        }
        CGameStream::Step step = m_stream.Next();
        if (step.dropped)
            CGlobal::Log(L"[ReadData]Dropped %s.", step.dropped);
        if (step.kind == CGameStream::Step::Waiting) {
            // Everything has been looked at: read on.
            if (Client && Client->bytesAvailable() > 0)
                ReadMore();
            return;
        }
        // Taken off first: a payment waits in the SDK's window, and reads
        // meanwhile go on with what follows.
        if (step.kind == CGameStream::Step::Message)
            HandleGameMessage(std::move(step.message));
    }
}

void CKivoLogin::HandleGameMessage(std::string message) {
    GameRequest request = ReadGameRequest(std::move(message));
    switch (request.kind) {
    case GameRequest::Pay: {
        PayRequest pay;
        pay.money = request.money;
        pay.goodsName = kos::ansiToWide(request.goods);
        pay.server = kos::ansiToWide(request.server);
        pay.mark = CUtils::GetTimeStamp().toStdWString();
        QueuePay(std::move(pay));
        break;
    }
    case GameRequest::RealNameStatus: GetRealNameStatus(); break;
    case GameRequest::RealNameSubmit: SubmitRealName(std::move(request.message)); break;
    case GameRequest::LoginAgain: LoginAgain(); break;
    case GameRequest::None: break;
    }
}

void CKivoLogin::WriteToGame(const QByteArray& bytes) {
    QTcpSocket* socket = Client;
    if (!socket) {
        CGlobal::Log(L"[WriteToGame]No game is connected.");
        return;
    }
    socket->write(bytes);
    socket->flush();
}

void CKivoLogin::GetRealNameStatus() {
    m_realNames.push_back(RealNameRequest{2001, std::string()});
    StartNextRealName();
}

void CKivoLogin::SubmitRealName(std::string message) {
    // A zero byte ends the message.
    message.resize(std::min(message.size(), message.find('\0')));
    m_realNames.push_back(RealNameRequest{2002, std::move(message)});
    StartNextRealName();
}

void CKivoLogin::StartNextRealName() {
    if (m_realNameReply || m_realNames.empty() || !QCoreApplication::instance())
        return;
    const RealNameRequest request = std::move(m_realNames.front());
    m_realNames.pop_front();
    if (!m_network)
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
    const CKivoAccount& account = global().m_account;
    QNetworkReply* reply = nullptr;
    if (request.type == 2001) {
        const QString url = sdkApi(kStatusPath) + QStringLiteral("?userId=") + HttpFormValue(account.SdkUserId);
        reply = m_network->get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    } else {
        std::string realname, idcard;
        ReadRealNameFields(request.message, realname, idcard);
        // Every value percent-encoded from its bytes.
        const std::pair<const char*, std::string> fields[] = {
            {"userId", utf8(account.SdkUserId)},
            {"realname", realname},
            {"idcard", idcard},
            {"gameId", kos::wideToUtf8(global().m_settings.m_source.AppKey)},
            {"userName", utf8(account.AccountName)},
            {"time", utf8(account.SdkTime)},
            {"token", utf8(account.Token)},
        };
        std::string form;
        for (const auto& [name, value] : fields)
            form += (form.empty() ? "" : "&") + std::string(name) + "=" + UrlEncode(value);
        QNetworkRequest post(QUrl(sdkApi(kSubmitPath), QUrl::TolerantMode));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        reply = m_network->post(post, QByteArray::fromStdString(form));
    }
    m_realNameReply = reply;
    const int type = request.type;
    // Whichever comes first, the reply's end or the time limit, answers.
    auto finish = [this, reply, type] {
        if (m_realNameReply != reply)
            return;
        m_realNameTimer.stop();
        m_realNameReply = nullptr;
        const QByteArray body = reply->readAll();
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
        FinishRealName(type, body);
        StartNextRealName();
        ScheduleHandling();  // what waited for room in the queue
    };
    connect(reply, &QNetworkReply::finished, this, finish);
    m_realNameTimer.setSingleShot(true);
    disconnect(&m_realNameTimer, nullptr, this, nullptr);
    connect(&m_realNameTimer, &QTimer::timeout, this, finish);
    m_realNameTimer.start(static_cast<int>(kos::scaled(kRealNameWaitMs).count()));
}

void CKivoLogin::FinishRealName(int type, const QByteArray& body) {
    if (type == 2001)
        AnswerRealNameStatus(body);
    else
        AnswerRealNameSubmit(body);
}

void CKivoLogin::AnswerRealNameStatus(const QByteArray& body) {
    CGlobal::Log(L"[GetRealNameStatus]%s", QString::fromUtf8(body));
    bool parsed = false;
    const QByteArray reply = gamemessages::AnswerRealNameStatus(body, parsed);
    if (!parsed) {
        CGlobal::Log(L"[GetRealNameStatus]rsp empty.");
        return;
    }
    if (reply.isEmpty())
        return;
    CGlobal::Log(L"%s", QString::fromLatin1(reply));
    WriteToGame(reply);
}

void CKivoLogin::AnswerRealNameSubmit(const QByteArray& body) {
    CGlobal::Log(L"[SubmitRealName]%s", QString::fromUtf8(body));
    const QByteArray reply = gamemessages::AnswerRealNameSubmit(body);
    if (!reply.isEmpty())
        WriteToGame(reply);
}

bool CKivoLogin::FindTcpPortState(unsigned port, unsigned& state) {
    bool found = false;
    forEachTcpRow([&](const TcpRow& row) {
        if (row.localPort != port)
            return true;
        state = tableState(row.state);
        found = true;
        return false;
    });
    return found;
}

bool CKivoLogin::PeerUid(const QTcpSocket& socket, unsigned& uid) {
    if (socketOwner(socket.peerAddress(), socket.peerPort(), socket.localAddress(), socket.localPort(), uid))
        return true;
    // Without the kernel's socket queries: the peer's row in the tables,
    // whose local port is our peer port and the other way round.
    const unsigned ours = socket.localPort();
    const unsigned theirs = socket.peerPort();
    bool found = false;
    forEachTcpRow([&](const TcpRow& row) {
        if (row.localPort != theirs || row.remotePort != ours)
            return true;
        uid = row.uid;
        found = true;
        return false;
    });
    return found;
}
