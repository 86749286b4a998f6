// The account session against the sample platform: the login and its
// reply, the real-name check after a login, the phone-login reply, and the
// role, VIP and activity replies that the sender thread parses.
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "accountfixture.h"
#include "oslayer/paths.h"
#include "services/utils.h"
#include "waituntil.h"

namespace {

using accounttest::AccountFixture;
using kivotest::waitUntil;

// The login as the login screen runs it: fields, Login, the reply.
struct LoginRun {
    // Stays empty until the callback has run, which keeps "no answer yet" apart from an answer
    // that failed.
    std::optional<CHttpResult> result;
    // What ParseLoginResponse returned. It also stays false when the request itself failed,
    // because the parser is not run then.
    bool parsed = false;
};

// Runs each test against a started sample platform. The login helper drives one whole login
// through the account, and the tests then look at three things: the account's fields, the requests
// the platform received, and the reports the parsers made.
class AccountTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        startPlatform();
    }

    // Sets the account's fields and passes no digest, so the password is hashed from the Password
    // field. The callback writes into the local run, so the helper has to wait for it before it
    // returns.
    LoginRun login(const QString& name, const QString& password) {
        account().AccountName = name;
        account().Password = password;
        LoginRun run;
        account().Login(name, QString(), [&](CHttpResult& r) { run.result = r; });
        EXPECT_TRUE(waitUntil([&] { return run.result.has_value(); }));
        // Success here means only that a reply came back. A refused login, such as one with a
        // wrong password, is also a success at this level, and it is the parser that returns false
        // for it.
        if (run.result && run.result->success)
            run.parsed = account().ParseLoginResponse(run.result->body);
        return run;
    }

    // Builds the expected report by putting the reply in place of the first "%1":
    // "[ParseLoginResponse]no res.[%1]" with the reply {} gives "[ParseLoginResponse]no res.[{}]".
    // The format must hold a "%1", since replace throws when find has returned npos.
    static std::string report(const std::string& format, const std::string& reply) {
        std::string text = format;
        text.replace(text.find("%1"), 2, reply);
        return text;
    }
};

// ---- login

TEST_F(AccountTest, LoginSucceedsAndFillsTheAccount) {
    LoginRun run = login(QStringLiteral("kivo01"), QStringLiteral("kivo123"));
    ASSERT_TRUE(run.result && run.result->success) << run.result->error.toStdString();
    EXPECT_TRUE(run.parsed);
    CKivoAccount& a = account();
    EXPECT_EQ(a.AccountID, 10001);
    EXPECT_TRUE(a.Token.startsWith(QStringLiteral("tk-"))) << a.Token.toStdString();
    EXPECT_EQ(a.Avatar, QStringLiteral("http://img.kivogame.com/avatar/03.png"));
    EXPECT_EQ(a.LoginIP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(a.LoginTime, QStringLiteral("2024-05-01 12:00:00"));
    EXPECT_EQ(a.RegistTime, QStringLiteral("2019-03-15 09:30:00"));
    EXPECT_TRUE(a.ErrorText.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a.Nonce).hasMatch());
    // The flag must be down again once the reply is in, since a login made while it is up sends
    // nothing.
    EXPECT_FALSE(a.PendingLogin);
    EXPECT_TRUE(reports().empty());

    // The form as the services know it: six fields in order, nothing to
    // escape in these values.
    const std::vector<std::string> sent = requestsTo("/sdk/Rv7Hn4W.lg");
    ASSERT_EQ(sent.size(), 1u);
    const std::string guid = kos::wideToUtf8(global().m_settings.m_kivoNet.GUID);
    const std::string md5 = "12f5efd6e2a66838c4e0570b3a946cfe";  // MD5 of "kivo123", lower-case hex
    // Timestamp, Key and Sign change from run to run, so only their shape is matched. The pattern
    // runs from the opening quote of the body to its closing one, so a field added, lost or moved
    // makes it fail.
    const QRegularExpression form(QString::fromStdString("\"body\":\"DeviceCode=" + guid +
                                                         "&AccountName=kivo01&Password=" + md5 +
                                                         "&Timestamp=[0-9]+&Key=[0-9]{4}&Sign=[0-9a-f]{32}\""));
    EXPECT_TRUE(form.match(QString::fromStdString(sent[0])).hasMatch()) << sent[0];
}

// One account name for which the sample platform gives a known answer, and what the account must
// hold afterwards. The reply text has to equal the platform's own byte for byte, because the
// reports quote it whole.
struct LoginCase {
    const char* name;
    const char* password;
    bool parsed;
    // Empty for the malformed replies: only a refusal by the platform leaves a text for the
    // player, while a broken reply goes to the reports instead.
    const char* errorText;             // ErrorText afterwards
    std::vector<std::string> reports;  // formats, "%1" = the reply
    const char* reply;                 // the platform's fixed reply, for the reports
};

