// The main window in the test's own process: the messages other programs
// send it, the login step, the first show and the exit path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fakechild.h"
#include "gamefixtures.h"
#include "busfixtures.h"
#include "games/gamemanagerwidget.h"
#include "guiapp.h"
#include "libcommon/libcommon.h"
#include "services/bridge/gamebridge.h"
#include "services/global.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/toolbarwidget.h"
#include "mainwindow/userinfomenu.h"
#include "services/monitorthread.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "mainwindowfixture.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

using kivotest::MainWindowTest;

// Clicks Confirm of the next modal message box.
void ConfirmNextBox() {
    // The shot must be armed before the call that opens the box. A modal box runs its own event
    // loop inside that call, so the test can't go on until the box is answered, and the timer
    // fires from within that loop. If no modal widget is up after 100 ms, the shot does nothing.
    QTimer::singleShot(100, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            if (auto* confirm = box->findChild<QPushButton*>(QStringLiteral("btnConfirm")))
                confirm->click();
    });
}

// Records go straight into HandleBusMessage, without the bus, so the log can be read as soon as
// the call returns. Id 82 is the one game the fixture writes into the catalogue, which gives the
// record a game to land on.
TEST_F(MainWindowTest, LauncherRecordsAreCheckedAndHandedToTheGameService) {
    MainWindow w;
    ASSERT_FALSE(w.startFailed());

    LauncherVersionInfo version = kivotest::versionRecord(82, "1.0.3", "1.0.6");
    const std::string full = bytesOf(version);
    // The size is checked before the handling starts: the cut record leaves the drop line but no
    // "Enter" line. The return value is 0 for refused and accepted records alike, so the log has
    // to tell them apart.
    EXPECT_EQ(w.HandleBusMessage(copyData(WM_COPYDATA_GAME_VERSION, full.substr(0, 1311))), 0);
    EXPECT_EQ(count(logText(), "A version record of the wrong size was dropped."), 1);
    EXPECT_EQ(count(logText(), "Going to Enter WM_COPYDATA_GAME_VERSION"), 0);

    EXPECT_EQ(w.HandleBusMessage(copyData(WM_COPYDATA_GAME_VERSION, full)), 0);
    std::string log = logText();
    EXPECT_EQ(count(log, "[82][MainWindow]Going to Enter WM_COPYDATA_GAME_VERSION."), 1);
    EXPECT_EQ(count(log, "[82][MainWindow]Going to leave WM_COPYDATA_GAME_VERSION."), 1);
    EXPECT_EQ(count(log, "[ProcessVersionInfo]Update the game version: ID:82"), 1);
    EXPECT_TRUE(GetGameManager()->GetGame(82)->HasVersionInfo());

    const std::string update = bytesOf(kivotest::updateRecord(82, 1, "done", "1.0.6", "1.0.6"));
    // The cut and the whole record go in one after the other and the log is read once. One drop
    // line, one "Enter" and one "leave" together show that the first went no further than the size
    // check.
    EXPECT_EQ(w.HandleBusMessage(copyData(WM_PLATFORM_UPDATE_GAME, update.substr(0, 16))), 0);
    EXPECT_EQ(w.HandleBusMessage(copyData(WM_PLATFORM_UPDATE_GAME, update)), 0);
    log = logText();
    EXPECT_EQ(count(log, "An update result of the wrong size was dropped."), 1);
    EXPECT_EQ(count(log, "[82][MainWindow]Going to Enter WM_PLATFORM_UPDATE_GAME."), 1);
    EXPECT_EQ(count(log, "[82][MainWindow]Going to leave WM_PLATFORM_UPDATE_GAME."), 1);

    // Unknown codes are swallowed.
    EXPECT_EQ(w.HandleBusMessage(copyData(4242, "x")), 0);
}

