#include "kivologin.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdlib>
#include <sstream>

#include "gamemessages.h"
#include "global.h"
#include "httpclient.h"
#include "jsonreply.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "syncrequest.h"
#include "textutil.h"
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

std::string ansiFromUtf8(const std::string& text) { return kos::wideToAnsi(kos::utf8ToWide(text)); }

// The text up to its first zero byte.
std::string beforeZero(std::string text) {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

bool isGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// Where the first JSON value at the front of bytes ends.
struct Scan {
    enum Kind { Complete, Incomplete, Malformed } kind;
    size_t offset;  // Complete: its length; Malformed: where it broke
};

Scan scanValue(const QByteArray& bytes) {
    const size_t size = static_cast<size_t>(bytes.size());
    rapidjson::MemoryStream memory(bytes.constData(), size);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(memory);
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    const rapidjson::ParseResult r =
        reader.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag>(in, ignore);
    if (r)
        return {Scan::Complete, in.Tell()};
    // Broken where the bytes run out: the rest has not arrived yet.
    if (r.Offset() >= size)
        return {Scan::Incomplete, size};
    return {Scan::Malformed, r.Offset()};
}

// Linux TCP states as the TCP table numbers them.
unsigned tableState(unsigned linuxState) {
    static const unsigned states[] = {0, 5, 3, 4, 6, 7, 11, 1, 8, 10, 2, 9};
    return linuxState < sizeof states / sizeof states[0] ? states[linuxState] : 0;
}

}  // namespace

CKivoLogin::CKivoLogin() { SdkLoginText.clear(); }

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
        for (const auto& server : m_servers)
            connect(server.get(), &QTcpServer::newConnection, this, &CKivoLogin::slot_ServerNewConnect);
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
            if (!socket->peerAddress().isLoopback()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Only the latest game is served; an earlier connection is no
            // longer read and what it sends is dropped.
            if (QTcpSocket* earlier = Client) {
                disconnect(earlier, nullptr, this, nullptr);
                connect(earlier, &QTcpSocket::readyRead, earlier, [earlier] { earlier->readAll(); });
            }
            Client = socket;
            m_pending.clear();
            connect(socket, &QTcpSocket::readyRead, this, &CKivoLogin::slot_ReadData);
            connect(socket, &QTcpSocket::disconnected, this, &CKivoLogin::slot_Disconnected);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
}

void CKivoLogin::slot_Disconnected() {}

void CKivoLogin::slot_ReadData() {
    QTcpSocket* socket = Client;
    if (!socket)
        return;
    const QByteArray bytes = socket->readAll();
    CGlobal::Log(L"[ReadData]%s", kos::ansiToWide(bytes.toStdString()));
    if (bytes.isEmpty())
        return;
    m_pending += bytes;
    // Handled after this slot has returned: the socket does not signal new
    // data while its readyRead is being handled, and handling may wait in
    // a nested event loop for further messages.
    if (!m_handlingQueued) {
        m_handlingQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_handlingQueued = false;
                HandlePendingMessages();
            },
            Qt::QueuedConnection);
    }
}

void CKivoLogin::HandlePendingMessages() {
    // Drops the front of the buffer up to the next '{' at or after from: a
    // message is an object, so nothing before one can start a message.
    auto resync = [this](int from, const wchar_t* why) {
        const int next = m_pending.indexOf('{', std::max(1, from));
        CGlobal::Log(L"[ReadData]Dropped %s.", why);
        m_pending = next < 0 ? QByteArray() : m_pending.mid(next);
    };
    for (;;) {
        int gap = 0;
        while (gap < m_pending.size() && isGap(m_pending[gap]))
            ++gap;
        m_pending.remove(0, gap);
        if (m_pending.isEmpty())
            return;
        if (m_pending[0] != '{') {
            resync(0, L"bytes that are not a message");
            continue;
        }
        const Scan scan = scanValue(m_pending);
        if (scan.kind == Scan::Incomplete) {
            if (m_pending.size() <= kMaxPendingBytes)
                return;  // the rest has not arrived yet
            resync(1, L"a message too long to be one");
            continue;
        }
        if (scan.kind == Scan::Malformed) {
            resync(static_cast<int>(scan.offset), L"a malformed message");
            continue;
        }
        // Taken off first: handling may wait, and reads meanwhile go on
        // with what follows.
        std::string message(m_pending.constData(), scan.offset);
        m_pending.remove(0, static_cast<int>(scan.offset));
        HandleGameMessage(std::move(message));
    }
}

