// The game bridge with a fake game client: where it listens, payments
// through the SDK stand-in, real-name status and submission against the
// sample platform, login again, and how the byte stream is cut into
// messages.
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "accountfixture.h"
#include "fakechild.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "secretreplies.h"
#include "services/http/httpclient.h"
#include "waituntil.h"

namespace {

using accounttest::AccountFixture;
using accounttest::FakeGame;
using kivotest::waitUntil;

QByteArray gbk(const std::wstring& text) { return QByteArray::fromStdString(kos::wideToAnsi(text)); }

size_t occurrences(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++found;
    return found;
}

QByteArray payMessage(const QByteArray& goods = gbk(L"金币礼包"), int money = 600,
                      const QByteArray& server = gbk(L"一区")) {
    return "{\"type\":1,\"data\":{\"goodsname\":\"" + goods + "\",\"money\":" + QByteArray::number(money) +
           ",\"server\":\"" + server + "\"}}";
}

QByteArray payReply(int result, int code, const QByteArray& msg) {
    return "{\"type\":1,\"gameid\":82,\"result\":" + QByteArray::number(result) +
           ",\"code\":" + QByteArray::number(code) + ",\"msg\":\"" + msg + "\"}";
}

// The first port from 82 upward on which this process may listen on
// 127.0.0.1 and ::1 (or 127.0.0.1 alone where there is no IPv6).
int firstListenablePort() {
    for (int port = 82; port < 65536; ++port) {
        QTcpServer v4, v6;
        if (!v4.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
            continue;
        if (!v6.listen(QHostAddress::LocalHostIPv6, static_cast<quint16>(port)) &&
            v6.serverError() == QAbstractSocket::AddressInUseError)
            continue;
        return port;
    }
    return 0;
}

class BridgeTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        startPlatform();
        CKivoAccount& a = account();
        a.AccountName = QStringLiteral("player");
        a.SdkUserId = QStringLiteral("1001");
        a.SdkTime = QStringLiteral("1700000000");
        a.Token = QStringLiteral("tok");
        global().m_settings.m_source.AppKey = L"app-82";
        fakeportalkit::state().payCode = 90002;
    }

    // Opens the bridge and connects a game to it.
    void open() {
        ASSERT_TRUE(bridge().StartServer());
        ASSERT_GT(bridge().GetPort(), 0);
        game = std::make_unique<FakeGame>(bridge().GetPort());
        ASSERT_TRUE(game->connected());
        ASSERT_TRUE(waitUntil([&] { return bridge().Client != nullptr; }));
    }

    // Sends what should get no reply, then a payment whose reply shows that
    // everything before it was handled: the one reply must be the payment's.
    void expectNoReplyTo(const QByteArray& message) {
        const size_t before = fakeportalkit::state().payCalls.size();
        game->send(message);
        game->send(payMessage());
        std::vector<QByteArray> all = game->replies(1);
        ASSERT_EQ(all.size(), 1u) << (all.empty() ? std::string("no reply") : all.back().toStdString());
        EXPECT_EQ(all[0], payReply(0, 90002, gbk(L"支付成功")));
        EXPECT_EQ(fakeportalkit::state().payCalls.size(), before + 1);
        game->received.clear();
    }

    std::unique_ptr<FakeGame> game;
};

// ---- where the bridge listens

TEST_F(BridgeTest, ListensOnTheFirstFreePortFromEightyTwoOnLoopbackOnly) {
    EXPECT_EQ(bridge().GetPort(), 0);
    const int first = firstListenablePort();
    ASSERT_GT(first, 0);
    // Other programs hold the first two ports.
    QTcpServer holder1, holder2;
    ASSERT_TRUE(holder1.listen(QHostAddress::LocalHost, static_cast<quint16>(first)));
    holder2.listen(QHostAddress::Any, static_cast<quint16>(first + 1));
    ASSERT_TRUE(bridge().StartServer());
    // Other test programs take and free ports from 82 meanwhile: a port
    // below `first` may have come free since, so the check is that the held
    // ones were passed over.
    const int port = bridge().GetPort();
    EXPECT_GE(port, 82);
    EXPECT_NE(port, first);
    EXPECT_NE(port, first + 1);
    for (const QHostAddress& address : bridge().ListeningAddresses()) {
        EXPECT_TRUE(address.isLoopback()) << address.toString().toStdString();
        EXPECT_NE(address, QHostAddress(QHostAddress::AnyIPv4));
    }
    ASSERT_FALSE(bridge().ListeningAddresses().empty());
    EXPECT_EQ(bridge().ListeningAddresses()[0], QHostAddress(QHostAddress::LocalHost));
    FakeGame client(port);
    EXPECT_TRUE(client.connected());
    // A second start keeps the running server.
    EXPECT_TRUE(bridge().StartServer());
    EXPECT_EQ(bridge().GetPort(), port);
}