TEST_F(MainWindowTest, ProgressRecordsReachTheLibraryPage) {
    MainWindow w;
    // A spy counts from its construction on, so it has to exist before the first record is sent.
    QSignalSpy spy(w.libraryPage(), &GameManagerWidget::updateProgress);
    UpdateProgressData record;
    // Zeroing the record also supplies the terminator: the memcpy below copies just the characters
    // of the text, and the zero after them ends the string.
    std::memset(&record, 0, sizeof record);
    record.gameId = 82;
    record.done = 1024;
    record.total = 4096;
    // The text travels as ANSI bytes in the record and comes out of the signal as a QString, so
    // this checks the conversion as well as the routing.
    const std::string gbk = kos::wideToAnsi(L"正在更新");
    std::memcpy(record.text, gbk.data(), gbk.size());
    const std::string bytes = bytesOf(record);

    // The text field alone takes 260 bytes, so 100 bytes can't be a whole record, and no signal
    // may come of them.
    w.HandleBusMessage(copyData(LOBBY_CODE_UPDATE_PROGRESS, bytes.substr(0, 100)));
    EXPECT_EQ(spy.count(), 0);
    w.HandleBusMessage(copyData(LOBBY_CODE_UPDATE_PROGRESS, bytes));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 82);
    EXPECT_EQ(spy[0][1].toString(), QStringLiteral("正在更新"));
    EXPECT_EQ(spy[0][2].toULongLong(), 1024u);
    EXPECT_EQ(spy[0][3].toULongLong(), 4096u);

    // A text that fills its field without a terminator ends at the field.
    std::memset(record.text, 'a', sizeof record.text);
    // The b's are there to be seen: a read that ran on from the text into this field would bring
    // them into the string, which must be exactly 260 a's.
    std::memset(record.unused, 'b', sizeof record.unused);
    w.HandleBusMessage(copyData(LOBBY_CODE_UPDATE_PROGRESS, bytesOf(record)));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][1].toString(), QString(260, QLatin1Char('a')));
}

// One row of the token table: the UTF-16 units to send and the token the account must hold
// afterwards.
struct TokenCase {
    const char* name;
    std::u16string units;
    // As an int it can hold -1 beside each possible byte value; the test appends a byte for
    // anything from 0 up.
    int extraByte;  // -1: none; else one more byte (an odd length)
    QString token;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of a dump of its bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenTest : public MainWindowTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, TokenIsReadWithinTheBytesThatCame) {
    MainWindow w;
    // The login step has to be done first, since a message brings the window forward only after
    // it.
    ASSERT_TRUE(w.InitProgress({QStringLiteral("kivolobby")}));
    // No row expects "old", so the row with no units proves that the token is overwritten with an
    // empty one and not just left alone.
    CGlobal::instance()->m_account.Token = QStringLiteral("old");
    std::string bytes(reinterpret_cast<const char*>(GetParam().units.data()), GetParam().units.size() * 2);
    // The size is in bytes, two to a unit: "tok" makes 6, and the odd row's extra byte makes 7.
    // The seventh is half a unit and must not show up in the token.
    if (GetParam().extraByte >= 0)
        bytes.push_back(static_cast<char>(GetParam().extraByte));
    EXPECT_FALSE(w.isVisible());
    // The code here is the number registered for a name at run time, not a constant like the codes
    // of the game records. The one message both stores the token and shows the window.
    EXPECT_EQ(w.HandleBusMessage(copyData(kos::registerWindowMessage(L"kivolobby"), bytes)), 0);
    EXPECT_EQ(CGlobal::instance()->m_account.Token, GetParam().token);
    EXPECT_TRUE(w.isVisible());
    const std::string log = logText();
    EXPECT_EQ(count(log, "ePointLogin Dataup success."), 1);
    EXPECT_EQ(count(log, "ePointTest45 Dataup success."), 1);
}