// The rows break the reply one step later each time: not JSON, two objects in a row, no RES, no
// MSG, no Token, no Data. Each of these ends the login. In the last row only Avatar, LoginIP,
// LoginTime and RegistTime are missing: each is reported, yet the login still counts as parsed.
TEST_F(AccountTest, LoginFailuresEndAsTheParserDecides) {
    // clang-format off
    const LoginCase cases[] = {
        {"kivo01", "wrong", false, "Password is wrong, please re-check.", {}, ""},
        {"nobody", "kivo123", false, "The account doesn't exist.", {}, ""},
        {"reply-busy", "x", false, "Request frequently, please wait a moment.", {}, ""},
        {"reply-garbled", "x", false, "", {"[ParseLoginResponse]HasParseError.[%1]"}, "<html>502 Bad Gateway</html>"},
        {"reply-empty", "x", false, "", {"[ParseLoginResponse]HasParseError.[%1]"}, ""},
        {"reply-two-objects", "x", false, "", {"[ParseLoginResponse]HasParseError.[%1]"}, R"({"RES":0}{"RES":0})"},
        {"reply-no-res", "x", false, "", {"[ParseLoginResponse]no res.[%1]"}, R"({"ERR":"","MSG":{}})"},
        {"reply-no-msg", "x", false, "", {"[ParseLoginResponse]no MSG.[%1]"}, R"({"RES":0,"ERR":""})"},
        {"reply-no-token", "x", false, "", {"[ParseLoginResponse]no Token.[%1]"},
         R"({"RES":0,"ERR":"","MSG":{"Data":{"AccountID":1}}})"},
        {"reply-no-data", "x", false, "", {"[ParseLoginResponse]no Data.[%1]"},
         R"({"RES":0,"ERR":"","MSG":{"Token":"tk-no-data"}})"},
        {"reply-only-id", "x", true, "",
         {"[ParseLoginResponse]no Avatar.[%1]", "[ParseLoginResponse]no LoginIP.[%1]",
          "[ParseLoginResponse]no LoginTime.[%1]", "[ParseLoginResponse]no RegistTime.[%1]"},
         R"({"RES":0,"ERR":"","MSG":{"Token":"tk-only-id","Data":{"AccountID":20001}}})"},
    };
    // clang-format on
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A text from before must not survive. The rows that expect an empty ErrorText could not
        // show that it is cleared if it were empty from the start.
        account().ErrorText = QStringLiteral("left over");
        LoginRun run = login(QString::fromUtf8(c.name), QString::fromUtf8(c.password));
        ASSERT_TRUE(run.result && run.result->success);
        EXPECT_EQ(run.parsed, c.parsed);
        EXPECT_EQ(account().ErrorText.toStdString(), c.errorText);
        std::vector<std::string> expected;
        for (const std::string& format : c.reports)
            expected.push_back(report(format, c.reply));
        // The list is compared whole for each row, so reports() has to give only what came since
        // it was last called. A report carried over from one row would fail the next.
        EXPECT_EQ(reports(), expected);
    }
    // Fields written before a failure keep their values.
    EXPECT_EQ(account().Token, QStringLiteral("tk-only-id"));
    // Both values come from the last row of the table, reply-only-id. A row added after it that
    // changes the token or the id would change what has to be expected here.
    EXPECT_EQ(account().AccountID, 20001);
}

// This reply has a Token but no Data, so the login fails. The parser stores the token before it
// looks for Data, so the old one is gone all the same, and a failed parse does not mean an
// unchanged account.
TEST_F(AccountTest, LoginReplyMissingDataStillReplacesTheToken) {
    account().Token = QStringLiteral("old");
    login(QStringLiteral("reply-no-data"), QStringLiteral("x"));
    EXPECT_EQ(account().Token, QStringLiteral("tk-no-data"));
}

TEST_F(AccountTest, LoginFormValuesArePercentEncoded) {
    // The platform checks the signature over the decoded values: a value
    // that broke the form would fail it (RES 2), not find no account.
    LoginRun run = login(QStringLiteral("张 三&x=1%"), QStringLiteral("p&w=d"));
    ASSERT_TRUE(run.result && run.result->success);
    EXPECT_FALSE(run.parsed);
    EXPECT_EQ(account().ErrorText, QStringLiteral("The account doesn't exist."));
    const std::vector<std::string> sent = requestsTo("/sdk/Rv7Hn4W.lg");
    ASSERT_EQ(sent.size(), 1u);
    // Traced by character: 张 is the UTF-8 bytes E5 BC A0, the space becomes "+", 三 is E4 B8 89,
    // "&" becomes %26, "=" becomes %3D and "%" becomes %25. A bare "&" or "=" would have split the
    // value into further fields.
    EXPECT_NE(sent[0].find("&AccountName=%E5%BC%A0+%E4%B8%89%26x%3D1%25&"), std::string::npos) << sent[0];
}

TEST_F(AccountTest, LoginReplyAfterTheTimeOutFails) {
    kos::setTimeScale(0.1);  // the 5000 ms watchdog waits 500 ms
    platform.setFaults("POST /sdk/Rv7Hn4W.lg delay=3000\n");
    LoginRun run = login(QStringLiteral("kivo01"), QStringLiteral("kivo123"));
    ASSERT_TRUE(run.result.has_value());
    EXPECT_FALSE(run.result->success);
    EXPECT_FALSE(run.result->error.isEmpty());
    EXPECT_FALSE(account().PendingLogin);
    // The login helper does not parse a failed result, so a token here could only have been
    // written by the account itself while it handled the time-out.
    EXPECT_TRUE(account().Token.isEmpty());
}