TEST_F(BridgeTest, APortWhoseIpv6LoopbackIsTakenIsNotHandedOut) {
    const int first = firstListenablePort();
    QTcpServer v6Holder;
    if (!v6Holder.listen(QHostAddress::LocalHostIPv6, static_cast<quint16>(first)))
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(bridge().StartServer());
    // A lower port may have come free since (other test programs).
    EXPECT_NE(bridge().GetPort(), first);
    EXPECT_GE(bridge().GetPort(), 82);
}

TEST_F(BridgeTest, ClientsFromOtherAddressesCannotConnect) {
    open();
    QHostAddress outside;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            outside = a;
    for (const QHostAddress& address : bridge().ListeningAddresses())
        EXPECT_TRUE(address.isLoopback());
    if (outside.isNull())
        GTEST_SKIP() << "this machine has no address but loopback; the listening addresses were checked";
    QTcpSocket stranger;
    stranger.connectToHost(outside, static_cast<quint16>(bridge().GetPort()));
    EXPECT_TRUE(waitUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_NE(stranger.error(), QAbstractSocket::UnknownSocketError);
    // The game's connection is still the one served.
    expectNoReplyTo("{\"type\":77}");
}

TEST_F(BridgeTest, TheListeningPortShowsInTheTcpTable) {
    open();
    unsigned state = 0;
    ASSERT_TRUE(bridge().FindTcpPortState(static_cast<unsigned>(bridge().GetPort()), state));
    EXPECT_EQ(state, 2u);  // listening
}

// ---- payments

TEST_F(BridgeTest, PayCallsTheSdkAndWritesItsCodeBack) {
    open();
    const struct {
        int code;
        int result;
        std::wstring msg;
    } cases[] = {
        {90002, 0, L"支付成功"},           {90001, 1, L"支付失败"}, {90003, 1, L"unionid不存在或已失效"},
        {90004, 1, L"用户未登录或已过期"}, {90010, 1, L""},         {12345, 1, L""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].code);
        fakeportalkit::state().payCode = cases[i].code;
        game->send(payMessage());
        std::vector<QByteArray> all = game->replies(i + 1);
        ASSERT_EQ(all.size(), i + 1);
        EXPECT_EQ(all[i], payReply(cases[i].result, cases[i].code, gbk(cases[i].msg)));
    }
    const fakeportalkit::PayCall& call = fakeportalkit::state().payCalls.at(0);
    EXPECT_EQ(call.goodsName, L"金币礼包");
    EXPECT_EQ(call.money, 600);
    EXPECT_EQ(call.server, L"一区");
    EXPECT_LE(std::llabs(std::stoll(call.mark) - kos::unixTime()), 60);
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), std::size(cases));
}

TEST_F(BridgeTest, IncompletePayRequestsGetNoReplyAndNoPayment) {
    open();
    for (const QByteArray& message :
         {payMessage(gbk(L"金币"), 0), payMessage(gbk(L"金币"), -5), QByteArray(R"({"type":1,"data":{"money":600}})"),
          QByteArray(R"({"type":1,"data":{"goodsname":"g","money":"600"}})"),
          QByteArray(R"({"type":1,"goodsname":"g","money":600})"),
          QByteArray(R"({"type":"1","data":{"goodsname":"g","money":600}})")}) {
        SCOPED_TRACE(message.toStdString());
        expectNoReplyTo(message);
    }
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), 6u);
    // A payment without a server name pays with an empty one.
    game->send(R"({"type":1,"data":{"goodsname":"g","money":1}})");
    game->reply();
    EXPECT_EQ(fakeportalkit::state().payCalls.back().server, L"");
}

