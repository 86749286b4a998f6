// The real-name dialogs under a display against the sample platform: the
// reply rule, the form checks (empty fields, the identity number's check
// character), the submits and send-code requests with their signatures,
// the resend countdown, the masked phone, the close button, and the road
// from an account login into a dialog.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>

#include "logintest.h"
#include "widgets/mytooltip.h"
#include "oslayer/clock.h"
#include "login/realname.h"
#include "services/utils.h"
#include "plantedprograms.h"
#include "waituntil.h"

namespace {

using logintest::child;
using logintest::LoginTest;

const QString kKey = QStringLiteral("Qw7Rt2Zk9LmPx4Vb8Nc3Hs5");
// The first 17 digits times their weights add up to 167, and 167 mod 11 is 2, for which the check
// character is X. That is why the same digits ending in 1 are refused in the form checks below.
const QString kIdCard = QStringLiteral("11010519491231002X");  // a valid check character X
const QString kCode = QStringLiteral("246810");                // every sample phone's code

// The base type lets one table drive all four dialogs. Their children are reached by object name
// alone, so each case has to use the names of its own dialog.
std::unique_ptr<RealNameDialogBase> makeDialog(int code) {
    switch (code) {
    case 829: return std::make_unique<RealName829>();
    case 830: return std::make_unique<RealName830>();
    case 831: return std::make_unique<RealName831>();
    default: return std::make_unique<RealName832>();
    }
}

using Fields = std::vector<std::pair<const char*, const char*>>;

// The name must exist in the given dialog, since the pointer from child() is used unchecked. Names
// differ between dialogs: the identity number is "lineEditId" in 829 but "lineEditIdCard" in 831
// and 832, and the code is "lineEditCode" in 830 but "lineEditMsg" in 831 and 832.
void fill(QWidget* dialog, const Fields& fields) {
    for (const auto& [name, value] : fields)
        child<QLineEdit>(dialog, name)->setText(QString::fromUtf8(value));
}

// Text that is not a JSON object gives an empty object, so a malformed body shows up as failed
// comparisons of its members and not as a crash.
QJsonObject parseObject(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

class RealNameTest : public LoginTest {
protected:
    // The sandbox must be ready before the platform starts in it. The account values are what the
    // requests are checked against: 829 sends the id and the token, the other three submits send
    // the name.
    void SetUp() override {
        LoginTest::SetUp();
        startPlatform();
        account().AccountName = "kivo831";
        account().AccountID = 60829;
        account().Token = "tk-realname";
    }
    // Runs the dialog with action; one still open afterwards ends with 100.
    static int runAndEnd(QDialog& dialog, const std::function<void()>& action) {
        // 100 differs from QDialog::Accepted (1) and QDialog::Rejected (0), so a test can tell a
        // dialog that stayed open from one that closed itself. Because the dialog is ended right
        // after action, action has to do all its checks while it runs.
        return run(dialog, [&] {
            action();
            if (dialog.isVisible())
                dialog.done(100);
        });
    }
    int realNameRequests() const {
        // These are the paths that startPlatform gives to BUid, Cm, Bm, Bip, SBIM and BUid2. A
        // path changed there must be changed here too, or the checks for zero requests would pass
        // without looking at it.
        int n = 0;
        for (const char* path : {"/sdk/binduseridentity", "/sdk/chkmobile.kivo", "/sdk/bindmobile.kivo",
                                 "/sdk/bindidentityphone", "/sdk/sendbindidentitymsg", "/sdk/binduseridentityv2"})
            n += platform.countRequests(path);
        return n;
    }
};

// ---- the reply rule

struct ReplyCase {
    const char* reply;
    bool ok;
    const char* error;  // after the tag, or the whole text when it starts with '!'
};

// The four parsers share one table, and only the tag in front of their general errors differs. 829
// and 831 use the same tag.
TEST(RealNameReply, OneRuleWithEachDialogsTag) {
    const std::vector<std::pair<QString, std::function<bool(const QString&, QString&)>>> parsers = {
        {"[ParseSumRealName]", &RealName829::ParseSumRealName},
        {"[ParseSubPhone]", &RealName830::ParseSubPhone},
        {"[ParseSumRealName]", &RealName831::ParseSumRealName},
        {"[ParseSubByPhone]", &RealName832::ParseSubByPhone},
    };
    // RES 0 accepts with or without ERR. 403004 and 1002 have a text of their own, which wins over
    // ERR, while 1 has none and so needs ERR. RES must be a number that fits an int: 4294967296 is
    // 2 to the 32nd and would become 0, a success, if it were cut to 32 bits. White space around
    // the object is accepted, other text after it is not.
    const std::vector<ReplyCase> cases = {
        {R"({"RES":0})", true, ""},
        {" \n{\"RES\":0,\"ERR\":\"\"}\n ", true, ""},
        {R"({"RES":403004,"ERR":"anything"})", false, "!实名认证失败[403004]"},
        {R"({"RES":1002,"ERR":null})", false, "!实名认证失败[1002]"},
        {R"({"RES":1})", false, "No ERR!"},
        {R"({})", false, "No RES!"},
        {R"({"RES":"0"})", false, "No RES!"},
        {R"({"RES":4294967296,"ERR":""})", false, "No RES!"},
        {"", false, "Rsp Parse Error!"},
        {R"({"RES":0)", false, "Rsp Parse Error!"},
        {R"({"RES":0} x)", false, "Rsp Parse Error!"},
        {"<html>502 Bad Gateway</html>", false, "Rsp Parse Error!"},
    };
    for (const auto& [tag, parse] : parsers) {
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(tag.toStdString() + " " + c.reply);
            // The marker shows that an accepted reply leaves the caller's error string alone.
            QString error = "untouched";
            EXPECT_EQ(parse(QString::fromUtf8(c.reply), error), c.ok);
            // A leading '!' is dropped and the rest compared without a tag. Otherwise the tag goes
            // in front, so "No RES!" becomes "[ParseSubPhone]No RES!" for 830.
            const QString expected = c.ok                ? QStringLiteral("untouched")
                                     : c.error[0] == '!' ? QString::fromUtf8(c.error + 1)
                                                         : tag + QString::fromUtf8(c.error);
            EXPECT_EQ(error, expected);
        }
    }
}

// ---- form checks

struct ValidationCase {
    const char* what;
    // GoogleTest finds this friend by argument lookup and prints the short name; without it a
    // failing case would be shown as raw bytes.
    friend void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.what; }
    int dialog;
    Fields fields;
    const char* button;
    const char* box;
    const char* focus;  // "" when it stays on the button
};

