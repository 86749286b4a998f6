// The game bridge driven from outside as a broken game or another local
// program would drive it: floods of garbage and of requests, more idle
// connections than the lobby may open files, a game that never reads its
// answers, clients of another user, and what all of it does to the log.
// The clients are plain sockets on threads or in child processes; the
// bridge runs on this test's GUI thread in a plain event loop, as in the
// lobby.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "accountfixture.h"
#include "eventloop.h"
#include "sandbox.h"

namespace {

using accounttest::AccountFixture;
using accounttest::FakeGame;
using accounttest::splitObjects;
using kivotest::sanitizerSlowdown;
using kivotest::waitUntil;
using Clock = std::chrono::steady_clock;

// The longest the window may stand still in this build.
const qint64 kStillMs = 1000 * kivotest::timeLimitStretch();

const QByteArray kPay = R"({"type":1,"data":{"goodsname":"g","money":5,"server":"s"}})";
const QByteArray kPayReply = QByteArray(R"({"type":1,"gameid":82,"result":0,"code":90002,"msg":")") +
                             QByteArray::fromStdString(kos::wideToAnsi(L"支付成功")) + "\"}";

// A blocking client socket on 127.0.0.1:port, with a send buffer that holds
// sendBuffer bytes the bridge has not read (the system's default for 0); -1
// when it cannot connect.
int connectTo(int port, int sendBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (sendBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What has arrived on fd by now, without waiting.
QByteArray receiveNow(int fd) {
    QByteArray got;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return got;
        got.append(buf, static_cast<int>(n));
    }
}

bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// What arrives on fd within ms; stops early once until() holds.
template <typename Until>
QByteArray receiveFor(int fd, int ms, Until until) {
    QByteArray got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end && !until(got)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<int>(n));
    }
    return got;
}

// Whether a process has accepted the connection from remotePort to the
// local port: the kernel's table gives it a socket file (an inode) only
// then.
bool accepted(int localPort, int remotePort) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        auto portOf = [](const std::string& address) {
            return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
        };
        if (local.find(':') == std::string::npos || remote.find(':') == std::string::npos)
            continue;
        if (portOf(local) == localPort && portOf(remote) == remotePort)
            return inode != "0";
    }
    return false;
}

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The longest gap between the ticks of a 20 ms timer on this thread.
class Heartbeat {
public:
    Heartbeat() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_timer.start(20);
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Runs the event loop until the child ends; its exit code, or -1.
int waitForChild(pid_t pid, int ms) {
    int status = 0;
    pid_t done = 0;
    waitUntil([&] { return (done = ::waitpid(pid, &status, WNOHANG)) != 0; }, ms);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HostileBridge : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        startPlatform();
        account().SdkUserId = QStringLiteral("1001");
        fakeportalkit::state().payCode = 90002;
        ASSERT_TRUE(bridge().StartServer());
        port = bridge().GetPort();
    }
    int port = 0;
};

