/*
 * Checks the process layer against real children: command lines are split, joined and matched as
 * plain strings first, then programs are started, waited for, killed, looked up by name and opened
 * as addresses. Most starts run a copy of a fake child from the test's sandbox; the child writes a
 * record of what it received, and the test compares that with what it asked for. The fixture
 * shares one record path, so a test that reads records of several children removes the file
 * between starts or gives each child its own. A record is read after waiting for the file, because
 * a successful start says nothing about how far the child has got.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fakechild.h"
#include "oslayer/job.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "plantedprograms.h"
#include "sandbox.h"
#include "waituntil.h"

namespace fs = std::filesystem;
using kivotest::FakeRecord;

namespace {

// Folds a-z and leaves other bytes alone, in line with the name search, which ignores case for
// ASCII letters but not for UTF-8 ones.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A command line and the words it must split into. Both split tables use it; they differ in
// whether the first word is read as a program name.
struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

// Backslashes are special just before a quote: a pair becomes one backslash, and an odd one left
// over makes the quote literal. So a\\"b c" gives a\b c, as the quote still opens a quoted part,
// while a\\\"b gives a\"b. Inside quotes a doubled quote stands for one quote and the quoted part
// goes on. Empty quotes make an empty argument, where blanks alone make none.
TEST(CommandLine, SplitsByTheWindowsRules) {
    const SplitCase cases[] = {
        {"a b c", {"a", "b", "c"}},
        {" -runcore", {"-runcore"}},
        {"\t a \t b ", {"a", "b"}},
        {"", {}},
        {"   ", {}},
        {"\"a b\" c", {"a b", "c"}},
        {"HOST=1 \"PARAM1=x y\" SERVER=3", {"HOST=1", "PARAM1=x y", "SERVER=3"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"\"\" x", {"", "x"}},
        {R"(C:\dir\a.exe)", {R"(C:\dir\a.exe)"}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(a\"b)", {"a\"b"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("a\\" b)", {R"(a\)", "b"}},
        {R"("a""b" c)", {"a\"b", "c"}},
        {R"("unterminated quote)", {"unterminated quote"}},
        {R"(trailing\)", {R"(trailing\)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kos::splitCommandLine(c.line), c.args) << "line: [" << c.line << "]";
}

// With the second argument true, a backslash in the first word never escapes a quote, since
// Windows paths are full of them. In "a\"b c the quote after the backslash closes the program
// name, giving a\, and b starts the next word even though no blank stands between them. Later
// words follow the ordinary rules.
TEST(CommandLine, FirstWordAsProgramKeepsBackslashes) {
    const SplitCase cases[] = {
        {R"("C:\Program Files\x.exe" -y)", {R"(C:\Program Files\x.exe)", "-y"}},
        {R"(C:\dir\\a.exe "b c")", {R"(C:\dir\\a.exe)", "b c"}},
        {R"(  prog)", {"prog"}},
        {R"("a\"b c)", {R"(a\)", "b", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kos::splitCommandLine(c.line, true), c.args) << "line: [" << c.line << "]";
}

// The hard entries are those that need quotes and end in a backslash, such as dir with space\: the
// backslash has to be doubled, or it would escape the closing quote and swallow the arguments
// behind it.
TEST(CommandLine, QuotingRoundTrips) {
    const std::vector<std::string> args = {
        "plain",    "",          "two words",          "tab\there", "quote\"inside",
        R"(ends\)", R"(ends\\)", R"(dir with space\)", R"(a\"b)",   R"(C:\Program Files\Kivo\)",
        "-x=\"y\""};
    EXPECT_EQ(kos::splitCommandLine(kos::joinCommandLine(args)), args);
    EXPECT_EQ(kos::quoteArgument("plain"), "plain");
    // An empty argument must be written as a pair of quotes, or it would vanish when the line is
    // split again.
    EXPECT_EQ(kos::quoteArgument(""), "\"\"");
}

TEST(CommandLine, RawLineFromEnvironmentOnlyWhenItMatches) {
    kivotest::Sandbox sandbox;
    // Writable arrays, because argv holds pointers to non-const char.
    char a0[] = "prog", a1[] = "x", a2[] = "y z";
    char* argv[] = {a0, a1, a2, nullptr};
    sandbox.setEnv("KIVO_CMDLINE", "  x   \"y z\" ");
    // Splitting the variable gives x and y z, the same as argv without the program name, so the
    // text comes back with its blanks untouched.
    EXPECT_EQ(kos::rawCommandLine(3, argv), "  x   \"y z\" ");
    // Inherited from some other start: does not describe our arguments.
    sandbox.setEnv("KIVO_CMDLINE", "-runcore");
    // One word against two: the variable is ignored and the line is rebuilt from argv, quoting
    // just the argument that has a blank.
    EXPECT_EQ(kos::rawCommandLine(3, argv), "x \"y z\"");
}

// The match has a direction. A running name without .exe answers to the wanted name with it, but
// launcher.exe does not answer to launcher. The ending counts at the very end alone, so
// KivoDaemon.exe.1008.run is not found under KivoDaemon. An empty name matches nothing, not even
// another empty one.
TEST(ProcessNames, MatchAsTheSystemComparesThem) {
    struct Case {
        const char* name;
        const char* wanted;
        bool match;
    } cases[] = {
        {"launcher.exe", "LAUNCHER.EXE", true},
        {"Launcher.Exe", "launcher.exe", true},
        {"KivoNetRender", "KivoNetRender.exe", true},
        {"KivoNetRender", "kivonetrender.EXE", true},
        {"launcher.exe", "launcher", false},
        {"KivoDaemon.exe.1008.run", "kivodaemon.exe.1008.RUN", true},
        {"KivoDaemon", "KivoDaemon.exe.1008.run", false},
        {"\xC3\x89.exe", "\xC3\xA9.exe", false},  // only A-Z fold
        {"vek.exe", "myvek.exe", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kos::processNameMatches(c.name, c.wanted), c.match) << c.name << " / " << c.wanted;
}

class ProcessTest : public kivotest::SandboxTest {
protected:
    std::string bin = sandbox.path("bin");
    std::string record = sandbox.path("record.txt");

    // Puts a fake child into bin. Unless the caller names a record of its own, the child writes to
    // the shared one, so two children alive together need separate RECORD settings.
    std::string install(const std::string& name, std::map<std::string, std::string> settings = {}) {
        if (!settings.count("RECORD"))
            settings["RECORD"] = record;
        return kivotest::installFakeChild(bin, name, settings);
    }

    // Uses EXPECT because a fatal assertion cannot leave a function that returns a value. After a
    // timeout the read still goes ahead, and the checks that follow it fail as well.
    FakeRecord waitRecord(const std::string& path) {
        EXPECT_TRUE(kivotest::waitForFile(path)) << path;
        return kivotest::readFakeRecord(path);
    }
};

TEST_F(ProcessTest, ChildGetsSplitArgumentsFolderAndRawLine) {
    std::string exe = install("client.exe");
    fs::create_directories(sandbox.path("work dir"));
    // The outer blanks and the quotes are there to tell the two forms apart: they must be gone
    // from the split arguments and still present in the raw line.
    const std::string line = "  HOST=127.0.0.1  \"PARAM1=a b\" SERVER=3 ";
    auto r = kos::spawn(exe, line, sandbox.path("work dir"), kos::ShowWindow::Hidden);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(r.process.wait(10000));
    EXPECT_EQ(r.process.exitCode(), 0);

    FakeRecord rec = waitRecord(record);
    ASSERT_EQ(rec.argv.size(), 4u);
    EXPECT_EQ(rec.argv[0], exe);
    EXPECT_EQ(rec.argv[1], "HOST=127.0.0.1");
    EXPECT_EQ(rec.argv[2], "PARAM1=a b");
    EXPECT_EQ(rec.argv[3], "SERVER=3");
    EXPECT_EQ(rec.get("cmdline"), line);
    EXPECT_EQ(rec.get("cwd"), sandbox.path("work dir"));
    EXPECT_EQ(rec.get("show"), "hidden");
    EXPECT_EQ(rec.pid(), r.process.pid());
}

TEST_F(ProcessTest, ProgramNamedByTheCommandLine) {
    std::string exe = install("Kivo Tool.exe");
    // With no program given, the first word of the line names it. The file name has a blank, so it
    // has to be quoted to stay one word.
    auto r = kos::spawn("", kos::quoteArgument(exe) + " --check-update");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(r.process.wait(10000));
    FakeRecord rec = waitRecord(record);
    EXPECT_EQ(rec.argv, (std::vector<std::string>{exe, "--check-update"}));
    EXPECT_EQ(rec.get("show"), "normal");
}

TEST_F(ProcessTest, NoDescriptorLeaksIntoTheChild) {
    std::string exe = install("client");
    // Without the close-on-exec flag this descriptor would survive into the child by default, so
    // the start itself has to keep it out. It stays open until the start has returned.
    int leaky = ::open(sandbox.path("record.txt.keep").c_str(), O_CREAT | O_RDWR, 0644);  // no O_CLOEXEC
    ASSERT_GE(leaky, 0);
    auto r = kos::spawn(exe, "");
    ::close(leaky);
    ASSERT_TRUE(r.ok());
    r.process.wait(10000);
    EXPECT_EQ(waitRecord(record).get("open_fds"), "");
}

TEST_F(ProcessTest, StartWithoutInputGivesTheChildAnEmptyInput) {
    // Our own input is a pipe that never ends: a child reading it would wait.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Descriptor 0 belongs to the whole test process, so it is saved here and put back before the
    // first assertion that could leave the test early.
    int savedInput = ::dup(0);
    ASSERT_EQ(::dup2(pipeFds[0], 0), 0);
    const std::string line = "-c \"readlink /proc/self/fd/0 > input.txt; cat > rest.txt\"";
    auto r = kos::spawnWithoutInput("/bin/sh", line, sandbox.root());
    // An ordinary start under the same conditions, for contrast. This child never reads its input,
    // so the endless pipe cannot hold it up.
    auto inherited = kos::spawn("/bin/sh", "-c \"readlink /proc/self/fd/0 > inherited.txt\"", sandbox.root());
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ::close(pipeFds[0]);
    ASSERT_TRUE(r.ok()) << r.error;
    // The pipe's write end is still open here, so a cat that had inherited the pipe would never
    // see its end and this wait would time out.
    ASSERT_TRUE(r.process.wait(10000)) << "the child waited for input";
    EXPECT_EQ(r.process.exitCode(), 0);
    EXPECT_EQ(kivotest::readFile(sandbox.path("input.txt")), "/dev/null\n");
    EXPECT_EQ(kivotest::readFile(sandbox.path("rest.txt")), "");
    ASSERT_TRUE(inherited.ok());
    ASSERT_TRUE(inherited.process.wait(10000));
    EXPECT_EQ(kivotest::readFile(sandbox.path("inherited.txt")).rfind("pipe:", 0), 0u) << "plain starts keep it";
    ::close(pipeFds[1]);
}

TEST_F(ProcessTest, ExitCodes) {
    struct Case {
        const char* exit;
        int code;
    } cases[] = {{"0", 0}, {"7", 7}, {"-1", 255}};
    // An exit status keeps its low eight bits, so -1 arrives as 255. The kill after the wait must
    // report false, as the child has already ended.
    for (const auto& c : cases) {
        std::string exe = install("game", {{"EXIT", c.exit}});
        auto r = kos::spawn(exe, "");
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.process.wait(10000));
        EXPECT_EQ(r.process.exitCode(), c.code) << c.exit;
        EXPECT_FALSE(r.process.kill());
    }
}

TEST_F(ProcessTest, WaitTimesOutThenKillReportsTheSignal) {
    std::string exe = install("sleeper", {{"SLEEP_MS", "-1"}});
    auto r = kos::spawn(exe, "");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.process.wait(50));
    EXPECT_TRUE(r.process.running());
    EXPECT_FALSE(r.process.exitCode().has_value());

    // Another thread ends it while this one waits without limit.
    std::thread killer([&] {
        // The record shows that the child is up, so the kill hits a running program while the main
        // thread is inside its wait.
        kivotest::waitForFile(record);
        EXPECT_TRUE(r.process.kill());
    });
    EXPECT_TRUE(r.process.wait(-1));
    killer.join();
    // A death by signal is reported the way a shell does it, as 128 plus the signal number: 128 +
    // 9 = 137 for SIGKILL.
    EXPECT_EQ(r.process.exitCode(), 128 + SIGKILL);
}

TEST_F(ProcessTest, StartFailuresReportAnError) {
    std::string exe = install("client");
    kivotest::writeFile(sandbox.path("bin/data.exe"), "not a program");
    ::chmod(sandbox.path("bin/data.exe").c_str(), 0644);
    // Each failure must come back from the start itself as an errno value, not as a child that
    // ends at once. In the last case the program is fine and the working folder is missing, which
    // gives the same ENOENT as a missing program.
    struct Case {
        std::string program, dir;
        int error;
    } cases[] = {
        {sandbox.path("bin/missing.exe"), "", ENOENT},
        {"", "", ENOENT},
        {sandbox.path("bin/data.exe"), "", EACCES},
        {exe, sandbox.path("no such folder"), ENOENT},
    };
    for (const auto& c : cases) {
        auto r = kos::spawn(c.program, "", c.dir);
        EXPECT_FALSE(r.ok()) << c.program;
        EXPECT_EQ(r.error, c.error) << c.program;
        EXPECT_FALSE(r.process.valid());
    }
    // The one runnable program in the table was paired with a missing folder; a record would mean
    // it had been started somewhere else instead.
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(ProcessTest, WindowsStyleNamesFindTheProgram) {
    install("KivoNetRender");
    fs::create_directories(sandbox.path("Game Dir"));
    kivotest::installFakeChild(sandbox.path("Game Dir"), "Vek", {{"RECORD", record}});
    const std::string cases[] = {
        sandbox.path("bin") + "\\KivoNetRender.exe",  // ".exe" that does not exist runs as "X"
        sandbox.path("BIN/kivonetrender"),            // case differs
        sandbox.root() + "\\game dir\\VEK.EXE",       // both
    };
    for (const auto& program : cases) {
        // Without this, the wait below would be satisfied by the record of the previous spelling.
        fs::remove(record);
        auto r = kos::spawn(program, "-runcore");
        ASSERT_TRUE(r.ok()) << program << " error " << r.error;
        r.process.wait(10000);
        EXPECT_EQ(waitRecord(record).argv.at(1), "-runcore");
    }
}

TEST_F(ProcessTest, BareNameIsLookedUpInTheProgramFolder) {
    std::string prog = sandbox.useProgramDir();
    kivotest::installFakeChild(prog, "KivoDaemon", {{"RECORD", record}});
    auto r = kos::spawn("KivoDaemon.exe", "");
    ASSERT_TRUE(r.ok()) << r.error;
    r.process.wait(10000);
    // The folder returned by useProgramDir ends in a slash. The recorded path also shows that the
    // .exe ending was dropped to find the file.
    EXPECT_EQ(waitRecord(record).get("exe"), prog + "KivoDaemon");
}

TEST_F(ProcessTest, BareNamesAreNeverLookedUpInTheWorkingFolder) {
    // The working folder (the sandbox's root) holds the name; PATH names it
    // in every relative way.
    const std::string name = kivotest::uniqueProgramName("planted");
    kivotest::installFakeChild(sandbox.root(), name, {{"RECORD", record}});
    // An empty PATH element means the working folder, so the doubled colon and the trailing one
    // name it just as the dot does.
    sandbox.setEnv("PATH", std::string(".::relative:") + std::getenv("PATH") + ":");
    int error = 0;
    EXPECT_EQ(kos::resolveProgram(name, &error), "");
    EXPECT_EQ(error, ENOENT);
    auto r = kos::spawn(name, "");
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(kos::shellExecute(name, "").error, ENOENT);

    // In an absolute folder of PATH it is found.
    install(name);
    // The relative elements are still in PATH behind bin, so the lookup has to succeed with them
    // present.
    sandbox.setEnv("PATH", bin + ":" + std::getenv("PATH"));
    EXPECT_EQ(kos::resolveProgram(name), bin + "/" + name);
    auto found = kos::spawn(name, "");
    ASSERT_TRUE(found.ok()) << found.error;
    found.process.wait(10000);
    EXPECT_EQ(waitRecord(record).get("exe"), bin + "/" + name);
}

// xdg-open as PATH finds it records what it is handed; one in the working
// folder and one in the program folder, and a "." on PATH before the
// recorder, must never run.
class OpenUrlTest : public ProcessTest {
protected:
    // Runs after the members below are built, so the dot is put in front of the PATH that the
    // recorder was set up with, and a lookup that honoured it would reach the planted program
    // first.
    void SetUp() override {
        kivotest::plantMarker(sandbox.root() + "/xdg-open", planted);
        kivotest::plantMarker(sandbox.useProgramDir() + "xdg-open", planted);
        sandbox.setEnv("PATH", std::string(".:") + std::getenv("PATH"));
    }
    kivotest::RecordingOpener opener{sandbox, bin};
    std::string planted = sandbox.path("planted.txt");
};

// An accepted address is handed on in a normal form: the scheme in lower case, the host's case
// kept, a slash added to a bare host, outer blanks trimmed. A blank or line break inside refuses
// the whole text instead of being cut or escaped.
TEST_F(OpenUrlTest, OnlyHttpAddressesReachXdgOpenOnPathAsOneArgument) {
    struct Case {
        const char* text;
        const char* handed;  // nullptr: refused
    };
    // clang-format off
    const Case cases[] = {
        {"https://portal.example/kf/im?from=login&x=1", "https://portal.example/kf/im?from=login&x=1"},
        {"HTTP://Portal.Example/Rules", "http://Portal.Example/Rules"},
        {"https://portal.example", "https://portal.example/"},
        {"  https://portal.example/a\n", "https://portal.example/a"},
        {"file:///etc/hostname", nullptr},
        {"javascript:alert(1)", nullptr},
        {"data:text/html,<b>x</b>", nullptr},
        {"mailto:someone@portal.example", nullptr},
        {"ftp://portal.example/x", nullptr},
        {"xdg-open", nullptr},
        {"pwn", nullptr},
        {"/bin/sh", nullptr},
        {"pwn http://portal.example/", nullptr},
        {"https://portal.example/a b", nullptr},
        {"https://portal.example/a\n--help", nullptr},
        {"https://", nullptr},
        {"www.portal.example", nullptr},
        {"", nullptr},
    };
    // clang-format on
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value that is neither success nor an expected error, so the call has to set
        // it in both outcomes.
        int error = -1;
        const bool ok = kos::openUrl(c.text, &error);
        EXPECT_EQ(ok, c.handed != nullptr);
        if (!c.handed) {
            EXPECT_EQ(error, EINVAL);
            continue;
        }
        EXPECT_EQ(error, 0);
        // The expected text grows with each accepted address and is compared with the whole
        // record, so a second run or a run for a refused text would show up as well.
        expected += kivotest::RecordingOpener::run(c.handed);
        EXPECT_TRUE(opener.waitFor(expected)) << opener.record();
    }
    // A name shaped like an address is no program, and no shell start opens it.
    EXPECT_EQ(kos::shellExecute("https://portal.example/", "").error, ENOENT);
    // The refused texts come after the last accepted one in the table, so the record is compared
    // once more when all of them have been tried.
    EXPECT_EQ(opener.record(), expected);
    EXPECT_FALSE(fs::exists(planted)) << kivotest::readFile(planted);
}

TEST_F(OpenUrlTest, WithoutXdgOpenOnPathNothingOpens) {
    // Replaces PATH outright, leaving the working folder with its planted xdg-open and a folder
    // that holds none. The address is acceptable, so the error is ENOENT for the opener, not
    // EINVAL.
    sandbox.setEnv("PATH", std::string(".:") + sandbox.path("empty"));
    int error = 0;
    EXPECT_FALSE(kos::openUrl("https://portal.example/", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(fs::exists(planted));
}

TEST_F(ProcessTest, ShellStartOfAProgramIsTheSameStart) {
    std::string exe = install("launcher.exe");
    auto ok = kos::shellExecute(exe, "-checkversion");
    ASSERT_TRUE(ok.ok());
    ok.process.wait(10000);
    EXPECT_EQ(waitRecord(record).argv.at(1), "-checkversion");

    // A program that cannot start fails again, not through another opener.
    auto missing = kos::shellExecute(sandbox.path("bin/missing.exe"), "-checkversion");
    EXPECT_EQ(missing.error, ENOENT);
    kivotest::writeFile(sandbox.path("bin/broken.exe"), "MZ");
    auto broken = kos::shellExecute(sandbox.path("bin/broken.exe"), "");
    // The file exists, so the error differs from the missing one; it comes back to the caller as
    // it is.
    EXPECT_EQ(broken.error, EACCES);
}

TEST_F(ProcessTest, FindsProcessesByLongAndExeNames) {
    // Names unique to this test process; the first is longer than the
    // kernel's 15-byte process name.
    const std::string launcher = kivotest::uniqueProgramName("Kivo.net Launcher.exe");
    const std::string render = kivotest::uniqueProgramName("KivoNetRender");
    std::vector<kos::Process> running;
    for (const auto& n : {launcher, render}) {
        std::string exe = install(n, {{"SLEEP_MS", "-1"}, {"RECORD", sandbox.path(n + ".rec")}});
        auto r = kos::spawn(exe, "");
        ASSERT_TRUE(r.ok());
        // The handles are kept and not waited on. The child killed below therefore stays a zombie,
        // which the last checks depend on.
        running.push_back(std::move(r.process));
    }
    EXPECT_EQ(kos::findProcessesByName(upper(launcher)), std::vector<int>{running[0].pid()});
    EXPECT_EQ(kos::findProcessesByName(render + ".exe"), std::vector<int>{running[1].pid()});
    // The kernel's short name for this process is its first 15 bytes; finding it by them would
    // mean the search had compared that name and not the full one.
    EXPECT_TRUE(kos::findProcessesByName(launcher.substr(0, 15)).empty());

    // Killed but not yet reaped: a zombie no longer counts as running.
    EXPECT_TRUE(kos::killProcess(running[1].pid()));
    EXPECT_TRUE(kivotest::waitUntil([&] { return kos::findProcessesByName(render + ".exe").empty(); }));
    // An exiting process loses its name (its exe link) a moment before it
    // turns zombie.
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(running[1].pid()); }));
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(running[1].pid())));  // still unreaped
    running[0].kill();
}

TEST_F(ProcessTest, OlderProcessesComeFirst) {
    const std::string name = kivotest::uniqueProgramName("launcher.exe");
    std::string exe = install(name, {{"SLEEP_MS", "-1"}});
    auto first = kos::spawn(exe, "");
    // Linux counts process start times in clock ticks, commonly a hundredth of a second. The pause
    // keeps the two starts in different ticks, so that their order is defined.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto second = kos::spawn(exe, "");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(kos::findProcessesByName(name), (std::vector<int>{first.process.pid(), second.process.pid()}));
    first.process.kill();
    second.process.kill();
}

TEST_F(ProcessTest, OpenedProcessCanBeWaitedButHasNoExitCode) {
    std::string exe = install("client", {{"SLEEP_MS", "-1"}});
    auto started = kos::spawn(exe, "");
    ASSERT_TRUE(started.ok());
    int pid = started.process.pid();
    // Our own child, opened a second time by number.
    kos::Process opened = kos::Process::open(pid);
    ASSERT_TRUE(opened.valid());
    EXPECT_FALSE(opened.wait(20));
    EXPECT_TRUE(opened.kill());
    // The handle from the start waits first and collects the child; the handle opened by number
    // must then still report the end, although the child is gone.
    EXPECT_TRUE(started.process.wait(10000));
    EXPECT_TRUE(opened.wait(10000));

    // Not our child: parent 1 of ours? Use our own parent, which outlives us.
    kos::Process parent = kos::Process::open(::getppid());
    ASSERT_TRUE(parent.valid());
    EXPECT_TRUE(parent.running());
    EXPECT_FALSE(parent.exitCode().has_value());
    // Zero is no process number, and to kill() it means the caller's whole process group, so it
    // must not yield a usable handle.
    EXPECT_FALSE(kos::Process::open(0).valid());
}

TEST_F(ProcessTest, ReleasedChildIsReapedWhenItEnds) {
    // Long enough for the handle to close first, so the child ends with no handle left to wait on
    // it.
    std::string exe = install("client", {{"SLEEP_MS", "100"}});
    int pid = 0;
    {
        auto r = kos::spawn(exe, "");
        ASSERT_TRUE(r.ok());
        pid = r.process.pid();
    }  // handle closed while the child runs
    // A reaped child leaves /proc; an unreaped one would stay as a zombie.
    EXPECT_TRUE(kivotest::waitUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

// What a library of the process registered to run in a forked child (the
// browser engine does) is not run between our fork and the program's start:
// such a handler may take a lock or allocate, and whatever another thread
// held at the fork is held for good in the child, which then never starts
// its program. The handler here ends the child with its own code instead,
// which a start that ran it would show.
std::atomic<bool> g_childHandlerArmed{false};

// Uses _exit so that the forked copy does not run exit handlers or flush output buffers inherited
// from the test. Unarmed it does nothing, which matters because it stays registered for later
// forks.
void endChildFromHandler() {
    if (g_childHandlerArmed.load())
        ::_exit(99);
}

TEST_F(ProcessTest, HandlersRegisteredForForkedChildrenDoNotRunBeforeTheProgram) {
    // A fork handler cannot be taken back, so the static keeps a repeated run of this test from
    // registering it twice.
    static const bool registered = ::pthread_atfork(nullptr, nullptr, endChildFromHandler) == 0;
    ASSERT_TRUE(registered);
    g_childHandlerArmed = true;
    auto plain = kos::spawn("/bin/sh", "-c \"exit 7\"");
    kos::Job job = kos::Job::create();
    auto inJob = job.spawn("/bin/sh", "-c \"exit 8\"");
    // Disarmed before the assertions, which may leave the test early with the handler still
    // registered.
    g_childHandlerArmed = false;
    ASSERT_TRUE(plain.ok()) << plain.error;
    ASSERT_TRUE(inJob.ok()) << inJob.error;
    ASSERT_TRUE(plain.process.wait(10000));
    ASSERT_TRUE(inJob.process.wait(10000));
    // The codes 7 and 8 come from the two shells, one started plainly and one in a job; a child
    // ended by the handler would show 99.
    EXPECT_EQ(plain.process.exitCode(), 7);
    EXPECT_EQ(inJob.process.exitCode(), 8);
}

TEST(ProcessModules, ListProgramAndLibraries) {
    auto mods = kos::processModules(kos::currentProcessId());
    ASSERT_FALSE(mods.empty());
    EXPECT_EQ(mods[0], kos::programFilePath());
    // Looks for part of the name, since the C library's file carries a version behind libc.so.
    EXPECT_TRUE(std::any_of(mods.begin(), mods.end(),
                            [](const std::string& m) { return m.find("libc.so") != std::string::npos; }));
    EXPECT_TRUE(kos::processModules(-5).empty());
}

}  // namespace