class RealNameValidation : public RealNameTest, public ::testing::WithParamInterface<ValidationCase> {};

// Each case must end in exactly one message box, no request and no countdown, with the focus where
// the player has to correct something.
TEST_P(RealNameValidation, RefusesBeforeSendingAnything) {
    const ValidationCase& c = GetParam();
    std::unique_ptr<RealNameDialogBase> dialog = makeDialog(c.dialog);
    runAndEnd(*dialog, [&] {
        fill(dialog.get(), c.fields);
        // As a mouse click would, the button takes the focus first.
        auto* button = child<QPushButton>(dialog.get(), c.button);
        // click() alone does not move the focus, so without this line the cases that expect it to
        // stay on the button could not be checked.
        button->setFocus(Qt::MouseFocusReason);
        button->click();
        // An empty field takes the focus. An identity number of the wrong form leaves it on the
        // button, which the table writes as "".
        QWidget* expected = *c.focus ? child<QWidget>(dialog.get(), c.focus) : button;
        EXPECT_EQ(dialog->focusWidget(), expected);
    });
    // Comparing the whole list also proves that only the first problem is told: NoPhone831 lacks
    // both phone and code, yet only the phone is asked for.
    EXPECT_EQ(boxes.texts, std::vector<QString>{QString::fromUtf8(c.box)});
    EXPECT_EQ(realNameRequests(), 0);
    // A dialog without this button gives null and skips the check. For the others a refused click
    // must leave the first caption, without a number of seconds.
    if (auto* send = child<QPushButton>(dialog.get(), "btnSendMsg")) {
        EXPECT_TRUE(send->isEnabled()) << "no countdown";
        EXPECT_EQ(send->text(), "验证码");
    }
}

const char* const kName = "张三";
const char* const kId = "11010519491231002X";
const char* const kPhone = "13800000001";