// What a web page can make a browser send to the bridge's port (a fetch, a
// WebSocket), and what another program might: only a stream that opens
// with a JSON object is a game's. Each newcomer's bytes come in two writes;
// between them, and after a stream that is no game's, the game that was
// served still is.
TEST_F(HostileBridge, OnlyAStreamThatOpensWithAnObjectIsServedAndTheGameKeepsItsConnection) {
    const QByteArray submit = R"({"type":2002,"realname":"page","idcard":"11010519491231002X"})";
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray post = "POST / HTTP/1.1\r\n" + host +
                            "Origin: http://127.0.0.2:8080\r\nContent-Type: text/plain;charset=UTF-8\r\n"
                            "Content-Length: " +
                            QByteArray::number(submit.size()) + "\r\n\r\n" + submit;
    const QByteArray webSocket = "GET / HTTP/1.1\r\n" + host +
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                                 kPay;
    // clang-format off
    const struct {
        const char* name;
        QHostAddress address;
        QByteArray bytes;
        bool served;
    } cases[] = {
        {"an HTTP POST with a JSON body", QHostAddress::LocalHost, post, false},
        {"the same over IPv6", QHostAddress::LocalHostIPv6, post, false},
        {"a WebSocket handshake", QHostAddress::LocalHost, webSocket, false},
        {"words before an object", QHostAddress::LocalHost, "hello " + kPay, false},
        {"binary before an object", QHostAddress::LocalHost, QByteArray("\x16\x03\x01\x02\x00\x01", 6) + kPay, false},
        {"a broken byte-order mark before an object", QHostAddress::LocalHost, "\xEF\xBB" + kPay, false},
        {"plain JSON", QHostAddress::LocalHost, "\r\n " + kPay, true},
    };
    // clang-format on
    auto game = std::make_unique<FakeGame>(port);
    ASSERT_TRUE(game->connected());
    game->send(kPay);
    ASSERT_EQ(game->reply(), kPayReply);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address == QHostAddress::LocalHostIPv6 && bridge().ListeningAddresses().size() < 2)
            continue;  // no IPv6 loopback here
        const size_t pays = fakeportalkit::state().payCalls.size();
        const size_t logBefore = logText().size();
        FakeGame newcomer(port, c.address);
        ASSERT_TRUE(newcomer.connected());
        const int half = c.bytes.size() / 2;
        newcomer.send(c.bytes.left(half));
        // Still the game's: its payment is answered to it.
        game->received.clear();
        game->send(kPay);
        ASSERT_EQ(game->reply(), kPayReply);
        newcomer.send(c.bytes.mid(half));
        if (c.served) {
            EXPECT_EQ(newcomer.reply(), kPayReply);
            EXPECT_TRUE(waitUntil([&] { return game->socket.state() == QAbstractSocket::UnconnectedState; }));
            EXPECT_EQ(fakeportalkit::state().payCalls.size(), pays + 2);
            continue;
        }
        // Closed at once, unanswered and unread.
        EXPECT_TRUE(waitUntil([&] { return newcomer.socket.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_TRUE(newcomer.received.isEmpty());
        EXPECT_TRUE(newcomer.socket.readAll().isEmpty());
        game->received.clear();
        game->send(kPay);
        EXPECT_EQ(game->reply(), kPayReply);
        EXPECT_EQ(fakeportalkit::state().payCalls.size(), pays + 2);
        // The line says what came, in hex.
        const std::string log = logText().substr(logBefore);
        const std::string line =
            "Closed a connection that is not a game's; it began " + c.bytes.left(16).toHex(' ').toStdString() + ".";
        size_t closed = 0;
        for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at)
            ++closed;
        EXPECT_EQ(closed, 1u) << log;
        EXPECT_EQ(log.find("POST"), std::string::npos) << log;
    }
    EXPECT_TRUE(requestsTo("/user/realname/submit").empty());
}

// A page of another site makes the player's browser post to the bridge,
// as a fetch without CORS does, over both loopback addresses, before any
// game has connected and while one is served: nothing of it is handled,
// the post gets no answer, and the game is served throughout.
TEST_F(HostileBridge, ABrowsersPostIsNeitherHandledNorAnsweredAndTheGameStaysServed) {
    const QByteArray body = R"({"type":2002,"realname":"page","idcard":"11010519491231002X"})" + kPay;
    QNetworkAccessManager browser;
    browser.setProxy(QNetworkProxy::NoProxy);
    auto post = [&](const QHostAddress& address) {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(address.toString());
        url.setPort(port);
        url.setPath(QStringLiteral("/"));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain;charset=UTF-8"));
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QByteArray("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)"));
        request.setRawHeader("Origin", "http://127.0.0.2:8080");
        request.setRawHeader("Sec-Fetch-Mode", "no-cors");
        std::unique_ptr<QNetworkReply> reply(browser.post(request, body));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        EXPECT_NE(reply->error(), QNetworkReply::NoError);
        EXPECT_TRUE(reply->readAll().isEmpty());
        EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    };
    std::vector<QHostAddress> addresses{QHostAddress::LocalHost};
    if (bridge().ListeningAddresses().size() > 1)
        addresses.push_back(QHostAddress::LocalHostIPv6);
    for (const QHostAddress& address : addresses) {
        SCOPED_TRACE(address.toString().toStdString());
        post(address);  // no game yet
    }
    EXPECT_TRUE(fakeportalkit::state().payCalls.empty());
    EXPECT_TRUE(requestsTo("/user/realname/submit").empty());
    FakeGame game(port);
    ASSERT_TRUE(game.connected());
    game.send(kPay);
    ASSERT_EQ(game.reply(), kPayReply);
    for (const QHostAddress& address : addresses) {
        SCOPED_TRACE(address.toString().toStdString());
        post(address);
        ASSERT_TRUE(game.connected());
        game.received.clear();
        game.send(kPay);
        EXPECT_EQ(game.reply(), kPayReply);
    }
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), 1u + addresses.size());
    EXPECT_TRUE(requestsTo("/user/realname/submit").empty());
    const std::string log = logText();
    EXPECT_EQ(log.find("11010519491231002X"), std::string::npos) << log;
}

