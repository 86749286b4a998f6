// The relay watchdog: it starts the relay from the program folder when the
// relay's window is missing, reports abnormal ends and a missing program,
// starts the relay again, and ends the relay's job when it goes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "busfixtures.h"
#include "fakechild.h"
#include "services/monitorthread.h"
#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class MonitorThreadTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        prog = sandbox.useProgramDir();
        QObject::connect(monitor.get(), &CMonitorThread::sigCoreAbend, [this] { ++abends; });
        QObject::connect(monitor.get(), &CMonitorThread::sigCoreFileLost, [this] { ++lost; });
    }
    void TearDown() override {
        if (monitor) {
            monitor->m_bStop = true;
            monitor->WaitStop(ULONG_MAX);
        }
    }

    // The stand-in relay (it serves the relay's window until it is killed)
    // under the relay's program name.
    void installRelay() { kivotest::installFakeRelay(prog, false); }
    // The fake child as the relay: no window, so every end is followed by
    // a new start; each start is one line of the run log.
    void installWindowlessRelay(const std::string& exitCode) {
        kivotest::installFakeChild(prog, "KivoNetRender",
                                   {{"RUNLOG", runLog()}, {"EXIT", exitCode}, {"SLEEP_MS", "50"}});
    }
    std::string runLog() const { return sandbox.path("relay-runs.log"); }
    int starts() const {
        std::ifstream in(runLog());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }

    static kos::WindowRef relayWindow() { return kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE); }
    static std::string procLink(int pid, const char* what) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/" + what, ec).string();
    }
    static std::string procCmdline(int pid) {
        std::string text = kivotest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : text)
            if (c == '\0')
                c = ' ';
        return text;
    }

    std::string prog;
    std::unique_ptr<CMonitorThread> monitor = std::make_unique<CMonitorThread>();
    std::atomic<int> abends{0};
    std::atomic<int> lost{0};
};

TEST_F(MonitorThreadTest, StartsTheRelayAndStartsItAgainWhenItIsKilled) {
    installRelay();
    EXPECT_TRUE(monitor->StartMonitor());
    EXPECT_TRUE(monitor->StartMonitor());  // a second start changes nothing

    kos::WindowRef first;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(first = relayWindow()); }));
    EXPECT_EQ(procLink(first.pid, "cwd") + "/", prog);
    EXPECT_EQ(procCmdline(first.pid), prog + "KivoNetRender -runcore ");

    ASSERT_TRUE(kos::killProcess(first.pid));
    kos::WindowRef second;
    ASSERT_TRUE(kivotest::waitUntil([&] { return (second = relayWindow()) && second.pid != first.pid; }));
    EXPECT_EQ(abends.load(), 1);  // killed: an abnormal end
    EXPECT_EQ(lost.load(), 0);

    // Stopping leaves the relay running; ending the watchdog ends its job.
    monitor->m_bStop = true;
    EXPECT_EQ(monitor->WaitStop(5000), 0u);
    EXPECT_TRUE(kos::processExists(second.pid));
    EXPECT_EQ(abends.load(), 1);
    {
        CMonitorThread* owned = new CMonitorThread;
        delete owned;  // a watchdog that never ran ends nothing
    }
    EXPECT_TRUE(kos::processExists(second.pid));
    monitor.reset();
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(second.pid); }));
}

// The thread of the watchdog, by the name its thread carries, and how often
// it has been put to sleep and woken so far.
int watchdogThread() {
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (kivotest::readFile(task.path().string() + "/comm") == "CMonitorThread\n")
            return std::stoi(task.path().filename().string());
    return 0;
}