TEST_F(BridgeTest, TwoPaymentsInOneReadAreEachAnsweredOnce) {
    open();
    game->send(payMessage() + payMessage(gbk(L"钻石"), 30));
    std::vector<QByteArray> all = game->replies(2);
    kivotest::serveEventsFor(100);
    all = game->replies(2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], all[1]);
    ASSERT_EQ(fakeportalkit::state().payCalls.size(), 2u);
    EXPECT_EQ(fakeportalkit::state().payCalls[1].goodsName, L"钻石");
}

TEST_F(BridgeTest, AMessageSplitOverTwoReadsIsJoined) {
    open();
    const QByteArray message = payMessage();
    game->send(message.left(17));
    kivotest::serveEventsFor(150);
    EXPECT_TRUE(fakeportalkit::state().payCalls.empty());
    game->send(message.mid(17));
    EXPECT_EQ(game->reply(), payReply(0, 90002, gbk(L"支付成功")));
}

TEST_F(BridgeTest, MalformedJsonIsDroppedAndWhatFollowsIsHandled) {
    open();
    expectNoReplyTo(R"({"type":1,,"data":{"goodsname":"g","money":5}})");
    expectNoReplyTo("not json at all ");
    expectNoReplyTo("[1,2,3]\n");
    expectNoReplyTo(R"({"type":2001.5})");
    // A message, then a line break and zero bytes: all handled.
    game->send(payMessage() + "\r\n" + QByteArray(2, '\0'));
    game->reply();
    game->received.clear();
    // Nesting deeper than any message, never completed: dropped without
    // exhausting the stack.
    expectNoReplyTo(QByteArray(200000, '['));
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), 6u);
}

TEST_F(BridgeTest, ASecondGameConnectionTakesOver) {
    open();
    // It takes over with its first message.
    FakeGame second(bridge().GetPort());
    second.send(payMessage(gbk(L"第二"), 9));
    EXPECT_EQ(second.reply(), payReply(0, 90002, gbk(L"支付成功")));
    ASSERT_TRUE(waitUntil([&] { return bridge().Client && bridge().Client->peerPort() == second.socket.localPort(); }));
    game->send(payMessage());
    kivotest::serveEventsFor(100);
    EXPECT_TRUE(game->socket.readAll().isEmpty());
    ASSERT_EQ(fakeportalkit::state().payCalls.size(), 1u);
    EXPECT_EQ(fakeportalkit::state().payCalls[0].goodsName, L"第二");
}

// Text writers of game runtimes put a UTF-8 byte-order mark first: a game
// whose stream opens with one (even cut between two writes), and has one
// before a later message too, is served.
TEST_F(BridgeTest, AGameWhoseTextOpensWithAByteOrderMarkIsServed) {
    ASSERT_TRUE(bridge().StartServer());
    FakeGame bomGame(bridge().GetPort());
    ASSERT_TRUE(bomGame.connected());
    const QByteArray bom = "\xEF\xBB\xBF";
    bomGame.send(bom.left(1));
    ASSERT_TRUE(waitUntil([&] { return bridge().Client != nullptr; }));
    // The rest of the mark comes later than its first byte.
    kivotest::serveEventsFor(50);
    bomGame.send(bom.mid(1) + "\r\n" + payMessage());
    ASSERT_EQ(bomGame.reply(), payReply(0, 90002, gbk(L"支付成功")));
    bomGame.send(bom + payMessage());
    const std::vector<QByteArray> all = bomGame.replies(2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1], payReply(0, 90002, gbk(L"支付成功")));
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), 2u);
    EXPECT_EQ(logText().find("not a game's"), std::string::npos) << logText();
    EXPECT_EQ(logText().find("[ReadData]Dropped"), std::string::npos) << logText();
}

TEST_F(BridgeTest, AMessageEndsAtItsFirstZeroByte) {
    open();
    const std::string message = payMessage().toStdString() + std::string(1, '\0') + "garbage";
    bridge().HandleGameMessage(message);
    EXPECT_EQ(game->reply(), payReply(0, 90002, gbk(L"支付成功")));
}

