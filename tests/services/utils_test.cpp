// The static utilities: identity numbers, size and time texts, result
// texts, digests, addresses, the client version, the relay's published
// names, processes by name and the platform launcher's start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QThread>

#include <filesystem>
#include <ostream>
#include <string>

#include "casename.h"
#include "fakechild.h"
#include "plantedprograms.h"
#include "oslayer/ini.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "qtapp.h"
#include "sandbox.h"
#include "services/utils.h"
#include "waituntil.h"

namespace {

using kivotest::writeFile;

// ---- identity numbers

struct IdCase {
    const wchar_t* number;
    bool valid;
    // Doubles as the row's printed form and as the message of a failed check, so it has to tell
    // the rows apart.
    const char* why;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// IdCase. Without it a failing row is printed as raw bytes.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.why; }

class IdCardTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdCardTest, Check) {
    const IdCase& c = GetParam();
    EXPECT_EQ(CUtils::IsValidIdCard(c.number), c.valid) << c.why;
}

// The last character is checked against the first 17: each digit is multiplied by the weight of
// its place and the sum is taken modulo 11. In the first row the sum is 167 and the remainder 2,
// which stands for X; in the second it is 204, remainder 6, check digit 6; in the third 276,
// remainder 1, which stands for 0. The letter row swaps a 6 for a 17, a difference of 11, so the
// sum alone would accept it and the digits need a check of their own.
INSTANTIATE_TEST_SUITE_P(Table, IdCardTest,
                         ::testing::Values(IdCase{L"11010519491231002X", true, "check character X"},
                                           IdCase{L"440306199001011236", true, "digit check character"},
                                           IdCase{L"320106198007162630", true, "check character 0"},
                                           IdCase{L"11010519491231002x", false, "lower-case x"},
                                           IdCase{L"440306199001011235", false, "wrong digit check character"},
                                           IdCase{L"320106198007162631", false, "1 where the check character is 0"},
                                           // 'A' - '0' is 17, which counts like a 6 in the weighted sum.
                                           IdCase{L"44030A199001011236", false, "a letter whose code fits the sum"},
                                           IdCase{L"4403061990010112X6", false, "X before the last place"},
                                           IdCase{L"４40306199001011236", false, "full-width digit"},
                                           IdCase{L"440306900101123", false, "15 characters"},
                                           IdCase{L"44030619900101123", false, "17 characters"},
                                           IdCase{L"4403061990010112366", false, "19 characters"},
                                           IdCase{L"", false, "empty"}),
                         kivotest::PrintedName());

// ---- size and time texts

struct SizeCase {
    // 64 bits wide because the rows go past 32 bits: 4294967296 is 2 to the power of 32.
    quint64 bytes;
    const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class FormatSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatSizeTest, Text) { EXPECT_EQ(CUtils::FormatSize(GetParam().bytes).toStdString(), GetParam().text); }

// A unit gives way to the next at 1000, but the division is by 1024. So 1000 bytes are 1000 / 1024
// = 0.9766, shown as 0.98KB, while 1023999 bytes are 999.999KB, still below the limit and rounded
// up to 1000.00KB; one byte more gives 0.98MB. GB has no successor here, so 5000 of them stay GB.
INSTANTIATE_TEST_SUITE_P(Table, FormatSizeTest,
                         ::testing::Values(SizeCase{0, "0.00bytes"}, SizeCase{999, "999.00bytes"},
                                           SizeCase{1000, "0.98KB"}, SizeCase{1023999, "1000.00KB"},
                                           SizeCase{1024000, "0.98MB"}, SizeCase{1048575999, "1000.00MB"},
                                           SizeCase{1048576000, "0.98GB"}, SizeCase{4294967296ULL, "4.00GB"},
                                           SizeCase{5000ULL * 1024 * 1024 * 1024, "5000.00GB"}),
                         kivotest::PrintedName());

struct TimeCase {
    quint64 seconds;
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.seconds << " seconds"; }

class FormatRemainTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatRemainTimeTest, Text) {
    // toStdString gives UTF-8, so the Chinese units in the table match as long as this source is
    // compiled as UTF-8.
    EXPECT_EQ(CUtils::FormatRemainTime(GetParam().seconds).toStdString(), GetParam().text);
}

