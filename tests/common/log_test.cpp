#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/applog.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "ownprocess.h"
#include "sandbox.h"
#include "waituntil.h"

namespace {

const std::string kStamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])";
const std::string kHyphens(38, '-');

class AppLog : public kivotest::SandboxTest {
protected:
    // The one log file below the working directory.
    std::string logPath() {
        std::vector<kos::DirEntry> entries;
        if (!kos::listDirectory("Log", entries) || entries.size() != 1)
            return {};
        return "Log/" + entries[0].name;
    }
    std::vector<std::string> lines() {
        std::istringstream in(kivotest::readFile(logPath()));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The text of a line after its time stamp; empty when it has none.
    static std::string textOf(const std::string& line) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("^" + kStamp)))
            return "<no time stamp: " + line + ">";
        return m.suffix();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const std::string& line : lines())
            if (!line.empty() && line != kHyphens)
                out.push_back(textOf(line));
        return out;
    }
};

TEST_F(AppLog, OpeningLinesCloseLinesAndFileName) {
    const std::string before = "KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log";
    WriteLog(L"[MAIN]", L"start");
    CAppLog::Instance().Close();
    const std::string after = "KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log";

    std::string path = logPath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path == "Log/" + before || path == "Log/" + after) << path;
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(Log/KivoNet-\d{4}-[1-9]\d?-[1-9]\d?\.log)"))) << path;

    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 6u) << kivotest::readFile(path);
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1], kHyphens);
    EXPECT_TRUE(std::regex_match(got[2], std::regex(kStamp + "Open the log file"))) << got[2];
    EXPECT_TRUE(std::regex_match(got[3], std::regex(kStamp + R"(\[MAIN\]start)"))) << got[3];
    EXPECT_TRUE(std::regex_match(got[4], std::regex(kStamp + "Close the log file"))) << got[4];
    EXPECT_EQ(got[5], kHyphens);
    EXPECT_EQ(kivotest::readFile(path).find('\r'), std::string::npos);  // LF only

    WriteLog(L"[MAIN]", L"after close");  // dropped
    EXPECT_EQ(lines().size(), 6u);
}

TEST_F(AppLog, TimeStampIsTheLocalTime) {
    kos::LocalTime t = kos::localTimeNow();
    char want[32];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d", t.year, t.month, t.day);
    EXPECT_EQ(kos::wideToUtf8(LogTimeText()).substr(0, 10), want);
    EXPECT_EQ(LogTimeText().size(), 19u);
    EXPECT_EQ(LogDateText(),
              kos::utf8ToWide(std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day)));
}

TEST_F(AppLog, AppendsToTheFileOfTheDay) {
    if (kivotest::ranInOwnProcess())
        return;
    const std::string path = "Log/KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log";
    kivotest::writeFile(path, "earlier instance\n");
    WriteLog(L"[MAIN]", L"second");
    if (logPath() != path)
        GTEST_SKIP() << "the date changed under the test";
    std::string content = kivotest::readFile(path);
    EXPECT_EQ(content.rfind("earlier instance\n\n" + kHyphens + "\n[", 0), 0u) << content;
}

TEST_F(AppLog, WriterPrefixes) {
    const int tid = kos::currentThreadId();
    WriteLibLog(L"[RemoveEncrypt]fp == NULL.");
    WriteLibLog(L"[%s]%d servers", L"ReadServerList", 12);
    WriteLogEx(__FILEW__, __FUNCTIONW__, __LINE__, L"Game list Init Begin:");
    WriteLogEx("a.cpp", "f", 1, L"[%d]Load failed: %s", 1001, std::wstring(L"没有文件"));
    WriteLogEx("b.cpp", "g", 2, L"[%d]Load failed: %s", 1001, std::wstring(L"没有文件"));
    KIVO_LOGEX(L"[%s]narrow %s", "game", std::string("\xE6\xB8\xB8"));
    WriteLogFormat(L"plain %d", 5);
    WriteLog(L"[App]", std::wstring(L"100% %s %d"));  // plain text, not a format
    WriteLog(static_cast<const wchar_t*>(nullptr), L"null prefix");

    const std::string t = "[tid:" + std::to_string(tid) + "]:";
    EXPECT_THAT(texts(), testing::ElementsAre("Open the log file", "[libCommon][RemoveEncrypt]fp == NULL.",
                                              "[libCommon][ReadServerList]12 servers", t + "Game list Init Begin:",
                                              t + "[1001]Load failed: 没有文件", t + "[1001]Load failed: 没有文件",
                                              t + "[game]narrow 游", "plain 5", "[App]100% %s %d", "null prefix"));
}