// The platform holds the first reply back for 500 ms so that the second call surely falls within
// the wait. The second callback is dropped, not queued: a caller that logs in while PendingLogin
// is set gets no answer at all.
TEST_F(AccountTest, LoginWhilePendingSendsNothingAndDropsItsCallback) {
    platform.setFaults("POST /sdk/Rv7Hn4W.lg delay=500\n");
    account().AccountName = QStringLiteral("kivo01");
    account().Password = QStringLiteral("kivo123");
    int first = 0, second = 0;
    account().Login(QString(), QString(), [&](CHttpResult&) { ++first; });
    ASSERT_TRUE(account().PendingLogin);
    account().Login(QString(), QString(), [&](CHttpResult&) { ++second; });
    ASSERT_TRUE(waitUntil([&] { return first == 1; }));
    // Goes on serving events after the first login has ended, so that a second callback or request
    // that was merely put off would still show up in the checks below.
    kivotest::serveEventsFor(200);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(requestsTo("/sdk/Rv7Hn4W.lg").size(), 1u);

    // Once the first has finished, the next login is sent.
    account().Login(QString(), QString(), [&](CHttpResult&) { ++second; });
    // The same counter serves the dropped call and this one. It was 0 until now, so reaching 1
    // means that this login's callback ran.
    EXPECT_TRUE(waitUntil([&] { return second == 1; }));
}

TEST_F(AccountTest, CancelLoginEndsThePendingLoginAsFailed) {
    platform.setFaults("POST /sdk/Rv7Hn4W.lg delay=2000\n");
    account().AccountName = QStringLiteral("kivo01");
    std::optional<CHttpResult> result;
    account().Login(QString(), QString(), [&](CHttpResult& r) { result = r; });
    // Gives the request 50 ms to get under way, far less than the 2000 ms the platform holds the
    // reply, so the cancel meets a login that is still waiting.
    kivotest::serveEventsFor(50);
    account().CancelLogin();
    // Cancelling still answers the caller, with a failed result. The test waits for it, so it
    // holds whether the callback runs inside CancelLogin or later from the event loop.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->success);
    EXPECT_FALSE(account().PendingLogin);
    account().CancelLogin();  // nothing pending: nothing happens
}