// The flood is dropped a share at a time: the window keeps moving, the log
// keeps none of it, and the payment behind it is answered rather than
// starved. How soon depends on the machine's load: the wait for the answer
// is only a limit, not a measure.
TEST_F(HostileBridge, FourMegabytesOfOpenBracesThenAPaymentIsAnswered) {
    const size_t logBefore = logText().size();
    Heartbeat heartbeat;
    std::atomic<bool> done{false};
    QByteArray answer;
    std::thread game([&] {
        const int fd = connectTo(port);
        if (fd >= 0) {
            const std::string flood(4u << 20, '{');
            if (sendAll(fd, flood.data(), flood.size()) &&
                sendAll(fd, kPay.constData(), static_cast<size_t>(kPay.size())))
                answer = receiveFor(fd, 20000 * kivotest::timeLimitStretch(),
                                    [](const QByteArray& got) { return got.endsWith('}'); });
            ::close(fd);
        }
        done = true;
    });
    spinUntil([&] { return done.load(); }, 60000 * kivotest::timeLimitStretch());
    game.join();
    EXPECT_EQ(answer, kPayReply) << "the payment behind the flood";
    EXPECT_LT(heartbeat.longestMs(), kStillMs) << "the window stood still";
    EXPECT_LT(logText().size() - logBefore, 16u * 1024) << "the log grew by the flood";
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), 1u);
}

TEST_F(HostileBridge, ValidObjectsAtFullSpeedKeepTheWindowMoving) {
    Heartbeat heartbeat;
    std::atomic<bool> done{false};
    QByteArray answer;
    std::thread game([&] {
        const int fd = connectTo(port);
        if (fd >= 0) {
            QByteArray flood;
            for (int i = 0; i < (1 << 19); ++i)
                flood += "{}";
            flood += kPay;
            if (sendAll(fd, flood.constData(), static_cast<size_t>(flood.size())))
                answer = receiveFor(fd, 20000 * kivotest::timeLimitStretch(),
                                    [](const QByteArray& got) { return got.endsWith('}'); });
            ::close(fd);
        }
        done = true;
    });
    spinUntil([&] { return done.load(); }, 60000 * kivotest::timeLimitStretch());
    game.join();
    EXPECT_EQ(answer, kPayReply);
    EXPECT_LT(heartbeat.longestMs(), kStillMs);
}

TEST_F(HostileBridge, RealNameRequestsEveryTwoMillisecondsAgainstASlowService) {
    platform.setFaults("GET /user/realname/status delay=300\n");
    Heartbeat heartbeat;
    std::atomic<bool> done{false};
    std::atomic<int> answeredWhileSending{0};
    QByteArray answers;
    int maxThreads = 0;
    const int threadsBefore = threadCount();
    std::thread game([&] {
        const int fd = connectTo(port);
        if (fd >= 0) {
            const auto end = Clock::now() + std::chrono::seconds(10);
            while (Clock::now() < end) {
                const char request[] = R"({"type":2001})";
                if (!sendAll(fd, request, sizeof request - 1))
                    break;
                answers += receiveFor(fd, 2, [](const QByteArray&) { return false; });
                answeredWhileSending = static_cast<int>(splitObjects(answers).size());
            }
            // A few more arrive after the game has stopped asking.
            answers += receiveFor(fd, 1000, [](const QByteArray&) { return false; });
            ::close(fd);
        }
        done = true;
    });
    spinUntil(
        [&] {
            maxThreads = std::max(maxThreads, threadCount());
            return done.load();
        },
        60000);
    game.join();
    EXPECT_GE(answeredWhileSending.load(), 10) << "answers come while the game sends";
    const std::vector<QByteArray> objects = splitObjects(answers);
    for (const QByteArray& o : objects)
        ASSERT_TRUE(o.startsWith(R"({"type":2001,"code":0,"message":"success")")) << o.toStdString();
    EXPECT_LT(maxThreads - threadsBefore, 16) << "threads grew with the requests";
    EXPECT_LT(heartbeat.longestMs(), kStillMs);
    // One request at a time: the service never saw two at once, so it saw
    // no more than the time allowed.
    EXPECT_LE(requestsTo("/user/realname/status").size(), 40u);
}