// Other users may read the log: tokens, codes, password digests, identity
// numbers, real names and phone numbers in what it is given (a service's
// reply, a form, an address) show there by their first few characters
// only, whoever wrote the line.
TEST_F(AppLog, SecretsInALineShowOnlyTheirFirstCharacters) {
    WriteLog(L"[App]", L"{\"Res\":0,\"MSG\":{\"Token\":\"tk-9b8a7c6d5e4f3a2b\",\"Name\":\"kivo01\"}}");
    WriteLog(L"[App]", L"DeviceCode=dev-1&AccountName=kivo01&Password=e10adc3949ba59abbe56e057f20f883e&Timestamp=7");
    KIVO_LOGEX(L"%s", "https://h.example/x?uid=7&accessToken=at-0123456789abcdef#top");
    WriteLibLog(L"\"AccessToken\" : \"at-01\\\"23456789abcdef\", \"Captcha\":\"482913\", \"Code\":200");
    CAppLog::Instance().WriteOutsideLine(L"reply", L"p:{\"Phone\":\"13800000000\",\"MobileMsg\":\"482913\"}");
    WriteLog(L"[App]", L"%7B%22code%22%3A200%2C%22token%22%3A%22tk-0123456789abcdef%22%7D");  // a reply, encoded
    WriteLog(L"[App]", L"{\"FullName\":\"张三丰\",\"Identity\":\"11010519491231002X\",\"MobileNumber\": 13912345678}");
    WriteLog(L"[App]", L"userId=1&realname=%E5%BC%A0%E4%B8%89&idcard=11010519491231002X&mobile=13912345678");
    WriteLog(L"[App]", L"{\"AccountName\":\"13800000001\",\"Time\":1380000000123} user 13800000001, id 12800000001");

    const std::string t = "[tid:" + std::to_string(kos::currentThreadId()) + "]:";
    EXPECT_THAT(texts(), testing::ElementsAre(
                             "Open the log file", "[App]{\"Res\":0,\"MSG\":{\"Token\":\"tk-9***\",\"Name\":\"k***\"}}",
                             "[App]DeviceCode=dev-1&AccountName=kivo01&Password=e10a***&Timestamp=7",
                             t + "https://h.example/x?uid=7&accessToken=at-0***#top",
                             "[libCommon]\"AccessToken\" : \"at-0***\", \"Captcha\":\"4***\", \"Code\":200",
                             "p:{\"Phone\":\"13***\",\"MobileMsg\":\"4***\"}",
                             "[App]%7B%22code%22%3A200%2C%22token%22%3A%22tk-0***%22%7D",
                             "[App]{\"FullName\":\"***\",\"Identity\":\"1101***\",\"MobileNumber\": 13***}",
                             "[App]userId=1&realname=%E5%***&idcard=1101***&mobile=13***",
                             "[App]{\"AccountName\":\"13***\",\"Time\":1380000000123} user 13***, id 12800000001"));
}

// A line cut at its length limit keeps no part of a number the cut would
// split: a part is no longer known for one to mask.
TEST_F(AppLog, ALineCutShortKeepsNoPartOfANumber) {
    const std::wstring lead(applog::kMaxText - 8, L'a');
    WriteLogFormat(L"%s 110101199003074514 and more", lead);
    WriteLogFormat(L"%s 1101011990030745", lead + L"1");
    EXPECT_THAT(texts(),
                testing::ElementsAre("Open the log file", kos::wideToUtf8(lead) + " ", kos::wideToUtf8(lead) + "1 "));
}

TEST_F(AppLog, ThreadIdIsTheWritersThread) {
    int other = 0;
    std::thread worker([&other] {
        other = kos::currentThreadId();
        WriteLogEx("", "", 0, L"from worker");
    });
    worker.join();
    EXPECT_NE(other, kos::currentThreadId());
    EXPECT_THAT(texts(), testing::Contains("[tid:" + std::to_string(other) + "]:from worker"));
}

