#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fakechild.h"
#include "oslayer/crashhandler.h"
#include "sandbox.h"

namespace {

// Where the test's dump writer leaves "<signal> <pid>"; set before the crash.
char g_dumpFile[4096];

int testDumpWriter(int sig, void* info, void* context) {
    char text[64];
    int n = 0;
    auto put = [&](long v) {
        char d[24];
        int k = 0;
        do {
            d[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        while (k > 0)
            text[n++] = d[--k];
    };
    put(sig);
    text[n++] = ' ';
    put(static_cast<long>(::getpid()));
    text[n++] = ' ';
    // The writer gets what the kernel handed the handler.
    text[n++] = info && context && static_cast<siginfo_t*>(info)->si_signo == sig ? 'y' : 'n';
    int fd = ::open(g_dumpFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t w = ::write(fd, text, static_cast<size_t>(n));
        (void)w;
        ::close(fd);
    }
    return 0;
}

// A write to an unmapped page near zero: a real fault, but no null pointer
// for the undefined-behaviour checks to stop at before the signal.
void segfault() {
    volatile int* volatile p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
    *p = 1;
}

struct CrashCase {
    const char* name;
    int signal;
    void (*crash)();
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashHandlerTest : public kivotest::SandboxTest, public ::testing::WithParamInterface<CrashCase> {
protected:
    // The crash runs in a fork of this test, so it writes into our sandbox.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_P(CrashHandlerTest, DumpThenHelperThenTheSignalEndsTheProcess) {
    const CrashCase& c = GetParam();
    const std::string record = sandbox.path("helper.rec");
    const std::string helper = kivotest::installFakeChild(sandbox.path("bin"), "crash-helper", {{"RECORD", record}});
    const std::string dump = sandbox.path("dump.txt");
    const std::string workDir = sandbox.path("bin");

    auto crashWithHandler = [&] {
        std::strncpy(g_dumpFile, dump.c_str(), sizeof g_dumpFile - 1);
        kos::CrashHandlerSetup setup;
        setup.writer = testDumpWriter;
        setup.helperProgram = helper;
        setup.helperArgs = {"--after-crash", kos::kCrashedPidArgument};
        setup.helperWorkDir = workDir;
        if (!kos::installCrashHandler(setup))
            std::_Exit(3);
        c.crash();
        std::_Exit(4);  // not reached
    };
    EXPECT_EXIT(crashWithHandler(), ::testing::KilledBySignal(c.signal), "");

    ASSERT_TRUE(kivotest::waitForFile(dump));
    std::string text = kivotest::readFile(dump);
    const std::string crashedPid = text.substr(text.find(' ') + 1, text.rfind(' ') - text.find(' ') - 1);
    EXPECT_EQ(text, std::to_string(c.signal) + " " + crashedPid + " y");

    ASSERT_TRUE(kivotest::waitForFile(record));
    kivotest::FakeRecord r = kivotest::readFakeRecord(record);
    ASSERT_EQ(r.argv.size(), 3u);
    EXPECT_EQ(r.argv[1], "--after-crash");
    EXPECT_EQ(r.argv[2], crashedPid);
    EXPECT_EQ(r.get("cwd"), workDir);
    // Nothing of the crashed process leaks into the helper.
    EXPECT_EQ(r.get("open_fds"), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashHandlerTest,
                         ::testing::Values(CrashCase{"Fault", SIGSEGV, segfault},
                                           CrashCase{"Abort", SIGABRT, [] { std::abort(); }},
                                           CrashCase{"Bus", SIGBUS, [] { ::raise(SIGBUS); }},
                                           CrashCase{"Arithmetic", SIGFPE, [] { ::raise(SIGFPE); }}),
                         [](const ::testing::TestParamInfo<CrashCase>& row) { return row.param.name; });

using CrashHandlerBareTest = kivotest::SandboxTest;

// A helper that is to confirm the crash gets the pipe of its confirmation,
// and nothing else of the crashed process's; one that never confirms holds
// the crash's end up only while it runs.
TEST_F(CrashHandlerBareTest, AConfirmingHelperGetsItsPipeAlone) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string record = sandbox.path("helper.rec");
    const std::string helper = kivotest::installFakeChild(sandbox.path("bin"), "crash-helper", {{"RECORD", record}});
    auto crashWithHandler = [&] {
        kos::CrashHandlerSetup setup;
        setup.helperProgram = helper;
        setup.helperArgs = {"--after-crash", kos::kCrashedPidArgument};
        setup.helperConfirms = true;
        kos::installCrashHandler(setup);
        segfault();
    };
    EXPECT_EXIT(crashWithHandler(), ::testing::KilledBySignal(SIGSEGV), "");
    ASSERT_TRUE(kivotest::waitForFile(record));
    EXPECT_EQ(kivotest::readFakeRecord(record).get("open_fds"), "3");
}

TEST_F(CrashHandlerBareTest, CrashWithoutWriterOrHelperStillEndsBySignal) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            kos::installCrashHandler({});
            segfault();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