// PasswordHashed makes Login send the digest it is given instead of hashing Password, and holds
// for one login only. The first round uses the flag; in the second it is down, so "0123" is
// ignored and the login succeeds by the hashed password.
TEST_F(AccountTest, AGivenDigestIsSentOnceThenThePasswordIsHashedAgain) {
    account().AccountName = QStringLiteral("kivo01");
    account().Password = QStringLiteral("kivo123");
    account().PasswordHashed = true;
    const QString given = QStringLiteral("12f5efd6e2a66838c4e0570b3a946cfe");  // MD5 of "kivo123"
    for (int i = 0; i < 2; ++i) {
        std::optional<CHttpResult> result;
        // The second time the "given" digest is a wrong one: it must not be
        // used any more.
        account().Login(QString(), i == 0 ? given : QStringLiteral("0123"), [&](CHttpResult& r) { result = r; });
        // Checked before the reply is waited for: the flag is taken down while the login is being
        // sent, not when it ends.
        EXPECT_FALSE(account().PasswordHashed);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(account().ParseLoginResponse(result->body)) << i;
    }
    // Now the password is wrong and only the digest is right, so a success proves that the digest
    // was sent. The first round above cannot prove this, since hashing "kivo123" gives the same
    // digest.
    account().Password = QStringLiteral("not the password");
    account().PasswordHashed = true;
    std::optional<CHttpResult> result;
    account().Login(QString(), given, [&](CHttpResult& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(account().ParseLoginResponse(result->body));
}

TEST_F(AccountTest, EmptyAccountNameStillSendsEveryField) {
    LoginRun run = login(QString(), QString());
    ASSERT_TRUE(run.result && run.result->success);
    const std::vector<std::string> sent = requestsTo("/sdk/Rv7Hn4W.lg");
    ASSERT_EQ(sent.size(), 1u);
    // An empty value keeps its key and its place in the form. That the platform then answers with
    // an unknown account, not a bad signature, shows that both sides sign the empty value alike.
    EXPECT_NE(sent[0].find("&AccountName=&Password="), std::string::npos) << sent[0];
    EXPECT_EQ(account().ErrorText, QStringLiteral("The account doesn't exist."));
}

TEST_F(AccountTest, TokenRefreshAndGetLoginLogInAgain) {
    account().AccountName = QStringLiteral("kivo01");
    account().Password = QStringLiteral("kivo123");
    // This login takes no callback, so the only sign that it has finished is the new token in the
    // account.
    account().slotUpdateToken();
    ASSERT_TRUE(waitUntil([&] { return account().Token.startsWith(QStringLiteral("tk-")); }));
    EXPECT_EQ(account().AccountID, 10001);

    // The GET form is signed with the account name in place of the device.
    global().m_settings.m_webUrl.LoginByGetUrl = url("");
    account().Token.clear();
    std::optional<CHttpResult> result;
    account().LoginByGet([&](CHttpResult& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(account().ParseLoginResponse(result->body)) << result->body.toStdString();
    const std::vector<std::string> sent = requestsTo("/sdk/Rv7Hn4W.lg");
    // The POST from the token refresh and the GET are recorded under the same path, in the order
    // they were sent, so the GET is the second entry.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("\"query\":\"DeviceCode=kivo01&AccountName=kivo01&"), std::string::npos) << sent[1];
}

// ---- real-name check after a login

struct RealNameCase {
    // One reply of the real-name service and what the check makes of it. The result tells whether
    // the login may go on; an empty dialog means that none may be shown.
    const char* name;
    int dialogAnswer;
    bool result;
    std::optional<IAccountScreens::RealNameDialog> dialog;
    bool closable;
    const char* phone;
    bool messageBox;
};

// Where a dialog is shown, the login goes on if the player accepts it or if it is closable:
// kivo829 with answer 0 is refused, kivo829c with the same answer passes. kivo838 gets a message
// box and is refused. The last four names are refused without a dialog or a box, although the
// scripted answer is 1.
TEST_F(AccountTest, RealNameRepliesDecideTheDialog) {
    using D = IAccountScreens;
    const RealNameCase cases[] = {
        {"kivo01", 1, true, std::nullopt, false, "", false},
        {"kivo828", 1, true, std::nullopt, false, "", false},
        {"kivo829", 0, false, D::Dialog829, false, "", false},
        {"kivo829", 1, true, D::Dialog829, false, "", false},
        {"kivo829c", 0, true, D::Dialog829, true, "", false},
        {"kivo830", 0, false, D::Dialog830, false, "", false},
        {"kivo830", 1, true, D::Dialog830, false, "", false},
        {"kivo831", 0, true, D::Dialog831, true, "", false},
        {"kivo832", 0, false, D::Dialog832, false, "13912345678", false},
        {"kivo832", 1, true, D::Dialog832, false, "13912345678", false},
        {"kivo838", 1, false, std::nullopt, false, "", true},
        {"kivo403", 1, false, std::nullopt, false, "", false},
        {"kivo777", 1, false, std::nullopt, false, "", false},
        {"kivo-noerr", 1, false, std::nullopt, false, "", false},
        {"nobody", 1, false, std::nullopt, false, "", false},
    };
    // A parent the stand-in screens only compare; never used as a widget.
    QWidget* parent = reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x1000));
    for (const RealNameCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(c.dialogAnswer));
        // Clears what the row before recorded, so the sizes checked below count this row only. The
        // scripted answer has to be set after this, because the reset wipes it too.
        screens = {};
        screens.dialogAnswer = c.dialogAnswer;
        account().AccountName = QString::fromUtf8(c.name);
        // A marker value: the rows for 829 must replace it with the id from the reply, and the
        // others must leave it at 1.
        account().AccountID = 1;
        EXPECT_EQ(account().GetRealName(parent), c.result);
        EXPECT_EQ(account().RealNameParent, parent);
        if (c.dialog) {
            ASSERT_EQ(screens.dialogs.size(), 1u);
            EXPECT_EQ(screens.dialogs[0].dialog, *c.dialog);
            EXPECT_EQ(screens.dialogs[0].parent, parent);
            EXPECT_EQ(screens.dialogs[0].closable, c.closable);
            EXPECT_EQ(screens.dialogs[0].phone.toStdString(), c.phone);
        } else {
            EXPECT_TRUE(screens.dialogs.empty());
        }
        if (c.messageBox) {
            ASSERT_EQ(screens.boxes.size(), 1u);
            EXPECT_EQ(screens.boxes[0].first, QStringLiteral("提示"));
            EXPECT_EQ(screens.boxes[0].second, QStringLiteral("您的账号正在实名认证中，请等待实名认证完成"));
        } else {
            EXPECT_TRUE(screens.boxes.empty());
        }
        // 829 hands the real-name service's id to the dialog.
        if (c.dialog == D::Dialog829)
            EXPECT_EQ(account().AccountID, QString::fromUtf8(c.name) == "kivo829" ? 60829 : 61829);
        else
            EXPECT_EQ(account().AccountID, 1);
    }
}

// The body is compared byte for byte, so both the fields and the indented layout matter. The order
// of the inserts below does not, because QJsonObject writes its keys sorted.
TEST_F(AccountTest, RealNameRequestIsSignedIndentedJson) {
    account().AccountName = QStringLiteral("kivo01");
    ASSERT_TRUE(account().GetRealName(nullptr));
    const std::vector<std::string> sent = requestsTo("/sdk/checkoutpaylimit");
    ASSERT_EQ(sent.size(), 1u);
    QJsonObject expected;
    expected.insert(QStringLiteral("AccountName"), QStringLiteral("kivo01"));
    expected.insert(QStringLiteral("MerId"), QStringLiteral("766819"));
    // MD5 of the account name followed by the pay-limit key.
    expected.insert(QStringLiteral("Sign"), QStringLiteral("f9df426f3b7a0de1fd4a89936cb44c79"));
    const QByteArray body = QJsonDocument(expected).toJson(QJsonDocument::Indented);
    // The recorded line is itself JSON that holds the body as an escaped string, so it has to be
    // decoded before the bytes can be compared.
    const QJsonObject line = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0])).object();
    EXPECT_EQ(line.value(QStringLiteral("body")).toString().toUtf8(), body);
}

