// Real crashes of a program that carries the crash-dump writer: the files
// they leave, what the report says, and that the dump is a core file a
// debugger reads.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/procfs.h>
#include <sys/user.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crashfixture.h"
#include "sandbox.h"

namespace crashtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string hex(uint64_t v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(v));
    return text;
}

// How far the crash program's crashing functions reach: the sanitizers'
// checks make their code several times longer.
constexpr uint64_t kFunctionSpan = kivotest::kSanitizer == kivotest::Sanitizer::None ? 0x200 : 0x1000;

// The first stack line inside the crash program's crashing function, or -1.
int frameInFunction(const std::vector<std::string>& frames, uint64_t functionOffset) {
    // A frame in another module or an UNKNOWN one does not match and is passed over. With a
    // function at 0x1A40 and a span of 0x200, offset 0x1A73 counts as inside and 0x1C40 no longer
    // does.
    static const std::regex kInProgram(R"(0x[0-9A-F]{16} \[kivo-crasher\+0x([0-9A-F]+)\])");
    for (size_t i = 0; i < frames.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(frames[i], m, kInProgram))
            continue;
        const uint64_t offset = std::stoull(m[1].str(), nullptr, 16);
        if (offset >= functionOffset && offset < functionOffset + kFunctionSpan)
            return static_cast<int>(i);
    }
    return -1;
}

// One way to crash and what its files must say. codeName is compared as a prefix, so "SEGV_"
// accepts whichever code a stack overflow brings. mainThread false means the first thread must
// show up in the dump as well, waiting.
struct CrashCase {
    const char* name;
    const char* how;
    int signal;
    const char* signalName;
    const char* codeName;
    bool faultsInFunction;  // the first frame lies in the marked function
    bool mainThread;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// A stack that ran out: the stack's bottom frames are not in the dump.
bool isOverflow(const CrashCase& c) { return std::string(c.how).find("overflow") != std::string::npos; }

class CrashsnapTest : public CrashTest, public ::testing::WithParamInterface<CrashCase> {};

// Takes one crash through both files. The facts the program wrote before crashing are the
// yardstick: thread id, function offset and marker are looked for in the report and in the core
// file, and the two files are compared with each other by their instruction pointer.
TEST_P(CrashsnapTest, CrashLeavesAWholeReportAndCoreFile) {
    const CrashCase& c = GetParam();
    installCrasher();
    ASSERT_EQ(runCrasher(c.how), 128 + c.signal);
    const CrasherFacts f = facts();
    ASSERT_GT(f.threadId, 0);
    const DumpFiles d = onlyDump();
    ASSERT_FALSE(d.base.empty());
    EXPECT_TRUE(std::regex_match(std::filesystem::path(d.base).filename().string(),
                                 std::regex(R"(kivo-crasher_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d)")))
        << d.base;

    // The report.
    const std::string& r = d.report;
    EXPECT_THAT(r, StartsWith("Version:80\n\nThreadID:" + std::to_string(f.threadId) +
                              "\n\nExceptionCode: " + hex(static_cast<uint64_t>(c.signal), 8) + "\n"));
    const std::string signalLine = reportLine(r, "Signal: ");
    EXPECT_THAT(signalLine,
                StartsWith(std::string(c.signalName) + " (" + std::to_string(c.signal) + "), code " + c.codeName));
    if (std::string(c.how) == "segv" || std::string(c.how) == "thread") {
        EXPECT_THAT(signalLine, HasSubstr("address 0000000000000010"));
    }
    EXPECT_THAT(r, HasSubstr("\nRegister:\nRAX = "));
    const std::vector<std::string> frames = reportFrames(r);
    ASSERT_FALSE(frames.empty());
    for (const std::string& line : frames)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(0x[0-9A-F]{16} \[(UNKNOWN|[^\]/]+\+0x[0-9A-F]+)\])"))) << line;
    const int inFunction = frameInFunction(frames, f.functionOffset);
    // A processor fault happens in the marked function itself, so it is frame 0. abort() raises
    // its signal from inside the C library, whose frames come first. After an overflow the dump
    // may not reach the marked function, so its place is not checked.
    if (c.faultsInFunction) {
        EXPECT_EQ(inFunction, 0) << r;
    } else if (!isOverflow(c)) {
        EXPECT_GT(inFunction, 0) << r;  // below the library's frames
    }
    // The instruction pointer stands on the same line as RDI: past the 16 digits of RDI and 15
    // more characters, so at index 31, 16 digits long. It must agree with the first frame here and
    // with the core file's registers below.
    const std::string rip = reportLine(r, "RDI = ").substr(16 + 10 + 5, 16);
    EXPECT_THAT(frames[0], StartsWith("0x" + rip));