TEST_F(HostileBridge, IdleConnectionsBeyondTheFileLimitDoNotLockTheGameOut) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max < 2048)
        GTEST_SKIP() << "the hard limit leaves no room for the idle clients";
    rlimit lobbyLimit = old;
    lobbyLimit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lobbyLimit), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The idle clients live in a child with a limit of its own.
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit mine = old;
        mine.rlim_cur = old.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &mine);
        int opened = 0, last = -1;
        for (int i = 0; i < 1100; ++i)
            if (const int fd = connectTo(port); fd >= 0) {
                ++opened;
                last = fd;
            }
        // Whether all connected, and the port of the last one.
        sockaddr_in a{};
        socklen_t size = sizeof a;
        if (last < 0 || ::getsockname(last, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            a.sin_port = 0;
        const quint16 lastPort = ntohs(a.sin_port);
        char report[3] = {opened == 1100 ? 'y' : 'n', static_cast<char>(lastPort >> 8), static_cast<char>(lastPort)};
        (void)!::write(ready[1], report, sizeof report);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    unsigned char report[3] = {};
    size_t got = 0;
    spinUntil(
        [&] {
            pollfd p{ready[0], POLLIN, 0};
            while (got<sizeof report&& ::poll(&p, 1, 0)> 0) {
                const ssize_t n = ::read(ready[0], report + got, sizeof report - got);
                if (n <= 0)
                    return true;
                got += static_cast<size_t>(n);
            }
            return got == sizeof report;
        },
        60000);
    ::close(ready[0]);
    ASSERT_EQ(got, sizeof report);
    EXPECT_EQ(report[0], 'y') << "the child could not open its connections";
    // The bridge has taken what was queued once it has accepted the last
    // idle client: connections are taken in the order they came.
    const quint16 lastPort = static_cast<quint16>(report[1] << 8 | report[2]);
    EXPECT_TRUE(spinUntil([&] { return accepted(port, lastPort); }, 60000));
    {
        FakeGame game(port);
        EXPECT_TRUE(game.connected());
        game.send(kPay);
        EXPECT_EQ(game.reply(), kPayReply);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(HostileBridge, AClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a client as another user";
    FakeGame game(port);
    ASSERT_TRUE(game.connected());
    ASSERT_TRUE(waitUntil([&] { return bridge().Client != nullptr; }));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = connectTo(port);
        if (fd < 0)
            ::_exit(0);  // not even connected
        const char requests[] = R"({"type":2001}{"type":1,"data":{"goodsname":"g","money":5}})";
        (void)!::send(fd, requests, sizeof requests - 1, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&p, 1, 5000);
        while (ready < 0 && errno == EINTR);
        if (ready == 0)
            ::_exit(2);  // served (or at least kept) without an answer
        char buf[64];
        ::_exit(::recv(fd, buf, sizeof buf, 0) <= 0 ? 0 : 1);
    }
    EXPECT_EQ(waitForChild(child, 15000), 0) << "1: answered, 2: kept open";
    EXPECT_TRUE(fakeportalkit::state().payCalls.empty());
    EXPECT_TRUE(requestsTo("/user/realname/status").empty());
    // The player's game is still the one served.
    game.send(kPay);
    EXPECT_EQ(game.reply(), kPayReply);
}

TEST_F(HostileBridge, TenThousandLoginAgainRequestsInOneBurstAreOneLogin) {
    fakeportalkit::state().loginData = "username=player&time=1&sign=s&uid=1001&token=t";
    const int fd = connectTo(port, 1 << 20);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(spinUntil([&] { return bridge().Client != nullptr; }));
    QByteArray burst;
    for (int i = 0; i < 10000; ++i)
        burst += R"({"type":4})";
    burst += kPay;
    // The whole burst is on its way before the bridge reads any of it.
    ASSERT_TRUE(sendAll(fd, burst.constData(), static_cast<size_t>(burst.size())));
    QByteArray got;
    // The payment comes last: once it is answered, everything before it
    // has been handled.
    EXPECT_TRUE(spinUntil(
        [&] {
            got += receiveNow(fd);
            return got.endsWith(kPayReply);
        },
        20000 * sanitizerSlowdown()));
    ::close(fd);
    EXPECT_EQ(fakeportalkit::state().loginCalls, 1);
    EXPECT_EQ(got.toStdString(), (R"({"type":0, "gameid":82, "param":"player|1|s|1001|t"})" + kPayReply).toStdString());
}

TEST_F(HostileBridge, AGameThatNeverReadsItsRepliesIsNotReadUntilTheyDrain) {
    constexpr int kPays = 400000;
    const int fd = connectTo(port, 64 * 1024);
    ASSERT_GE(fd, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(spinUntil([&] { return bridge().Client != nullptr; }));
    QPointer<QTcpSocket> client = bridge().Client;
    std::atomic<bool> done{false};
    std::atomic<size_t> sentBytes{0};
    // The game sends its payments as fast as the lobby takes them and reads
    // nothing; it stops once the lobby has taken nothing for two seconds.
    std::thread game([&] {
        const QByteArray pays = kPay.repeated(kPays);
        size_t at = 0;
        while (at < static_cast<size_t>(pays.size())) {
            const ssize_t n = ::send(fd, pays.constData() + at, pays.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            if (::poll(&p, 1, 2000 * sanitizerSlowdown()) <= 0)
                break;
        }
        sentBytes = at;
        done = true;
    });
    qint64 mostUnsent = 0;
    spinUntil(
        [&] {
            if (client)
                mostUnsent = std::max(mostUnsent, client->bytesToWrite());
            return done.load();
        },
        300000);
    game.join();
    EXPECT_LE(mostUnsent, (1 << 20) + 64 * 1024) << "replies waiting to be sent";
    EXPECT_LT(sentBytes.load(), static_cast<size_t>(kPays) * kPay.size()) << "the lobby read on";
    // The game reads at last: every whole payment it sent is answered.
    const size_t whole = sentBytes / static_cast<size_t>(kPay.size());
    size_t answered = 0;
    EXPECT_TRUE(spinUntil(
        [&] {
            const QByteArray got = receiveNow(fd);
            answered += static_cast<size_t>(got.count('}'));
            return answered >= whole;
        },
        300000));
    EXPECT_EQ(answered, whole);
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), whole);
    ::close(fd);
}

// Log lines that others can cause come out a few of a kind per interval,
// however many are caused.
TEST_F(HostileBridge, AStormOfAnotherUsersConnectionsHardlyGrowsTheLog) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a client as another user";
    const size_t logBefore = logText().size();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        for (int i = 0; i < 3000; ++i) {
            const int fd = connectTo(port);
            if (fd < 0)
                ::_exit(4);
            // Refused: closed by the lobby.
            pollfd p{fd, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 10000) <= 0 || ::recv(fd, &c, 1, 0) > 0)
                ::_exit(5);
            ::close(fd);
        }
        ::_exit(0);
    }
    EXPECT_EQ(waitForChild(child, 120000), 0) << "3: no other user, 4: no connection, 5: not refused";
    const std::string log = logText().substr(logBefore);
    EXPECT_LT(log.size(), 64u * 1024);
    EXPECT_NE(log.find("[ServerNewConnect]Refused a connection of another user."), std::string::npos);
}

TEST_F(HostileBridge, SixteenMegabytesOfMessagesAndMalformedPiecesHardlyGrowTheLog) {
    const size_t logBefore = logText().size();
    std::atomic<bool> done{false};
    QByteArray answer;
    std::thread game([&] {
        const int fd = connectTo(port);
        if (fd >= 0) {
            // A message the lobby does not answer, then a broken object.
            const QByteArray piece = R"({"type":77,"data":"abcdefghijklmnop"}{"a":})";
            const QByteArray flood = piece.repeated((16 << 20) / piece.size()) + kPay;
            if (sendAll(fd, flood.constData(), static_cast<size_t>(flood.size())))
                answer = receiveFor(fd, 120000 * sanitizerSlowdown(),
                                    [](const QByteArray& got) { return got.endsWith('}'); });
            ::close(fd);
        }
        done = true;
    });
    spinUntil([&] { return done.load(); }, 180000 * sanitizerSlowdown());
    game.join();
    EXPECT_EQ(answer, kPayReply);
    const std::string log = logText().substr(logBefore);
    EXPECT_LT(log.size(), 64u * 1024);
    EXPECT_NE(log.find("[ReadData]Dropped a malformed message."), std::string::npos);
}

}  // namespace
