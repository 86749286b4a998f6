// The publisher SDK binding: the SDK's login and its login text, and the
// messages the lobby writes to a game.
#include <QSignalSpy>

#include "accountfixture.h"
#include "libcommon/libcommon.h"
#include "services/bridge/gamemessages.h"

namespace {

using accounttest::AccountFixture;

// Runs the SDK login against a fake SDK and checks what reaches the account, the signals and the
// screens, then checks the exact JSON texts built for a game. A test puts the login text into
// fakeportalkit::state() before the call and reads the recorded calls from it afterwards. The text
// is split into pairs at '&' and each pair at '=', and the first five values are filed by
// position. Their joined form, with '|' between them, becomes the account's token even when values
// are empty.
class SdkBindingTest : public AccountFixture {};

// The game service hands the client it starts to the SDK once the bridge exists.
TEST_F(SdkBindingTest, AStartedGameClientIsTheProcessTheSdkWatches) {
    // Called only so that the bridge exists before the first process is reported.
    bridge();
    NotifyGameProcessStarted(4242);
    NotifyGameProcessStarted(77);
    // Both ids are kept in call order; a second start does not replace the first.
    EXPECT_EQ(fakeportalkit::state().processIds, (std::vector<uint32_t>{4242, 77}));
}

TEST_F(SdkBindingTest, SdkLoginOpensTheBridgeStartsTheSdkAndFillsTheAccount) {
    global().m_settings.m_source.AppKey = L"游戏-82";
    // Six pairs, one more than is used: extra=1 must not show up in the token.
    fakeportalkit::state().loginData = "username=player&time=1700000000&sign=abc&uid=1001&token=tok&extra=1";
    QSignalSpy success(&global(), &CGlobal::sigQuixLoginSuccess);
    QSignalSpy exit(&global(), &CGlobal::sigQuixExit);
    bridge().SdkLogin();
    EXPECT_GT(bridge().GetPort(), 0);
    EXPECT_EQ(fakeportalkit::state().initGameIds, std::vector<std::string>{"游戏-82"});
    EXPECT_EQ(fakeportalkit::state().loginCalls, 1);
    EXPECT_EQ(success.count(), 1);
    EXPECT_EQ(exit.count(), 0);
    EXPECT_EQ(screens.sdkLogins, std::vector<bool>{true});
    const CKivoAccount& a = account();
    EXPECT_EQ(a.AccountName, QStringLiteral("player"));
    EXPECT_EQ(a.SdkTime, QStringLiteral("1700000000"));
    EXPECT_EQ(a.SdkUserId, QStringLiteral("1001"));
    // The third value, abc, is checked only here, inside the joined token.
    EXPECT_EQ(a.Token, QStringLiteral("player|1700000000|abc|1001|tok"));
}

TEST_F(SdkBindingTest, AnEmptyLoginEmptiesTheFieldsAndEndsTheLogin) {
    // Old values are planted so that an empty field proves the login cleared it.
    account().AccountName = QStringLiteral("before");
    account().Token = QStringLiteral("before");
    fakeportalkit::state().loginData = "";
    QSignalSpy success(&global(), &CGlobal::sigQuixLoginSuccess);
    QSignalSpy exit(&global(), &CGlobal::sigQuixExit);
    bridge().SdkLogin();
    EXPECT_EQ(exit.count(), 1);
    EXPECT_EQ(success.count(), 0);
    EXPECT_EQ(screens.sdkLogins, std::vector<bool>{false});
    EXPECT_TRUE(account().AccountName.isEmpty());
    // Five empty values still leave four separators, so a failed login cannot be told by an empty
    // Token.
    EXPECT_EQ(account().Token, QStringLiteral("||||"));
    EXPECT_TRUE(account().SdkUserId.isEmpty());
    // A null text ends the login as an empty one does, which brings the exit count to two.
    CKivoLogin::OnSdkLoginResult(nullptr);
    EXPECT_EQ(exit.count(), 2);
}

TEST_F(SdkBindingTest, LoginTextValuesAreTakenByPosition) {
    const struct {
        const char* text;
        const char* name;
        const char* time;
        const char* user;
        const char* token;
    } cases[] = {
        // Keys do not matter, only positions.
        {"token=t&uid=u&time=9&username=n&x=y", "t", "u", "n", "t|u|9|n|y"},
        // Three pairs: the fourth and fifth values are empty.
        {"a=1&b=2&c=3", "1", "2", "", "1|2|3||"},
        // No '=': empty; two '=': the part between them.
        {"plain&b=x=y&c=&d=4&e=5", "", "x", "4", "|x||4|5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CKivoLogin::OnSdkLoginResult(c.text);
        EXPECT_EQ(account().AccountName.toStdString(), c.name);
        EXPECT_EQ(account().SdkTime.toStdString(), c.time);
        EXPECT_EQ(account().SdkUserId.toStdString(), c.user);
        EXPECT_EQ(account().Token.toStdString(), c.token);
        // The raw text is kept beside the parsed fields, and each login replaces the one before.
        EXPECT_EQ(CKivoLogin::SdkLoginText.toStdString(), c.text);
    }
    // The SDK writes in the ANSI code page.
    CKivoLogin::OnSdkLoginResult(kos::wideToAnsi(L"username=玩家&time=1").c_str());
    EXPECT_EQ(account().AccountName, QStringLiteral("玩家"));
}

TEST(GameMessages, FormsGamesWereBuiltAgainst) {
    // Spacing is part of the form: the login message has a blank after each comma between members,
    // the pay message has none.
    EXPECT_EQ(gamemessages::Login("a|b|c|d|e"), R"({"type":0, "gameid":82, "param":"a|b|c|d|e"})");
    // The result member is derived from the code: 90002 gives 0, while 90010 below gives 1.
    EXPECT_EQ(gamemessages::PayResult(90002, "ok"), R"({"type":1,"gameid":82,"result":0,"code":90002,"msg":"ok"})");
    EXPECT_EQ(gamemessages::PayResult(90010, ""), R"({"type":1,"gameid":82,"result":1,"code":90010,"msg":""})");
    EXPECT_EQ(gamemessages::RealNameStatus(0, "m", 1, 2, 3, "d"),
              R"({"type":2001,"code":0,"message":"m","data":{"cert":1,"reconfirm":2,"status":3,"desc":"d"}})");
    EXPECT_EQ(gamemessages::RealNameSubmitted(30000, "m", 1, "d", 0),
              R"({"type":2002,"code":30000,"message":"m","data":{"status":1,"desc":"d","reconfirm":0}})");
    // A refusal shares type 2002 with a submission but carries no data object.
    EXPECT_EQ(gamemessages::RealNameRefused(30011, "m"), R"({"type":2002,"code":30011,"message":"m"})");
}

TEST(GameMessages, TextsAreEscapedAndOtherBytesPass) {
    // A quote or backslash in a token or message no longer breaks the
    // game's parser; commas in texts keep their spacing.
    EXPECT_EQ(gamemessages::Login("a\"b\\c, d\n"), R"({"type":0, "gameid":82, "param":"a\"b\\c, d\n"})");
    EXPECT_EQ(gamemessages::RealNameRefused(1, std::string("x\x01y", 3)),
              R"({"type":2002,"code":1,"message":"x\u0001y"})");
    const std::string gbkText = kos::wideToAnsi(L"支付成功");
    EXPECT_EQ(gamemessages::PayResult(90002, gbkText).toStdString(),
              R"({"type":1,"gameid":82,"result":0,"code":90002,"msg":")" + gbkText + "\"}");
}

}  // namespace