    // The core file.
    const CoreFile core = CoreFile::parse(d.dump);
    ASSERT_TRUE(core.valid);
    EXPECT_EQ(core.header.e_type, ET_CORE);
    EXPECT_EQ(core.header.e_machine, EM_X86_64);
    // note() returns the first match, so this also requires the crashed thread's status to precede
    // the other threads'; debuggers take the first one as the current thread.
    const CoreFile::Note* status = core.note("CORE", NT_PRSTATUS);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->desc.size(), sizeof(elf_prstatus));
    elf_prstatus s;
    std::memcpy(&s, status->desc.data(), sizeof s);
    EXPECT_EQ(s.pr_cursig, c.signal);
    EXPECT_EQ(s.pr_pid, f.threadId);
    user_regs_struct regs;
    std::memcpy(&regs, &s.pr_reg, sizeof regs);
    EXPECT_EQ(hex(regs.rip, 16), rip);
    const CoreFile::Note* info = core.note("CORE", NT_SIGINFO);
    ASSERT_TRUE(info);
    siginfo_t si;
    std::memcpy(&si, info->desc.data(), sizeof si);
    EXPECT_EQ(si.si_signo, c.signal);
    ASSERT_TRUE(core.note("CORE", NT_AUXV));
    EXPECT_FALSE(core.note("CORE", NT_AUXV)->desc.empty());
    EXPECT_TRUE(core.note("CORE", NT_PRPSINFO));
    EXPECT_TRUE(core.note("CORE", NT_FPREGSET));
    ASSERT_TRUE(core.note("CORE", NT_FILE));
    EXPECT_THAT(core.note("CORE", NT_FILE)->desc, HasSubstr(prog() + "kivo-crasher"));
    ASSERT_TRUE(core.note("KIVO", 1));
    // The added newline lets the first line match too, and together with the trailing space it
    // makes the id match whole: 123 is not found in a line that starts with 4123.
    EXPECT_THAT("\n" + core.note("KIVO", 1)->desc, HasSubstr("\n" + std::to_string(f.threadId) + " "));
    ASSERT_TRUE(core.note("KIVO", 2));
    EXPECT_THAT(core.note("KIVO", 2)->desc, HasSubstr(" " + prog() + "kivo-crasher\n"));
    EXPECT_THAT(core.note("KIVO", 2)->desc, HasSubstr("[stack]\n"));
    // An overflowed stack pointer may lie outside the stack's mapping, where segmentAt() finds
    // nothing.
    if (!isOverflow(c)) {
        // The crashed thread's stack is in the file, marker and all.
        const Elf64_Phdr* stack = core.segmentAt(regs.rsp);
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->p_filesz, stack->p_memsz);
        EXPECT_THAT(core.contents(*stack), HasSubstr(f.marker));
    }
    // Every other thread stands where it waits in the kernel, its stack
    // kept: the first thread, for one, waits for the crashing one.
    if (!c.mainThread) {
        // pr_pid here is the process id, which on Linux is also the first thread's id; the loop
        // uses it to recognise that thread.
        ASSERT_TRUE(core.note("CORE", NT_PRPSINFO));
        elf_prpsinfo ps;
        std::memcpy(&ps, core.note("CORE", NT_PRPSINFO)->desc.data(), sizeof ps);
        int others = 0;
        bool sawFirst = false;
        for (const CoreFile::Note& n : core.notes) {
            // status points into core.notes, so comparing addresses leaves out exactly the crashed
            // thread's own entry.
            if (n.owner != "CORE" || n.type != NT_PRSTATUS || &n == status)
                continue;
            ++others;
            elf_prstatus other;
            ASSERT_EQ(n.desc.size(), sizeof other);
            std::memcpy(&other, n.desc.data(), sizeof other);
            EXPECT_NE(other.pr_pid, f.threadId);
            user_regs_struct o;
            std::memcpy(&o, &other.pr_reg, sizeof o);
            EXPECT_NE(o.rip, 0u);
            const Elf64_Phdr* stack = core.segmentAt(o.rsp);
            ASSERT_TRUE(stack);
            EXPECT_EQ(stack->p_filesz, stack->p_memsz);
            sawFirst = sawFirst || other.pr_pid == ps.pr_pid;
        }
        EXPECT_GE(others, 1);
        EXPECT_TRUE(sawFirst);
    }
    // A crash on the first thread names the process itself.
    if (c.mainThread) {
        EXPECT_EQ(f.threadId, static_cast<long>(s.pr_pid));
    }
    // The furthest end of a segment must be the file's end: a shorter file was cut off, a longer
    // one has bytes no segment accounts for.
    uint64_t end = 0;
    for (const Elf64_Phdr& ph : core.segments)
        end = std::max<uint64_t>(end, ph.p_offset + ph.p_filesz);
    EXPECT_EQ(end, d.dump.size());
}