long wakeups(int tid) {
    std::istringstream status(kivotest::readFile("/proc/self/task/" + std::to_string(tid) + "/status"));
    long total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

// The watchdog sleeps on the relay's process and its stop together: while
// the relay runs its thread does not wake at all; a killed relay is started
// again at once, and a stop ends the thread at once.
TEST_F(MonitorThreadTest, ThreadWakesOnlyForTheRelaysEndOrTheStop) {
    installRelay();
    monitor->StartMonitor();
    kos::WindowRef first;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(first = relayWindow()); }));
    const int tid = watchdogThread();
    ASSERT_GT(tid, 0);

    const long before = wakeups(tid);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // nothing happens meanwhile
    EXPECT_LE(wakeups(tid) - before, 1) << "the watchdog woke while the relay ran";

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(kos::killProcess(first.pid));
    kos::WindowRef second;
    ASSERT_TRUE(kivotest::waitUntil([&] { return (second = relayWindow()) && second.pid != first.pid; }));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3)) << "the new relay came late";
    EXPECT_EQ(abends.load(), 1);

    const long running = wakeups(tid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(wakeups(tid) - running, 1) << "the watchdog woke while the new relay ran";

    monitor->m_bStop = true;
    EXPECT_EQ(monitor->WaitStop(2000), 0u) << "the stop did not end the wait";
    EXPECT_TRUE(kos::processExists(second.pid));
}

TEST_F(MonitorThreadTest, MissingRelayIsReportedOnceAndTheWatchdogEnds) {
    monitor->StartMonitor();
    EXPECT_EQ(monitor->WaitStop(5000), 0u);
    EXPECT_EQ(lost.load(), 1);
    EXPECT_EQ(abends.load(), 0);
    EXPECT_FALSE(monitor->m_bStop.load());
}

TEST_F(MonitorThreadTest, RelayThatCannotStartStopsTheWatchdog) {
    kivotest::writeFile(prog + "KivoNetRender", "not a program");
    ::chmod((prog + "KivoNetRender").c_str(), 0644);
    monitor->StartMonitor();
    EXPECT_EQ(monitor->WaitStop(5000), 0u);
    EXPECT_EQ(abends.load(), 1);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_TRUE(monitor->m_bStop.load());
}

TEST_F(MonitorThreadTest, RelayWindowAlreadyThereMeansNoStart) {
    installWindowlessRelay("0");
    kivotest::ServedWindow existing(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE);
    ASSERT_TRUE(existing.ref());
    monitor->StartMonitor();
    kos::sleepMs(600);
    EXPECT_EQ(starts(), 0);
    monitor->m_bStop = true;
    EXPECT_EQ(monitor->WaitStop(5000), 0u);
}

TEST_F(MonitorThreadTest, ARelayStartedElsewhereIsFollowedByOursWhenItEnds) {
    installRelay();
    kos::SpawnResult other =
        kos::spawn(kivotest::installFakeRelay(sandbox.path("elsewhere"), false, "other-relay"), "", sandbox.root());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(kivotest::waitUntil([&] { return relayWindow().pid == other.process.pid(); }));
    monitor->StartMonitor();

    ASSERT_TRUE(other.process.kill());
    kos::WindowRef ours;
    ASSERT_TRUE(kivotest::waitUntil([&] { return (ours = relayWindow()) && ours.pid != other.process.pid(); }));
    EXPECT_EQ(procLink(ours.pid, "cwd") + "/", prog);
    EXPECT_EQ(abends.load(), 0) << "the other relay's end is not ours to report";
}

struct ExitCase {
    const char* name;
    const char* exitCode;
    bool abnormal;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class MonitorExitTest : public MonitorThreadTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(MonitorExitTest, EveryEndIsFollowedByANewStart) {
    installWindowlessRelay(GetParam().exitCode);
    monitor->StartMonitor();
    ASSERT_TRUE(kivotest::waitUntil([&] { return starts() >= 3; }));
    monitor->m_bStop = true;
    EXPECT_EQ(monitor->WaitStop(5000), 0u);
    const int runs = starts();
    if (GetParam().abnormal) {
        // One report per ended run; the last run may have been left running.
        EXPECT_GE(abends.load(), runs - 1);
        EXPECT_LE(abends.load(), runs);
    } else {
        EXPECT_EQ(abends.load(), 0);
    }
    EXPECT_EQ(lost.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Exits, MonitorExitTest,
                         ::testing::Values(ExitCase{"Zero", "0", false}, ExitCase{"One", "1", true},
                                           ExitCase{"Refused", "-1", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& row) { return row.param.name; });

}  // namespace
