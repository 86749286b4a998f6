// An install killed at each of its steps, then started again: a child test
// program plays the lobby (it installs the main game from the sample
// platform) and dies by SIGKILL at a chosen step, either from outside (the
// download) or at a kill point of the program itself. After the kill no
// final name holds a half file and the records agree with the files; the
// restart finishes the install without fetching the whole package again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "casename.h"
#include "fakechild.h"
#include "libcommon/gameobject.h"
#include "libcommon/inifile.h"
#include "libcommon/pathutil.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "testlistener.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildRole = "KIVO_KILLTEST_CHILD";
const char* const kPackagePath = "/download/Zivoruv_full.zip";

std::wstring W(const std::string& s) { return kos::utf8ToWide(s); }

// Every regular file below a folder, by its path relative to it, with its
// bytes. Hidden entries (work folders, temporary files) are left out.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            out[fs::relative(it->path(), folder).string()] = kivotest::readFile(it->path().string());
    }
    return out;
}

// The child: starts game 82 the way the lobby does (its status check) and
// installs it once the player asks for it, unless the game is found
// installed. Writes "result" with the outcome: "installed" or the final
// event's code.
TEST(KillRestartChild, Install) {
    const char* root = std::getenv(kChildRole);
    if (!root || !*root)
        GTEST_SKIP() << "run by KillRestart only";
    const std::string base = root;
    CGameObject game;
    game.ID = 82;
    game.Name.set(L"Vek");
    game.IsOnline = true;
    game.NeedCheckUpdate = false;  // no update service to ask for versions
    game.ClientExeName.set(W(kivotest::readFile(base + "/client-name")));
    const std::wstring host = W(kivotest::readFile(base + "/host"));
    game.SetupFileUrl.set(host + L"/download/");
    game.SetupFileUrl2.set(host + L"/download/");
    game.SetupFileUrl3.set(host + L"/download/");
    game.GameFileName.set(L"Other.zip");
    // The player's download folder, as the lobby hands it over from its
    // settings before the status check.
    game.Installer().SetSavedDownloadFolder(W(base + "/down"));
    kivotest::TestListener listener;
    game.AddListener(&listener);

    std::string result;
    ASSERT_TRUE(game.StartCheckStatus(0));
    std::optional<kivotest::GameCall> initialized = listener.nextEvent(120000);
    ASSERT_TRUE(initialized && initialized->type == EVENT_TYPE_STATUS_INITIALIZE);
    if (game.GetStatus() != STATUS_NO_INSTALL) {
        result = "installed";
    } else {
        ASSERT_TRUE(game.StartDownload(W(base + "/games/Vek"), W(base + "/down")));
        while (std::optional<kivotest::GameCall> call = listener.nextEvent(120000)) {
            if (call->type == EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED) {
                result = std::to_string(call->code);
                break;
            }
        }
    }
    game.RequestStop();
    game.JoinWorkers();
    ASSERT_TRUE(kos::writeFileAtomic(base + "/result", result));
}

struct KillStep {
    const char* step;       // the kill point; "download" and "unpack" are kills from outside
    bool stubbornUnpacker;  // the first run's 7-Zip never ends by itself
    bool oldFiles;          // the install folder holds the player's files already
};

void PrintTo(const KillStep& s, std::ostream* out) { *out << s.step << (s.oldFiles ? " into old files" : ""); }