// The row names become the ends of the test names, so each has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tokens, TokenTest,
                         ::testing::Values(TokenCase{"Terminated", u"tok-123\0junk", -1, QStringLiteral("tok-123")},
                                           TokenCase{"NoTerminator", u"tok-123", -1, QStringLiteral("tok-123")},
                                           TokenCase{"OddLength", u"tok", 'x', QStringLiteral("tok")},
                                           TokenCase{"Empty", u"", -1, QString()},
                                           TokenCase{"Chinese", u"令牌", -1, QStringLiteral("令牌")}),
                         [](const ::testing::TestParamInfo<TokenCase>& row) { return row.param.name; });

TEST_F(MainWindowTest, ActivationShowsTheWindowAndTheWebBackStateFollows) {
    MainWindow w;
    QPushButton* back = w.findChild<QPushButton*>(QStringLiteral("btnWebBack"));
    ASSERT_TRUE(back);

    // Before the login step nothing comes forward.
    w.HandleBusMessage(kos::BusMessage{9038, 0, 0, 0, {}});
    EXPECT_FALSE(w.isVisible());

    ASSERT_TRUE(w.InitProgress({}));
    // Two codes ask for the same thing, a fixed number and a registered one. Hiding the window at
    // the start of each pass makes sure that it was this pass's message that showed it.
    for (uint32_t message : {9038u, kos::registerWindowMessage(L"Kivo.net.active.instance")}) {
        w.hide();
        w.HandleBusMessage(kos::BusMessage{message, 0, 0, 0, {}});
        EXPECT_TRUE(w.isVisible()) << message;
    }
    // Qt counts a minimised window as visible, so isVisible() would prove nothing here and the
    // minimised state is checked instead.
    w.showMinimized();
    w.HandleBusMessage(kos::BusMessage{9038, 0, 0, 0, {}});
    EXPECT_FALSE(w.isMinimized());

    // The second field switches the back button: 5 enables it, so a value other than 1 counts as
    // on, and 0 disables it.
    w.HandleBusMessage(kos::BusMessage{12029, 5, 0, 0, {}});
    EXPECT_TRUE(back->isEnabled());
    w.HandleBusMessage(kos::BusMessage{12029, 0, 0, 0, {}});
    EXPECT_FALSE(back->isEnabled());
}

TEST_F(MainWindowTest, OtherProgramsReachTheWindowOnTheBus) {
    MainWindow w;
    kos::WindowRef found = kos::findWindow(L"", L"KivoNetPlatform");
    ASSERT_TRUE(found);
    // The same endpoint means that the search by title found this very window.
    EXPECT_EQ(found.endpoint, w.busWindow().endpoint);

    // The flag is atomic because the sender writes it while this thread polls it. The result needs
    // no such care, as it is read after the join.
    std::atomic<bool> done{false};
    kos::SendResult result;
    const std::string record = bytesOf(kivotest::versionRecord(82, "1.0.3", "1.0.6"));
    // The sender needs its own thread: the window answers from this thread's event loop, which the
    // loop below keeps running while sendMessage waits up to 10 seconds. Don't put an ASSERT
    // before the join, since leaving the function with the thread still joinable would end the
    // process.
    std::thread sender([&] {
        result = kos::sendMessage(found, copyData(WM_COPYDATA_GAME_VERSION, record), 10000);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    sender.join();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(count(logText(), "[82][MainWindow]Going to leave WM_COPYDATA_GAME_VERSION."), 1);
}

TEST_F(MainWindowTest, RejectedLoginDialogRefusesTheLoginStep) {
    // The fixture turns the login off, so it is turned on here, before the window is made.
    CGlobal::instance()->m_settings.m_general.NeedLoginOnStartup = true;
    MainWindow w;
    bool sawDialog = false;
    QTimer closer;
    // The timer repeats, because the moment the dialog opens inside InitProgress isn't known. The
    // check of the object name keeps it from rejecting some other modal window.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->objectName() == QLatin1String("LoginDialog")) {
            sawDialog = true;
            dialog->reject();
        }
    });
    closer.start(50);
    EXPECT_FALSE(w.InitProgress({QStringLiteral("--switch-user")}));
    EXPECT_TRUE(sawDialog);
    EXPECT_FALSE(w.loginDone());
}

