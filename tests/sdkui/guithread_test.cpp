// Where the SDK's windows run: the host's GUI thread when the host has an
// application object, else a GUI thread of the SDK's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <thread>

#include "guithread.h"
#include "sdkuifixture.h"

using namespace portalkit::ui;

TEST(GuiThread, WithoutAHostApplicationTheSdkStartsItsOwn) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ASSERT_TRUE(ensureGui());
    EXPECT_TRUE(ownGuiThread());
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_FALSE(onGuiThread());

    // Work queued from any thread runs there, and the caller may wait.
    std::thread::id ranOn;
    bool wasGui = false;
    runOnGui([&] {
        ranOn = std::this_thread::get_id();
        wasGui = onGuiThread();
    }, true);
    EXPECT_TRUE(wasGui);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    std::thread other([&] { runOnGui([&] { wasGui = onGuiThread(); }, true); });
    other.join();
    EXPECT_TRUE(wasGui);
}

TEST(GuiThread, TheHostsApplicationIsUsedOnItsThread) {
    sdkuitest::app();
    ASSERT_TRUE(ensureGui());
    EXPECT_FALSE(ownGuiThread());
    EXPECT_TRUE(onGuiThread());
    bool ran = false;
    runOnGui([&] { ran = true; });
    EXPECT_TRUE(ran);  // at once on the GUI thread

    bool fromWorker = false;
    std::thread worker([&] { runOnGui([&] { fromWorker = onGuiThread(); }); });
    worker.join();
    EXPECT_TRUE(sdkuitest::waitFor([&] { return fromWorker; }));
}

TEST(GuiThread, WithoutADisplayNoWindowIsMade) {
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(ensureGui());
    bool ran = false;
    runOnGui([&] { ran = true; }, true);
    EXPECT_FALSE(ran);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}