class KillRestart : public kivotest::SandboxTest, public ::testing::WithParamInterface<KillStep> {
protected:
    void SetUp() override {
        // The child's waits, its library's stall limit among them, at a
        // tenth, stretched on a loaded machine.
        timeScale = kivotest::stretchedScale(0.1);
        sandbox.setEnv("KIVO_TIME_SCALE", std::to_string(timeScale));
        prog = sandbox.useProgramDir();
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_TRUE(dist);
        fs::copy_file(std::string(dist) + "/libwebfetch.so", prog + "libwebfetch.so");
        fs::create_directories(prog + "7z");
        useRealSevenZip();
        fs::create_directories(sandbox.path("data/Kivo.net"));
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        kivotest::writeFile(sandbox.path("host"), "127.0.0.1:" + std::to_string(platform.port()));
        // What a whole install holds: the served package, unpacked.
        served = kivotest::readFile(platform.stateDir() + "/site/download/Zivoruv_full.zip");
        ASSERT_FALSE(served.empty());
        kivotest::writeFile(sandbox.path("ref/package.zip"), served);
        kos::SpawnResult x = kos::spawnWithoutInput(kos::resolveProgram("7zz"),
                                                    "x -y -bd -bso0 -bsp0 -oref/files ref/package.zip", sandbox.root());
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(x.process.wait(60000));
        ASSERT_EQ(x.process.exitCode(), 0);
        whole = filesBelow(sandbox.path("ref/files"));
        ASSERT_GT(whole.size(), 1u);
        // The client is a file at the top of the package.
        for (const auto& [name, bytes] : whole)
            if (name.find('/') == std::string::npos)
                clientName = name;
        ASSERT_FALSE(clientName.empty());
        kivotest::writeFile(sandbox.path("client-name"), clientName);
    }

    void useRealSevenZip() {
        fs::remove(prog + "7z/7z");
        fs::create_symlink(kos::resolveProgram("7zz"), prog + "7z/7z");
    }
    // A 7-Zip that notes its process id and then never ends.
    void useStubbornSevenZip() {
        fs::remove(prog + "7z/7z");
        // The pid file takes its name only once it holds the pid.
        kivotest::writeFile(prog + "7z/7z", "#!/bin/sh\necho $$ > " + sandbox.path("unpacker.pid.tmp") + " && mv " +
                                                sandbox.path("unpacker.pid.tmp") + " " + sandbox.path("unpacker.pid") +
                                                "\nexec sleep 600\n");
        ::chmod((prog + "7z/7z").c_str(), 0755);
    }