TEST_F(AppLog, MismatchedAndMissingArgumentsDoNotCrash) {
    WriteLogEx("", "", 0, L"[%d]Load failed: %s", L"abc");
    WriteLibLog(L"%s %s %s %n", 1);
    WriteLogFormat(L"%d", nullptr);
    const std::string t = "[tid:" + std::to_string(kos::currentThreadId()) + "]:";
    std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], t + "[abc]Load failed: %s");
    EXPECT_EQ(got[2], "[libCommon]1 %s %s %n");
    EXPECT_EQ(got[3], "(nil)");
}

TEST_F(AppLog, LongTextsAreCut) {
    const std::wstring longText(3000, L'x');
    WriteLibLog(L"%s", longText);
    WriteLogFormat(L"%s", longText);
    WriteLogEx("", "", 0, L"%s", longText);
    WriteLog(L"[MAIN]", longText);  // plain lines are kept whole
    const std::string t = "[tid:" + std::to_string(kos::currentThreadId()) + "]:";
    std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], "[libCommon]" + std::string(999, 'x'));
    EXPECT_EQ(got[2], std::string(999, 'x'));
    EXPECT_EQ(got[3], t + std::string(999, 'x'));
    EXPECT_EQ(got[4], "[MAIN]" + std::string(3000, 'x'));
}

TEST_F(AppLog, LinesOfManyThreadsComeOutWhole) {
    const int threads = 8, perThread = 300;
    std::vector<std::thread> pool;
    for (int n = 0; n < threads; ++n)
        pool.emplace_back([n] {
            for (int i = 0; i < perThread; ++i)
                WriteLog(L"[T" + std::to_wstring(n) + L"]", std::to_wstring(i) + L" " + std::wstring(200, L'好'));
        });
    for (auto& th : pool)
        th.join();
    CAppLog::Instance().Close();

    const std::regex shape(kStamp + R"(\[T(\d)\](\d+) (?:好){200})");
    std::map<int, int> next;
    int counted = 0;
    for (const std::string& line : lines()) {
        if (line.empty() || line == kHyphens || line.find("the log file") != std::string::npos)
            continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
        int n = std::stoi(m[1]), i = std::stoi(m[2]);
        EXPECT_EQ(i, next[n]++) << "thread " << n;  // each thread's lines in its own order
        ++counted;
    }
    EXPECT_EQ(counted, threads * perThread);
}

TEST_F(AppLog, ClosesAtProcessExit) {
    if (kivotest::ranInOwnProcess())
        return;
    // The child writes and exits; its exit closes the log.
    EXPECT_EXIT(
        {
            WriteLog(L"[MAIN]", L"child");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::vector<std::string> got = lines();
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(std::regex_match(got[got.size() - 2], std::regex(kStamp + "Close the log file")));
    EXPECT_EQ(got.back(), kHyphens);
    EXPECT_THAT(texts(), testing::ElementsAre("Open the log file", "[MAIN]child", "Close the log file"));
}

// Lines that outside input causes come out a few of a kind per interval;
// what was left out is counted in one line; the lobby's own lines all come
// out.
TEST_F(AppLog, OutsideLinesComeOutAFewOfAKindPerInterval) {
    CAppLog& log = CAppLog::Instance();
    const unsigned few = CAppLog::kOutsideLinesPerInterval;
    for (int i = 0; i < 100; ++i) {
        log.WriteOutsideLine(L"[A]%d", L"[A]" + std::to_wstring(i));
        WriteLog(L"[Own]", std::to_wstring(i));
        if (i < 3)
            log.WriteOutsideLine(L"[B]", L"[B]" + std::to_wstring(i));
    }
    std::vector<std::string> a, b, own;
    for (const std::string& text : texts()) {
        if (text.rfind("[A]", 0) == 0)
            a.push_back(text);
        if (text.rfind("[B]", 0) == 0)
            b.push_back(text);
        if (text.rfind("[Own]", 0) == 0)
            own.push_back(text);
    }
    ASSERT_EQ(a.size(), few);
    EXPECT_EQ(a.front(), "[A]0");
    EXPECT_EQ(a.back(), "[A]" + std::to_string(few - 1));
    EXPECT_THAT(b, testing::ElementsAre("[B]0", "[B]1", "[B]2"));
    EXPECT_EQ(own.size(), 100u);

    // After the interval the next line of the kind brings the count of
    // what was left out. Lines written while the interval runs out are
    // left out as well: they are counted.
    kos::setTimeScale(0.0001);
    int again = 0;
    const std::regex leftOut(R"(\[Log\](\d+) more lines like "\[A\]%d" were left out\.)");
    std::smatch m;
    std::string found;
    ASSERT_TRUE(kivotest::waitUntil([&] {
        log.WriteOutsideLine(L"[A]%d", L"[A]again");
        ++again;
        for (const std::string& text : texts())
            if (std::regex_match(text, m, leftOut))
                found = m[1];
        return !found.empty();
    }));
    kos::setTimeScale(1.0);
    EXPECT_EQ(std::stoi(found), 100 - static_cast<int>(few) + again - 1);
    // The line that came after the interval is written, after the count.
    std::vector<std::string> got = texts();
    EXPECT_TRUE(std::regex_match(got[got.size() - 2], leftOut));
    EXPECT_EQ(got.back(), "[A]again");

    // What was left out at the close is counted before it.
    for (unsigned i = 0; i < few + 5; ++i)
        log.WriteOutsideLine(L"[A]%d", L"[A]late");
    log.Close();
    got = texts();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], R"([Log]6 more lines like "[A]%d" were left out.)");
    EXPECT_EQ(got.back(), "Close the log file");
}