// With its reply in time, kivo838 is refused with a message box, as the table above shows. Passing
// here without a box therefore comes from the missing reply alone: a service that does not answer
// must not keep players out.
TEST_F(AccountTest, RealNameServiceTooSlowLetsTheLoginGoOn) {
    kos::setTimeScale(0.05);  // the 2000 ms wait lasts 100 ms
    platform.setFaults("POST /sdk/checkoutpaylimit delay=2000\n");
    account().AccountName = QStringLiteral("kivo838");
    EXPECT_TRUE(account().GetRealName(nullptr));
    EXPECT_TRUE(screens.boxes.empty());
    EXPECT_NE(logText().find("[App][ParseRealName]rsp is null"), std::string::npos);
}

// GetRealName returns its result directly but serves events while it waits, so other code can call
// it again from within. Such a nested call is refused at once: it returns false, sends no request
// and shows no dialog.
TEST_F(AccountTest, RealNameCheckWhileOneWaitsIsRefused) {
    platform.setFaults("POST /sdk/checkoutpaylimit delay=300\n");
    account().AccountName = QStringLiteral("kivo829");
    screens.dialogAnswer = 1;
    std::optional<bool> nested;
    // Fires 50 ms into a wait that lasts at least 300 ms, so it runs inside the outer call below.
    // If that wait served no events, nested would still be empty afterwards.
    QTimer::singleShot(50, [&] { nested = account().GetRealName(nullptr); });
    EXPECT_TRUE(account().GetRealName(nullptr));
    ASSERT_TRUE(nested.has_value());
    EXPECT_FALSE(*nested);
    EXPECT_EQ(screens.dialogs.size(), 1u);
    EXPECT_EQ(requestsTo("/sdk/checkoutpaylimit").size(), 1u);
    // Once it has ended, a new check runs.
    EXPECT_TRUE(account().GetRealName(nullptr));
}

struct ParseRealNameCase {
    const char* reply;
    bool result;
    // The text expected in the output argument. "untouched" means that the parser must not write
    // to it.
    const char* err;
};

// The dialog would be accepted if it were shown, so each false comes from the reply itself. A
// value of the wrong kind counts as missing: RES as "0", ResultId as "7", Phone as a number. An
// empty reply passes, as when the service is too slow. An account the service does not know is
// refused with an empty text, while other refusals hand on their ERR.
TEST_F(AccountTest, ParseRealNameRefusesBrokenReplies) {
    screens.dialogAnswer = 1;
    const ParseRealNameCase cases[] = {
        {"", true, "untouched"},
        {"not json", false, "[ParseRealName]Rsp Parse Error!"},
        {R"({"RES":0}{"RES":0})", false, "[ParseRealName]Rsp Parse Error!"},
        {R"({"MSG":{}})", false, "[ParseRealName]No RES!"},
        {R"({"RES":"0"})", false, "[ParseRealName]No RES!"},
        {R"({"RES":829,"MSG":{"Closable":true}})", false, "[ParseRealName829]No ResultId!"},
        {R"({"RES":829,"MSG":{"ResultId":"7","Closable":true}})", false, "[ParseRealName829]No ResultId!"},
        {R"({"RES":829,"MSG":{"ResultId":7}})", false, "[ParseRealName829]No Closable!"},
        {R"({"RES":830})", false, "[ParseRealName830]No Closable!"},
        {R"({"RES":831,"MSG":[]})", false, "[ParseRealName831]No Closable!"},
        {R"({"RES":832,"MSG":{"Closable":true}})", false, "[ParseRealName832]No Phone!"},
        {R"({"RES":832,"MSG":{"Phone":13912345678,"Closable":true}})", false, "[ParseRealName832]No Phone!"},
        {R"({"RES":832,"MSG":{"Phone":"139"}})", false, "[ParseRealName832]No Closable!"},
        {R"({"RES":5})", false, "[ParseRealName]No ERR!"},
        {R"({"RES":403004,"ERR":"eResultAccountNotExists"})", false, ""},
        {R"({"RES":5,"ERR":"服务维护"})", false, "服务维护"},
        // Closable counts only as the JSON value true.
        {R"({"RES":830,"MSG":{"Closable":"true"}})", true, "untouched"},
    };
    for (const ParseRealNameCase& c : cases) {
        SCOPED_TRACE(c.reply);
        QString err = QStringLiteral("untouched");
        EXPECT_EQ(account().ParseRealName(QString::fromUtf8(c.reply), err), c.result);
        EXPECT_EQ(err.toStdString(), c.err);
    }
    // Only the last row gets as far as a dialog, so one entry also proves that no broken reply
    // opened one.
    ASSERT_EQ(screens.dialogs.size(), 1u);
    EXPECT_FALSE(screens.dialogs[0].closable);
}

// With no screens set, a dialog counts as answered with 0. So the closable one lets the login go
// on and the other does not, and 838 is refused even though nobody can show its message box.
TEST_F(AccountTest, RealNameDialogWithoutScreensCountsAsNotAccepted) {
    SetAccountScreens(nullptr);
    QString err;
    EXPECT_FALSE(account().ParseRealName(QStringLiteral(R"({"RES":831,"MSG":{"Closable":false}})"), err));
    EXPECT_TRUE(account().ParseRealName(QStringLiteral(R"({"RES":831,"MSG":{"Closable":true}})"), err));
    EXPECT_FALSE(account().ParseRealName(QStringLiteral(R"({"RES":838})"), err));
}

