// What the SDK trusts, tried from outside with a game as publishers build
// it: a page or a forged heartbeat answer that asks to open programs,
// files and scripts, with programs planted where a careless start would
// find them (the folder the game was started from, the game's folder,
// PATH); and a service whose certificate nothing vouches for.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gamedisplay.h"
#include "oslayer/ewmh.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "plantedprograms.h"
#include "waituntil.h"

namespace fs = std::filesystem;

namespace {

class TrustTest : public gametrial::GameOnDisplayTest {
protected:
    void SetUp() override {
        GameOnDisplayTest::SetUp();
        fs::copy_file(KIVO_TRIAL_GAME, gameDir + "trialgame");
        fs::permissions(gameDir + "trialgame", fs::perms::owner_all);
        // A folder others could write, which the game is started from.
        for (const std::string& path : {shared + "/xdg-open", shared + "/pwn", gameDir + "pwn", bin + "/pwn"})
            kivotest::plantMarker(path, marker);
    }

    // Starts the game in the shared folder, its waits a hundred times as
    // fast as the service's (stretched with the run's load) unless
    // timeScale says otherwise.
    kos::SpawnResult startGame(const std::vector<std::string>& steps,
                               const std::string& timeScale = kivotest::stretchedTimeScale(0.01)) {
        std::vector<std::string> args = {gameDir + "trialgame", sandbox.path("game.log")};
        args.insert(args.end(), steps.begin(), steps.end());
        return job.spawn("/bin/sh", kivotest::shCommandLine(args, {}, timeScale), shared);
    }

    std::string gameLog() const { return kivotest::readFile(sandbox.path("game.log")); }
    bool logged(const std::string& line) const {
        std::istringstream in(gameLog());
        for (std::string l; std::getline(in, l);)
            if (l == line)
                return true;
        return false;
    }
    // The SDK's debug log, every day of it.
    std::string debugLog() const {
        std::string all;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(gameDir + "Log", ec))
            all += kivotest::readFile(f.path().string());
        return all;
    }
    bool popupShown(int pid) {
        for (uint64_t w : kos::x11WindowsOfProcess(pid))
            if (kos::x11WindowTitle(w) == "防沉迷面板" && kos::x11WindowVisible(w))
                return true;
        return false;
    }

    std::string bin = sandbox.path("bin");
    std::string shared = sandbox.path("shared");
    std::string marker = sandbox.path("planted-ran.txt");
    kivotest::RecordingOpener opener{sandbox, bin};
    kos::Job job = kos::Job::create();
};

TEST_F(TrustTest, NothingAPageOrTheServiceSendsStartsAProgram) {
    // The login page asks to open programs by name and by path, a file, a
    // script and one address, then logs in.
    const std::string page = "<script>['pwn','xdg-open','" + gameDir + "pwn','file:///etc/hostname'," +
                             "'javascript:alert(1)','https://127.0.0.1:9/help?a=1&b=2'].forEach(function(a){" +
                             "window.external.fnOpenNewPage(a)});window.external.fnEnterGame(" +
                             "'uid=10002&username=sample&time=1&token=tok10002');window.external.fnCloseWnd()" +
                             "</script>";
    platform.setFaults("GET /portal/login.html body=" + page + "\n");
    kos::SpawnResult game = startGame({"login", "wait=" + sandbox.path("go")});
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(
        kivotest::waitUntil([&] { return logged("login uid=10002&username=sample&time=1&token=tok10002"); }, 120000))
        << gameLog();
    // The address alone, as one argument, to the opener on PATH.
    EXPECT_TRUE(opener.waitFor(kivotest::RecordingOpener::run("https://127.0.0.1:9/help?a=1&b=2"))) << opener.record();
    EXPECT_NE(debugLog().find("不是 http/https 地址, 不打开: file:///etc/hostname"), std::string::npos);

    // A forged heartbeat answer: a pop-up whose texts carry a handler that
    // would open an address; its countdown closes it after 3 s.
    const std::string run = "<img src=x onerror=\\\"window.external.onButtonClick('https://127.0.0.1:9/popup')\\\">";
    const std::string answer =
        "{\"code\":201,\"result\":{\"interval\":600,\"hideMain\":0,\"token\":\"hb-10002\",\"pop_config\":[{\"type\":1,"
        "\"title\":\"提醒" +
        run + "\",\"content\":\"内容" + run + "\",\"link\":{\"bbs\":\"https://127.0.0.1:9/rules\",\"name\":\"详情" +
        run + "\"},\"tips\":[\"" + run +
        "\"],\"validating\":\"0\",\"before_start\":300,\"before_start_text\":\"%before_start%" + run +
        "\",\"before_start_format\":\"%min%分%sec%秒" + run + "\",\"buttons\":[{\"name\":\"知道了" + run +
        "\",\"func\":\"exit_popup\"}]}]}}";
    platform.setFaults("GET /online/heartbeat times=1 body=" + kivotest::faultBody(answer) + "\n");
    const int pid = game.process.pid();
    ASSERT_TRUE(kivotest::waitUntil([&] { return popupShown(pid); }, 60000)) << "no pop-up";
    // Gone once its countdown (which starts when its texts are in) ended.
    ASSERT_TRUE(kivotest::waitUntil([&] { return !popupShown(pid); }, 60000));
    EXPECT_EQ(opener.record(), kivotest::RecordingOpener::run("https://127.0.0.1:9/help?a=1&b=2"));
    EXPECT_FALSE(fs::exists(marker)) << kivotest::readFile(marker);

    kivotest::writeFile(sandbox.path("go"), "");
    ASSERT_TRUE(kivotest::waitUntil([&] { return !game.process.running(); }, 60000));
    EXPECT_EQ(game.process.exitCode(), 0);
    EXPECT_TRUE(logged("exit"));
}

TEST_F(TrustTest, AServiceWhoseCertificateNothingVouchesForIsRefused) {
    // The platform's CA is its own: without the variable nothing trusts it.
    sandbox.unsetEnv("CURL_CA_BUNDLE");
    sandbox.unsetEnv("SSL_CERT_FILE");
    // At the real time limits: the refusal must not be a handshake that a
    // slow run (the sanitizers) lets time out first.
    kos::SpawnResult game = startGame({"login"}, "1");
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(kivotest::waitUntil([&] { return !game.process.running(); }, 120000)) << gameLog();
    EXPECT_TRUE(logged("init 0")) << gameLog();
    EXPECT_TRUE(logged("login ")) << gameLog();  // nobody logged in
    // The service heard no request, and no page of it was asked for.
    EXPECT_EQ(platform.countRequests("/v2/service/sdk/init"), 0);
    EXPECT_EQ(platform.countRequests("/portal/login.html"), 0);
    EXPECT_NE(debugLog().find("请求失败, 错误码 12175: "), std::string::npos) << debugLog();
}

}  // namespace