// NoId831, NoPhone831 and NoCode831 each fill one field more, which pins the order of the checks:
// identity number, phone, code. The length cases take a valid number and drop its last character
// or add a 0. BadIdWithAllFields831 ends in 4 where its first 17 digits call for 3 (174 mod 11 is
// 9). The name in each row becomes part of the test name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealNameValidation,
    ::testing::Values(
        ValidationCase{"NoName829", 829, {}, "btnOK", "请输入真实姓名", "lineEditName"},
        ValidationCase{"NoId829", 829, {{"lineEditName", kName}}, "btnOK", "请输入身份证号码", "lineEditId"},
        ValidationCase{"LowerCaseX",
                       829,
                       {{"lineEditName", kName}, {"lineEditId", "11010519491231002x"}},
                       "btnOK",
                       "身份证格式错误",
                       ""},
        ValidationCase{"SeventeenCharacters",
                       829,
                       {{"lineEditName", kName}, {"lineEditId", "11010519491231002"}},
                       "btnOK",
                       "身份证格式错误",
                       ""},
        ValidationCase{"NineteenCharacters",
                       829,
                       {{"lineEditName", kName}, {"lineEditId", "11010519491231002X0"}},
                       "btnOK",
                       "身份证格式错误",
                       ""},
        ValidationCase{"WrongCheckCharacter",
                       829,
                       {{"lineEditName", kName}, {"lineEditId", "110105194912310021"}},
                       "btnOK",
                       "身份证格式错误",
                       ""},
        ValidationCase{"SendWithoutPhone830", 830, {}, "btnSendMsg", "请输入手机号", "lineEditPhone"},
        ValidationCase{"NoPhone830", 830, {{"lineEditCode", "246810"}}, "btnSubmit", "请输入手机号", "lineEditPhone"},
        ValidationCase{"NoCode830", 830, {{"lineEditPhone", kPhone}}, "btnSubmit", "请输入验证码", "lineEditCode"},
        ValidationCase{"NoName831", 831, {{"lineEditIdCard", kId}}, "btnSubmit", "请输入真实姓名", "lineEditName"},
        ValidationCase{"NoId831", 831, {{"lineEditName", kName}}, "btnSubmit", "请输入身份证号", "lineEditIdCard"},
        ValidationCase{"NoPhone831",
                       831,
                       {{"lineEditName", kName}, {"lineEditIdCard", kId}},
                       "btnSubmit",
                       "请输入手机号",
                       "lineEditPhone"},
        ValidationCase{"NoCode831",
                       831,
                       {{"lineEditName", kName}, {"lineEditIdCard", kId}, {"lineEditPhone", kPhone}},
                       "btnSubmit",
                       "请输入验证码",
                       "lineEditMsg"},
        ValidationCase{"BadIdWithAllFields831",
                       831,
                       {{"lineEditName", kName},
                        {"lineEditIdCard", "110101199003071234"},
                        {"lineEditPhone", kPhone},
                        {"lineEditMsg", "246810"}},
                       "btnSubmit",
                       "身份证格式错误",
                       ""},
        ValidationCase{"SendWithoutPhone831", 831, {}, "btnSendMsg", "请输入手机号", "lineEditPhone"},
        ValidationCase{"NoId832",
                       832,
                       {{"lineEditName", kName}, {"lineEditMsg", "246810"}},
                       "btnSubmit",
                       "请输入身份证号",
                       "lineEditIdCard"},
        ValidationCase{"NoCode832",
                       832,
                       {{"lineEditName", kName}, {"lineEditIdCard", kId}},
                       "btnSubmit",
                       "请输入验证码",
                       "lineEditMsg"}),
    [](const ::testing::TestParamInfo<ValidationCase>& row) { return std::string(row.param.what); });

// ---- submits

struct SubmitCase {
    const char* what;
    friend void PrintTo(const SubmitCase& c, std::ostream* os) { *os << c.what; }
    int dialog;
    Fields fields;
    const char* button;
    const char* path;
    const char* box;
    const char* signedParts;  // before the key; "%n" is the account name
};

class RealNameSubmit : public RealNameTest, public ::testing::WithParamInterface<SubmitCase> {};

