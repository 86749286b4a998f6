// The bridge's message stream alone: the same bytes give the same messages
// and the same drops however the reads cut them.
#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

#include "services/bridge/bridgemessages.h"
#include "services/bridge/gamestream.h"

namespace {

struct Outcome {
    std::vector<std::string> messages;
    std::vector<std::wstring> drops;  // one per run of dropped bytes
};

// Feeds bytes in reads of at most piece bytes, taking every step after each.
Outcome feed(const QByteArray& bytes, int piece) {
    Outcome out;
    CGameStream stream;
    int at = 0;
    while (at < bytes.size()) {
        const int room = stream.Room();
        EXPECT_GT(room, 0) << "the stream stopped reading at " << at;
        if (room <= 0)
            break;
        const int n = std::min({piece, room, static_cast<int>(bytes.size()) - at});
        stream.Append(bytes.mid(at, n));
        at += n;
        for (;;) {
            CGameStream::Step step = stream.Next();
            if (step.dropped)
                out.drops.push_back(step.dropped);
            if (step.kind == CGameStream::Step::Waiting)
                break;
            if (step.kind == CGameStream::Step::Message)
                out.messages.push_back(step.message);
        }
    }
    return out;
}

TEST(GameStream, ReadsCutAnywhereGiveTheSameMessages) {
    const QByteArray bytes =
        QByteArray(" {\"type\":2001}\r\n{\"type\":1,\"data\":{\"goodsname\":\"}{\",\"money\":5}}") +
        "garbage{\"type\"x}{\"type\":4}";
    const std::vector<std::string> expected = {R"({"type":2001})", R"({"type":1,"data":{"goodsname":"}{","money":5}})",
                                               R"({"type":4})"};
    for (int piece : {1, 2, 3, 7, 64, 4096}) {
        SCOPED_TRACE(piece);
        const Outcome out = feed(bytes, piece);
        EXPECT_EQ(out.messages, expected);
        // "garbage" and the broken object that follows it are one run.
        EXPECT_EQ(out.drops, std::vector<std::wstring>{L"bytes that are not a message"});
    }
}

// A UTF-8 byte-order mark is a blank: before the first object, among other
// blanks, and before a later one, however the reads cut it. Only a whole
// mark is one.
TEST(GameStream, AByteOrderMarkIsABlankWhereverTheReadsCutIt) {
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray bytes = bom + "\r\n" + bom + R"({"type":2001})" + bom + R"({"type":4})";
    for (int piece : {1, 2, 3, 4, 4096}) {
        SCOPED_TRACE(piece);
        const Outcome out = feed(bytes, piece);
        EXPECT_EQ(out.messages, (std::vector<std::string>{R"({"type":2001})", R"({"type":4})"}));
        EXPECT_TRUE(out.drops.empty());
    }
    for (const QByteArray& refused : {QByteArray("\xEF\xBB{}"), QByteArray("\xEF{}"), QByteArray("\xBB\xBF{}")}) {
        SCOPED_TRACE(refused.toHex().toStdString());
        CGameStream byByte;
        bool taken = true;
        for (int i = 0; i < refused.size() && taken; ++i)
            taken = byByte.Append(refused.mid(i, 1));
        EXPECT_FALSE(taken);
        // What the refused stream began with, for the log.
        CGameStream whole;
        EXPECT_FALSE(whole.Append(refused));
        EXPECT_EQ(whole.Head(), refused);
    }
}

TEST(GameStream, AnObjectLongerThanTheLimitIsDroppedAndReadingGoesOn) {
    const QByteArray tooLong = "{\"realname\":\"" + QByteArray(CGameStream::kMaxPendingBytes, 'a') + "\"}";
    for (int piece : {1000, 4096, CGameStream::kMaxPendingBytes}) {
        SCOPED_TRACE(piece);
        const Outcome out = feed(tooLong + "{\"type\":4}", piece);
        EXPECT_EQ(out.messages, std::vector<std::string>{R"({"type":4})"});
        ASSERT_FALSE(out.drops.empty());
        EXPECT_EQ(out.drops.front(), L"a message too long to be one");
    }
}

// What the bridge answers an object too long to be read depends on the
// type it began with: only a whole number at the object's own level, read
// before the cut, counts.
TEST(GameStream, AnObjectTooLongToBeReadTellsTheTypeItBeganWith) {
    const QByteArray filler(3 * CGameStream::kMaxPendingBytes, 'a');
    const struct {
        QByteArray begin;
        std::optional<int> type;
    } cases[] = {
        {R"({"type":1,"data":{"goodsname":")", 1},
        {R"( { "type" : 2002 , "realname" : ")", 2002},
        {R"({"data":{"type":1,"goodsname":")", std::nullopt},
        {R"({"goodsname":")", std::nullopt},
        {R"({"type":"1","goodsname":")", std::nullopt},
        {R"({"type":1.5,"goodsname":")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin.toStdString());
        CGameStream stream;
        QByteArray rest = c.begin + filler + "\"}}{\"type\":4}";
        std::vector<std::optional<int>> tooLong;
        std::vector<std::string> messages;
        while (!rest.isEmpty()) {
            const int n = std::min(stream.Room(), static_cast<int>(rest.size()));
            ASSERT_GT(n, 0);
            stream.Append(rest.left(n));
            rest.remove(0, n);
            for (CGameStream::Step step = stream.Next(); step.kind != CGameStream::Step::Waiting;
                 step = stream.Next()) {
                if (step.tooLong)
                    tooLong.push_back(step.type);
                if (step.kind == CGameStream::Step::Message)
                    messages.push_back(step.message);
            }
        }
        EXPECT_EQ(tooLong, std::vector<std::optional<int>>{c.type});
        EXPECT_EQ(messages, std::vector<std::string>{R"({"type":4})"});
    }
}

TEST(GameStream, RequestsOfTheMessages) {
    struct Case {
        const char* message;
        int type;
        int money;
        const char* goods;
    } cases[] = {
        {R"({"type":1,"data":{"goodsname":"g","money":5,"server":"s"}})", bridgetype::Pay, 5, "g"},
        {R"({"type":1,"data":{"goodsname":"g","money":0}})", bridgetype::None, 0, ""},
        {R"({"type":1,"data":{"money":5}})", bridgetype::None, 0, ""},
        {"{\"type\":1,\"data\":{\"goodsname\":\"g\\u0000h\",\"money\":1}}", bridgetype::Pay, 1, "g"},
        {R"({"type":2001})", bridgetype::RealNameStatus, 0, ""},
        {R"({"type":2002,"realname":"r"})", bridgetype::RealNameSubmit, 0, ""},
        {R"({"type":4})", bridgetype::LoginAgain, 0, ""},
        {R"({"type":"4"})", bridgetype::None, 0, ""},
        {R"({"type":99})", bridgetype::None, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const GameRequest r = ReadGameRequest(c.message);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.money, c.money);
        EXPECT_EQ(r.goods, c.goods);
    }
    std::string realname, idcard;
    ReadRealNameFields(ReadGameRequest(R"({"type":2002,"realname":"张三","idcard":"1"})").message, realname, idcard);
    EXPECT_EQ(realname, "张三");
    EXPECT_EQ(idcard, "1");
}

}  // namespace