TEST_F(BridgeTest, DirectPaymentAndTokenMessage) {
    open();
    fakeportalkit::state().payCode = 90001;
    bridge().Pay(PayInfo{L"礼包", 10, nullptr, L"m-1"});
    EXPECT_EQ(game->reply(), payReply(1, 90001, gbk(L"支付失败")));
    const fakeportalkit::PayCall& call = fakeportalkit::state().payCalls.at(0);
    EXPECT_EQ(call.server, L"");
    EXPECT_EQ(call.mark, L"m-1");
    game->received.clear();
    account().Token = QStringLiteral("a|b");
    bridge().SendTokenToGame();
    EXPECT_EQ(game->reply(), R"({"type":0, "gameid":82, "param":"a|b"})");
}

// A request longer than the stream holds cannot be read: the game hears
// that it failed, and is not left waiting for an answer.
TEST_F(BridgeTest, ARequestTooLongToBeReadIsAnsweredAsFailedOrItsConnectionClosed) {
    open();
    // A payment: the answer of a failed payment, and the game is served on.
    game->send(payMessage(QByteArray(3 << 20, 'g')));
    EXPECT_EQ(game->reply(), payReply(1, 90001, gbk(L"支付失败")));
    game->received.clear();
    game->send(payMessage());
    EXPECT_EQ(game->reply(), payReply(0, 90002, gbk(L"支付成功")));
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), 1u);
    // A real-name submission has no answer of the lobby's own: the
    // connection is closed.
    game->send("{\"type\":2002,\"realname\":\"" + QByteArray(3 << 20, 'n') + "\",\"idcard\":\"11010519491231002X\"}");
    EXPECT_TRUE(waitUntil([&] { return game->socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(requestsTo("/user/realname/submit").empty());
}

// ---- real-name status and submission

TEST_F(BridgeTest, RealNameStatusComesFromThePublisher) {
    open();
    const struct {
        const char* user;
        QByteArray reply;
    } cases[] = {
        {"1001",
         R"({"type":2001,"code":0,"message":"success","data":{"cert":0,"reconfirm":0,"status":0,"desc":"未实名"}})"},
        {"1002",
         R"({"type":2001,"code":0,"message":"success","data":{"cert":1,"reconfirm":0,"status":1,"desc":"已实名"}})"},
        // No data: zeros and an empty description.
        {"9999",
         R"({"type":2001,"code":40004,"message":"用户不存在","data":{"cert":0,"reconfirm":0,"status":0,"desc":""}})"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].user);
        account().SdkUserId = QString::fromUtf8(cases[i].user);
        game->send("{\"type\":2001}\n");
        std::vector<QByteArray> all = game->replies(i + 1);
        ASSERT_EQ(all.size(), i + 1);
        EXPECT_EQ(all[i], cases[i].reply);
    }
    const std::vector<std::string> sent = requestsTo("/user/realname/status");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find("\"query\":\"userId=1001\""), std::string::npos) << sent[0];
}

TEST_F(BridgeTest, RealNameStatusServiceTooSlowSendsNothing) {
    open();
    kos::setTimeScale(0.05);
    platform.setFaults("GET /user/realname/status delay=2000\n");
    game->send(R"({"type":2001})");
    ASSERT_TRUE(waitUntil([&] { return logText().find("[GetRealNameStatus]rsp empty.") != std::string::npos; }));
    expectNoReplyTo("");
}

TEST_F(BridgeTest, GameMessagesAreHandledWhileARealNameRequestWaits) {
    open();
    platform.setFaults("GET /user/realname/status delay=500\n");
    game->send(R"({"type":2001})");
    // The game and the bridge share this thread: the payment is sent from
    // the loop in which the bridge waits.
    QTimer::singleShot(100, [&] { game->send(payMessage()); });
    std::vector<QByteArray> all = game->replies(2);
    ASSERT_EQ(all.size(), 2u);
    // The payment's work ended first.
    EXPECT_EQ(all[0], payReply(0, 90002, gbk(L"支付成功")));
    EXPECT_TRUE(all[1].startsWith("{\"type\":2001,"));
}