// The dialog must close by itself with Accepted; had it stayed open, runAndEnd would return 100.
// The single body on the path is then compared with the typed fields and with a signature worked
// out anew.
TEST_P(RealNameSubmit, SuccessIsToldAndAccepts) {
    const SubmitCase& c = GetParam();
    std::unique_ptr<RealNameDialogBase> dialog = makeDialog(c.dialog);
    EXPECT_EQ(runAndEnd(*dialog,
                        [&] {
                            fill(dialog.get(), c.fields);
                            child<QPushButton>(dialog.get(), c.button)->click();
                        }),
              QDialog::Accepted);
    EXPECT_EQ(boxes.texts, std::vector<QString>{QString::fromUtf8(c.box)});
    const std::vector<std::string> bodies = requestBodies(c.path);
    ASSERT_EQ(bodies.size(), 1u);
    const QJsonObject body = parseObject(bodies[0]);
    EXPECT_EQ(body.value("MerId").toString(), "766819");
    QString parts = QString::fromUtf8(c.signedParts);
    parts.replace("%n", account().AccountName);
    // For 829 the signed text is "766819" followed by the account id 60829 and then the key. For
    // 830 it is "766819", "kivo831", the phone, the code and the key. The parts are joined without
    // separators, so their order matters.
    EXPECT_EQ(body.value("Sign").toString(), CUtils::Md5Hex(parts + kKey));
    for (const auto& [name, value] : c.fields) {
        // Every typed value goes out as typed.
        bool found = false;
        // The JSON member names differ from the widget names, so each value is looked for in all
        // members. toString() is empty for a number, so only members sent as strings can match.
        for (const QJsonValue& v : body)
            found = found || v.toString() == QString::fromUtf8(value);
        EXPECT_TRUE(found) << name;
    }
    // 829 names the player by account id and token, the others by account name. isDouble() makes
    // sure that the id travels as a JSON number and not as a string.
    if (c.dialog == 829) {
        EXPECT_TRUE(body.value("ResultId").isDouble());
        EXPECT_EQ(body.value("ResultId").toInt(), 60829);
        EXPECT_EQ(body.value("AccessToken").toString(), "tk-realname");
    } else {
        EXPECT_EQ(body.value("AccountName").toString(), "kivo831");
    }
    // The pieces searched for below leave out the start of each value: the second character of the
    // name, ten digits from the fifth place of the identity number, and the last nine digits of
    // the phone. A log that shows only the first few characters passes.
    EXPECT_NE(logText().find(platform.url(c.path)), std::string::npos) << "the address is logged";
    // Who the player is shows there by the first characters at most.
    for (const char* secret : {"三", "0519491231", "800000001"})
        EXPECT_EQ(logText().find(secret), std::string::npos) << secret << "\n" << logText();
}

// The rows for 831 and 832 sign only MerId and the account name, so their typed values do not
// enter the hash; 830 signs the phone and the code as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealNameSubmit,
    ::testing::Values(
        SubmitCase{"NameAndIdentity829",
                   829,
                   {{"lineEditName", kName}, {"lineEditId", kId}},
                   "btnOK",
                   "/sdk/binduseridentity",
                   "实名认证成功",
                   "76681960829"},
        SubmitCase{"BindPhone830",
                   830,
                   {{"lineEditPhone", kPhone}, {"lineEditCode", "246810"}},
                   "btnSubmit",
                   "/sdk/bindmobile.kivo",
                   "手机认证成功",
                   "766819%n13800000001246810"},
        // A name of blanks passes and is sent as typed.
        SubmitCase{
            "AllFields831",
            831,
            {{"lineEditName", "  "}, {"lineEditIdCard", kId}, {"lineEditPhone", kPhone}, {"lineEditMsg", "246810"}},
            "btnSubmit",
            "/sdk/bindidentityphone",
            "实名认证成功",
            "766819%n"},
        SubmitCase{"CodeToBoundPhone832",
                   832,
                   {{"lineEditName", kName}, {"lineEditIdCard", kId}, {"lineEditMsg", "246810"}},
                   "btnSubmit",
                   "/sdk/binduseridentityv2",
                   "实名认证成功",
                   "766819%n"}),
    [](const ::testing::TestParamInfo<SubmitCase>& row) { return std::string(row.param.what); });

