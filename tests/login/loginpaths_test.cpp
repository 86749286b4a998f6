// The login dialog's other ways in, under a display against the sample
// platform: the phone login with its SMS code and resend countdown, the QQ
// and WeChat login pages, a page's own login and the publisher SDK's login
// (through the scripted SDK).
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <filesystem>

#include "fakeportalkit.h"
#include "services/bridge/gamebridge.h"
#include "services/httphelper.h"
#include "widgets/lineeditex.h"
#include "logintest.h"
#include "oslayer/clock.h"
#include "services/http/httpclient.h"
#include "services/utils.h"

namespace {

using kivotest::waitUntil;
using logintest::child;
using logintest::LoginTest;

const QString kPhone = QStringLiteral("13800000001");  // kivo01's phone
const QString kRightCode = QStringLiteral("246810");   // the code every sample phone gets
// SetUp stores this as the GUID, and the tests expect it back as DeviceCode in the phone login and
// as rcode in the page address.
const QString kDevice = QStringLiteral("DEV-0001-TEST");

// These four find widgets by object name, so a name changed in the dialog has to be changed here
// too.
QStackedWidget* pages(QWidget* d) { return child<QStackedWidget>(d, "stackedWidget"); }
LineEditEx* phoneEdit(QWidget* d) { return child<LineEditEx>(d, "lineEditPhoneNo"); }
LineEditEx* codeEdit(QWidget* d) { return child<LineEditEx>(d, "lineEditYzNo"); }
QPushButton* button(QWidget* d, const char* name) { return child<QPushButton>(d, name); }

// The queued analytics lines of one event number.
std::vector<std::string> takeEventLines(int event) {
    // Reading empties the whole queue: lines of other events are dropped along the way. Call this
    // once per check, since a second call sees only what was logged after the first.
    std::vector<std::string> lines;
    // The closing "&" keeps event 5 from matching 50 or 51.
    const std::string mark = "&dataType=" + std::to_string(event) + "&";
    for (;;) {
        const CHttpHelper::LogPair pair = CHttpHelper::GetInstance().PopFirstLog();
        // A pair with an empty text marks the end of the queue.
        if (pair.second.empty())
            return lines;
        if (pair.first == "Log" && pair.second.find(mark) != std::string::npos)
            lines.push_back(pair.second);
    }
}

QJsonObject parseObject(const std::string& body) {
    // Text that is not JSON gives an empty object, so a broken body shows up as failed value
    // comparisons in the test, not as a crash.
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// Fixture for all login ways below. It starts the sample platform, gives the settings known values
// and empties the shared state that an earlier test may have left behind.
class LoginPaths : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        startPlatform();
        CSettings& s = global().m_settings;
        s.m_kivoNet.GUID = kDevice.toStdWString();
        s.m_source.InnerSource = L"kivo";
        // The SDK tests set this to "Quix" and are then logged in through the SDK without a button
        // press. The other tests need it empty to work with the dialog's own pages.
        s.m_source.SourceType.clear();
        fakeportalkit::reset();
        // Called only for its side effect: it drains the log queue, so that the counts of event
        // lines start from nothing in this test.
        takeEventLines(0);
    }

    // Runs the dialog with action; one that is still open afterwards ends
    // with 100 (not logged in).
    static int runAndEnd(LoginDialog& dialog, const std::function<void()>& action) {
        // The dialog is closed only if it is still visible. A login that succeeded has already
        // hidden it, and a second done() would replace Accepted with 100. The value 100 also
        // differs from Rejected, so a test can tell "still open" from "closed by the dialog".
        return run(dialog, [&] {
            action();
            if (dialog.isVisible())
                dialog.done(100);
        });
    }
    // Goes straight to the login without pressing btnSendYz, so these tests start no countdown and
    // send no code request.
    static void phoneLogin(LoginDialog& dialog, const QString& phone, const QString& code) {
        button(&dialog, "btnStartPhone")->click();
        phoneEdit(&dialog)->setText(phone);
        codeEdit(&dialog)->setText(code);
        button(&dialog, "btnPhoneLogin")->click();
    }
};