// The file of a day grows to a cap; beyond it lines of outside origin are
// left out, said once; the lobby's own lines go on.
TEST_F(AppLog, BeyondTheDaysCapOnlyTheLobbysOwnLinesAreWritten) {
    WriteLog(L"[Own]", L"first");
    const std::string path = logPath();
    ASSERT_FALSE(path.empty());
    std::filesystem::resize_file(path, CAppLog::kMaxDayBytes);
    CAppLog& log = CAppLog::Instance();
    for (int i = 0; i < 3; ++i) {
        log.WriteOutsideLine(L"[A]", L"[A]outside");
        log.WriteOutsideLine(L"[B]", L"[B]outside");
        WriteLog(L"[Own]", L"line " + std::to_wstring(i));
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(CAppLog::kMaxDayBytes);
    std::vector<std::string> added;
    for (std::string line; std::getline(in, line);)
        added.push_back(textOf(line));
    EXPECT_THAT(added, testing::ElementsAre("[Log]The log of the day has reached its size limit: lines caused by "
                                            "outside input are left out.",
                                            "[Own]line 0", "[Own]line 1", "[Own]line 2"));
}

TEST_F(AppLog, AFileThatCannotBeOpenedLeavesTheLogClosed) {
    if (kivotest::ranInOwnProcess())
        return;
    kivotest::writeFile(sandbox.path("Log"), "a file where the folder belongs");
    WriteLog(L"[MAIN]", L"lost");
    EXPECT_FALSE(CAppLog::Instance().IsOpen());
    ASSERT_TRUE(kos::removeFile("Log"));
    WriteLog(L"[MAIN]", L"also lost");  // no second attempt
    EXPECT_FALSE(kos::pathExists("Log"));
}

// A link another user planted where the day's log belongs, in a log folder
// an older lobby left open to others: the lines go to a file of the log's
// own in the link's place, never into the file the link names.
TEST_F(AppLog, ALinkPlantedWhereTheLogBelongsLeadsNowhere) {
    if (kivotest::ranInOwnProcess())
        return;
    const std::string precious = sandbox.path("victim/precious");
    kivotest::writeFile(precious, "keep me");
    ASSERT_TRUE(kos::makeDirectory(sandbox.path("Log")));
    ASSERT_EQ(::chmod(sandbox.path("Log").c_str(), 0777), 0);
    const std::string at = sandbox.path("Log/KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log");
    ASSERT_TRUE(sandbox.asOtherUser([&] { return ::symlink(precious.c_str(), at.c_str()) == 0; }));
    WriteLog(L"[MAIN]", L"start");
    EXPECT_EQ(kivotest::readFile(precious), "keep me");
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_THAT(texts(), testing::ElementsAre("Open the log file", "[MAIN]start"));
}

// Under umask 000 the log's folder and file are still the user's alone to
// write.
TEST_F(AppLog, NoUmaskOpensTheLogToOthers) {
    if (kivotest::ranInOwnProcess())
        return;
    ::umask(0);
    WriteLog(L"[MAIN]", L"start");
    struct stat st {};
    ASSERT_EQ(::stat("Log", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
