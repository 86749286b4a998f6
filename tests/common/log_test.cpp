#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