// Parts that are zero are left out, also in the middle: 3601 seconds are one hour, no minutes and
// one second, and the minutes don't appear. Zero seconds therefore leave an empty text. Hours are
// not turned into days, as 36000000 seconds give 10000 hours.
INSTANTIATE_TEST_SUITE_P(Table, FormatRemainTimeTest,
                         ::testing::Values(TimeCase{0, ""}, TimeCase{1, "1秒"}, TimeCase{59, "59秒"},
                                           TimeCase{60, "1分钟"}, TimeCase{61, "1分钟1秒"}, TimeCase{3600, "1小时"},
                                           TimeCase{3601, "1小时1秒"}, TimeCase{3661, "1小时1分钟1秒"},
                                           TimeCase{7320, "2小时2分钟"}, TimeCase{360000ULL * 100, "10000小时"},
                                           // Beyond 32 bits of hours nothing wraps.
                                           TimeCase{3600ULL * 5000000000ULL, "5000000000小时"}),
                         kivotest::PrintedName());

TEST(UtilsTimeStamp, IsTheUnixTimeInSeconds) {
    // The clock is read on both sides of the call, so the test also holds when the second changes
    // in between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    bool ok = false;
    const qint64 stamp = CUtils::GetTimeStamp().toLongLong(&ok);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // A text that isn't a number converts to 0 with ok false. Stopping here keeps the range checks
    // below from reporting a wrong time instead of a wrong format.
    ASSERT_TRUE(ok);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// ---- result texts

TEST(UtilsResultTexts, GameCodesWithTheDetailInFrontAndEmptyForOthers) {
    // The detail is joined to the text without a separator, hence "VekDownload failed".
    const QString name = QStringLiteral("Vek");
    EXPECT_EQ(CUtils::GameErrorText(5, name), QStringLiteral("VekDownload failed"));
    EXPECT_EQ(CUtils::GameErrorText(12, name), QStringLiteral("VekInstall failed"));
    EXPECT_EQ(CUtils::GameErrorText(13, name), QStringLiteral("VekInstall failed"));
    EXPECT_EQ(CUtils::GameErrorText(23, name), QStringLiteral("VekClient is running"));
    // Codes 51 and 2 drop the detail although it is passed, unlike the four above.
    EXPECT_EQ(CUtils::GameErrorText(51, name), QStringLiteral("Client not found"));
    EXPECT_EQ(CUtils::GameErrorText(2, name), QStringLiteral("Init failed"));
    // Codes without a text of their own give an empty string, so a caller can tell them from the
    // known ones. The list includes 0 and a negative number.
    for (int code : {0, 1, 4, 14, 20, 28, 32, 37, 43, 48, 49, 52, -1})
        EXPECT_TRUE(CUtils::GameErrorText(code, name).isEmpty()) << code;
}

TEST(UtilsResultTexts, LoginCodes) {
    EXPECT_TRUE(CUtils::LoginErrorText(0, QString()).isEmpty());
    EXPECT_EQ(CUtils::LoginErrorText(1, QString()), QStringLiteral("Login failed."));
    EXPECT_EQ(CUtils::LoginErrorText(6, QString()), QStringLiteral("The account doesn't exist."));
    // For these two codes the number doesn't settle the text; the result name in the second
    // argument does. The same code thus gives the account text or the password text.
    for (int code : {7, 403004}) {
        EXPECT_EQ(CUtils::LoginErrorText(code, QStringLiteral("eResultAccountNotExists")),
                  QStringLiteral("The account doesn't exist."));
        EXPECT_EQ(CUtils::LoginErrorText(code, QStringLiteral("eResultPassword")),
                  QStringLiteral("Password is wrong, please re-check."));
    }
    EXPECT_EQ(CUtils::LoginErrorText(802, QString()), QStringLiteral("Request frequently, please wait a moment."));
}

// ---- digests and codes

TEST(UtilsDigests, Md5HexOfTheUtf8Bytes) {
    EXPECT_EQ(CUtils::Md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(CUtils::Md5Hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // UTF-8 of "中" is e4 b8 ad.
    EXPECT_EQ(CUtils::Md5Hex(QStringLiteral("中")),
              QString::fromLatin1(QCryptographicHash::hash("\xe4\xb8\xad", QCryptographicHash::Md5).toHex()));
}

TEST(UtilsDigests, MachineGuidIsADigestThatDiffersFromCallToCall) {
    const QString a = CUtils::MakeMachineGuid();
    // 32 characters are the length of an MD5 digest written in hex. The next check allows no
    // upper-case letters.
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(a, a.toLower());
    // The time stamp changes every second.
    QThread::sleep(1);
    // Two calls within the same second could give the same digest, which is why the sleep has to
    // come between them.
    EXPECT_NE(CUtils::MakeMachineGuid(), a);
}

TEST(UtilsDigests, RandomCodesStayInTheirRanges) {
    // The results are random, so many rounds are drawn to make a value outside the range likely to
    // show. The ASSERT forms end the test at the first bad one instead of reporting it up to 2000
    // times.
    for (int i = 0; i < 2000; ++i) {
        int code = CUtils::RandomCode4();
        // The lower bound of 1000 gives four digits without padding.
        ASSERT_GE(code, 1000);
        ASSERT_LE(code, 9999);
        // Here the length is what counts, since the name promises padding and not a smallest
        // value.
        QString padded = CUtils::RandomPadded();
        ASSERT_EQ(padded.size(), 4);
        QString s = CUtils::RandomString12();
        ASSERT_EQ(s.size(), 12);
        for (QChar c : s)
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
}

// ---- addresses

TEST(UtilsAddresses, MissingSchemesAreCompleted) {
    // An address that begins with www, in either case, gets just the scheme in front and keeps its
    // own spelling.
    EXPECT_EQ(CUtils::CompleteUrl(QStringLiteral("www.kivo.test/a")), QStringLiteral("http://www.kivo.test/a"));
    EXPECT_EQ(CUtils::CompleteUrl(QStringLiteral("WWW.KIVO.TEST")), QStringLiteral("http://WWW.KIVO.TEST"));
    EXPECT_EQ(CUtils::CompleteUrl(QStringLiteral("kivo.test")), QStringLiteral("http://www.kivo.test"));
    EXPECT_EQ(CUtils::CompleteUrl(QStringLiteral("https://kivo.test")), QStringLiteral("https://kivo.test"));
    // The scheme is recognised whatever its case. If it weren't, this address would end up with a
    // second one in front.
    EXPECT_EQ(CUtils::CompleteUrl(QStringLiteral("HTTP://kivo.test")), QStringLiteral("HTTP://kivo.test"));
    EXPECT_EQ(CUtils::CompleteUrl(QString()), QString());
}

// The desktop's opener is xdg-open on PATH.
TEST(UtilsAddresses, OpenUrlHandsTheCompletedHttpAddressToXdgOpen) {
    // Declared before the opener, which is built on it, so that it is destroyed after it.
    kivotest::Sandbox sandbox;
    kivotest::RecordingOpener opener(sandbox, sandbox.path("bin"));
    // Not http or https once completed: nothing opens.
    CUtils::OpenUrl(QStringLiteral("httpx://kivo.test/run"));
    CUtils::OpenUrl(QStringLiteral("https://kivo.test/a b"));
    CUtils::OpenUrl(QStringLiteral("www.kivo.test"));
    EXPECT_TRUE(opener.waitFor(kivotest::RecordingOpener::run("http://www.kivo.test/"))) << opener.record();
}

// ---- windows

TEST(UtilsWindows, OurOwnWindowIsShownAndRestored) {
    // A QWidget needs a living QApplication. Declared first, it is also destroyed last, after the
    // window.
    TestApp<QApplication> app;
    QWidget window;
    window.showMinimized();
    // Lets the minimised state take effect, so that the call below has something to restore.
    QCoreApplication::processEvents();
    EXPECT_TRUE(CUtils::BringWindowToFront(&window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    // The cast picks the overload for our own widgets, as there is another one that takes a window
    // reference.
    EXPECT_FALSE(CUtils::BringWindowToFront(static_cast<QWidget*>(nullptr)));
}

TEST(UtilsWindows, AnotherProgramsWindowNeedsADesktop) {
    // A default-made reference names no window and is refused.
    EXPECT_FALSE(CUtils::BringWindowToFront(kos::WindowRef{}));
    kos::WindowRef ref;
    ref.endpoint = "not-a-window";
    // A valid process id isn't enough: the process exists, but the endpoint names no window.
    ref.pid = kos::currentProcessId();
    // Offscreen tests have no desktop window of ours.
    EXPECT_FALSE(CUtils::BringWindowToFront(ref));
}

// ---- files and the shared database

class UtilsFileTest : public kivotest::SandboxTest {
protected:
    // The tests append "Config/..." directly to this path, so it has to end with a slash.
    void SetUp() override { prog = sandbox.useProgramDir(); }
    std::string prog;
};

TEST_F(UtilsFileTest, ClientVersionIsTheFirstClientVersionElement) {
    EXPECT_TRUE(CUtils::GetClientVersion().isEmpty()) << "no file";
    // The nested element comes first in document order and wins over the later one, although that
    // one sits closer to the root. A search of the root's direct children would give 9.
    writeFile(prog + "Config/UpdateCfg.xml",
              "<?xml version=\"1.0\"?>\n<Root><Update><ClientVersion>2.3.0.17</ClientVersion></Update>"
              "<ClientVersion>9</ClientVersion></Root>\n");
    EXPECT_EQ(CUtils::GetClientVersion(), QStringLiteral("2.3.0.17"));
    // The file is rewritten between the calls and each result follows it, so the version is read
    // anew and not kept from the first call. A file without the element counts like a missing
    // file.
    writeFile(prog + "Config/UpdateCfg.xml", "<Root><Version>1</Version></Root>");
    EXPECT_TRUE(CUtils::GetClientVersion().isEmpty());
    // Broken XML also ends in an empty version and not in an error the caller has to handle.
    writeFile(prog + "Config/UpdateCfg.xml", "<Root><Unclosed>");
    EXPECT_TRUE(CUtils::GetClientVersion().isEmpty());
}

TEST_F(UtilsFileTest, TheRelayWindowNamesArePublishedInTheSharedDatabase) {
    const std::string db = sandbox.path("data/Kivo.net/Vavovuz.od");
    writeFile(db, "[KivoNet]\r\nGUID=abc\r\n");
    // Takes away the folder together with the file just written, so the call below has to create
    // both before it can store the names.
    std::filesystem::remove_all(sandbox.path("data/Kivo.net"));
    CUtils::MakeClassNameCfgFile();
    // Both names are fixed strings that other programs may look up, so a change to either one has
    // to fail here.
    EXPECT_EQ(kos::iniGetString(db, L"KivoNet", L"WndClassName"), L"KIVO_PLATFORM_CORE");
    EXPECT_EQ(kos::iniGetString(db, L"KivoNet", L"WindowName"), L"Kivo.Platform.Core");
}

TEST_F(UtilsFileTest, FreeSpaceOfAFolderAndOfOneNotYetMade) {
    EXPECT_GT(CUtils::GetDiskFreeSpace(QString::fromStdString(sandbox.root())), 0);
    // This path and its parents below the sandbox don't exist, yet a size is expected: an install
    // folder can be measured before it is made.
    EXPECT_GT(CUtils::GetDiskFreeSpace(QString::fromStdString(sandbox.path("not/yet/made"))), 0);
}

// ---- processes

class UtilsProcessTest : public kivotest::SandboxTest {};

TEST_F(UtilsProcessTest, FindAndKillByNameAlsoWithExe) {
    // The process id in the name keeps test runs going on at the same time from finding or killing
    // each other's child.
    const std::string name = "kivo-victim-" + std::to_string(kos::currentProcessId());
    // The child has to run under a name of its own, because the functions under test search by
    // program name. It must also stay alive until it is killed below.
    const std::string copy = kivotest::installFakeChild(sandbox.path("bin"), name, {{"SLEEP_MS", "-1"}});
    kos::SpawnResult child = kos::spawn(copy, "");
    ASSERT_TRUE(child.ok());
    // A started child may not carry its new program name at once, so the search is repeated until
    // it finds exactly this process. The name is given with ".exe" here, which the lookup has to
    // ignore.
    ASSERT_TRUE(kivotest::waitUntil([&] {
        int pid = 0;
        return CUtils::FindProcessByName((name + ".exe").c_str(), pid) && pid == child.process.pid();
    }));
    int pid = 0;
    // The same search through the overload that takes a pointer, this time without the suffix.
    EXPECT_TRUE(CUtils::FindProcessByName(name.c_str(), &pid));
    EXPECT_EQ(pid, child.process.pid());
    // Linux keeps just 15 characters of a process name. With a process id of 1234 the name has 16
    // already, so a comparison of the shortened names would take this longer one for the child.
    EXPECT_FALSE(CUtils::FindProcessByName((name + "-other").c_str(), &pid));

    // The suffix is dropped in upper case too.
    EXPECT_TRUE(CUtils::KillProcessByName(kos::utf8ToWide(name + ".EXE").c_str()));
    // Waits until the child has ended and been collected; otherwise the two checks below could
    // still find it.
    EXPECT_TRUE(child.process.wait(10000));
    EXPECT_FALSE(CUtils::KillProcessByName(kos::utf8ToWide(name).c_str())) << "none left";
    // The process id is that of the ended child, so there is nothing left to kill.
    EXPECT_FALSE(CUtils::KillProcess(child.process.pid()));
}

TEST_F(UtilsProcessTest, TheLauncherInTheWorkingFolderIsPreferredOverItsParent) {
    const std::string work = sandbox.path("lobby");
    // Each launcher writes a record of its own, so the files show which of the two was started.
    const std::string here = work + "/launch-here.rec";
    const std::string parent = sandbox.path("launch-parent.rec");
    kivotest::installFakeChild(work, "Kivo.net Launcher", {{"RECORD", here}});
    kivotest::installFakeChild(sandbox.root(), "Kivo.net Launcher", {{"RECORD", parent}});
    // The search begins in the working folder, so this has to come before the start.
    std::filesystem::current_path(work);

    ASSERT_TRUE(CUtils::StartLauncherCheckUpdate());
    // The launcher is a separate process and writes its record some time after the start has
    // returned.
    ASSERT_TRUE(kivotest::waitForFile(here));
    kivotest::FakeRecord r = kivotest::readFakeRecord(here);
    ASSERT_TRUE(r.loaded);
    // The program's own name and one argument, nothing else.
    ASSERT_EQ(r.argv.size(), 2u);
    EXPECT_EQ(r.argv[1], "--check-update");
    // Both sides are resolved first, since a temporary folder may be reached through a symbolic
    // link and then has two spellings.
    EXPECT_EQ(std::filesystem::canonical(r.get("cwd")), std::filesystem::canonical(work));
    // Checked before the second start, which creates this file on purpose.
    EXPECT_FALSE(std::filesystem::exists(parent));

    // Without one here, the parent's is started.
    std::filesystem::remove(work + "/Kivo.net Launcher");
    ASSERT_TRUE(CUtils::StartLauncherCheckUpdate());
    EXPECT_TRUE(kivotest::waitForFile(parent));
}

TEST_F(UtilsProcessTest, NoLauncherNoStart) {
    // Two levels deep, so that neither the working folder nor its parent holds a launcher.
    std::filesystem::create_directories(sandbox.path("a/b"));
    std::filesystem::current_path(sandbox.path("a/b"));
    EXPECT_FALSE(CUtils::StartLauncherCheckUpdate());
}

}  // namespace