void CKivoLogin::HandleGameMessage(std::string message) {
    message = beforeZero(std::move(message));
    rapidjson::Document doc;
    int type = 0;
    if (!jsonreply::Parse(doc, message.data(), message.size()) || !jsonreply::Int(doc, "type", type))
        return;
    switch (type) {
    case 1: {
        const rapidjson::Value* data = jsonreply::Object(doc, "data");
        PayRequest pay;
        std::string goods, server;
        if (!data || !jsonreply::Text(*data, "goodsname", goods) || !jsonreply::Int(*data, "money", pay.money))
            return;
        jsonreply::Text(*data, "server", server);
        if (pay.money <= 0)
            return;
        pay.goodsName = kos::ansiToWide(beforeZero(goods));
        pay.server = kos::ansiToWide(beforeZero(server));
        pay.mark = CUtils::GetTimeStamp().toStdWString();
        QueuePay(std::move(pay));
        break;
    }
    case 2001:
        GetRealNameStatus();
        break;
    case 2002:
        SubmitRealName(message);
        break;
    case 4:
        LoginAgain();
        break;
    default:
        break;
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
    const CKivoAccount& account = global().m_account;
    const QString url = sdkApi(kStatusPath) + QStringLiteral("?userId=") + HttpFormValue(account.SdkUserId);
    const QByteArray body = SyncGet(url, kRealNameWaitMs);
    CGlobal::Log(L"[GetRealNameStatus]%s", QString::fromUtf8(body));
    rapidjson::Document doc;
    if (!jsonreply::Parse(doc, body.constData(), static_cast<size_t>(body.size()))) {
        CGlobal::Log(L"[GetRealNameStatus]rsp empty.");
        return;
    }
    int code = 0;
    jsonreply::Int(doc, "code", code);
    std::string message;
    if (!jsonreply::Text(doc, "message", message))
        return;
    int cert = 0, reconfirm = 0, status = 0;
    std::string desc;
    if (const rapidjson::Value* data = jsonreply::Object(doc, "data")) {
        jsonreply::Int(*data, "cert", cert);
        jsonreply::Int(*data, "reconfirm", reconfirm);
        jsonreply::Int(*data, "status", status);
        jsonreply::Text(*data, "desc", desc);
    }
    const QByteArray reply = gamemessages::RealNameStatus(code, message, cert, reconfirm, status, desc);
    CGlobal::Log(L"%s", QString::fromLatin1(reply));
    WriteToGame(reply);
}

void CKivoLogin::SubmitRealName(std::string message) {
    message = beforeZero(std::move(message));
    rapidjson::Document doc;
    jsonreply::Parse(doc, message.data(), message.size());
    std::string realname, idcard;
    jsonreply::Text(doc, "realname", realname);
    jsonreply::Text(doc, "idcard", idcard);
    const CKivoAccount& account = global().m_account;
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
    const QByteArray body = SyncPost(sdkApi(kSubmitPath), QByteArray::fromStdString(form), kRealNameWaitMs);
    CGlobal::Log(L"[SubmitRealName]%s", QString::fromUtf8(body));

    rapidjson::Document reply;
    int code = 0;
    std::string text;
    if (jsonreply::Parse(reply, body.constData(), static_cast<size_t>(body.size()))) {
        jsonreply::Int(reply, "code", code);
        jsonreply::Text(reply, "message", text);
    }
    if (code == 30000 || code == 30001) {
        int status = 0, reconfirm = 0;
        std::string desc;
        if (const rapidjson::Value* data = jsonreply::Object(reply, "data")) {
            jsonreply::Int(*data, "status", status);
            jsonreply::Int(*data, "reconfirm", reconfirm);
            jsonreply::Text(*data, "desc", desc);
        }
        WriteToGame(gamemessages::RealNameSubmitted(code, text, status, ansiFromUtf8(desc), reconfirm));
    } else if (code == 30011 || code == 30012) {
        WriteToGame(gamemessages::RealNameRefused(code, text));
    }
}

bool CKivoLogin::FindTcpPortState(unsigned port, unsigned& state) {
    // The kernel's tables of local TCP sockets, IPv4 first; columns:
    // slot, local address:port (hex), remote address:port, state (hex), ...
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        if (!kos::readWholeFile(table, text))
            continue;
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st;
            if (!(fields >> slot >> local >> remote >> st))
                continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
                continue;
            state = tableState(static_cast<unsigned>(std::strtoul(st.c_str(), nullptr, 16)));
            return true;
        }
    }
    return false;
}
