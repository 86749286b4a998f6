// The lobby program with its game pages: a catalogue with a second game
// whose page listens to the main game.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakechild.h"
#include "gamefixtures.h"
#include "lobbyfixture.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "sampleplatform.h"

namespace fs = std::filesystem;

namespace lobbytest {
namespace {

// The main game and its alternative client, both installed beside the
// lobby in one folder and both with a server choice, the alternative
// client's page second in the library.
void installBothGames(const std::string& prog, const std::string& gameFolder) {
    const std::string client = kivotest::uniqueProgramName("Vek.exe");
    const std::string launcher = kivotest::uniqueProgramName("launcher.exe");
    const std::string shared =
        "<IsOnline>1</IsOnline><RegKey>VekHero</RegKey><InstallDir>VekHero</InstallDir><ClientExeName>" + client +
        "</ClientExeName><ServerList>config/serverlist.ini</ServerList>"
        "<SupportServerSelect>1</SupportServerSelect><NeedCheckUpdate>0</NeedCheckUpdate>";
    kivotest::writeCatalogue(
        prog, kivotest::catalogueXml({kivotest::gameXml("82", "<Name>Vek英雄</Name><LauncherExeName>" + launcher +
                                                                  "</LauncherExeName>" + shared),
                                      kivotest::gameXml("10083", "<Name>Vek英雄 U3D</Name>" + shared)}));
    kivotest::writeFile(prog + "Config/Sequence.txt", "0,82\n1,10083\n");
    kivotest::installFakeChild(gameFolder, client, {{"ROLE", "client"}});
    kivotest::installFakeChild(gameFolder, launcher, {{"ROLE", "launcher"}, {"VERSION_REPORT", "0"}});
    fs::create_directories(gameFolder + "config");
    kivotest::writeFile(gameFolder + "config/serverlist.ini",
                        "node 1 0 north s1 t1 {6A0F1C2E-0001-4B6E-9C2A-000000000001} 127.0.0.1\n"
                        "node 2 0 south s2 t2 {6A0F1C2E-0002-4B6E-9C2A-000000000002} 127.0.0.1\n");
}

template <typename Record>
kos::SendResult sendRecord(const kos::WindowRef& relay, uint32_t code, const Record& record) {
    return kos::sendMessage(
        relay, kos::copyDataMessage(code, std::string(reinterpret_cast<const char*>(&record), sizeof record)));
}

// The launcher's update result for the main game reaches the main game on
// the GUI thread; the alternative client's page hears it too and reads its
// own game's server list. The lobby goes on running, with the lock-order
// check of the test build on.
TEST_F(LobbyTest, UpdateResultOfTheMainGameReachesTheAlternativeClientsPage) {
    installBothGames(prog, sandbox.path("VekHero/"));
    kos::Process lobby = start("--start-by-launcher");
    kos::WindowRef window;
    ASSERT_TRUE(waitForLobbyWindow(lobby.pid(), &window));
    kos::WindowRef relay;
    ASSERT_TRUE(kivotest::waitUntil([&] { return bool(relay = relayWindow()); }));
    // Both pages are there and have heard their status checks.
    ASSERT_TRUE(waitForLog("[Handle_Result][82]type:0"));
    ASSERT_TRUE(waitForLog("[Handle_Result][10083]type:0"));

    const LauncherUpdateResult update = kivotest::updateRecord(82, 1, "done", "1.0.6", "1.0.6");
    EXPECT_TRUE(sendRecord(relay, RELAY_CODE_UPDATE_RESULT, update).ok());
    EXPECT_TRUE(waitForLog("[Handle_Result][82]type:3 code:0 info:done"));
    EXPECT_TRUE(waitForLog("[Handle_Result][10083]type:3 code:0 info:done"));
    EXPECT_TRUE(lobbyWindow(lobby.pid())) << log();

    EXPECT_TRUE(closeLobby(window));
    EXPECT_EQ(exitCodeOf(lobby), 0);
}

}  // namespace
}  // namespace lobbytest
