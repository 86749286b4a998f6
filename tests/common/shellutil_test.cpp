/*
 * Checks autostart entries, desktop shortcuts and the launcher's run-time mark through the files
 * they leave in a sandbox. Each test calls the function and then reads the file itself, or writes
 * the file and asks the function, so the file format is checked as well as the return value.
 */
#include <gtest/gtest.h>

#include "oslayer/clock.h"
#include "oslayer/ini.h"
#include "oslayer/text.h"
#include "sandbox.h"
#include "libcommon/shellutil.h"

namespace {

class ShellUtil : public kivotest::SandboxTest {};

TEST_F(ShellUtil, AutoRunEntryRoundTrip) {
    EXPECT_FALSE(IsAutoRunEnabled(L"KivoNet"));
    ASSERT_TRUE(SetAutoRun(L"KivoNet", L"\"/opt/kivo/kivolobby\" --shell-execute", true));
    EXPECT_TRUE(IsAutoRunEnabled(L"KivoNet"));
    std::string text = kivotest::readFile(sandbox.path("config/autostart/KivoNet.desktop"));
    // The line break in the searched text makes sure that nothing follows the command.
    EXPECT_NE(text.find("Exec=\"/opt/kivo/kivolobby\" --shell-execute\n"), std::string::npos);
    EXPECT_TRUE(SetAutoRun(L"KivoNet", L"", false));
    EXPECT_FALSE(IsAutoRunEnabled(L"KivoNet"));
    EXPECT_FALSE(SetAutoRun(L"KivoNet", L"", false)) << "nothing left to remove";
}

TEST_F(ShellUtil, AutoRunWithEmptyCommandIsOff) {
    // The file exists, yet an empty Exec value counts as off, so presence alone does not decide.
    kivotest::writeFile(sandbox.path("config/autostart/KivoNet.desktop"), "[Desktop Entry]\nExec=\n");
    EXPECT_FALSE(IsAutoRunEnabled(L"KivoNet"));
}

TEST_F(ShellUtil, ShortcutIsADesktopEntryInTheTargetsFolder) {
    // The requested ".lnk" name is stored as ".desktop", and the target is quoted because its path
    // contains a blank.
    std::wstring link = kos::utf8ToWide(sandbox.path("home/Desktop/Game.lnk"));
    ASSERT_TRUE(CreateShortcut(L"/games/foo/Game Client", link));
    std::string text = kivotest::readFile(sandbox.path("home/Desktop/Game.desktop"));
    EXPECT_NE(text.find("Exec=\"/games/foo/Game Client\"\n"), std::string::npos);
    EXPECT_NE(text.find("Path=/games/foo/\n"), std::string::npos);

    ASSERT_TRUE(CreateShortcutNoWorkDir(L"/games/foo/x", kos::utf8ToWide(sandbox.path("home/Desktop/X.desktop"))));
    EXPECT_EQ(kivotest::readFile(sandbox.path("home/Desktop/X.desktop")).find("Path="), std::string::npos);
}

TEST_F(ShellUtil, LauncherRunTimeMark) {
    std::string prog = sandbox.useProgramDir();
    std::string cfg = prog + "settings.cfg";
    // No mark: elapsed once the lobby has run 301 s; a test process has not.
    EXPECT_EQ(IsLauncherRunTimeElapsed(), kos::processMillis() >= 301000);

    WriteLauncherRunTime();
    EXPECT_FALSE(kos::iniGetString(cfg, L"Launcher", L"RunTime").empty());
    EXPECT_FALSE(IsLauncherRunTimeElapsed());

    // A mark from long ago has elapsed; a mark ahead of the clock (the lobby
    // restarted since) has not.
    long long now = kos::processMillis();
    // In a process younger than 301 s this number is negative, so marks below zero must be read
    // correctly too. By the time of the check at least 301000 ms lie between mark and clock.
    kos::iniWriteString(cfg, L"Launcher", std::wstring_view(L"RunTime"),
                        std::wstring_view(std::to_wstring(now - 301000)));
    EXPECT_TRUE(IsLauncherRunTimeElapsed());
    kos::iniWriteString(cfg, L"Launcher", std::wstring_view(L"RunTime"),
                        std::wstring_view(std::to_wstring(now + 1000000)));
    EXPECT_FALSE(IsLauncherRunTimeElapsed());
}

}  // namespace