TEST_F(MainWindowTest, LoginStepOffNeedsNoLogin) {
    MainWindow w;
    EXPECT_TRUE(w.InitProgress({}));
    EXPECT_TRUE(w.loginDone());
}

TEST_F(MainWindowTest, LoginProgramIsStartedWithTheDiririValue) {
    CGlobal* global = CGlobal::instance();
    global->m_settings.m_general.NeedLoginOnStartup = true;
    // With this source type the login step starts the program KivoLogin from the program folder
    // and doesn't wait for a dialog.
    global->m_settings.m_source.SourceType = L"KivoLogin";
    const std::string record = sandbox.path("login.rec");
    kivotest::installFakeChild(prog, "KivoLogin", {{"RECORD", record}});
    MainWindow w;

    // The value is set on the object GameBridge() hands out, not on the window, so it stays until
    // it is cleared further down. Its "&" and "=" must arrive inside one argument: argv is the
    // program, "--diriri" and the value, 3 in all.
    GameBridge().DiririValue = "a&b=c";
    EXPECT_TRUE(w.InitProgress({}));
    EXPECT_TRUE(w.loginDone());
    // InitProgress returns once the program is started, which can be before the fake has written
    // its record.
    ASSERT_TRUE(kivotest::waitForFile(record));
    kivotest::FakeRecord r = kivotest::readFakeRecord(record);
    ASSERT_EQ(r.argv.size(), 3u);
    EXPECT_EQ(r.argv[1], "--diriri");
    EXPECT_EQ(r.argv[2], "a&b=c");
    EXPECT_EQ(r.get("show"), "normal");

    // Without this the next wait would be met by the first run's file and the old arguments would
    // be read again.
    fs::remove(record);
    GameBridge().DiririValue.clear();
    EXPECT_TRUE(w.InitProgress({}));
    ASSERT_TRUE(kivotest::waitForFile(record));
    // An empty value drops the switch too, which leaves the program's own name as the one
    // argument.
    EXPECT_EQ(kivotest::readFakeRecord(record).argv.size(), 1u);
}

TEST_F(MainWindowTest, LoginProgramThatDoesNotStartIsReported) {
    CGlobal* global = CGlobal::instance();
    global->m_settings.m_general.NeedLoginOnStartup = true;
    global->m_settings.m_source.SourceType = L"KivoLogin";
    MainWindow w;
    // No KivoLogin is installed in this test, so the start fails and a message box opens inside
    // InitProgress. The answer has to be queued before that call.
    ConfirmNextBox();
    EXPECT_FALSE(w.InitProgress({}));
    EXPECT_FALSE(w.loginDone());
}

TEST_F(MainWindowTest, FirstShowMakesTheTrayIconAndReportsOnce) {
    MainWindow w;
    ASSERT_TRUE(w.InitProgress({}));
    w.InitWidget();
    w.show();
    // Hiding and showing again would give a second tray icon and a second report if that work were
    // tied to each show.
    w.hide();
    w.show();
    EXPECT_EQ(count(logText(), "ePointMainWindowShow Dataup success."), 1);
    EXPECT_EQ(w.findChildren<QSystemTrayIcon*>().size(), 1);
    EXPECT_GT(w.width(), 0);
}