// ---- phone login

TEST_F(LoginPaths, PhoneLoginWithTheRightCodeAccepts) {
    // Filled beforehand so that the checks below can tell fields left alone from fields the phone
    // login overwrote.
    account().Password = "kept";
    account().NickName = "kept";
    LoginDialog dialog(false, nullptr);
    const int result = run(dialog, [&] {
        button(&dialog, "btnStartPhone")->click();
        phoneEdit(&dialog)->setText(kPhone);
        button(&dialog, "btnSendYz")->click();
        EXPECT_EQ(dialog.focusWidget(), codeEdit(&dialog)) << "typing goes on in the code";
        codeEdit(&dialog)->setText(kRightCode);
        button(&dialog, "btnPhoneLogin")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(account().AccountName, kPhone);
    EXPECT_EQ(account().AccountType, "Phone");
    EXPECT_TRUE(account().Token.startsWith("ptk-")) << account().Token.toStdString();
    EXPECT_EQ(account().Password, "kept");
    EXPECT_EQ(account().NickName, "kept");
    EXPECT_FALSE(std::filesystem::exists(accountFile())) << "a phone login saves no account";
    EXPECT_EQ(takeEventLines(5).size(), 1u);
    EXPECT_EQ(platform.countRequests("/sdk/checkoutpaylimit"), 1) << "the real-name check ran";

    // What went out: indented JSON in name order, signed without the code.
    const std::vector<std::string> codeBodies = requestBodies("/sdk/Kt3Wz8d");
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(codeBodies.size(), 1u);
    const QJsonObject codeRequest = parseObject(codeBodies[0]);
    EXPECT_EQ(codeRequest.value("MobileStr").toString(), kPhone);
    EXPECT_EQ(codeRequest.value("SType").toString(), "PHONELOGIN");
    // The expected signature is built here by hand: MD5 over the parts joined in this order with
    // no separators. Changing the order or a part on the sending side breaks this check.
    EXPECT_EQ(codeRequest.value("Sign").toString(),
              CUtils::Md5Hex("766819" + kPhone + "PHONELOGIN" + "Qw7Rt2Zk9LmPx4Vb8Nc3Hs5"));
    const std::vector<std::string> loginBodies = requestBodies("/sdk/v2/captcha.login");
    ASSERT_EQ(loginBodies.size(), 1u);
    const std::string& body = loginBodies[0];
    // The order is checked in the raw text because QJsonObject sorts its keys itself, so a parsed
    // object could not show how they were sent.
    const std::vector<const char*> order = {"\"Captcha\"", "\"DeviceCode\"", "\"InnerSource\"",
                                            "\"MerId\"",   "\"Phone\"",      "\"Sign\""};
    // A name that is missing gives npos, the largest value, and fails as the left side of a
    // comparison. The last one, Sign, is never on the left; its value is checked below.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(body.find(order[i - 1]), body.find(order[i])) << body;
    EXPECT_NE(body.find("\n    \"Captcha\": \"246810\""), std::string::npos) << "four blanks of indentation";
    const QJsonObject loginRequest = parseObject(body);
    EXPECT_EQ(loginRequest.value("DeviceCode").toString(), kDevice);
    EXPECT_EQ(loginRequest.value("InnerSource").toString(), "kivo");
    // Unlike the code request, this signature covers the device and a fixed "82" in place of the
    // SType. The captcha is left out of it.
    EXPECT_EQ(loginRequest.value("Sign").toString(),
              CUtils::Md5Hex("766819" + kPhone + kDevice + "82" + "Qw7Rt2Zk9LmPx4Vb8Nc3Hs5"));
    EXPECT_NE(logText().find("Start Captcha Login."), std::string::npos);
    EXPECT_NE(logText().find("p:{"), std::string::npos);
    // The phone number shows by its first characters only.
    EXPECT_EQ(logText().find(kPhone.mid(2).toStdString()), std::string::npos) << logText();
}

TEST_F(LoginPaths, PhoneLoginWithAWrongCodeShowsTheRefusalAndStays) {
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(runAndEnd(dialog, [&] { phoneLogin(dialog, kPhone, "135790"); }), 100);
    // The box text is made of the service's ERR text and its RES number in brackets. Comparing the
    // whole list also proves that there was just one box.
    EXPECT_EQ(boxes.texts, std::vector<QString>{"登录失败-验证码错误[1002]"});
    // Index 3 is the phone page, so the user can correct the code and press the button again.
    EXPECT_EQ(pages(&dialog)->currentIndex(), 3);
    EXPECT_TRUE(button(&dialog, "btnPhoneLogin")->isEnabled());
    EXPECT_NE(account().AccountType, "Phone");
    // The event and the real-name check belong to a successful login, so a refusal must cause
    // neither.
    EXPECT_TRUE(takeEventLines(5).empty());
    EXPECT_EQ(platform.countRequests("/sdk/checkoutpaylimit"), 0);
}

TEST_F(LoginPaths, RefusalTextWithPlaceholdersIsShownAsItCame) {
    // The service's text is data: "%1" or "%2" in it stay as they are.
    platform.setFaults(R"(POST /sdk/v2/captcha.login body={"RES":7,"ERR":"bad%2%1"})");
    LoginDialog dialog(false, nullptr);
    runAndEnd(dialog, [&] { phoneLogin(dialog, kPhone, kRightCode); });
    EXPECT_EQ(boxes.texts, std::vector<QString>{"登录失败-bad%2%1[7]"});
}

TEST_F(LoginPaths, SecondPhoneLoginWhileOneWaitsIsIgnored) {
    platform.setFaults("POST /sdk/v2/captcha.login delay=800");
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(run(dialog,
                  [&] {
                      // The second click is scheduled before the first one is made. It falls due
                      // after 200 ms, while the answer is held back for 800 ms, so it lands in the
                      // middle of the wait.
                      QPushButton* login = button(&dialog, "btnPhoneLogin");
                      QTimer::singleShot(200, login, [login] { login->click(); });
                      phoneLogin(dialog, kPhone, kRightCode);
                  }),
              QDialog::Accepted);
    // A second click that got through would show here as a second request, and below as a second
    // event line.
    EXPECT_EQ(platform.countRequests("/sdk/v2/captcha.login"), 1);
    EXPECT_EQ(takeEventLines(5).size(), 1u);
}

struct EmptyFieldCase {
    const char* what;
    // Found by GoogleTest through the argument type, so a failing case is printed by its name
    // instead of its bytes. As a friend it is no member, and the braces below still fill the
    // fields in order.
    friend void PrintTo(const EmptyFieldCase& c, std::ostream* os) { *os << c.what; }
    const char* phone;
    const char* code;
    const char* button;
    const char* box;
    const char* focus;
};

class PhoneEmptyField : public LoginPaths, public ::testing::WithParamInterface<EmptyFieldCase> {};

TEST_P(PhoneEmptyField, IsToldSendsNothingAndTakesTheFocus) {
    const EmptyFieldCase& c = GetParam();
    LoginDialog dialog(false, nullptr);
    runAndEnd(dialog, [&] {
        button(&dialog, "btnStartPhone")->click();
        phoneEdit(&dialog)->setText(QString::fromUtf8(c.phone));
        codeEdit(&dialog)->setText(QString::fromUtf8(c.code));
        button(&dialog, c.button)->click();
        // Checked inside the action, while the dialog is still open; runAndEnd closes it right
        // afterwards.
        EXPECT_EQ(dialog.focusWidget(), child<QWidget>(&dialog, c.focus));
    });
    EXPECT_EQ(boxes.texts, std::vector<QString>{QString::fromUtf8(c.box)});
    EXPECT_TRUE(button(&dialog, "btnSendYz")->isEnabled()) << "no countdown";
    // The first label, without a number. After a countdown the button reads "重新发送" instead, so
    // this also shows that none has run.
    EXPECT_EQ(button(&dialog, "btnSendYz")->text(), "发送验证码");
    // The check for missing input comes before any traffic, so the platform must have seen no
    // request at all, not just no login.
    EXPECT_TRUE(platform.requests().empty());
}

// The names given in the cases become part of the test names, so they must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneEmptyField,
    ::testing::Values(
        EmptyFieldCase{"LoginWithoutPhone", "", "246810", "btnPhoneLogin", "请输入手机号", "lineEditPhoneNo"},
        EmptyFieldCase{"LoginWithoutCode", "13800000001", "", "btnPhoneLogin", "请输入验证码", "lineEditYzNo"},
        EmptyFieldCase{"CodeWithoutPhone", "", "", "btnSendYz", "请输入手机号", "lineEditPhoneNo"}),
    [](const ::testing::TestParamInfo<EmptyFieldCase>& row) { return std::string(row.param.what); });

TEST_F(LoginPaths, PhoneLoginWithoutAnswerInTimeEndsSilently) {
    // Scaled by 0.1 the wait is 200 ms, so an answer delayed by 1500 ms comes too late. At full
    // scale it would still arrive in time and the first case would test nothing.
    kos::setTimeScale(0.1);  // the 2000 ms wait
    // Three ways to get no usable answer: one too late, a dropped connection, and an error status
    // whose body is not JSON.
    for (const char* fault : {"POST /sdk/v2/captcha.login delay=1500", "POST /sdk/v2/captcha.login drop",
                              "POST /sdk/v2/captcha.login status=502 body=<html>BadGateway</html>"}) {
        SCOPED_TRACE(fault);
        platform.setFaults(fault);
        LoginDialog dialog(false, nullptr);
        EXPECT_EQ(runAndEnd(dialog, [&] { phoneLogin(dialog, kPhone, kRightCode); }), 100);
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(pages(&dialog)->currentIndex(), 3);
        EXPECT_TRUE(button(&dialog, "btnPhoneLogin")->isEnabled());
        EXPECT_NE(account().AccountType, "Phone");
    }
    // Counted after the loop, so it covers all three faults together.
    EXPECT_EQ(platform.countRequests("/sdk/checkoutpaylimit"), 0);
}

TEST_F(LoginPaths, ResendCountdownLocksTheButtonForSixtySeconds) {
    // The countdown runs whatever the service answers.
    platform.setFaults("POST /sdk/Kt3Wz8d times=1 status=500");
    // The dialog's one-second timer is stepped by hand below: its own second
    // must not pass meanwhile, as it may while a loaded machine sends.
    kos::setTimeScale(1000);
    LoginDialog dialog(false, nullptr);
    // The fault above applies to one request only: the first send fails, the one after the
    // countdown is answered normally. The button has to count down in both cases.
    QPushButton* send = button(&dialog, "btnSendYz");
    runAndEnd(dialog, [&] {
        button(&dialog, "btnStartPhone")->click();
        phoneEdit(&dialog)->setText("138");  // a shorter number goes out as typed
        send->click();
        EXPECT_FALSE(send->isEnabled());
        EXPECT_EQ(send->text(), "重新发送(60)");
        // The seconds are the dialog's one-second timer; step them here.
        for (int left = 59; left >= 1; --left) {
            // Calls the timer's slot directly, one call per second. The first call takes the label
            // from 60 to 59, and the 59th leaves it at 1 with the button still locked.
            dialog.on_timerout_sendYzNo();
            // A failing ASSERT inside the lambda leaves only the lambda; the checks after
            // runAndEnd still run.
            ASSERT_EQ(send->text(), QStringLiteral("重新发送(%1)").arg(left));
            ASSERT_FALSE(send->isEnabled());
        }
        button(&dialog, "btnStartAccount")->click();  // another page does not stop it
        // The 60th step ends the countdown: the button is released and its label loses the number.
        dialog.on_timerout_sendYzNo();
        EXPECT_TRUE(send->isEnabled());
        EXPECT_EQ(send->text(), "重新发送");
        button(&dialog, "btnStartPhone")->click();
        // A new send must start again at 60, not carry on from the finished countdown.
        send->click();
        EXPECT_EQ(send->text(), "重新发送(60)");
    });
    const std::vector<std::string> bodies = requestBodies("/sdk/Kt3Wz8d");
    // One request for each of the two accepted clicks.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(parseObject(bodies[0]).value("MobileStr").toString(), "138");
    EXPECT_TRUE(boxes.texts.empty()) << "the code's answer is not shown";
}

TEST_F(LoginPaths, CountdownTimerTicksEverySecond) {
    LoginDialog dialog(false, nullptr);
    runAndEnd(dialog, [&] {
        button(&dialog, "btnStartPhone")->click();
        phoneEdit(&dialog)->setText(kPhone);
        QPushButton* send = button(&dialog, "btnSendYz");
        send->click();
        // The request may take longer than a tick on a busy machine, and a
        // poll may come after a later one: any count below 60 is a tick.
        const QRegularExpression ticked(QStringLiteral("^重新发送\\(([1-5][0-9]|[1-9])\\)$"));
        // The pattern takes 10 to 59 or a single digit from 1 to 9, so the starting label with 60
        // does not match. This test leaves the stepping to the real timer, unlike the one above.
        EXPECT_TRUE(waitUntil([&] { return ticked.match(send->text()).hasMatch(); }, 5000))
            << send->text().toStdString();
    });
}

// ---- QQ and WeChat pages

struct PageCase {
    const char* what;
    friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.what; }
    const char* button;
    const char* sns;
    const char* title;
    const char* type;
    QSize size;
    bool hideSpacer;
    // What the log line has in front of the address, as in "Q:<address of /sdk/snsLogin>:kivo".
    const char* logPrefix;
};

