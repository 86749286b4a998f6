#pragma once
// The game pages over the real game service, with the sample platform as
// the games' update, download and analytics services: the lobby's files
// come from the platform, the programs of the sample game carry names no
// other test uses.
#include <gtest/gtest.h>

#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "fakechild.h"
#include "gamefixtures.h"
#include "games/gamemanagerwidget.h"
#include "gamepagetest.h"
#include "services/httphelper.h"
#include "libcommon/libcommon.h"
#include "oslayer/clock.h"
#include "oslayer/ini.h"
#include "oslayer/process.h"
#include "sampleplatform.h"
#include "testlistener.h"

namespace gamepagetest {

namespace fs = std::filesystem;

const char kSecondServer[] = "电信新二区";
const char kSecondGuid[] = "{6A0F1C2E-0002-4B6E-9C2A-000000000002}";

class GameServiceTest : public GamePageTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        site = platform.stateDir() + "/site/";
        // The lobby's files from the platform: its addresses and the
        // catalogue with the sample game.
        fs::copy(site + "lobby", programDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        client = sandbox.path("client.record");
        // Programs found and ended by name: names no other test uses.
        clientName = kivotest::uniqueProgramName("Vek.exe");
        launcherName = kivotest::uniqueProgramName("launcher.exe");
        std::string xml = kivotest::readFile(programDir + "Config/GameInfo.db");
        replaceAll(xml, ">Vek.exe<", ">" + clientName + "<");
        replaceAll(xml, ">launcher.exe<", ">" + launcherName + "<");
        kivotest::writeFile(programDir + "Config/GameInfo.db", xml);
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    void TearDown() override {
        library.reset();
        main.reset();
        UnInitLib();
    }

    // The sample game beside the lobby, current with the update service.
    void installSampleGame(const std::string& clientVersion = "1.0.6") {
        const std::string dir = sandbox.path("VekHero") + "/";
        fs::create_directories(dir + "LauncherCfg");
        fs::create_directories(dir + "config");
        kivotest::installFakeChild(dir, clientName, {{"ROLE", "client"}, {"RECORD", client}, {"SLEEP_MS", "300"}});
        kivotest::installFakeChild(dir, launcherName, {{"ROLE", "launcher"}, {"VERSION_REPORT", "0"}});
        kivotest::writeFile(dir + "LauncherCfg/NewUpdateCfg.xml",
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n  <Version>\n    <ClientVersion>" +
                                clientVersion + "</ClientVersion>\n  </Version>\n  <InternetUpdate>\n    <Netcom>\n" +
                                "      <UpdateInfoURL>" + platform.url("/update/vek") +
                                "</UpdateInfoURL>\n    </Netcom>\n  </InternetUpdate>\n</Root>\n");
        fs::copy_file(site + "update/vek/xclient_unpack/bin/config/serverlist.ini", dir + "config/serverlist.ini");
    }

    // The catalogue's game without the version check: its server list is
    // the installed one.
    void withoutVersionCheck() {
        const std::string path = programDir + "Config/GameInfo.db";
        std::string xml = kivotest::readFile(path);
        xml.insert(xml.find("</Game>"), "<NeedCheckUpdate>0</NeedCheckUpdate>\n  ");
        kivotest::writeFile(path, xml);
    }

    void logIn() {
        CGlobal* g = CGlobal::instance();
        g->m_account.Token = QStringLiteral("tok");
        g->m_account.AccountName = QStringLiteral("alice");
        g->m_account.AccountType = QStringLiteral("Account");
        g->m_settings.m_kivoNet.GUID = L"DEV";
        ASSERT_TRUE(kos::iniWriteString(database(), L"82", std::wstring_view(L"LastLogin"),
                                        std::wstring_view(kos::utf8ToWide(kSecondServer))));
    }

    // The page downloads with the download library and unpacks with 7-Zip
    // from the program folder; the unpack takes a moment, as a real one
    // does, so that its phase can be seen. The served package holds the
    // sample game's programs under this test's names.
    void prepareDownloads() {
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_TRUE(dist);
        fs::copy_file(std::string(dist) + "/libwebfetch.so", programDir + "libwebfetch.so");
        const std::string sevenZip = kos::resolveProgram("7zz");
        ASSERT_FALSE(sevenZip.empty()) << "the system's 7zz";
        fs::create_directories(programDir + "7z");
        kivotest::writeFile(programDir + "7z/7z", "#!/bin/sh\nsleep 0.6\nexec '" + sevenZip + "' \"$@\"\n");
        fs::permissions(programDir + "7z/7z", fs::perms::owner_all);

        const std::string package = site + "download/Zivoruv_full.zip";
        const std::string folder = sandbox.path("package") + "/";
        const std::string unzip = "'" + sevenZip + "' x -y -o'" + folder + "' '" + package + "' >/dev/null";
        ASSERT_EQ(std::system(unzip.c_str()), 0);
        for (const auto& [from, to] :
             {std::pair{std::string("Vek.exe"), clientName}, std::pair{std::string("launcher.exe"), launcherName}}) {
            fs::rename(folder + from, folder + to);
            fs::rename(folder + from + ".fake", folder + to + ".fake");
        }
        kivotest::writeFile(folder + clientName + ".fake", "ROLE=client\nRECORD=" + client + "\nSLEEP_MS=300\n");
        std::string config = kivotest::readFile(folder + "LauncherCfg/NewLauncherCfg.xml");
        replaceAll(config, "\"Vek.exe\"", "\"" + clientName + "\"");
        kivotest::writeFile(folder + "LauncherCfg/NewLauncherCfg.xml", config);
        fs::remove(package);
        const std::string zip = "cd '" + folder + "' && '" + sevenZip + "' a -tzip '" + package + "' . >/dev/null";
        ASSERT_EQ(std::system(zip.c_str()), 0);
    }

    // The lobby's start: the main window, its library page, the game service.
    void startLobby() {
        main = std::make_unique<FakeMainWindow>();
        main->show();
        library = std::make_unique<GameManagerWidget>(main.get());
        library->InitViews(main.get());
        ASSERT_TRUE(InitLib(1));
    }

    GameDetailWidget* page() const { return library->detailOf(82); }

    // Until the status check has reached the page and shows Run.
    bool waitForRun() {
        return spinUntil([&] { return shown(page()->form().btnRun) && page()->form().btnRun->isEnabled(); }, 30000);
    }

    std::string analytics() const { return kivotest::readFile(platform.stateDir() + "/analytics.jsonl"); }

    kivotest::SamplePlatform platform;
    BoxWatcher boxes;
    std::string site, client, clientName, launcherName;
    std::unique_ptr<FakeMainWindow> main;
    std::unique_ptr<GameManagerWidget> library;
};

}  // namespace gamepagetest
