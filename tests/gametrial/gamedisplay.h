#pragma once
// A game as a publisher's game meets the SDK: a display of the test's own
// with a window manager, the sample platform playing the publisher's
// services, a folder for the game with the environment file that points at
// the platform, and a look at the windows from outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "displayclient.h"
#include "privatedisplay.h"
#include "sampleplatform.h"
#include "sandbox.h"

namespace gametrial {

class GameOnDisplayTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.start(sandbox)) << display.error();
        x = std::make_unique<kivotest::DisplayClient>();
        ASSERT_TRUE(x->connected());
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        // The pages trust what the HTTP clients trust.
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        gameDir = sandbox.path("game") + "/";
        std::filesystem::create_directories(gameDir);
        std::filesystem::copy_file(platform.stateDir() + "/site/lobby/pcQuix_env.ini", gameDir + "pcQuix_env.ini");
    }

    // The visible window of the SDK's with this size, as the window manager
    // lists it; 0 when none.
    uint32_t sdkWindowSized(int width, int height) {
        for (uint32_t w : x->managedWindows()) {
            kivotest::DisplayClient::Area a;
            if (x->windowClass(w).find("portalkit") != std::string::npos && x->area(w, a) && a.width == width &&
                a.height == height && x->viewable(w))
                return w;
        }
        return 0;
    }
    uint32_t loginDialog() { return sdkWindowSized(650, 494); }

    // The visible managed window with this title; 0 when none.
    uint32_t visibleWindowTitled(const std::string& title) {
        const uint32_t w = x->managedWindowTitled(title);
        return w && x->viewable(w) ? w : 0;
    }

    kivotest::PrivateDisplay display;
    kivotest::SamplePlatform platform;
    // Made once the test's own display runs.
    std::unique_ptr<kivotest::DisplayClient> x;
    std::string gameDir;  // with a trailing '/'
};

}  // namespace gametrial
