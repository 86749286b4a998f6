// Where the SDK's windows run: the host's GUI thread when the host has an
// application object, else a GUI thread of the SDK's own.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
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
    ::unsetenv("QT_XCB_GL_INTEGRATION");
    ASSERT_TRUE(ensureGui());
    EXPECT_TRUE(ownGuiThread());
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_FALSE(onGuiThread());

    // It draws without GL and makes no GL context: no GL driver is loaded
    // into the game for it. The game's own programs get the environment
    // as it was.
    runOnGui(
        [] {
            QWidget shown;
            shown.resize(64, 64);
            shown.show();
            QCoreApplication::processEvents();
        },
        true);
    EXPECT_EQ(kivotest::readFile("/proc/self/maps").find("libGLX_"), std::string::npos);
    EXPECT_EQ(std::getenv("QT_XCB_GL_INTEGRATION"), nullptr);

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

// A window may be gone by the time the display answers a question about
// it (the window manager or the game took it down): the display's error
// is the SDK's to take, not a line on the game's standard error.
TEST(GuiThread, AWindowGoneBeforeTheDisplayAnswersSaysNothing) {
    if (kivotest::ranInOwnProcess())
        return;
    static std::mutex lock;
    static std::string said;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard<std::mutex> hold(lock);
        said += text.toStdString() + "\n";
    });
    ASSERT_TRUE(ensureGui());
    ASSERT_TRUE(ownGuiThread());

    // One of the SDK's windows, moved and then taken down by another
    // client while the GUI thread is busy: the GUI thread then asks where
    // the moved window stands.
    QWidget* shown = nullptr;
    xcb_window_t id = 0;
    runOnGui(
        [&] {
            shown = new QWidget;
            shown->resize(64, 64);
            shown->show();
            id = static_cast<xcb_window_t>(shown->winId());
        },
        true);
    ASSERT_NE(id, 0u);
    runOnGui(
        [&] {
            xcb_connection_t* other = xcb_connect(nullptr, nullptr);
            const uint32_t place[] = {40, 40};
            xcb_configure_window(other, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
            xcb_destroy_window(other, id);
            std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
            xcb_disconnect(other);
        },
        true);

    // The error comes back on Qt's event queue; nothing of it may be said.
    const auto saidIt = [] {
        std::lock_guard<std::mutex> hold(lock);
        return said.find("BadWindow") != std::string::npos;
    };
    EXPECT_FALSE(kivotest::waitUntil(saidIt, 3000)) << said;
    runOnGui([&] { delete shown; }, true);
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