// ---- phone login

QByteArray phoneLoginBody(const QString& phone, const QString& code) {
    const QString device = QString::fromStdWString(CGlobal::instance()->m_settings.m_kivoNet.GUID);
    QJsonObject body;
    body.insert(QStringLiteral("MerId"), QStringLiteral("766819"));
    body.insert(QStringLiteral("Phone"), phone);
    body.insert(QStringLiteral("Captcha"), code);
    body.insert(QStringLiteral("DeviceCode"), device);
    // The sign covers MerId, the phone number, the device code and a fixed key, joined in this
    // order with nothing between them. The captcha is not part of it, so a wrong captcha still
    // passes the signature and gets its own error.
    body.insert(QStringLiteral("Sign"), CUtils::Md5Hex(QStringLiteral("766819") + phone + device +
                                                       QStringLiteral("82Qw7Rt2Zk9LmPx4Vb8Nc3Hs5")));
    body.insert(QStringLiteral("InnerSource"), QStringLiteral("kivo"));
    return QJsonDocument(body).toJson(QJsonDocument::Indented);
}

TEST_F(AccountTest, PhoneLoginRepliesFromThePlatform) {
    const QString url = QString::fromStdWString(global().m_settings.m_webUrl.CaptchaLogin);
    QString err;
    int code = 0;
    const QString ok = SyncPost(url, phoneLoginBody("13800000001", "246810"), 5000);
    EXPECT_TRUE(account().ParsePhoneLoginResponse(ok, err, code)) << ok.toStdString();
    EXPECT_TRUE(account().Token.startsWith(QStringLiteral("ptk-")));
    EXPECT_EQ(code, 0);

    // err and code are used again without a reset: each refusal must overwrite both, code going
    // from 0 to 1002 and then to 1003.
    const QString wrongCode = SyncPost(url, phoneLoginBody("13800000001", "111111"), 5000);
    EXPECT_FALSE(account().ParsePhoneLoginResponse(wrongCode, err, code));
    EXPECT_EQ(err, QStringLiteral("验证码错误"));
    EXPECT_EQ(code, 1002);

    const QString unknown = SyncPost(url, phoneLoginBody("13000000000", "246810"), 5000);
    EXPECT_FALSE(account().ParsePhoneLoginResponse(unknown, err, code));
    EXPECT_EQ(err, QStringLiteral("手机号未注册"));
    EXPECT_EQ(code, 1003);
    // A refusal is a well-formed answer. Only replies that the parser cannot read are reported.
    EXPECT_TRUE(reports().empty());
}