QByteArray submitMessage(const QByteArray& realname, const QByteArray& idcard) {
    // Members named like the lobby's own values are not used.
    return "{\"type\":2002,\"realname\":\"" + realname + "\",\"idcard\":\"" + idcard +
           "\",\"userId\":\"1002\",\"token\":\"forged\"}";
}

TEST_F(BridgeTest, RealNameSubmissionAnswersByTheServicesCode) {
    open();
    const QByteArray name = QByteArray("张三&x=1");
    const QByteArray id = "11010519491231002X";
    game->send(submitMessage(name, id));
    EXPECT_EQ(game->reply(), R"({"type":2002,"code":30000,"message":"认证成功","data":{"status":1,"desc":")" +
                                 gbk(L"认证成功") + R"(","reconfirm":0}})");
    game->received.clear();
    game->send(submitMessage(name, id));
    EXPECT_EQ(game->reply(), R"({"type":2002,"code":30001,"message":"已实名","data":{"status":1,"desc":")" +
                                 gbk(L"已认证") + R"(","reconfirm":1}})");
    game->received.clear();

    account().SdkUserId = QStringLiteral("1003");
    game->send(submitMessage(name, "110105194912310021"));
    EXPECT_EQ(game->reply(), R"({"type":2002,"code":30011,"message":"身份证号码格式错误"})");
    game->received.clear();
    game->send(submitMessage("", id));
    EXPECT_EQ(game->reply(), R"({"type":2002,"code":30012,"message":"姓名不能为空"})");
    game->received.clear();

    // 30002 (unknown user) gets no reply.
    account().SdkUserId = QStringLiteral("9999");
    expectNoReplyTo(submitMessage(name, id));

    // The form: every value percent-encoded, the lobby's own user and token.
    // (The last request runs on while the payment after it is answered.)
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/user/realname/submit").size() >= 5; }));
    const std::vector<std::string> sent = requestsTo("/user/realname/submit");
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_NE(sent[0].find("\"body\":\"userId=1001&realname=%E5%BC%A0%E4%B8%89%26x%3D1&idcard=11010519491231002X"
                           "&gameId=app-82&userName=player&time=1700000000&token=tok\""),
              std::string::npos)
        << sent[0];
}