TEST_F(MainWindowTest, ExitTakesDownTheRelayTheWatchdogAndTheProgramsOfTheLobby) {
    // Programs of the lobby and its games, and one of the same name that
    // belongs to something else.
    const std::string games = sandbox.path("Games/VekHero/");
    // Games/VekHero is the install path from the settings joined with the game's InstallDir, so
    // these two count as the game's programs. The fakes stay up until something ends them, so one
    // found finished later was ended by the exit path.
    kivotest::installFakeChild(games, "launcher.exe", {{"SLEEP_MS", "-1"}});
    kivotest::installFakeChild(games, "Vek.exe", {{"SLEEP_MS", "-1"}});
    kivotest::installFakeChild(prog, "KivoLogin", {{"SLEEP_MS", "-1"}});
    const std::string elsewhere = sandbox.path("elsewhere/");
    kivotest::installFakeChild(elsewhere, "launcher.exe", {{"SLEEP_MS", "-1"}});
    kivotest::installFakeChild(elsewhere, "Vek.exe", {{"SLEEP_MS", "-1"}});
    kos::Job programs = kos::Job::create();
    // The namesakes first: an end of the oldest of a name would take them.
    auto foreign = programs.spawn(elsewhere + "launcher.exe", "");
    auto foreignClient = programs.spawn(elsewhere + "Vek.exe", "");
    auto launcher = programs.spawn(games + "launcher.exe", "");
    auto client = programs.spawn(games + "Vek.exe", "");
    auto login = programs.spawn(prog + "KivoLogin", "");
    ASSERT_TRUE(launcher.ok() && client.ok() && login.ok() && foreign.ok() && foreignClient.ok());

    MainWindow w;
    ASSERT_TRUE(w.InitProgress({}));
    w.show();
    kos::WindowRef relay;
    // The relay comes up some time after the window is shown, so it is polled for. The lambda also
    // stores what it found, since the pid is needed once the relay's window is gone.
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));

    w.close();
    EXPECT_FALSE(w.isVisible()) << "the window goes with the close, before anything is waited for";
    // The close itself just hides the window and begins the exit; the waiting is done in here.
    EXPECT_TRUE(w.FinishExit());
    EXPECT_TRUE(w.monitorThread()->isFinished());
    EXPECT_FALSE(relayWindow());
    // The relay's window can vanish before its process has ended, so the process is polled
    // separately.
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(relay.pid); }));
    EXPECT_TRUE(launcher.process.wait(5000));
    EXPECT_TRUE(client.process.wait(5000));
    EXPECT_TRUE(login.process.wait(5000));
    // The namesakes share the file names but not the folders, so their survival shows that the
    // exit path doesn't go by name alone.
    EXPECT_TRUE(foreign.process.running());
    EXPECT_TRUE(foreignClient.process.running());
    const std::string log = logText();
    EXPECT_EQ(count(log, "MainWindow:CloseEvent."), 1);
    EXPECT_EQ(count(log, "ePointLogout Dataup success."), 1);
    EXPECT_EQ(count(log, "Kill launcher进程成功."), 1);
    EXPECT_EQ(count(log, "Kill Vek进程成功."), 1);
    EXPECT_EQ(count(log, "Kill KivoLogin进程成功."), 1);

    // A second close request does not run the exit path again.
    QCloseEvent again;
    // The event is sent directly, as the window is hidden by now and this reaches its close
    // handler regardless.
    QApplication::sendEvent(&w, &again);
    EXPECT_EQ(count(logText(), "MainWindow:CloseEvent."), 1);
    // Ends the two namesakes, which the exit path has left running.
    programs.terminate();
}

TEST_F(MainWindowTest, ExitWithNothingLeftLogsThatNothingRuns) {
    MainWindow w;
    ASSERT_TRUE(w.InitProgress({}));
    w.HandleBusMessage(kos::BusMessage{kos::kMsgClose, 0, 0, 0, {}});
    // Gives a close that the message posted, rather than ran at once, the chance to be delivered
    // before FinishExit is called.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.FinishExit());
    const std::string log = logText();
    EXPECT_EQ(count(log, "MainWindow:CloseEvent."), 1);
    // No launcher or login program was started, so the exit path logs each as absent instead of
    // logging a kill.
    EXPECT_EQ(count(log, "竞台退出，launcher进程不存在."), 1);
    EXPECT_EQ(count(log, "竞台退出，KivoLogin进程不存在."), 1);
}

}  // namespace