class QqWeChatPage : public LoginPaths, public ::testing::WithParamInterface<PageCase> {
protected:
    // Plays the page in the pop-up: loads it from the platform and calls
    // its page function as the browser engine would.
    void servePages() {
        // Runs in place of the pop-up window. It records the request for the later checks, and the
        // signal is sent before the runner returns.
        SetWebPopupRunner([this](QWidget*, const WebPopupRequest& request) {
            popups.push_back(request);
            const QString page = SyncGet(request.url.toString(), 5000);
            // Takes the text between the quotes of sendToken("..."). The raw string needs its own
            // delimiter because the pattern itself contains a closing parenthesis followed by a
            // quote.
            const QRegularExpressionMatch m = QRegularExpression(R"re(sendToken\("([^"]*)"\))re").match(page);
            if (m.hasMatch())
                emit CGlobal::instance()->sigKivoQQAndWeChatLogin(m.captured(1));
            else
                pageText = page;
        });
    }
    // Holds the page when it has no sendToken call, so that the failure message can show what the
    // platform answered instead.
    QString pageText;
};

TEST_P(QqWeChatPage, PageTokenReachesTheLogin) {
    const PageCase& c = GetParam();
    servePages();
    LoginDialog dialog(false, nullptr);
    EXPECT_EQ(run(dialog, [&] { button(&dialog, c.button)->click(); }), QDialog::Accepted) << pageText.toStdString();
    ASSERT_EQ(popups.size(), 1u);
    const WebPopupRequest& popup = popups[0];
    EXPECT_EQ(popup.title, QString::fromUtf8(c.title));
    EXPECT_EQ(popup.type, QString::fromUtf8(c.type));
    EXPECT_EQ(popup.fixedSize, c.size);
    EXPECT_EQ(popup.hideTitleSpacer, c.hideSpacer);

    const QUrlQuery query(popup.url);
    QStringList names;
    for (const auto& item : query.queryItems())
        names << item.first;
    // Comparing the whole list checks the order of the parameters and also that there are no
    // others.
    EXPECT_EQ(names, QStringList({"merid", "sns", "rcode", "innersource", "sign", "ts"}));
    EXPECT_EQ(query.queryItemValue("sns"), c.sns);
    EXPECT_EQ(query.queryItemValue("rcode"), kDevice);

    const QString sns = QString::fromUtf8(c.sns);
    // The page's token has three fields separated by bars, which end up in ThirdPartyId, Token and
    // AccountName in that order.
    EXPECT_TRUE(account().ThirdPartyId.startsWith(sns + "-")) << account().ThirdPartyId.toStdString();
    EXPECT_TRUE(account().Token.startsWith("stk-"));
    EXPECT_EQ(account().AccountName, sns + "-player");
    EXPECT_EQ(account().AccountType, "QQWX");
    EXPECT_EQ(takeEventLines(5).size(), 1u);
    const std::string log = logText();
    EXPECT_NE(log.find(std::string(c.logPrefix) + ":" + platform.url("/sdk/snsLogin") + ":kivo"), std::string::npos);
    // The code and the token show in the log by their first characters only.
    EXPECT_EQ(log.find(account().ThirdPartyId.toStdString()), std::string::npos) << log;
    EXPECT_EQ(log.find(account().Token.toStdString()), std::string::npos) << log;
    EXPECT_NE(log.find("stk-***"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Pages, QqWeChatPage,
                         ::testing::Values(PageCase{"QQ", "btnQQ", "qq", "QQ登录", "QQ", QSize(600, 650), true, "Q"},
                                           PageCase{"WeChat", "btnWeChat", "wx", "微信登录", "WX", QSize(600, 600),
                                                    false, "w"}),
                         [](const ::testing::TestParamInfo<PageCase>& row) { return std::string(row.param.what); });

TEST_F(LoginPaths, ValuesOfTheLoginAddressCannotChangeItsQuery) {
    // Put into the address unescaped, "&" would add a second sns parameter, and "#" would cut off
    // the rest, including the sign and ts that follow innersource.
    global().m_settings.m_source.InnerSource = L"a&sns=wx#b";
    LoginDialog dialog(false, nullptr);
    // The dialog is not run here; the click alone is enough to produce the pop-up request.
    button(&dialog, "btnQQ")->click();
    ASSERT_EQ(popups.size(), 1u);
    const QUrlQuery query(popups[0].url);
    // FullyDecoded is needed to compare with the original characters, since the default form may
    // leave such delimiters percent-encoded.
    EXPECT_EQ(query.queryItemValue("innersource", QUrl::FullyDecoded), "a&sns=wx#b");
    // Asks for all values of sns, because queryItemValue would return only the first and hide an
    // added one.
    EXPECT_EQ(query.allQueryItemValues("sns"), QStringList{"qq"});
    EXPECT_TRUE(popups[0].url.fragment().isEmpty());
}

struct LoginDataCase {
    const char* what;
    friend void PrintTo(const LoginDataCase& c, std::ostream* os) { *os << c.what; }
    const char* data;
    bool taken;  // the fields were set
    const char* code;
    const char* token;
    const char* name;
    // Separate from taken, because data can be stored and the login still not go through, as in
    // the case with two fields.
    bool accepted;
    const char* box;  // "" for none
};

class LoginData : public LoginPaths, public ::testing::WithParamInterface<LoginDataCase> {};

TEST_P(LoginData, IsSplitAtBars) {
    const LoginDataCase& c = GetParam();
    // Old values make the difference visible between fields that were set to empty and fields that
    // were not touched.
    account().ThirdPartyId = "old-code";
    account().Token = "old-token";
    account().AccountName = "old-name";
    LoginDialog dialog(false, nullptr);
    const int result =
        runAndEnd(dialog, [&] { emit CGlobal::instance()->sigKivoQQAndWeChatLogin(QString::fromUtf8(c.data)); });
    EXPECT_EQ(result, c.accepted ? int(QDialog::Accepted) : 100);
    if (*c.box)
        EXPECT_EQ(boxes.texts, std::vector<QString>{QString::fromUtf8(c.box)});
    else
        EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(account().ThirdPartyId, c.taken ? c.code : "old-code");
    EXPECT_EQ(account().Token, c.taken ? c.token : "old-token");
    EXPECT_EQ(account().AccountName, c.taken ? c.name : "old-name");
    // The event is reported once the fields are taken, even if the dialog then stays open.
    EXPECT_EQ(takeEventLines(5).size(), c.taken ? 1u : 0u);
}

// Two or three fields are taken, and empty ones count: "||" has two bars and so gives three empty
// fields. "qq-2|tok-2" also clears the old name. One or four fields bring up the error box, while
// empty data is dropped without a box.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LoginData,
    ::testing::Values(LoginDataCase{"ThreeFields", "qq-1|tok-1|qq-player", true, "qq-1", "tok-1", "qq-player", true,
                                    ""},
                      // Without a name the sample real-name service knows no account.
                      LoginDataCase{"TwoFieldsLeaveTheNameEmpty", "qq-2|tok-2", true, "qq-2", "tok-2", "", false, ""},
                      LoginDataCase{"EmptyFieldsCount", "||", true, "", "", "", false, ""},
                      LoginDataCase{"OneField", "qq-3", false, "", "", "", false, "参数错误"},
                      LoginDataCase{"FourFields", "a|b|c|d", false, "", "", "", false, "参数错误"},
                      LoginDataCase{"Empty", "", false, "", "", "", false, ""}),
    [](const ::testing::TestParamInfo<LoginDataCase>& row) { return std::string(row.param.what); });

TEST_F(LoginPaths, PageLoginAcceptsWithoutAccountData) {
    account().AccountName = "unchanged";
    LoginDialog dialog(false, nullptr);
    // This signal carries no data, so the dialog closes with Accepted and the account stays as it
    // was.
    EXPECT_EQ(run(dialog, [] { emit CGlobal::instance()->sigKivoLogin(); }), QDialog::Accepted);
    EXPECT_EQ(account().AccountName, "unchanged");
    EXPECT_EQ(takeEventLines(5).size(), 1u);
    EXPECT_EQ(platform.countRequests("/sdk/checkoutpaylimit"), 0) << "no real-name check";
}

// ---- the publisher SDK

TEST_F(LoginPaths, SdkLoginAcceptsWithTheSdkAccount) {
    CSettings& s = global().m_settings;
    s.m_source.SourceType = L"Quix";
    s.m_source.AppKey = L"app-7";
    // What the scripted SDK returns from its login. The dialog has to pick the values out by name,
    // as the checks below show.
    fakeportalkit::state().loginData = "account=sdkuser&time=1700000000&sign=s1&uid=1001&token=tk9";
    account().AccountType.clear();
    LoginDialog dialog(false, nullptr);
    // No button is pressed: with this source type the SDK login starts by itself when the dialog
    // runs.
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(fakeportalkit::state().loginCalls, 1);
    EXPECT_EQ(fakeportalkit::state().initGameIds, std::vector<std::string>{"app-7"});
    EXPECT_EQ(account().AccountName, "sdkuser");
    // The token is put together from all five values in the order account, time, sign, uid, token,
    // with bars between them.
    EXPECT_EQ(account().Token, "sdkuser|1700000000|s1|1001|tk9");
    EXPECT_EQ(account().SdkUserId, "1001");
    EXPECT_EQ(account().SdkTime, "1700000000");
    // Cleared before the login and still empty after it: this way sets no account type, unlike
    // "Phone" and "QQWX".
    EXPECT_TRUE(account().AccountType.isEmpty());
    EXPECT_EQ(takeEventLines(5).size(), 1u);
    EXPECT_EQ(platform.countRequests("/sdk/checkoutpaylimit"), 0) << "no real-name check of the lobby";
    EXPECT_GT(GameBridge().GetPort(), 0) << "the game bridge listens";
}

TEST_F(LoginPaths, SdkLoginCancelledEndsTheStart) {
    global().m_settings.m_source.SourceType = L"Quix";
    // Empty login data is how the scripted SDK plays a user who cancelled.
    fakeportalkit::state().loginData.clear();
    LoginDialog dialog(false, nullptr);
    // Rejected comes from the dialog itself, as nothing here closes it. A cancelled SDK login does
    // not leave the user on the dialog's own login pages.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(fakeportalkit::state().loginCalls, 1);
    EXPECT_EQ(takeEventLines(6).size(), 1u) << "the exit button's report";
    EXPECT_NE(logText().find("竞台退出，launcher进程不存在."), std::string::npos);
}

}  // namespace