TEST_F(RealNameTest, RefusalIsToldAndTheDialogStaysWithItsFields) {
    RealName830 dialog;
    EXPECT_EQ(runAndEnd(dialog,
                        [&] {
                            // The sample platform takes 246810 as the code, so 111111 is refused
                            // with RES 1002.
                            fill(&dialog, {{"lineEditPhone", kPhone}, {"lineEditCode", "111111"}});
                            child<QPushButton>(&dialog, "btnSubmit")->click();
                            // click() returns only after the answer has come and the box has been
                            // answered, so this sees the state after the refusal.
                            EXPECT_TRUE(dialog.isVisible());
                        }),
              100);
    EXPECT_EQ(boxes.texts, std::vector<QString>{"实名认证失败[1002]"});
    EXPECT_EQ(child<QLineEdit>(&dialog, "lineEditCode")->text(), "111111");
    // The log line says ParseSumRealName, although this dialog's parser puts [ParseSubPhone] in
    // front of its own errors. The search has to follow the text that is logged.
    EXPECT_NE(logText().find("[RealName830]ParseSumRealName failed:"), std::string::npos);
}

TEST_F(RealNameTest, NoAnswerInTimeIsToldAsAParseError) {
    // Scaled by 0.1 the wait ends after about 200 ms, well before the 1500 ms delay below.
    // TearDown puts the scale back to 1.
    kos::setTimeScale(0.1);  // the 2000 ms wait
    platform.setFaults("POST /sdk/binduseridentity delay=1500");
    RealName829 dialog;
    runAndEnd(dialog, [&] {
        fill(&dialog, {{"lineEditName", kName}, {"lineEditId", kId}});
        child<QPushButton>(&dialog, "btnOK")->click();
    });
    // This is the text the parser gives for an empty reply, so a timeout needs no message of its
    // own.
    EXPECT_EQ(boxes.texts, std::vector<QString>{"[ParseSumRealName]Rsp Parse Error!"});
}

// Both the reply and the typed code hold printf conversions. If either were used as a format
// string, they would be replaced or would read arguments that do not exist, and the searches below
// would fail.
TEST_F(RealNameTest, LoggedTextsKeepTheirPercentSigns) {
    platform.setFaults(R"(POST /sdk/bindmobile.kivo body={"RES":5,"ERR":"%s%n%d"})");
    RealName830 dialog;
    runAndEnd(dialog, [&] {
        fill(&dialog, {{"lineEditPhone", kPhone}, {"lineEditCode", "%s%n%d%x%p%c%u%i"}});
        child<QPushButton>(&dialog, "btnSubmit")->click();
    });
    EXPECT_NE(logText().find(R"({"RES":5,"ERR":"%s%n%d"})"), std::string::npos);
    // The code shows by its first characters only.
    EXPECT_NE(logText().find(R"("MobileMsg": "%s%n***")"), std::string::npos) << logText();
}

TEST_F(RealNameTest, SecondSubmitWhileOneWaitsIsIgnored) {
    // The answer comes late, but well within the GUI thread's wait for it
    // on a busy machine too.
    platform.setFaults("POST /sdk/binduseridentity delay=300");
    RealName829 dialog;
    EXPECT_EQ(runAndEnd(dialog,
                        [&] {
                            fill(&dialog, {{"lineEditName", kName}, {"lineEditId", kId}});
                            auto* ok = child<QPushButton>(&dialog, "btnOK");
                            // A second click lands in the first submit's wait:
                            // the first thing its event loop runs.
                            QTimer::singleShot(0, ok, [ok] { ok->click(); });
                            // This call stays in the nested event loop until the delayed answer
                            // arrives, which is what lets the queued second click run in between.
                            ok->click();
                        }),
              QDialog::Accepted);
    // A second click that got through would leave two bodies here, or a second box below.
    EXPECT_EQ(requestBodies("/sdk/binduseridentity").size(), 1u);
    EXPECT_EQ(boxes.texts, std::vector<QString>{"实名认证成功"});
}

TEST_F(RealNameTest, HelpButtonOpensTheAccountCentre) {
    kivotest::RecordingOpener opener(sandbox, sandbox.path("bin"));
    global().m_settings.m_webUrl.AccountCenter = L"https://passport.example.test/";
    RealName832 dialog;
    child<QPushButton>(&dialog, "btnHelp")->click();
    ASSERT_TRUE(opener.waitFor(kivotest::RecordingOpener::run("https://passport.example.test/"))) << opener.record();
    // With the setting empty the button falls back to an address of its own.
    global().m_settings.m_webUrl.AccountCenter.clear();
    // The record is never cleared, so the expectation below names the first address followed by
    // the second.
    child<QPushButton>(&dialog, "btnHelp")->click();
    // A fixed address without the setting.
    EXPECT_TRUE(opener.waitFor(kivotest::RecordingOpener::run("https://passport.example.test/") +
                               kivotest::RecordingOpener::run("https://passport.kivogame.com/")))
        << opener.record();
}