// The log shows who the player is by the first characters at most, however
// the game's reads cut the submission.
TEST_F(BridgeTest, ARealNameSubmissionLeavesNoNameOrIdentityNumberInTheLog) {
    open();
    const QByteArray name = QByteArray("张三丰");
    const QByteArray message = submitMessage(name, "11010519491231002X");
    const int inName = message.indexOf(name) + 3;
    const int inNumber = message.indexOf("0519491231");
    game->send(message.left(inName));
    kivotest::serveEventsFor(100);
    game->send(message.mid(inName, inNumber - inName));
    kivotest::serveEventsFor(100);
    game->send(message.mid(inNumber));
    EXPECT_TRUE(game->reply().startsWith(R"({"type":2002,"code":30000,)"));
    const std::string log = logText();
    EXPECT_NE(log.find("[ReadData]{\"type\":2002,"), std::string::npos) << log;
    for (const char* secret : {"0519491231", "三丰", "张三"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

// Who the player is shows in the log by a mask's first characters at most:
// in what the game submits (names written with JSON's escapes, a number in
// another member's text) and in every reply of the table the SDK's debug
// log is held to as well. The number and the name still reach the
// publisher as the game gave them.
TEST_F(BridgeTest, RealNameSubmissionsAndRepliesKeepWhoThePlayerIsOutOfTheLog) {
    open();
    const std::string n = kivotest::kIdentityNumber, name = kivotest::kRealName;
    const std::string submissions[] = {
        "{\"type\":2002,\"realname\":\"" + name + "\",\"\\u0069dcard\":\"" + n + "\"}",
        "{\"type\":2002,\"re\\u0061lname\":\"" + name + "\",\"idcard\":\"" + n + "\"}",
        "{\"type\":2002,\"realname\":\"" + name + "\",\"idcard\":\"" + n + "\",\"note\":\"我的证件" + n + "\"}",
    };
    const std::vector<kivotest::SecretReply> replies = kivotest::secretReplies();
    for (size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(replies[i].what);
        platform.setFaults("POST /user/realname/submit body=" + replies[i].body + "\n");
        game->send(QByteArray::fromStdString(submissions[i % std::size(submissions)]));
        EXPECT_TRUE(game->reply().startsWith("{\"type\":2002,"));
        game->received.clear();
        ASSERT_TRUE(waitUntil([&] { return occurrences(logText(), "[App][SubmitRealName]") == i + 1; })) << logText();
        const std::vector<std::string> sent = requestsTo("/user/realname/submit");
        ASSERT_EQ(sent.size(), i + 1);
        EXPECT_NE(sent[i].find("&realname=%E6%AC%A7%E9%98%B3%E5%A8%9C%E5%A8%9C&idcard=" + n + "&"), std::string::npos)
            << sent[i];
    }
    // The game's bytes are logged as the ANSI code page reads them.
    const std::wstring read = kos::ansiToWide(name);
    std::vector<std::string> hidden = kivotest::kHiddenParts;
    hidden.push_back(kos::wideToUtf8(read.substr(1)));
    const std::string log = logText();
    for (const std::string& part : hidden)
        EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
}

// ---- login again

TEST_F(BridgeTest, LoginAgainArmsFirstThenLogsInAndSendsTheToken) {
    open();
    fakeportalkit::state().loginData = kos::wideToAnsi(L"username=玩家&time=1700000001&sign=s&uid=1002&token=t2,x");
    expectNoReplyTo(R"({"type":4})");
    EXPECT_EQ(fakeportalkit::state().loginCalls, 0);
    game->send(R"({"type":4})");
    EXPECT_EQ(game->reply(), "{\"type\":0, \"gameid\":82, \"param\":\"" + gbk(L"玩家") + "|1700000001|s|1002|t2,x\"}");
    EXPECT_EQ(fakeportalkit::state().loginCalls, 1);
    EXPECT_EQ(account().AccountName, QStringLiteral("玩家"));
    EXPECT_EQ(account().SdkUserId, QStringLiteral("1002"));
    EXPECT_EQ(account().SdkTime, QStringLiteral("1700000001"));
    game->received.clear();

    // The game ends: the next request only arms again.
    bridge().ResetRelogin();
    expectNoReplyTo(R"({"type":4})");
    EXPECT_EQ(fakeportalkit::state().loginCalls, 1);
    game->send(R"({"type":4})");
    game->reply();
    EXPECT_EQ(fakeportalkit::state().loginCalls, 2);
}

// ---- one SDK window at a time

// While the window the game's first request opened waits, the game sends
// more; the window closes once they have all been read (the status request
// at their end has been answered). Each window must open on its own.
TEST_F(BridgeTest, RequestsDuringAnSdkWindowWaitUntilItHasClosed) {
    const QByteArray loginAgain = R"({"type":4})";
    const QByteArray status = R"({"type":2001})";
    const struct {
        const char* name;
        QByteArray first;
        QByteArray during;
        std::vector<std::string> windows;
        size_t replies;
    } cases[] = {
        {"login again and a second payment during a payment",
         payMessage(),
         payMessage() + loginAgain + status,
         {"pay@1", "pay@1", "login@1"},
         4},
        {"a payment during login again", loginAgain, payMessage() + status, {"login@1", "pay@1"}, 3},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeportalkit::reset();
        fakeportalkit::state().payCode = 90002;
        bridge().ReloginArmed = true;
        game->received.clear();
        bool first = true;
        fakeportalkit::state().whileOpen = [&](const std::string&) {
            if (!first)
                return;
            first = false;
            game->send(c.during);
            ASSERT_TRUE(waitUntil([&] {
                game->received += game->socket.readAll();
                return game->received.contains("\"type\":2001");
            }));
        };
        std::vector<QByteArray> all;
        game->send(c.first);
        all = game->replies(c.replies);
        EXPECT_EQ(all.size(), c.replies);
        EXPECT_EQ(fakeportalkit::state().windows, c.windows);
    }
    fakeportalkit::state().whileOpen = nullptr;
}

// The game's client in the game's folder, and a program of the same name
// in another folder, which is somebody else's: both running. The namesake
// starts first, so that an end of the oldest of the name would take it.
struct ClientAndNamesake {
    explicit ClientAndNamesake(const kivotest::Sandbox& sandbox)
        : name(kivotest::uniqueProgramName("Vek.exe")), folder(sandbox.path("game")) {
        programs = kos::Job::create();
        foreign = programs.spawn(kivotest::installFakeChild(sandbox.path("other"), name, {{"SLEEP_MS", "-1"}}), "");
        client = programs.spawn(kivotest::installFakeChild(folder, name, {{"SLEEP_MS", "-1"}}), "");
    }
    bool started() const { return foreign.ok() && client.ok(); }

    std::string name, folder;
    kos::Job programs;
    kos::SpawnResult foreign, client;
};

TEST_F(BridgeTest, LoginAgainWithoutALoginEndsTheGame) {
    open();
    ClientAndNamesake programs(sandbox);
    ASSERT_TRUE(programs.started());
    bridge().GameProgram = kos::utf8ToWide(programs.name);
    bridge().GameFolder = kos::utf8ToWide(programs.folder);
    fakeportalkit::state().loginData = "";
    game->send(R"({"type":4})");
    expectNoReplyTo(R"({"type":4})");
    EXPECT_EQ(fakeportalkit::state().loginCalls, 1);
    EXPECT_TRUE(programs.client.process.wait(10000)) << "the game's client runs on";
    EXPECT_TRUE(programs.foreign.process.running()) << "a program of another folder was ended";
}

// ---- answers for the game that asked

// What a game asked of the SDK is for that game alone. It goes while a
// window of the SDK is open (its connection closes, or a newer one takes
// over) and comes back on a new connection: the open window's answer and
// what waited behind it reach the new connection neither as answers nor as
// windows, and a cancelled login again of the old one ends no game.
struct GoneGameCase {
    const char* name;
    QByteArray first;   // opens the SDK's window
    QByteArray during;  // sent while it is open (empty: nothing)
    bool takeover;      // the new connection takes over; else the old one closes first
};

void PrintTo(const GoneGameCase& c, std::ostream* os) { *os << c.name; }

// A game that comes back on a new connection, which is served once it has
// sent a message that asks nothing.
class Reconnecting : public BridgeTest {
protected:
    void reconnect(bool takeover) {
        if (!takeover) {
            game->socket.abort();
            ASSERT_TRUE(waitUntil([&] { return bridge().Client == nullptr; })) << "the old connection is still served";
        }
        next = std::make_unique<FakeGame>(bridge().GetPort());
        next->send(R"({"type":77})");
        ASSERT_TRUE(waitUntil([&] {
            return bridge().Client && bridge().Client->peerPort() == next->socket.localPort();
        })) << "the new connection is not served";
    }
    std::unique_ptr<FakeGame> next;
};

class GoneGame : public Reconnecting, public ::testing::WithParamInterface<GoneGameCase> {};

int timesIn(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_P(GoneGame, WhatItAskedReachesNoOtherGameAndEndsNothing) {
    const GoneGameCase& c = GetParam();
    open();
    ClientAndNamesake programs(sandbox);
    ASSERT_TRUE(programs.started());
    bridge().GameProgram = kos::utf8ToWide(programs.name);
    bridge().GameFolder = kos::utf8ToWide(programs.folder);
    bridge().ReloginArmed = true;
    fakeportalkit::state().loginData = "";   // every login again is cancelled
    fakeportalkit::state().payCode = 90001;  // the old game's payments fail
    bool reconnected = false;
    fakeportalkit::state().whileOpen = [&](const std::string&) {
        if (reconnected)
            return;
        reconnected = true;
        if (!c.during.isEmpty()) {
            game->send(c.during);
            // Handled: it waits for the window.
            ASSERT_TRUE(waitUntil([&] { return timesIn(logText(), "[ReadData]" + c.during.toStdString()) == 1; }));
        }
        reconnect(c.takeover);
    };
    game->send(c.first);
    // The window has closed once the new connection came.
    ASSERT_TRUE(waitUntil([&] { return reconnected; }));
    ASSERT_TRUE(next);
    fakeportalkit::state().whileOpen = nullptr;

    const bool firstIsPay = c.first.contains("\"type\":1");
    EXPECT_EQ(fakeportalkit::state().payCalls.size(), firstIsPay ? 1u : 0u) << "a window opened for the old game";
    EXPECT_EQ(fakeportalkit::state().loginCalls, firstIsPay ? 0 : 1) << "a window opened for the old game";
    EXPECT_NE(logText().find("for a game whose connection has gone was dropped"), std::string::npos) << logText();
    // The new connection's first answer is that of its own payment.
    game = std::move(next);
    fakeportalkit::state().payCode = 90002;
    expectNoReplyTo("");
    EXPECT_TRUE(programs.client.process.running()) << "the game's client was ended";
    EXPECT_TRUE(programs.foreign.process.running()) << "a program of another folder was ended";
}

const QByteArray kLoginAgain = R"({"type":4})";
const QByteArray kSecondPay = R"({"type":1,"data":{"goodsname":"second","money":2,"server":"s2"}})";

INSTANTIATE_TEST_SUITE_P(
    Reconnects, GoneGame,
    ::testing::Values(GoneGameCase{"PaymentQueuedBehindAnOpenPayment", payMessage(), kSecondPay, false},
                      GoneGameCase{"PaymentQueuedBehindAnOpenPaymentTakenOver", payMessage(), kSecondPay, true},
                      GoneGameCase{"LoginAgainQueuedBehindAnOpenPayment", payMessage(), kLoginAgain, false},
                      GoneGameCase{"LoginAgainQueuedBehindAnOpenPaymentTakenOver", payMessage(), kLoginAgain, true},
                      GoneGameCase{"OpenLoginAgainCancelled", kLoginAgain, {}, false},
                      GoneGameCase{"OpenLoginAgainCancelledTakenOver", kLoginAgain, {}, true}),
    [](const ::testing::TestParamInfo<GoneGameCase>& row) { return std::string(row.param.name); });

// The publisher's answer to a real-name request of a game that has gone
// reaches neither the new connection nor anything else.
struct GonePublisherCase {
    const char* name;
    QByteArray request;
    const char* path;      // of the publisher's service
    const char* answered;  // the log line of an answer written to a game
    bool takeover;
};

void PrintTo(const GonePublisherCase& c, std::ostream* os) { *os << c.name; }

class GonePublisherAnswer : public Reconnecting, public ::testing::WithParamInterface<GonePublisherCase> {};

TEST_P(GonePublisherAnswer, ReachesNoOtherGame) {
    const GonePublisherCase& c = GetParam();
    // The publisher answers after the game has come back, well within the
    // lobby's wait for it.
    const int delay = 2000 * kivotest::timeLimitStretch();
    kos::setTimeScale(4.0 * delay / CHttpClient::kWaitMs);
    platform.setFaults(std::string("* ") + c.path + " delay=" + std::to_string(delay) + "\n");
    open();
    game->send(c.request);
    ASSERT_TRUE(waitUntil([&] { return timesIn(logText(), "[ReadData]" + c.request.left(14).toStdString()) == 1; }));
    reconnect(c.takeover);
    game = std::move(next);
    const std::string dropped = "for a game whose connection has gone was dropped";
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string log = logText();
            return log.find(dropped) != std::string::npos || log.find(c.answered) != std::string::npos;
        },
        4 * delay))
        << "the publisher never answered";
    EXPECT_EQ(logText().find(c.answered), std::string::npos) << "the answer was written to a game";
    expectNoReplyTo("");
}

INSTANTIATE_TEST_SUITE_P(
    Reconnects, GonePublisherAnswer,
    ::testing::Values(GonePublisherCase{"RealNameStatus", R"({"type":2001})", "/user/realname/status",
                                        "[GetRealNameStatus]", false},
                      GonePublisherCase{"RealNameStatusTakenOver", R"({"type":2001})", "/user/realname/status",
                                        "[GetRealNameStatus]", true},
                      GonePublisherCase{"RealNameSubmission", R"({"type":2002,"realname":"x","idcard":"y"})",
                                        "/user/realname/submit", "[SubmitRealName]", false}),
    [](const ::testing::TestParamInfo<GonePublisherCase>& row) { return std::string(row.param.name); });

}  // namespace
