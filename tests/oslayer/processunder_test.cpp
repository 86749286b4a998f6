// The search for this system's running programs by name and folder, against
// real processes: copies of the fake child in and out of the folder, run
// directly or through a runner whose argv[0] names them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakechild.h"
#include "oslayer/process.h"
#include "oslayer/processunder.h"
#include "sandbox.h"
#include "waituntil.h"

namespace fs = std::filesystem;

namespace {

// clang-format off
struct UnderCase {
    const char* name;
    const char* program;  // below the sandbox; "*" stands for the searched name
    const char* argv0;    // the argv[0] it runs under; empty: its own path; "@" + path: below the sandbox
    const char* workDir;  // below the sandbox
    const char* folder;   // searched, below the sandbox; "/" the root folder
    bool below;           // found by a search of the folder and what lies below it
    bool directlyIn;      // found by a search of the folder itself
};

void PrintTo(const UnderCase& c, std::ostream* os) { *os << c.name; }

const UnderCase kUnderCases[] = {
    {"InTheFolder",              "games/Vek/*",     "",                 "",          "games/Vek",     true,  true},
    {"InAFolderBelow",           "games/Vek/bin/*", "",                 "",          "games/Vek",     true,  false},
    {"NamesakeElsewhere",        "elsewhere/*",     "",                 "games/Vek", "games/Vek",     false, false},
    {"FolderNamedLikeAPrefix",   "games/Vek2/*",    "",                 "",          "games/Vek",     false, false},
    {"FolderThroughALink",       "games/Vek/*",     "",                 "",          "linked",        true,  true},
    {"FolderInTheSystemsForm",   "games/Vek/*",     "",                 "",          "games\\Vek\\",  true,  true},
    {"RootFolderIsNobodysOwn",   "games/Vek/*",     "",                 "",          "/",             false, false},
    // Through a runner outside the folder: argv[0] names the program.
    {"RunnerWithArgv0InItsFolder", "runner/kivo-runner", "*",           "games/Vek", "games/Vek",     true,  true},
    {"RunnerWithDotArgv0",         "runner/kivo-runner", "./*",         "games/Vek", "games/Vek",     true,  true},
    {"RunnerWithWholeArgv0",       "runner/kivo-runner", "@games/Vek/*", "elsewhere", "games/Vek",    true,  true},
    {"RunnerWithArgv0Elsewhere",   "runner/kivo-runner", "*",           "elsewhere", "games/Vek",     false, false},
    {"RunnerWithArgv0UpAndBack",   "runner/kivo-runner", "../Vek/bin/*", "games/Vek", "games/Vek",    true,  false},
};
// clang-format on

class ProgramsUnder : public kivotest::SandboxTest {
protected:
    void TearDown() override {
        for (kos::Process& p : m_started)
            p.kill();
    }

    std::string under(const std::string& rel) const { return sandbox.path(rel); }
    std::string named(std::string text) const {
        const size_t star = text.find('*');
        if (star != std::string::npos)
            text.replace(star, 1, name);
        return text;
    }

    // Starts a copy of the fake child at program (below the sandbox), under
    // argv0, in workDir; returns its pid once it runs as told.
    int start(const std::string& program, const std::string& argv0, const std::string& workDir) {
        const std::string record = sandbox.path("run-" + std::to_string(m_started.size()) + ".rec");
        std::map<std::string, std::string> settings = {{"RECORD", record}, {"SLEEP_MS", "-1"}};
        if (!argv0.empty())
            settings["ARGV0"] = argv0[0] == '@' ? under(argv0.substr(1)) : argv0;
        const fs::path path = under(program);
        const std::string copy = kivotest::installFakeChild(path.parent_path().string(), path.filename(), settings);
        const std::string dir = under(workDir);
        fs::create_directories(dir);
        kos::SpawnResult started = kos::spawn(copy, "", dir);
        if (!started.ok() || !kivotest::waitForFile(record))
            return 0;
        m_started.push_back(std::move(started.process));
        return m_started.back().pid();
    }

    const std::string name = kivotest::uniqueProgramName("game.exe");

private:
    std::vector<kos::Process> m_started;
};

class ProcessesUnder : public ProgramsUnder, public testing::WithParamInterface<UnderCase> {};

TEST_P(ProcessesUnder, FindsTheProgramsOfTheFolder) {
    const UnderCase& c = GetParam();
    fs::create_directories(under("games/Vek"));
    fs::create_directory_symlink(under("games/Vek"), under("linked"));
    const int pid = start(named(c.program), named(c.argv0), c.workDir);
    ASSERT_NE(pid, 0);
    const std::string folder = std::string(c.folder) == "/" ? "/" : under(c.folder);
    const std::vector<int> found{pid}, none;

    EXPECT_EQ(kos::findProcessesUnder(name, {folder}), c.below ? found : none);
    EXPECT_EQ(kos::findProcessesUnder(name, {"", folder}, kos::FolderDepth::DirectlyIn), c.directlyIn ? found : none);
    // Another name in the same place is another program.
    EXPECT_EQ(kos::findProcessesUnder(kivotest::uniqueProgramName("other.exe"), {folder}), none);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProcessesUnder, testing::ValuesIn(kUnderCases),
                         [](const testing::TestParamInfo<UnderCase>& row) { return row.param.name; });

TEST_F(ProgramsUnder, SeveralFoldersAndProcessesOldestFirst) {
    const int first = start("games/Vek/" + name, "", "");
    const int second = start("games/Other/" + name, "", "");
    const int third = start("games/Vek/bin/" + name, "", "");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(kos::findProcessesUnder(name, {under("games/Other"), under("games/Vek")}),
              (std::vector<int>{first, second, third}));
    EXPECT_EQ(kos::findProcessesUnder(name, {}), std::vector<int>{});
}

// Another user's program in the folder is not ours to find (or end).
TEST_F(ProgramsUnder, ProgramsOfOtherUsersAreLeftOut) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a program as another user";
    // A folder the other user may enter.
    const std::string folder = "/tmp/kivo-under-" + std::to_string(::getpid());
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // It notes its start in a folder it may write, once in its main.
    const std::string started = folder + "/started";
    fs::create_directories(started);
    ::chmod(started.c_str(), 01777);
    const std::string copy =
        kivotest::installFakeChild(folder, name, {{"SLEEP_MS", "-1"}, {"RUNLOG", started + "/runs"}});
    // Under the race detector the program reads its options' files and
    // writes what it has to say where the other user may: a detector that
    // cannot read its suppressions or open its log ends the program.
    const std::string said =
        kivotest::kSanitizer == kivotest::Sanitizer::Thread ? sandbox.logRacesForAnyUser(folder) : "";
    kos::SpawnResult theirs = kos::spawn("setpriv", "--reuid=65534 --regid=65534 --clear-groups " + copy, folder);
    ASSERT_TRUE(theirs.ok());
    kivotest::waitUntil([&] { return fs::exists(started + "/runs") || !theirs.process.running(); });
    EXPECT_TRUE(theirs.process.running())
        << "the other user's program ended, code "
        << (theirs.process.wait(0) ? std::to_string(theirs.process.exitCode().value_or(-1)) : "none");
    EXPECT_FALSE(kos::findProcessesByName(name).empty());
    EXPECT_EQ(kos::findProcessesUnder(name, {folder}), std::vector<int>{});
    theirs.process.kill();
    theirs.process.wait();
    std::error_code ec;
    for (const auto& report : fs::directory_iterator(said, ec))
        ADD_FAILURE() << "the other user's program said:\n" << kivotest::readFile(report.path().string());
    fs::remove_all(folder);
}

}  // namespace