// ---- send code and countdown

struct SendCase {
    const char* what;
    friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.what; }
    int dialog;
    Fields fields;
    const char* path;
};

class RealNameSendCode : public RealNameTest, public ::testing::WithParamInterface<SendCase> {};

// The fault lets only the first request fail. The count must start all the same, and the second
// click, after the count has run out, sends a fresh request that is examined below.
TEST_P(RealNameSendCode, SendsAndCountsDownSixtySeconds) {
    const SendCase& c = GetParam();
    // The countdown runs whatever becomes of the request.
    platform.setFaults(std::string("POST ") + c.path + " times=1 status=500");
    // The dialog's one-second timer is stepped by hand below: its own second
    // must not pass meanwhile, as it may while a loaded machine sends.
    kos::setTimeScale(1000);
    std::unique_ptr<RealNameDialogBase> dialog = makeDialog(c.dialog);
    auto* send = child<QPushButton>(dialog.get(), "btnSendMsg");
    runAndEnd(*dialog, [&] {
        fill(dialog.get(), c.fields);
        send->click();
        EXPECT_FALSE(send->isEnabled());
        EXPECT_EQ(send->text(), "重新发送(60)");
        // The click shows 60, and each step takes off one: 59 steps lead to 1. The 60th step,
        // after the loop, enables the button again, with a caption that differs from the one it
        // had before the first click.
        for (int left = 59; left >= 1; --left) {
            dialog->on_timerout_sendYzNo();
            ASSERT_EQ(send->text(), QStringLiteral("重新发送(%1)").arg(left));
            ASSERT_FALSE(send->isEnabled());
        }
        dialog->on_timerout_sendYzNo();
        EXPECT_TRUE(send->isEnabled());
        EXPECT_EQ(send->text(), "重新发送");
        send->click();
        EXPECT_EQ(send->text(), "重新发送(60)") << "a new count";
    });
    // Neither the failed nor the successful request opens a box.
    EXPECT_TRUE(boxes.texts.empty()) << "the answer is only logged";
    const std::vector<std::string> bodies = requestBodies(c.path);
    ASSERT_EQ(bodies.size(), 2u);
    // The second request is used, which shows that a repeated send is built and signed in full
    // too.
    const QJsonObject body = parseObject(bodies[1]);
    const QString name = account().AccountName;
    // 832 sends to the phone already bound to the account, so there is no number to include.
    // Comparing the whole key list proves that nothing else is sent.
    if (c.dialog == 832) {
        EXPECT_EQ(body.keys(), QStringList({"AccountName", "MerId", "Sign"}));
        EXPECT_EQ(body.value("Sign").toString(), CUtils::Md5Hex(name + kKey)) << "signed without MerId";
        return;
    }
    // Members in name order, upper case before lower case.
    const std::string& raw = bodies[1];
    // QJsonObject sorts its members itself, so the order sent can only be seen in the raw text.
    // "key" comes last because lower-case letters follow upper-case ones in ASCII.
    const std::vector<const char*> order = {"\"AccountName\"",  "\"MerId\"", "\"MobileNumber\"",
                                            "\"RegistSource\"", "\"Sign\"",  "\"key\""};
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(raw.find(order[i - 1]), raw.find(order[i])) << raw;
    EXPECT_NE(raw.find("\"RegistSource\": 0,"), std::string::npos) << "a number";
    // toInt() gives 0 for a missing or non-numeric member, which the range check then catches. The
    // number cannot be known beforehand, so it is read back from the body to work out the
    // signature: with 4321 the text is "766819", "kivo831", the phone, "4321", "0" for
    // RegistSource, and the key.
    const int key = body.value("key").toInt();
    EXPECT_GE(key, 1000);
    EXPECT_LE(key, 9999);
    EXPECT_EQ(body.value("Sign").toString(),
              CUtils::Md5Hex("766819" + name + kPhone + QString::number(key) + "0" + kKey));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealNameSendCode,
    ::testing::Values(SendCase{"TypedPhone830", 830, {{"lineEditPhone", kPhone}}, "/sdk/chkmobile.kivo"},
                      SendCase{"TypedPhone831", 831, {{"lineEditPhone", kPhone}}, "/sdk/chkmobile.kivo"},
                      SendCase{"BoundPhone832", 832, {}, "/sdk/sendbindidentitymsg"}),
    [](const ::testing::TestParamInfo<SendCase>& row) { return std::string(row.param.what); });