    // Runs the child until it ends; returns its exit code.
    int runChild(const std::string& killAt, const std::function<void(kos::Process&)>& whileRunning = {}) {
        sandbox.setEnv("KIVO_KILL_AT", killAt);
        sandbox.setEnv(kChildRole, sandbox.root());
        fs::remove(sandbox.path("result"));
        kos::SpawnResult child =
            kos::spawn(fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=KillRestartChild.Install");
        sandbox.unsetEnv(kChildRole);
        sandbox.unsetEnv("KIVO_KILL_AT");
        EXPECT_TRUE(child.ok());
        if (!child.ok())
            return -1;
        if (whileRunning)
            whileRunning(child.process);
        EXPECT_TRUE(child.process.wait(180000));
        return child.process.exitCode().value_or(-1);
    }

    std::string packageFile() const { return sandbox.path("down/82/Zivoruv_full.zip"); }
    std::wstring recordedPath() { return CIniFile(GameDatabasePath()).ReadString(L"82", L"InstallPath"); }
    // Answers of the whole package (not a part of it).
    int wholePackageDownloads() const {
        std::ifstream log(platform.stateDir() + "/downloads.log");
        int n = 0;
        for (std::string line; std::getline(log, line);)
            if (line.rfind(std::string("GET ") + kPackagePath + " range= ", 0) == 0 &&
                line.find("status=200") != std::string::npos)
                ++n;
        return n;
    }

    // What a kill may leave: files under final names are whole, the record
    // names the install only when its files are all there.
    void expectNothingHalf(const std::map<std::string, std::string>& expected) {
        const std::map<std::string, std::string> there = filesBelow(sandbox.path("games/Vek"));
        for (const auto& [name, bytes] : there) {
            auto it = expected.find(name);
            ASSERT_NE(it, expected.end()) << "a file the install does not hold: " << name;
            EXPECT_TRUE(bytes == it->second) << "a half file under its final name: " << name;
        }
        if (kos::pathExists(packageFile())) {
            EXPECT_TRUE(kivotest::readFile(packageFile()) == served) << "a half package under its final name";
        }
        if (!recordedPath().empty()) {
            EXPECT_EQ(there.size(), expected.size()) << "the install is recorded before its files are in place";
        }
    }

    double timeScale = 1;
    std::string prog;
    kivotest::SamplePlatform platform;
    std::string served;
    std::map<std::string, std::string> whole;
    std::string clientName;
};

TEST_P(KillRestart, InstallKilledAtAStepFinishesOnRestartWithoutAWholeDownloadAgain) {
    const KillStep& s = GetParam();
    const std::string step = s.step;
    std::map<std::string, std::string> expected = whole;
    if (s.oldFiles) {
        // The files then move in one by one; the player's own stay.
        kivotest::writeFile(sandbox.path("games/Vek/saves/slot1.sav"), "the player's");
        expected["saves/slot1.sav"] = "the player's";
    }
    int code;
    if (step == "download") {
        // The package stalls after 300,000 bytes, past the library's stall
        // limit (60 s at full length); the kill comes then.
        platform.setFaults(std::string("GET ") + kPackagePath + " stall=" +
                           std::to_string(std::llround(90000 * timeScale)) + " stall_after=300000 times=1\n");
        code = runChild("", [&](kos::Process& child) {
            const std::string part = packageFile() + ".part";
            for (int i = 0; i < 3000 && kos::fileSize(part) < 300000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(kos::fileSize(part), 300000);
            child.kill();
        });
    } else if (s.stubbornUnpacker) {
        // Killed from outside while 7-Zip unpacks.
        useStubbornSevenZip();
        code = runChild("", [&](kos::Process& child) {
            EXPECT_TRUE(kivotest::waitForFile(sandbox.path("unpacker.pid")));
            child.kill();
        });
    } else {
        code = runChild(step);
    }
    ASSERT_EQ(code, 128 + SIGKILL) << "the child was to die at " << step;
    expectNothingHalf(expected);

    if (s.stubbornUnpacker) {
        // 7-Zip ran in the dead program's job: it is gone with it.
        const int pid = std::atoi(kivotest::readFile(sandbox.path("unpacker.pid")).c_str());
        ASSERT_GT(pid, 0);
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = !kos::processExists(pid);
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "7-Zip outlived the program that started it";
        if (!gone)
            ::kill(pid, SIGKILL);
        useRealSevenZip();
    }

    // The restart.
    ASSERT_EQ(runChild(""), 0);
    const std::string result = kivotest::readFile(sandbox.path("result"));
    EXPECT_TRUE(result == "0" || result == "installed") << result;
    EXPECT_TRUE(filesBelow(sandbox.path("games/Vek")) == expected) << "the install is not whole";
    EXPECT_EQ(fs::path(kos::wideToUtf8(recordedPath())).lexically_normal(),
              fs::path(sandbox.path("games/Vek")).lexically_normal());
    EXPECT_FALSE(kos::pathExists(packageFile())) << "the package stays after the install";
    EXPECT_EQ(wholePackageDownloads(), 1) << kivotest::readFile(platform.stateDir() + "/downloads.log");
    if (step == "download") {
        EXPECT_NE(kivotest::readFile(platform.stateDir() + "/downloads.log").find("range=bytes=300000-"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KillRestart,
    ::testing::Values(KillStep{"download", false, false}, KillStep{"unpack", true, false},
                      KillStep{"unpack:extracted", false, false}, KillStep{"unpack:renamed", false, false},
                      KillStep{"unpack:renamed", false, true}, KillStep{"install:moved", false, true},
                      KillStep{"written:Vavovuz.od", false, false}, KillStep{"renamed:Vavovuz.od", false, false},
                      KillStep{"install:recorded", false, false}, KillStep{"install:package-deleted", false, false}),
    [](const ::testing::TestParamInfo<KillStep>& row) {
        return (row.param.oldFiles ? "OldFiles_" : "") + kivotest::caseName(row.param.step);
    });

}  // namespace
