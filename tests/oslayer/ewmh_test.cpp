// Desktop windows without a desktop: every call reports failure and none
// ends the process.
#include <gtest/gtest.h>

#include "oslayer/ewmh.h"
#include "oslayer/process.h"
#include "sandbox.h"

namespace {

class EwmhTest : public kivotest::SandboxTest {};

TEST_F(EwmhTest, NoDisplayNoWindows) {
    for (const char* display : {"", ":987", "nonsense"}) {
        if (*display)
            sandbox.setEnv("DISPLAY", display);
        else
            sandbox.unsetEnv("DISPLAY");
        EXPECT_FALSE(kos::x11DisplayAvailable()) << display;
        EXPECT_FALSE(kos::activateX11Window(0x1234)) << display;
        EXPECT_TRUE(kos::x11WindowsOfProcess(kos::currentProcessId()).empty()) << display;
        EXPECT_TRUE(kos::x11TopLevelWindowsOfProcess(kos::currentProcessId()).empty()) << display;
        EXPECT_FALSE(kos::activateWindowOfProcess(kos::currentProcessId())) << display;
        EXPECT_FALSE(kos::x11WindowVisible(0x1234)) << display;
        EXPECT_FALSE(kos::hideX11Window(0x1234)) << display;
        EXPECT_FALSE(kos::showX11Window(0x1234)) << display;
        EXPECT_EQ("", kos::x11WindowTitle(0x1234)) << display;
        int width = -1, height = -1;
        EXPECT_FALSE(kos::x11ScreenSize(width, height)) << display;
        EXPECT_EQ(0, width);
        EXPECT_EQ(0, height);
    }
}

}  // namespace