// ---- look

TEST(RealNamePhone, ShowsTheBoundPhoneMasked) {
    // This test has no fixture, and a QApplication must exist before the first widget is made.
    widgettest::app();
    // From three characters on, the first three stay, four stars follow, and then comes whatever
    // lies behind the seventh character: "5678" for the full number, nothing for "123456". Shorter
    // texts are shown unchanged.
    const std::vector<std::pair<QString, QString>> cases = {
        {"13912345678", "139****5678"},
        {"123456", "123****"},
        {"1234", "123****"},
        {"123", "123****"},
        {"12", "12"},
        {"", ""},
    };
    for (const auto& [phone, shown] : cases) {
        RealName832 dialog;
        dialog.setPhone(phone);
        EXPECT_EQ(dialog.phone(), shown) << phone.toStdString();
        EXPECT_EQ(child<QLabel>(&dialog, "label_5")->text(), shown);
    }
}

TEST_F(RealNameTest, CloseButtonShowsOnlyWhenClosableAndEscapeAlwaysCloses) {
    for (int code : {829, 830, 831, 832}) {
        SCOPED_TRACE(code);
        for (bool closable : {true, false}) {
            std::unique_ptr<RealNameDialogBase> dialog = makeDialog(code);
            dialog->setClosable(closable);
            // run is used here and not runAndEnd, so that Rejected can only come from the click or
            // the key. A dialog that ignored them would end with kStuck.
            EXPECT_EQ(run(*dialog,
                          [&] {
                              auto* close = child<QPushButton>(dialog.get(), "btnClose");
                              // A child counts as visible only while its dialog is shown, so this
                              // must be asked from inside the loop.
                              EXPECT_EQ(close->isVisible(), closable);
                              if (closable)
                                  close->click();
                              else
                                  QTest::keyClick(dialog.get(), Qt::Key_Escape);
                          }),
                      QDialog::Rejected);
        }
    }
}

TEST_F(RealNameTest, FormsShowTheirFieldsAndHelp) {
    RealName829 d829;
    EXPECT_EQ(child<QLineEdit>(&d829, "lineEditName")->placeholderText(), "请输入真实姓名");
    EXPECT_EQ(child<QLineEdit>(&d829, "lineEditId")->placeholderText(), "请输入身份证号码");
    EXPECT_EQ(child<QPushButton>(&d829, "btnOK")->text(), "确  定");
    EXPECT_EQ(d829.size(), QSize(486, 357));
    for (QDialog* d : std::initializer_list<QDialog*>{&d829}) {
        // The tooltip is a child of the dialog but serves another widget, so the link to its help
        // marker is checked separately.
        auto* tip = d->findChild<MyToolTip*>();
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->target(), child<QWidget>(d, "btnTip"));
    }
    RealName830 d830;
    EXPECT_EQ(d830.findChild<MyToolTip*>(), nullptr) << "830 has no help marker";
    EXPECT_EQ(child<QLabel>(&d830, "label")->text(), "绑定手机号");
    RealName832 d832;
    EXPECT_EQ(child<QPushButton>(&d832, "btnHelp")->text(), "账号中心");
    // Until setPhone is called the label keeps the text of the form.
    EXPECT_EQ(child<QLabel>(&d832, "label_5")->text(), "TextLabel");
    // show() does not run an event loop, so events are served by hand for the window to be laid
    // out and painted.
    d832.show();
    kivotest::serveEventsFor(50);
    // Pictures are saved only when the variable is set. The folder must exist already, because
    // save() does not create it, and its result is not checked.
    const QByteArray dir = qgetenv("KIVO_TEST_SCREENSHOTS");
    if (!dir.isEmpty()) {
        d829.show();
        d830.show();
        kivotest::serveEventsFor(100);
        d829.grab().save(QString::fromLocal8Bit(dir) + "/realname-829.png");
        d830.grab().save(QString::fromLocal8Bit(dir) + "/realname-830.png");
        d832.grab().save(QString::fromLocal8Bit(dir) + "/realname-832.png");
    }
}

