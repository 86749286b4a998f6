// The application-wide object: its log writer, its signals, closing the
// relay, the server ping passes, the crash-report and daemon windows, the
// translator and the selected server's role name.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accountfixture.h"
#include "busfixtures.h"
#include "fakechild.h"
#include "services/global.h"
#include "services/guid.h"
#include "oslayer/clock.h"
#include "oslayer/icmp.h"
#include "oslayer/ini.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/version.h"
#include "oslayer/winbus.h"
#include "services/ping.h"
#include "protocol/relaydefs.h"
#include "qtapp.h"
#include "sandbox.h"
#include "services/translator.h"
#include "services/utils.h"

namespace fs = std::filesystem;

namespace {

using kivotest::readFile;

// Gives each test its own sandbox with a program directory. The clock scale is not part of the
// sandbox, so tests that speed the lobby's waits up (0.05, 0.01) rely on TearDown to put 1.0 back
// for the next one.
class GlobalTest : public kivotest::SandboxTest {
protected:
    void SetUp() override { prog = sandbox.useProgramDir(); }
    void TearDown() override { kos::setTimeScale(1.0); }

    // Reads the whole log as it stands at the moment of the call, so call it after the code under
    // test has logged. The date in the name comes from LogDateText().
    std::string logText() const {
        return readFile(sandbox.path("Log/KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log"));
    }

    // A copy of the stand-in relay under the relay's own program name.
    static std::string installRelay(const std::string& folder, bool obeysClose = false) {
        return kivotest::installFakeRelay(folder, obeysClose);
    }

    static kos::WindowRef relayWindow() { return kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE); }

    // Ends with a separator: one test strips the last character to get the bare folder, others
    // append "." to name the folder itself.
    std::string prog;
};

// ---- the log writer