// The name becomes part of the test's name, so it holds letters only. Overflow rows leave the code
// open at "SEGV_", as the fault may hit an unmapped address or a protected guard page.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashsnapTest,
    ::testing::Values(CrashCase{"NullWrite", "segv", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", true, true},
                      CrashCase{"Abort", "abort", SIGABRT, "SIGABRT", "SI_TKILL", false, true},
                      CrashCase{"Division", "fpe", SIGFPE, "SIGFPE", "FPE_INTDIV", true, true},
                      CrashCase{"BadInstruction", "ill", SIGILL, "SIGILL", "ILL_ILLOPN", true, true},
                      CrashCase{"BusError", "bus", SIGBUS, "SIGBUS", "BUS_ADRERR", true, true},
                      CrashCase{"StackOverflow", "overflow", SIGSEGV, "SIGSEGV", "SEGV_", false, true},
                      CrashCase{"OtherThread", "thread", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", true, false},
                      CrashCase{"StackOverflowOnAWorkerThread", "threadoverflow", SIGSEGV, "SIGSEGV", "SEGV_", false,
                                false}),
    [](const ::testing::TestParamInfo<CrashCase>& row) { return row.param.name; });

TEST_F(CrashTest, AbortNamesTheProcessThatSentIt) {
    installCrasher();
    ASSERT_EQ(runCrasher("abort"), 128 + SIGABRT);
    // abort() signals its own thread.
    EXPECT_THAT(reportLine(onlyDump().report, "Signal: "),
                HasSubstr("sent by process " + std::to_string(facts().threadId)));
}

// command is put between single quotes in a shell line and must hold none itself; each pattern is
// a regular expression searched for in the debugger's output.
struct DebuggerCase {
    const char* name;
    const char* how;
    const char* command;
    std::vector<const char*> patterns;
};

void PrintTo(const DebuggerCase& c, std::ostream* os) { *os << c.name; }

class DebuggerTest : public CrashTest, public ::testing::WithParamInterface<DebuggerCase> {};

TEST_P(DebuggerTest, ShowsTheStacksFromTheDump) {
    const DebuggerCase& c = GetParam();
    if (std::system("gdb --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no debugger on this machine";
    installCrasher();
    ASSERT_EQ(runCrasher(c.how), 128 + SIGSEGV);
    const DumpFiles d = onlyDump();
    ASSERT_FALSE(d.base.empty());
    sandbox.setEnv("DEBUGINFOD_URLS", "");
    const std::string out = sandbox.path("gdb.txt");
    // The program goes first for its symbols, the dump second as the core file. -nx keeps the
    // user's start-up files out, and -batch with an empty stdin ends the debugger instead of
    // letting it wait at a prompt.
    const std::string command = std::string("gdb -batch -nx -ex '") + c.command + "' '" + prog() + "kivo-crasher' '" +
                                d.base + ".dmp' > '" + out + "' 2>&1 < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = kivotest::readFile(out);
    EXPECT_THAT(text, HasSubstr("SIGSEGV"));
    for (const char* pattern : c.patterns)
        EXPECT_THAT(text, ::testing::ContainsRegex(pattern)) << text;
}

// crashByNullWrite is called straight from main in the first row, so main is frame 1. In the
// second, main stands below the frames of join(), whose number varies, so any frame number will
// do.
INSTANTIATE_TEST_SUITE_P(
    Dumps, DebuggerTest,
    ::testing::Values(
        DebuggerCase{"CrashedThread", "segv", "bt", {"#0 .*crashByNullWrite", "#1 .* main "}},
        // The first thread waits in join(); the debugger
        // unwinds it from where the kernel holds it.
        DebuggerCase{"AllThreads", "thread", "thread apply all bt", {"#0 .*crashByNullWrite", "#[0-9]+ .* main "}}),
    [](const ::testing::TestParamInfo<DebuggerCase>& row) { return row.param.name; });

TEST_F(CrashTest, NamesCarryTheLocalTimeOfTheCrash) {
    // Eight hours east of UTC, all year: a UTC name would be off by eight.
    sandbox.setEnv("TZ", "CST-8");
    ::tzset();
    // The fields run from year to second with leading zeros, so comparing the texts compares the
    // times: "..._09_59_59" sorts before "..._10_00_00".
    auto stamp = [] {
        const time_t now = ::time(nullptr);
        struct tm tm;
        ::localtime_r(&now, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y_%m_%d_%H_%M_%S", &tm);
        return std::string(text);
    };
    installCrasher();
    const std::string before = stamp();
    ASSERT_EQ(runCrasher("segv"), 128 + SIGSEGV);
    const std::string after = stamp();
    const std::string name = std::filesystem::path(onlyDump().base).filename().string();
    const std::string when = name.substr(std::string("kivo-crasher_").size());
    // Both bounds are inclusive, since the whole run may fall within one second.
    EXPECT_LE(before, when);
    EXPECT_GE(after, when);
    ::unsetenv("TZ");
    ::tzset();
}

// Exit code 139 also shows that the handler was installed without a writer; main would have
// returned 3 otherwise.
TEST_F(CrashTest, WithoutTheWriterTheCrashEndsTheProgramAndLeavesNoDump) {
    installCrasher(false);
    EXPECT_EQ(runCrasher("segv"), 128 + SIGSEGV);
    EXPECT_FALSE(std::filesystem::exists(prog() + "Dump"));
}

// A plain file named Dump stands where the folder would go. The program must still die of its
// signal, and the file must keep its contents.
TEST_F(CrashTest, AFolderThatCannotHoldTheFilesCostsTheDumpNotTheEnd) {
    installCrasher();
    kivotest::writeFile(prog() + "Dump", "not a folder");
    EXPECT_EQ(runCrasher("segv"), 128 + SIGSEGV);
    EXPECT_EQ(kivotest::readFile(prog() + "Dump"), "not a folder");
}

// Which thread gets to write is left open; both fault at 0x20, so the report's address is the same
// either way. This mode writes no facts, so none are read.
TEST_F(CrashTest, TwoThreadsFaultingAtOnceLeaveOneDump) {
    installCrasher();
    ASSERT_EQ(runCrasher("twothreads"), 128 + SIGSEGV);
    const DumpFiles d = onlyDump();
    EXPECT_THAT(reportLine(d.report, "Signal: "), HasSubstr("address 0000000000000020"));
    EXPECT_TRUE(CoreFile::parse(d.dump).valid);
}

// main returns the writer's own result here, or 5 when none was loaded, so 0 proves that the call
// took place. With null facts the signal line ends after the number, RAX is zero and the core file
// has no NT_SIGINFO, but a thread status remains.
TEST_F(CrashTest, ACallWithoutSignalFactsWritesWhatItKnowsAndReturnsZero) {
    installCrasher();
    ASSERT_EQ(runCrasher("call"), 0);
    const DumpFiles d = onlyDump();
    EXPECT_EQ(reportLine(d.report, "Signal: "), "SIGSEGV (11)");
    EXPECT_EQ(reportLine(d.report, "RAX = ").substr(0, 16), std::string(16, '0'));
    EXPECT_FALSE(reportFrames(d.report).empty());  // the caller's own stack
    const CoreFile core = CoreFile::parse(d.dump);
    ASSERT_TRUE(core.valid);
    EXPECT_FALSE(core.note("CORE", NT_SIGINFO));
    EXPECT_TRUE(core.note("CORE", NT_PRSTATUS));
}

// A result of 0 therefore does not tell a caller that a dump exists.
TEST_F(CrashTest, ACallReturnsZeroWhenTheFilesCannotBeWritten) {
    installCrasher();
    kivotest::writeFile(prog() + "Dump", "not a folder");
    EXPECT_EQ(runCrasher("call"), 0);
}

// Three names are the old report and the new pair, so onlyDump(), which insists on two, cannot be
// used. No name may contain ".part" once the program has ended.
TEST_F(CrashTest, AnEarlierCrashsFilesStayBesideANewOne) {
    installCrasher();
    std::filesystem::create_directories(prog() + "Dump");
    kivotest::writeFile(prog() + "Dump/kivo-crasher_2019_03_07_18_05_09.txt", "old");
    ASSERT_EQ(runCrasher("segv"), 128 + SIGSEGV);
    const std::vector<std::string> names = dumpFolder();
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_EQ(kivotest::readFile(prog() + "Dump/kivo-crasher_2019_03_07_18_05_09.txt"), "old");
    for (const std::string& n : names)
        EXPECT_EQ(n.find(".part"), std::string::npos) << n;
}

// The mask drops the file type: 0100600 gives 0600. lstat looks at a link itself, and a path that
// cannot be looked up gives 0, which equals none of the modes expected here.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

// A dump holds the process's memory (passwords, tokens, digests) and its
// report where everything lay: no one but the user may read either.
TEST_F(CrashTest, TheFilesAreTheUsersAloneInAFolderOfTheirOwn) {
    installCrasher();
    // An older program made the folder readable by everyone.
    std::filesystem::create_directories(prog() + "Dump");
    ::chmod((prog() + "Dump").c_str(), 0755);
    ASSERT_EQ(runCrasher("segv"), 128 + SIGSEGV);
    const DumpFiles d = onlyDump();
    ASSERT_FALSE(d.base.empty());
    // The folder existed with 0755, so 0700 shows that the mode of a folder already there is
    // narrowed too.
    EXPECT_EQ(modeOf(prog() + "Dump"), 0700u);
    EXPECT_EQ(modeOf(d.base + ".txt"), 0600u);
    EXPECT_EQ(modeOf(d.base + ".dmp"), 0600u);

    if (!kivotest::Sandbox::otherUserIsReal())
        GTEST_SKIP() << "no second user to read as";
    // True only when the other user really ran and could read nothing.
    EXPECT_TRUE(sandbox.asOtherUser([&] {
        for (const std::string& file : {d.base + ".txt", d.base + ".dmp"}) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            // EACCES is required, not just a failure: a wrong path would fail with ENOENT and
            // prove nothing.
            if (fd >= 0 || errno != EACCES)
                return false;
        }
        return ::opendir((prog() + "Dump").c_str()) == nullptr && errno == EACCES;
    }));
}

// The dumps an older program left open to all are closed to others as soon
// as a program that carries the writer starts, crash or not.
TEST_F(CrashTest, AnOpenFolderOfEarlierDumpsIsClosedWhenTheWriterLoads) {
    installCrasher();
    std::filesystem::create_directories(prog() + "Dump");
    ::chmod((prog() + "Dump").c_str(), 0755);
    kivotest::writeFile(prog() + "Dump/kivo-crasher_2019_03_07_18_05_09.dmp", "old");
    // "nothing" matches no mode, so main loads the writer, installs the handler and returns 4
    // without a crash.
    EXPECT_EQ(runCrasher("nothing"), 4);
    EXPECT_EQ(modeOf(prog() + "Dump"), 0700u);
    EXPECT_EQ(kivotest::readFile(prog() + "Dump/kivo-crasher_2019_03_07_18_05_09.dmp"), "old");
}

// Where "Dump" is not a folder of the user's own, someone else may have
// put it there to collect what a crash writes: nothing is written into it.
TEST_F(CrashTest, NoFilesGoIntoADumpFolderThatIsNotTheUsersOwn) {
    struct Case {
        const char* name;
        bool link;   // "Dump" leads to another folder
        bool other;  // that folder belongs to another user, open to all
    };
    for (const Case c : {Case{"link", true, false}, Case{"other user's", false, true}}) {
        SCOPED_TRACE(c.name);
        if (c.other && !kivotest::Sandbox::otherUserIsReal())
            continue;
        installCrasher();
        const std::string elsewhere = sandbox.path(std::string("elsewhere-") + (c.link ? "link" : "other"));
        std::filesystem::create_directories(elsewhere);
        // Removes what the round before left; of a symbolic link only the link goes, not the
        // folder it leads to.
        std::filesystem::remove_all(prog() + "Dump");
        if (c.link) {
            std::filesystem::create_symlink(elsewhere, prog() + "Dump");
        } else {
            std::filesystem::create_directories(prog() + "Dump");
            ASSERT_EQ(::chown((prog() + "Dump").c_str(), kivotest::Sandbox::kOtherUser, kivotest::Sandbox::kOtherUser),
                      0);
            ::chmod((prog() + "Dump").c_str(), 0777);
        }
        EXPECT_EQ(runCrasher("segv"), 128 + SIGSEGV);
        // For a link the files would land in its target, so that is the folder to look in.
        EXPECT_EQ(namesIn(c.link ? elsewhere : prog() + "Dump"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace crashtest