// Each row gets one step further than the one before: valid JSON, RES, ERR, MSG, MSG being an
// object, AccessToken. The last row shows that a field named Token does not stand in for
// AccessToken. The start values "untouched" and -7 show that a broken reply leaves both outputs
// alone, so callers have to set them beforehand.
TEST_F(AccountTest, PhoneLoginBrokenRepliesAreReportedAndLeaveErrAndCode) {
    const struct {
        const char* reply;
        const char* report;
    } cases[] = {
        {"", "[ParsePhoneLoginResponse]HasParseError.[%1]"},
        {R"({"ERR":""})", "[ParsePhoneLoginResponse]No RES.[%1]"},
        {R"({"RES":0})", "[ParsePhoneLoginResponse]No ERR.[%1]"},
        {R"({"RES":0,"ERR":""})", "[ParsePhoneLoginResponse]No MSG.[%1]"},
        {R"({"RES":0,"ERR":"","MSG":"token"})", "[ParsePhoneLoginResponse]Is not object.[%1]"},
        {R"({"RES":0,"ERR":"","MSG":{"Token":"t"}})", "[ParsePhoneLoginResponse]no AccessToken.[%1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        QString err = QStringLiteral("untouched");
        int code = -7;
        EXPECT_FALSE(account().ParsePhoneLoginResponse(QString::fromUtf8(c.reply), err, code));
        EXPECT_EQ(err, QStringLiteral("untouched"));
        EXPECT_EQ(code, -7);
        EXPECT_EQ(reports(), std::vector<std::string>{report(c.report, c.reply)});
    }
}

// ---- roles, VIP level, activity

TEST_F(AccountTest, RoleReplyFillsRolesThroughTheSenderThread) {
    // The platform builds the role ids from the account id, so this value is where "r-10001-a" and
    // "r-10001-b" below come from.
    account().AccountID = 10001;
    CHttpHelper& helper = CHttpHelper::GetInstance();
    ASSERT_TRUE(helper.StartSendLogThread());
    helper.GetUserRoleNameAsync();
    // The sender thread fetches and parses the reply, but the roles are handed to the account's
    // own thread. They appear only because this wait serves its events.
    ASSERT_TRUE(waitUntil([&] { return account().Roles.size() == 2; }));
    // GUID and level are kept as text, and the name is in the ANSI code page, not UTF-8.
    // GetRoleName turns it back into a QString further down.
    const std::vector<RoleInfo> expected = {
        {"1", "r-10001-a", kos::wideToAnsi(L"青龙"), "35"},
        {"2", "r-10001-b", "White Tiger", "12"},
    };
    EXPECT_EQ(account().Roles, expected);
    // The selected server's role name reads them.
    global().m_guid.SetGuid(QStringLiteral("1"));
    EXPECT_EQ(global().m_guid.GetRoleName(account().Roles), QStringLiteral("青龙"));
    helper.WaitSendLog();
}

// The parsers return their verdict at once on the calling thread, but the values they read reach
// the account as events for its own thread. Code there can thus read the fields without a lock,
// and a caller on another thread must not expect them to be set when the parser returns.
TEST_F(AccountTest, ParsersOnAnotherThreadHandTheirValuesToTheAccountsThread) {
    const QString roles =
        QStringLiteral(R"({"RES":0,"ERR":"","MSG":[{"GUID":1,"RoleID":"a","RoleName":"n","RoleLevel":2}]})");
    bool parsed[3] = {};
    std::thread sender([&] {
        parsed[0] = account().ParseRoleResponse(roles);
        parsed[1] = account().ParseVipLevelResponse(QStringLiteral(R"({"RES":0,"ERR":"","MSG":7})"));
        parsed[2] = account().ParseWorldWarResponse(QStringLiteral(R"({"code":1,"msg":""})"));
    });
    // Joining serves no events, so the values are surely still waiting when the fields are checked
    // next. It also makes the array of results readable here without a lock.
    sender.join();
    EXPECT_TRUE(parsed[0] && parsed[1] && parsed[2]);
    // Nothing written from the other thread ...
    EXPECT_TRUE(account().Roles.empty());
    EXPECT_EQ(account().VipLevel, 0);
    EXPECT_FALSE(account().WarActive);
    // ... until the account's own thread takes the values.
    QCoreApplication::processEvents();
    EXPECT_EQ(account().Roles.size(), 1u);
    EXPECT_EQ(account().VipLevel, 7);
    EXPECT_TRUE(account().WarActive);
}

TEST_F(AccountTest, RoleRepliesAppendAndReportWhatIsMissing) {
    const QString one =
        QStringLiteral(R"({"RES":0,"ERR":"","MSG":[{"GUID":5,"RoleID":"r1","RoleName":"名","RoleLevel":9}]})");
    EXPECT_TRUE(account().ParseRoleResponse(QStringLiteral(R"({"RES":0,"ERR":"","MSG":[]})")));
    EXPECT_TRUE(account().Roles.empty());
    EXPECT_TRUE(account().ParseRoleResponse(one));
    EXPECT_TRUE(account().ParseRoleResponse(one));
    // Replies are added to the list and equal roles are not merged, so the same reply parsed twice
    // gives two entries. Whoever wants a fresh list has to clear it first.
    ASSERT_EQ(account().Roles.size(), 2u);
    EXPECT_EQ(account().Roles[0], account().Roles[1]);
    EXPECT_TRUE(reports().empty());

    // Traced: role 6 lacks RoleID and RoleLevel, so both are reported, yet it is added with empty
    // texts. The 3 is no object, so it is reported and ends the parse. Role 7 is not reached: the
    // list grows from 2 to 3 only, and no further report follows.
    const std::string second = R"({"RES":0,"ERR":"","MSG":[{"GUID":6,"RoleName":"x"},3,{"GUID":7}]})";
    EXPECT_FALSE(account().ParseRoleResponse(QString::fromStdString(second)));
    ASSERT_EQ(account().Roles.size(), 3u);
    EXPECT_EQ(account().Roles[2], (RoleInfo{"6", "", "x", ""}));
    EXPECT_EQ(reports(), (std::vector<std::string>{report("[ParseRoleResponse]no roleid.[%1]", second),
                                                   report("[ParseRoleResponse]no rolelevel.[%1]", second),
                                                   report("[ParseRoleResponse]Is not object.[%1]", second)}));

    // A refusal and a reply without an array are answers, not faults.
    EXPECT_FALSE(account().ParseRoleResponse(QStringLiteral(R"({"RES":3,"ERR":"no"})")));
    EXPECT_FALSE(account().ParseRoleResponse(QStringLiteral(R"({"RES":0,"ERR":"","MSG":{}})")));
    EXPECT_TRUE(reports().empty());
    // A reply without ERR is malformed and is reported, unlike the refusal and the missing array
    // just above.
    EXPECT_FALSE(account().ParseRoleResponse(QStringLiteral(R"({"RES":0,"MSG":[]})")));
    EXPECT_EQ(reports(), std::vector<std::string>{"[ParseRoleResponse]No ERR.[{\"RES\":0,\"MSG\":[]}]"});
    EXPECT_EQ(account().Roles.size(), 3u);
}

TEST_F(AccountTest, VipAndActivityReplies) {
    EXPECT_FALSE(account().ParseVipLevelResponse(QStringLiteral(R"({"RES":0,"ERR":""})")));
    EXPECT_FALSE(account().ParseVipLevelResponse(QStringLiteral(R"({"RES":0,"ERR":"","MSG":"3"})")));
    EXPECT_FALSE(account().ParseVipLevelResponse(QStringLiteral(R"({"RES":1,"ERR":"","MSG":3})")));
    EXPECT_EQ(account().VipLevel, 0);
    EXPECT_TRUE(account().ParseVipLevelResponse(QStringLiteral(R"({"RES":0,"ERR":"","MSG":3})")));
    EXPECT_EQ(account().VipLevel, 3);
    // Three replies failed but only two are reported: the one with RES 1 is a refusal, whose MSG
    // is not used. The text "3" counts as no MSG, since the level has to be a number.
    EXPECT_EQ(reports(),
              (std::vector<std::string>{"[ParseVipLevelResponse]No MSG.[{\"RES\":0,\"ERR\":\"\"}]",
                                        "[ParseVipLevelResponse]No MSG.[{\"RES\":0,\"ERR\":\"\",\"MSG\":\"3\"}]"}));

    EXPECT_FALSE(account().ParseWorldWarResponse(QStringLiteral(R"({"code":0,"msg":"inactive"})")));
    EXPECT_FALSE(account().WarActive);
    EXPECT_FALSE(account().ParseWorldWarResponse(QStringLiteral(R"({"code":1})")));
    EXPECT_FALSE(account().ParseWorldWarResponse(QStringLiteral("")));
    EXPECT_FALSE(account().WarActive);
    EXPECT_TRUE(account().ParseWorldWarResponse(QStringLiteral(R"({"code":1,"msg":""})")));
    EXPECT_TRUE(account().WarActive);
    // The activity counts as running only with code 1 and a msg present, even an empty one. Code 0
    // is a plain answer and is not reported; a missing msg and an empty reply are.
    EXPECT_EQ(reports(), (std::vector<std::string>{"[ParseWorldWarResponse]No msg.[{\"code\":1}]",
                                                   "[ParseWorldWarResponse]HasParseError[]"}));
}

// ---- net-bar source, nonce, test lists

TEST_F(AccountTest, NetbarSourceComesFromTheLoginTypeOnlyWithSourceCfg) {
    // The login type has to match exactly: "09" and " 9" are not taken for "9". They and the
    // unlisted "30" give "0", as does a known type when the file is absent.
    const struct {
        bool file;
        const wchar_t* type;
        const char* source;
    } cases[] = {
        {false, L"9", "0"}, {true, L"9", "SW"}, {true, L"15", "FH"},
        {true, L"09", "0"}, {true, L" 9", "0"}, {true, L"30", "0"},
    };
    const std::string file = kos::wideToUtf8(global().m_settings.SourceFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(kos::wideToUtf8(c.type) + (c.file ? " with file" : " without file"));
        // The file is written or removed anew for each row, since it would otherwise last into the
        // next. It holds only a section name, so its presence alone counts, and the type comes
        // from the settings field set below.
        if (c.file)
            kivotest::writeFile(kos::nativePath(file), "[Source]\r\n");
        else
            std::remove(kos::nativePath(file).c_str());
        global().m_settings.m_source.LoginType = c.type;
        account().CheckNetbar();
        EXPECT_EQ(account().NetbarSource.toStdString(), c.source);
    }
}

// Two ways to be a test user: list.txt holds the MD5 of an account id, bkn.txt a piece of the id
// itself. Account 12345 matches by its digest; 99977 matches by the 77, and 99978 by neither.
TEST_F(AccountTest, TestListsMatchTheAccountId) {
    const std::string config = kos::programDir() + "Config";
    std::filesystem::create_directories(config);
    account().AccountID = 12345;
    account().LoadTestLists();
    EXPECT_FALSE(account().IsTestUser());
    kivotest::writeFile(config + "/list.txt", "\r\n" + CUtils::Md5Hex(QStringLiteral("12345")).toStdString() + "\r\n");
    kivotest::writeFile(config + "/bkn.txt", "77\n");
    account().LoadTestLists();
    // The file has an empty line before the digest and ends its lines with CR LF. One entry means
    // that the blank line was skipped, and the match below that no CR stayed on the digest.
    EXPECT_EQ(account().TestList.size(), 1u);
    EXPECT_TRUE(account().IsTestUser());
    // Only the id changes and the lists are not loaded again: the answer is worked out from the
    // current id at each call.
    account().AccountID = 99977;
    EXPECT_TRUE(account().IsTestUser());
    account().AccountID = 99978;
    EXPECT_FALSE(account().IsTestUser());
}

TEST_F(AccountTest, DigestToHexAndRandomTexts) {
    const unsigned char digest[16] = {0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40,
                                      0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
    // Each byte gives exactly two lower-case digits, so 0x00 and 0x01 keep their leading zeros and
    // the text is always 32 long. Without them, digests in the login form would not match the
    // platform's.
    EXPECT_EQ(CKivoAccount::DigestToHex(digest), QStringLiteral("0001abff102030405060708090a0b0c0"));
    EXPECT_EQ(CKivoAccount::DigestToHex(nullptr), QString());
    // The first digit is never 0, so the key lies between 1000 and 9999 and fills the four digits
    // that the login form shows for Key.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{3}$")).match(CKivoAccount::MakeRandomKey()).hasMatch());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9]{12}$")).match(CKivoAccount::MakeRandomText()).hasMatch());
}

}  // namespace