// 0 is also QDialog::Rejected, so a caller cannot tell an unknown code from a closed dialog by the
// result.
TEST_F(RealNameTest, UnknownCodeRunsNothing) { EXPECT_EQ(RunRealNameDialog(900, nullptr, true), 0); }

// ---- from a login into a dialog

TEST_F(RealNameTest, AccountLoginPassesThroughTheDialogTheServiceAsksFor) {
    // kivo829 must register a real name (not closable); the dialog opens
    // over the login dialog with the status reply's account id.
    LoginDialog dialog(false, nullptr);
    // The real-name dialog opens in a nested loop below the login dialog's own, where the test's
    // main path cannot reach it. A timer fires there too and works on whichever modal window is on
    // top.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* realName = qobject_cast<RealName829*>(QApplication::activeModalWidget());
        // The submit waits in an event loop in which this timer goes on firing. The property marks
        // the dialog as handled, so it has to be set before the click, or later ticks would fill
        // and submit again.
        if (!realName || !realName->isVisible() || realName->property("filled").toBool())
            return;
        realName->setProperty("filled", true);
        EXPECT_EQ(realName->parentWidget(), &dialog);
        EXPECT_FALSE(child<QPushButton>(realName, "btnClose")->isVisible());
        fill(realName, {{"lineEditName", kName}, {"lineEditId", kId}});
        child<QPushButton>(realName, "btnOK")->click();
    });
    poll.start(50);
    const int result = run(dialog, [&] {
        child<QLineEdit>(&dialog, "lineEditAccount")->setText("kivo829");
        child<QLineEdit>(&dialog, "lineEditPassword")->setText("kivo123");
        child<QPushButton>(&dialog, "btnLogin")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // The login itself adds no box; the one for the registration is all the player sees.
    EXPECT_EQ(boxes.texts, std::vector<QString>{"实名认证成功"});
    const std::vector<std::string> bodies = requestBodies("/sdk/binduseridentity");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(parseObject(bodies[0]).value("ResultId").toInt(), 10829 + 50000);
}

TEST_F(RealNameTest, ClosingADialogThatMayNotBeClosedReturnsToTheForm) {
    // kivo830 must bind a phone; Escape closes its dialog all the same.
    LoginDialog dialog(false, nullptr);
    // The form page is also current before the login starts, so page 0 alone does not mean that
    // the login came back. Only after the dialog has been seen does it count.
    bool closed = false;
    QTimer poll;
    // The connection has no context object and ends with the timer. The timer is declared after
    // the dialog, so it is destroyed first and the lambda never sees a dead one.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* realName = qobject_cast<RealName830*>(modal)) {
            // Set before the key is sent, since closing the dialog brings the login dialog back to
            // the front.
            closed = true;
            QTest::keyClick(realName, Qt::Key_Escape);
        } else if (closed && modal == &dialog && child<QStackedWidget>(&dialog, "stackedWidget")->currentIndex() == 0) {
            // 100 is reached only by this path. A login that went through would give Accepted, and
            // one that hung would end with kStuck.
            dialog.done(100);
        }
    });
    poll.start(50);
    const int result = run(dialog, [&] {
        child<QLineEdit>(&dialog, "lineEditAccount")->setText("kivo830");
        child<QLineEdit>(&dialog, "lineEditPassword")->setText("kivo123");
        child<QPushButton>(&dialog, "btnLogin")->click();
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(result, 100) << "back on the form, not logged in";
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(realNameRequests(), 0);
}

TEST_F(RealNameTest, ClosingAClosableDialogLetsTheLoginGoOn) {
    // kivo831 may skip the real-name registration.
    LoginDialog dialog(false, nullptr);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The cast is null for every other modal window, so the login dialog itself is left alone.
        if (auto* realName = qobject_cast<RealName831*>(QApplication::activeModalWidget()))
            child<QPushButton>(realName, "btnClose")->click();
    });
    poll.start(50);
    // The real-name dialog ends with Rejected, yet the login is accepted. The 830 case above,
    // where the dialog is required, goes back to the form instead.
    EXPECT_EQ(run(dialog,
                  [&] {
                      child<QLineEdit>(&dialog, "lineEditAccount")->setText("kivo831");
                      child<QLineEdit>(&dialog, "lineEditPassword")->setText("kivo123");
                      child<QPushButton>(&dialog, "btnLogin")->click();
                  }),
              QDialog::Accepted);
    EXPECT_EQ(realNameRequests(), 0);
}

}  // namespace