TEST_F(GlobalTest, LogWritesTheAppPrefixAndTheFormattedText) {
    // With no arguments the percent sign must come through untouched, though "% t" looks like the
    // start of a conversion.
    CGlobal::Log(L"plain 100% text");
    // QString and std::wstring must both be accepted for %s, next to a plain int for %d.
    CGlobal::Log(L"[%s]%d:%s", QStringLiteral("参数"), 42, std::wstring(L"wide"));
    // A text from outside goes in as an argument and stays as it is.
    CGlobal::Log(L"%s", QStringLiteral("%s%n%d"));
    CGlobal::Log(L"%s", QString(1500, QLatin1Char('x')));
    const std::string log = logText();
    // The search begins at the bracket that closes whatever stands before the prefix, so the check
    // does not depend on that part.
    EXPECT_NE(log.find("]"
                       "[App]plain 100% text\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("][App][参数]42:wide\n"), std::string::npos) << log;
    EXPECT_NE(log.find("][App]%s%n%d\n"), std::string::npos) << log;
    // The 1500 characters are cut to 999, not counting the prefix, and the line end still follows.
    // The next check makes sure that no longer run of x was written anywhere.
    EXPECT_NE(log.find("][App]" + std::string(999, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(log.find(std::string(1000, 'x')), std::string::npos);
}

// ---- signals

TEST_F(GlobalTest, TheTenSignalsInTheirOrder) {
    const QMetaObject* mo = CGlobal::instance()->metaObject();
    std::vector<std::string> signatures;
    // Starting at methodOffset() leaves out what QObject itself declares, such as destroyed(). The
    // signatures are in Qt's normalized form, so a const QString& parameter reads as QString.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        if (mo->method(i).methodType() == QMetaMethod::Signal)
            signatures.push_back(mo->method(i).methodSignature().toStdString());
    const std::vector<std::string> expected = {"sigKivoClick(QString,QString)",
                                               "sigKivoReg(QString,QString)",
                                               "sigGWebPush(QString)",
                                               "sigKivoLogin()",
                                               "sigKivoQQAndWeChatLogin(QString)",
                                               "sigKivoQQAndWeChatMsg(QString)",
                                               "sigQuixExit()",
                                               "sigQuixLoginSuccess()",
                                               "sigQuixPayResult(QString)",
                                               "sigChangeInstallPath()"};
    // Comparing whole vectors makes an added, removed, renamed or reordered signal fail, as well
    // as a changed parameter list.
    EXPECT_EQ(signatures, expected);
    EXPECT_STREQ(mo->className(), "CGlobal");
}

// ---- closing the relay

TEST_F(GlobalTest, WithoutARelayOnlyStrayRelaysOfThisLobbyAreEnded) {
    kos::setTimeScale(0.05);
    // A relay process of this lobby without a window, and one of another
    // installation.
    const std::string ours =
        kivotest::installFakeChild(prog.substr(0, prog.size() - 1), "KivoNetRender", {{"SLEEP_MS", "-1"}});
    // Same program name as ours but another folder, so the name alone cannot decide which of the
    // two is ended.
    const std::string theirs = kivotest::installFakeChild(sandbox.path("other"), "KivoNetRender", {{"SLEEP_MS", "-1"}});
    kos::SpawnResult a = kos::spawn(ours, "");
    kos::SpawnResult b = kos::spawn(theirs, "");
    ASSERT_TRUE(a.ok() && b.ok());

    EXPECT_TRUE(CGlobal::instance()->ExitCoreProgram());
    // This wait returns as soon as the process ends, so its 10 seconds are only an upper bound.
    // The next one has to run its full 300 ms to show that the other relay is still alive.
    EXPECT_TRUE(a.process.wait(10000));
    EXPECT_FALSE(b.process.wait(300)) << "another installation's relay was ended";
    // Nothing else ends this process, so the test has to.
    b.process.kill();

    const std::string log = logText();
    size_t one = log.find("][ExitCoreProgram]1\n");
    size_t two = log.find("][ExitCoreProgram]2\n");
    // Both positions must be asserted before they are compared: npos is the largest size_t, so a
    // missing second entry would otherwise pass as coming later.
    ASSERT_NE(one, std::string::npos) << log;
    ASSERT_NE(two, std::string::npos) << log;
    EXPECT_LT(one, two);
}

TEST_F(GlobalTest, ARelayThatObeysIsClosedByItsWindow) {
    // The lobby's own time: a relay that obeys ends well within it, and
    // a busy machine may take longer than a quicker clock's few ms.
    kos::setTimeScale(1.0);
    // The relay runs outside the program folder, so it is the window that leads to it.
    kos::SpawnResult relay = kos::spawn(installRelay(sandbox.path("elsewhere"), true), "");
    ASSERT_TRUE(relay.ok());
    // spawn only starts the process. Without this wait ExitCoreProgram could run before the window
    // exists and take the path for a relay without one.
    ASSERT_TRUE(kivotest::waitUntil([] { return static_cast<bool>(relayWindow()); }));

    EXPECT_TRUE(CGlobal::instance()->ExitCoreProgram());
    ASSERT_TRUE(relay.process.wait(10000));
    EXPECT_EQ(relay.process.exitCode(), 0) << "closed, not killed";
    EXPECT_FALSE(relayWindow());
}

// The parameter says where the relay runs: true for the lobby's program folder, false for a folder
// elsewhere. Both must end the same way.
class GlobalRelayFolderTest : public GlobalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GlobalRelayFolderTest, ARelayThatIgnoresCloseIsEndedAnyway) {
    kos::setTimeScale(0.05);
    const std::string folder = GetParam() ? prog + "." : sandbox.path("elsewhere");
    kos::SpawnResult relay = kos::spawn(installRelay(folder), "");
    ASSERT_TRUE(relay.ok());
    ASSERT_TRUE(kivotest::waitUntil([] { return static_cast<bool>(relayWindow()); }));

    EXPECT_TRUE(CGlobal::instance()->ExitCoreProgram());
    ASSERT_TRUE(relay.process.wait(10000)) << "the relay still runs";
    EXPECT_NE(relay.process.exitCode(), 0) << "it was killed";
    // Polled rather than checked once, since the window may disappear from the bus a little after
    // the process has ended.
    EXPECT_TRUE(kivotest::waitUntil([] { return !relayWindow(); }));
    EXPECT_NE(logText().find("][ExitCoreProgram]2\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(OursOrStartedElsewhere, GlobalRelayFolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             // Names the two runs in the test output instead of numbering them.
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must be unique.
                             return std::string(row.param ? "InTheProgramFolder" : "Elsewhere");
                         });

TEST_F(GlobalTest, StartCoreProgramStartsTheRelayFromTheProgramFolder) {
    kos::setTimeScale(0.05);
    accounttest::RecordingScreens screens;
    SetAccountScreens(&screens);
    // The first call runs before any relay is installed, so it has to fail and report exactly one
    // error box. The same list is compared again after the successful start, to show that success
    // adds none.
    EXPECT_FALSE(CGlobal::instance()->StartCoreProgram()) << "no relay program";
    // Without the relay the screens show the error box, and only then.
    const std::vector<std::pair<QString, QString>> broken = {
        {QStringLiteral("ERROR"), QStringLiteral("软件已经被坏,请去官网上下载安装包进行修复！")}};
    EXPECT_EQ(screens.errorBoxes, broken);
    EXPECT_TRUE(screens.boxes.empty());
    installRelay(prog + ".");
    ASSERT_TRUE(CGlobal::instance()->StartCoreProgram());
    // Unhooks the recorder, which is a local of this test.
    SetAccountScreens(nullptr);
    EXPECT_EQ(screens.errorBoxes, broken);
    // The started relay is a separate process that ignores the close message. The test waits for
    // its window and then has ExitCoreProgram end it, so that it does not stay behind for later
    // tests.
    ASSERT_TRUE(kivotest::waitUntil([] { return static_cast<bool>(relayWindow()); }));
    EXPECT_TRUE(CGlobal::instance()->ExitCoreProgram());
    EXPECT_TRUE(kivotest::waitUntil([] { return !relayWindow(); }));
}

// ---- server ping

ServerItem server(int index, const char* host) {
    ServerItem item;
    item.index = index;
    std::u16string h = kos::wideToUtf16(kos::utf8ToWide(host));
    // Copies at most SERVER_TEXT_SIZE - 1 UTF-16 units, which leaves room for the terminator.
    // memcpy counts bytes, hence the factor: "host.invalid" is 12 units, so 24 bytes.
    std::memcpy(item.col4, h.data(), std::min<size_t>(h.size(), SERVER_TEXT_SIZE - 1) * sizeof(char16_t));
    return item;
}

// Some machines give a process no ICMP socket. The tests then leave the loopback server out
// instead of failing.
bool canPing() { return kos::icmpSocketKind() != kos::IcmpSocketKind::None; }

TEST_F(GlobalTest, PingServerListMeasuresEveryRecordInPlace) {
    std::vector<ServerItem> none;
    CGlobal::instance()->PingServerList(none);
    EXPECT_TRUE(none.empty());

    // Neither host can answer on any network: one is empty, the other lies under .invalid, a
    // top-level domain reserved so that it never resolves.
    std::vector<ServerItem> list = {server(0, ""), server(1, "host.invalid")};
    if (canPing())
        list.push_back(server(2, "127.0.0.1"));
    CGlobal::instance()->PingServerList(list);
    EXPECT_EQ(list[0].latency, CPing::PING_FAILED);
    EXPECT_EQ(list[1].latency, CPing::PING_FAILED);
    if (canPing()) {
        // Records start with a latency of 0, so a measured one must be above it even for the very
        // fast loopback.
        EXPECT_GT(list[2].latency, 0);
    }
}

TEST_F(GlobalTest, AHostFieldWithoutItsEndIsReadWithinTheField) {
    ServerItem item;
    // Fills the field to its last unit, leaving no terminator. A reader that only looked for a
    // zero would run on past the field.
    std::fill(std::begin(item.col4), std::end(item.col4), u'9');
    std::vector<ServerItem> list = {item};
    CGlobal::instance()->PingServerList(list);
    EXPECT_EQ(list[0].latency, CPing::PING_FAILED);
}

class PingPassTest : public GlobalTest {
protected:
    // Reports reach the receiver through the event loop, which needs an application object.
    TestApp<QCoreApplication> app;
};

TEST_F(PingPassTest, ResultsArriveOnTheReceiversThreadInOrderAndTheListStaysUntouched) {
    // The indexes start at 10 so that they cannot be mistaken for positions: position 0 must
    // report index 10.
    std::vector<ServerItem> list = {server(10, ""), server(11, "name.invalid"), server(12, "")};
    if (canPing())
        list.push_back(server(13, "127.0.0.1"));
    QObject receiver;
    struct Report {
        size_t position;
        int index;
        int latency;
        bool onReceiverThread;
    };
    // Needs no lock, as the reports are expected on this same thread; onReceiverThread checks
    // that.
    std::vector<Report> reports;
    ASSERT_TRUE(CGlobal::instance()->StartPingThread(list, &receiver, [&](size_t position, const ServerItem& m) {
        reports.push_back({position, m.index, m.latency, QThread::currentThread() == receiver.thread()});
    }));
    // The predicate also runs the event loop. Without processEvents no report would be delivered
    // and the wait could only time out.
    ASSERT_TRUE(kivotest::waitUntil([&] {
        QCoreApplication::processEvents();
        return reports.size() == list.size();
    }));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(reports[i].position, i);
        EXPECT_EQ(reports[i].index, list[i].index);
        EXPECT_TRUE(reports[i].onReceiverThread);
        EXPECT_EQ(list[i].latency, 0) << "the caller's records are not written";
    }
    EXPECT_EQ(reports[0].latency, CPing::PING_FAILED);
    if (canPing()) {
        EXPECT_GT(reports[3].latency, 0);
    }
}

TEST_F(PingPassTest, NothingArrivesOnceTheReceiverIsGone) {
    // Both the list and the receiver live on the heap so that they can be destroyed in mid-pass.
    // The counter is shared with the callback, which keeps it valid however long the pass holds on
    // to it.
    auto list = std::make_unique<std::vector<ServerItem>>(40, server(0, ""));
    auto received = std::make_shared<int>(0);
    auto receiver = std::make_unique<QObject>();
    ASSERT_TRUE(CGlobal::instance()->StartPingThread(*list, receiver.get(),
                                                     [received](size_t, const ServerItem&) { ++*received; }));
    // The screen goes away with its records while the pass runs.
    receiver.reset();
    list.reset();
    // Absence cannot be waited for, so events are processed for a fixed 300 ms to give a late
    // report the chance to show. None ran between the start and the reset, so the count must still
    // be 0.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(*received, 0);
}

// A null receiver and an empty function are each refused with false, even though the list itself
// is valid.
TEST_F(PingPassTest, APassNeedsAReceiverAndAReport) {
    QObject receiver;
    EXPECT_FALSE(CGlobal::instance()->StartPingThread({server(0, "")}, nullptr, [](size_t, const ServerItem&) {}));
    EXPECT_FALSE(CGlobal::instance()->StartPingThread({server(0, "")}, &receiver, nullptr));
}

// ---- the crash-report sender's and the daemon's windows

TEST_F(GlobalTest, DumpLogWindowNamesAndMessages) {
    EXPECT_EQ(CGlobal::MakeDumpLogWndName(1008), L"Global\\KIVO_SEND_DUMP_AND_LOG_WND_NAME_1008");
    // The largest 32-bit unsigned value; formatted as signed it would come out as -1.
    EXPECT_EQ(CGlobal::MakeDumpLogWndName(4294967295u), L"Global\\KIVO_SEND_DUMP_AND_LOG_WND_NAME_4294967295");
    EXPECT_FALSE(CGlobal::instance()->NotifyDumpLogWindow(82)) << "no window";

    // The made name is the window's class. The title is arbitrary, to show that the lookup does
    // not depend on it.
    kivotest::ServedWindow window(CGlobal::MakeDumpLogWndName(82), L"any title");
    ASSERT_TRUE(window.ref());
    EXPECT_TRUE(CGlobal::instance()->NotifyDumpLogWindow(82));
    EXPECT_TRUE(CGlobal::instance()->NotifyDumpLogWindowExit(82));
    // The messages are received separately from the calls that send them, so both must have
    // arrived before they are read by position.
    ASSERT_TRUE(window.waitForCount(2, 10000));
    auto got = window.received();
    EXPECT_EQ(got[0].message, 0x404u);
    EXPECT_EQ(got[0].wParam, static_cast<uint64_t>(kos::currentProcessId()));
    EXPECT_EQ(got[0].lParam, 82);
    EXPECT_EQ(got[1].message, 0x406u);
    EXPECT_EQ(got[1].lParam, -457);
}

TEST_F(GlobalTest, StartDaemonOnlyNotifiesARunningDaemon) {
    // A window under this name is all that counts as a running daemon here; no daemon process
    // exists.
    kivotest::ServedWindow daemon(CGlobal::MakeDumpLogWndName(1008), L"");
    ASSERT_TRUE(daemon.ref());
    EXPECT_TRUE(CGlobal::instance()->StartDaemon());
    ASSERT_TRUE(daemon.waitForCount(2, 10000));
    auto got = daemon.received();
    EXPECT_EQ(got[0].message, 0x404u);
    EXPECT_EQ(got[0].lParam, 1008);
    EXPECT_EQ(got[1].message, 0x407u);
    EXPECT_EQ(got[1].lParam, 1);
    // The next test shows that an attempt to start the daemon writes this file, so its absence
    // proves that no attempt was made.
    EXPECT_FALSE(fs::exists(sandbox.path("kivoDaemon.ini"))) << "nothing started";
}

TEST_F(GlobalTest, StartDaemonWithoutADaemonWritesItsSettingsAndFails) {
    kos::setTimeScale(0.01);
    EXPECT_FALSE(CGlobal::instance()->StartDaemon());
    // The settings are written even though the start then fails, and they carry the same number as
    // the daemon's window name.
    EXPECT_EQ(kos::iniGetString(sandbox.path("kivoDaemon.ini"), L"Settings", L"gameid"), L"1008");
}

TEST_F(GlobalTest, BrowserHostIsFoundByItsWindowClass) {
    EXPECT_FALSE(CGlobal::instance()->IsBrowserHostRunning());
    kivotest::ServedWindow host(L"WWW_KIVOW_COM", L"whatever");
    ASSERT_TRUE(host.ref());
    EXPECT_TRUE(CGlobal::instance()->IsBrowserHostRunning());
}

TEST_F(GlobalTest, LauncherVersionFlag) {
    CGlobal* g = CGlobal::instance();
    g->CheckLauncherVersion();
    EXPECT_EQ(g->m_launcherVersionFlag, 1) << "no launcher";

    const std::string launcher =
        kivotest::installFakeChild(sandbox.path("home/Games/KivoGame/VekHero"), "Launcher.exe");
    kos::VersionInfo info;
    // The numeric and the text version are kept equal, so the result does not depend on which one
    // is read.
    info.fileVersion = {1, 0, 1, 0};
    info.fileVersionText = "1.0.1.0";
    ASSERT_TRUE(kos::writeVersionInfo(launcher, info));
    g->CheckLauncherVersion();
    EXPECT_EQ(g->m_launcherVersionFlag, 0);

    info.fileVersion = {1, 0, 2, 0};
    info.fileVersionText = "1.0.2.0";
    ASSERT_TRUE(kos::writeVersionInfo(launcher, info));
    g->CheckLauncherVersion();
    EXPECT_EQ(g->m_launcherVersionFlag, 1);
}

// ---- translator

class TranslatorTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        const std::string dist = KIVO_BUILT_DIST_DIR;
        // Copies the built catalogues, so the tests check the real translations and one of them
        // can delete its copy without touching the build. Without the recursive option only files
        // directly in the folder are copied.
        fs::copy(dist + "/Locales", sandbox.path("Locales"));
    }
    // Asks the translator directly, so the lookup works without an application object.
    QString common(const char* text) { return Translator::instance()->translate("Common", text); }
};

TEST_F(TranslatorTest, OnlyExactlyEnSelectsEnglish) {
    // The comparison is case-sensitive: "EN" still loads, but gives Chinese. Each later Load
    // replaces the language before it.
    ASSERT_TRUE(Translator::instance()->Load(QStringLiteral("EN")));
    EXPECT_EQ(common("Install failed"), QStringLiteral("安装失败"));
    ASSERT_TRUE(Translator::instance()->Load(QStringLiteral("en")));
    EXPECT_EQ(common("Install failed"), QStringLiteral("Install failed"));
    ASSERT_TRUE(Translator::instance()->Load(QStringLiteral("zh")));
    EXPECT_EQ(common("Login failed."), QStringLiteral("登录失败。"));
}

TEST_F(TranslatorTest, EveryResultTextHasAChineseTranslation) {
    ASSERT_TRUE(Translator::instance()->Load(QStringLiteral("zh")));
    TestApp<QCoreApplication> app;
    // The error texts are looked up through the application, so the translator has to be installed
    // there, after the application object exists.
    QCoreApplication::installTranslator(Translator::instance());
    for (int code = 0; code < 60; ++code) {
        QString text = CUtils::GameErrorText(code, QString());
        // Stricter than the login check below: ASCII digits, spaces and punctuation fail here too,
        // while there only Latin letters do. An empty text passes.
        for (QChar c : text)
            ASSERT_GT(c.unicode(), 0x7F) << "untranslated text for game code " << code << ": " << text.toStdString();
    }
    for (int code : {1, 2, 6, 7, 11, 802, 806}) {
        QString text = CUtils::LoginErrorText(code, QString());
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << text.toStdString();
    }
    // The translator is a shared instance that outlives this test's application, so it is taken
    // out before the application goes.
    QCoreApplication::removeTranslator(Translator::instance());
}

TEST_F(TranslatorTest, AMissingCatalogueIsReported) {
    fs::remove_all(sandbox.path("Locales"));
    EXPECT_FALSE(Translator::instance()->Load(QStringLiteral("zh")));
    // The instance is shared by the tests of this process, so a failed Load must also leave
    // nothing of a catalogue loaded earlier.
    EXPECT_EQ(common("Install failed"), QString()) << "nothing loaded";
}

// ---- the selected server's role name

struct Role {
    // GetRoleName is given a list of this local type, so it works on whatever list it gets and
    // depends on these member names.
    std::string GUID;
    std::string RoleID;
    std::string RoleName;  // ANSI code page
    std::string RoleLevel;
};

// Counts how often the role list is walked.
struct CountingRoles {
    std::vector<Role> roles;
    // Mutable because begin() is const. A range-based for calls begin() once, so one pass over the
    // list adds one.
    mutable int walks = 0;
    auto begin() const {
        ++walks;
        return roles.begin();
    }
    auto end() const { return roles.end(); }
};

TEST(Guid, RoleNameOfTheSelectedServer) {
    CountingRoles list;
    // Two roles share 1002 to test which one wins, and the first name is stored in the ANSI code
    // page, so it only compares equal after being converted back.
    list.roles = {
        {"1001", "r1", kos::wideToAnsi(L"剑客"), "10"}, {"1002", "r2", "Mage", "20"}, {"1002", "r3", "Second", "30"}};
    CGuid guid;
    EXPECT_TRUE(guid.GetRoleName(list).isEmpty());
    EXPECT_EQ(list.walks, 0) << "nothing selected: the list is not visited";

    guid.SetGuid(QStringLiteral("1002"));
    EXPECT_EQ(guid.GetRoleName(list), QStringLiteral("Mage")) << "the first match wins";
    guid.SetGuid(QStringLiteral("1001"));
    EXPECT_EQ(guid.GetRoleName(list), QStringLiteral("剑客"));
    // Begins with 1002 but is longer, so a prefix comparison would wrongly find Mage. The
    // selection itself is kept even though no role matches it.
    guid.SetGuid(QStringLiteral("10021"));
    EXPECT_TRUE(guid.GetRoleName(list).isEmpty());
    EXPECT_EQ(guid.GetGuid(), QStringLiteral("10021"));
}

}  // namespace
