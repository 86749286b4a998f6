// A game ends while the SDK's windows are or were up: by returning from
// main, by exit() on its main thread, by exit() on another thread. The SDK
// takes its windows down on its own GUI thread first, so that Qt has
// nothing to say while the process ends (the probe fails on any Qt message
// from then on): no X error comes of the windows it closed just before,
// while the window manager takes them down.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "gamedisplay.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "waituntil.h"

namespace fs = std::filesystem;

namespace {

// A thread that runs until it is told to stop, at the latest when the
// scope ends.
struct Mover {
    std::atomic<bool> stop{false};
    std::thread thread;
    void finish() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    ~Mover() { finish(); }
};

// How the game ends (returning from main, exit() on its main thread or on
// another) with one of the SDK's windows up or just taken down.
struct Ending {
    const char* scenario;
    const char* ending;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.scenario << ' ' << e.ending; }

class ExitTest : public gametrial::GameOnDisplayTest, public ::testing::WithParamInterface<Ending> {
protected:
    void SetUp() override {
        GameOnDisplayTest::SetUp();
        fs::copy_file(KIVO_EXIT_PROBE, gameDir + "probe");
        fs::permissions(gameDir + "probe", fs::perms::owner_all);
    }

    bool logged(const std::string& line) const {
        std::istringstream in(kivotest::readFile(sandbox.path("probe.log")));
        for (std::string l; std::getline(in, l);)
            if (l == line)
                return true;
        return false;
    }
};

TEST_P(ExitTest, NothingIsLeftForTheExitingThreadToTakeDown) {
    const std::string bubbleAnswer =
        "{\"code\":201,\"result\":{\"interval\":600,\"hideMain\":0,\"token\":\"hb-20002\",\"pop_config\":[{\"type\":2,"
        "\"title\":\"防沉迷提醒\",\"content\":\"您今日已游戏1小时\",\"validating\":\"0\","
        "\"buttons\":[{\"name\":\"立即认证\",\"func\":\"wssfxx\"}]}]}}";
    const Ending& c = GetParam();
    Mover mover;
    fs::remove(sandbox.path("probe.log"));
    fs::remove(sandbox.path("go"));
    if (std::string(c.scenario) == "bubble") {
        platform.setFaults("GET /online/heartbeat times=1 body=" + kivotest::faultBody(bubbleAnswer) + "\n");
        ASSERT_TRUE(platform.portalSteps("login uid=20002 enter\n"));
    } else if (std::string(c.scenario) == "messagebox") {
        platform.setFaults("GET /portal/pay.html drop\n");
        ASSERT_TRUE(platform.portalSteps("login uid=10001 enter close\n"));
    } else {
        platform.setFaults("");
    }
    kos::Job job = kos::Job::create();
    kos::SpawnResult probe = job.spawn("/bin/sh",
                                       kivotest::shCommandLine({gameDir + "probe", sandbox.path("probe.log"),
                                                                c.scenario, c.ending, sandbox.path("go")},
                                                               sandbox.path("probe.err")),
                                       gameDir);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(kivotest::waitUntil([&] { return logged("init 1"); }, 30000))
        << kivotest::readFile(sandbox.path("probe.err"));
    if (std::string(c.scenario) == "bubble") {
        ASSERT_TRUE(kivotest::waitUntil([&] { return visibleWindowTitled("防沉迷气泡") != 0; }, 60000)) << "no bubble";
    } else if (std::string(c.scenario) == "messagebox") {
        uint32_t box = 0;
        ASSERT_TRUE(kivotest::waitUntil([&] { return (box = visibleWindowTitled("提示")) != 0; }, 60000)) << "no box";
        // The window manager moves windows and tells their program so
        // while it takes them down; here a client does it over and over
        // to the box and the pay dialog as they close, and on to the
        // game's end, so that whatever the SDK still makes of a window
        // it closed meets the window manager's taking it down.
        const uint32_t pay = sdkWindowSized(587, 450);
        mover.thread = std::thread([&mover, box, pay] {
            kivotest::DisplayClient other;
            for (int i = 0; !mover.stop; ++i) {
                const bool boxThere = other.announceMove(box, 300 + i % 64, 300, 320, 160);
                const bool payThere = pay && other.announceMove(pay, 200 + i % 64, 200, 587, 450);
                if (!boxThere && !payThere)
                    break;
            }
        });
        ASSERT_TRUE(x->askToClose(box));
        ASSERT_TRUE(kivotest::waitUntil([&] { return logged("pay 90001"); }, 30000));
    } else {
        ASSERT_TRUE(kivotest::waitUntil([&] { return loginDialog() != 0; }, 60000)) << "no login dialog";
    }
    kivotest::writeFile(sandbox.path("go"), "");
    ASSERT_TRUE(kivotest::waitUntil([&] { return !probe.process.running(); }, 60000));
    mover.finish();
    const std::string errors = kivotest::readFile(sandbox.path("probe.err"));
    EXPECT_EQ(errors.find("QT-MESSAGE-AT-EXIT"), std::string::npos) << errors;
    EXPECT_EQ(probe.process.exitCode().value_or(-1), 0) << errors;
    EXPECT_TRUE(logged("ending"));
}

// clang-format off
const Ending kEndings[] = {
    {"bubble", "return"}, {"messagebox", "exit"}, {"dialog", "exit"}, {"dialog", "thread"}, {"bubble", "thread"},
    {"messagebox", "thread"}, {"messagebox", "return"}};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Endings, ExitTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& row) {
                             return std::string(row.param.scenario) + "_" + row.param.ending;
                         });

}  // namespace
