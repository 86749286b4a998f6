// Where the SDK's windows run: the host's GUI thread when the host has an
// application object, else a GUI thread of the SDK's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#include "sdk/ui/antiaddictwindows.h"
#include "sdk/ui/guithread.h"
#include "ownprocess.h"
#include "sdkuifixture.h"

using namespace portalkit::ui;

TEST(GuiThread, WithoutAHostApplicationTheSdkStartsItsOwn) {
    if (kivotest::ranInOwnProcess())
        return;
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ASSERT_TRUE(ensureGui());
    EXPECT_TRUE(ownGuiThread());
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_FALSE(onGuiThread());

    // Work queued from any thread runs there, and the caller may wait.
    std::thread::id ranOn;
    bool wasGui = false;
    runOnGui(
        [&] {
            ranOn = std::this_thread::get_id();
            wasGui = onGuiThread();
        },
        true);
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
    EXPECT_TRUE(kivotest::waitUntil([&] { return fromWorker; }));
}

TEST(GuiThread, WithoutADisplayNoWindowIsMade) {
    if (kivotest::ranInOwnProcess())
        return;
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(ensureGui());
    bool ran = false;
    runOnGui([&] { ran = true; }, true);
    EXPECT_FALSE(ran);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// A game process without Qt: the pop-up's page runs on the SDK's own GUI
// thread and its buttons still reach the SDK.
TEST(GuiThread, APopupRunsOnTheSdksOwnGuiThread) {
    if (kivotest::ranInOwnProcess())
        return;
    kivotest::Sandbox sandbox;
    if (const char* dist = std::getenv("KIVO_DIST_DIR"))
        sandbox.setEnv("KIVO_PROGRAM_DIR", std::string(dist) + "/");
    sdkuitest::RecordingServices services;
    setServices(&services);

    PopupContent c;
    c.typeName = QStringLiteral("window");
    c.title = QStringLiteral("提示");
    c.buttons = {{QStringLiteral("知道了"), QStringLiteral("exit_popup")}};
    AntiAddictUIWorker::Start(c, PopupMode::PopupFirst, 0);
    ASSERT_TRUE(ownGuiThread());

    // Asks the GUI thread, from this one, until the page answers.
    auto pageSays = [&](const QString& script) {
        auto answer = std::make_shared<std::atomic<int>>(-1);
        runOnGui(
            [&] {
                AntiAddictUIWorker* worker = AntiAddictUIWorker::mostRecent();
                AntiAddictionDialog* dialog = worker ? worker->popup() : nullptr;
                if (!dialog || !dialog->page()->hasEngine()) {
                    *answer = 0;
                    return;
                }
                dialog->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v.toBool() ? 1 : 0; });
            },
            true);
        for (int i = 0; i < 2000 && *answer < 0; ++i)
            kos::sleepMs(10);
        return *answer == 1;
    };
    bool filled = false;
    for (int i = 0; i < 200 && !filled; ++i) {
        filled =
            pageSays(QStringLiteral("document.querySelectorAll('#dlg_buttons a').length === 1 && "
                                    "document.getElementById('dlg_buttons').innerText.indexOf('知道了') >= 0"));
        if (!filled)
            kos::sleepMs(100);
    }
    ASSERT_TRUE(filled);
    pageSays(QStringLiteral("document.querySelector('#dlg_buttons a').click(), true"));
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        runOnGui([&] { ended = AntiAddictUIWorker::mostRecent() == nullptr; }, true);
        if (!ended)
            kos::sleepMs(10);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(services.called(QStringLiteral("hideGameWindow:0")));
    setServices(nullptr);
}
