// The helper-browser host with the fake child playing the helper: a real
// program with a desktop window and a bus window of the helper's title.
// The host starts it, embeds its window, passes it addresses and actions,
// starts it again when it ends, and takes it down with itself.
#include <gtest/gtest.h>

#include <QApplication>

#include <xcb/xcb.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/browserwidget.h"
#include "busfixtures.h"
#include "displayclient.h"
#include "fakechild.h"
#include "services/global.h"
#include "guiapp.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "privatedisplay.h"
#include "sandbox.h"
#include "mainwindow/webhelperthread.h"

namespace {

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool contains(const std::vector<std::string>& all, const std::string& wanted) {
    for (const std::string& line : all)
        if (line == wanted)
            return true;
    return false;
}

// Pid of each start in a run log ("pid name command line" per start).
std::vector<int> startedPids(const std::string& runLog) {
    std::vector<int> pids;
    for (const std::string& line : lines(runLog))
        pids.push_back(std::atoi(line.c_str()));
    return pids;
}

// Another program on the display, through a connection of its own.
class OtherClient {
public:
    OtherClient() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(m_c); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool connected() const { return !xcb_connection_has_error(m_c); }
    // A mapped top-level window: the first id the server gave this client.
    uint32_t openWindow() {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        const uint32_t w = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(m_c, w);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return w;
    }

private:
    xcb_connection_t* m_c;
};

class BrowserWidgetTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        kivotest::guiApplication();
        prog = sandbox.useProgramDir();
        runLog = sandbox.path("helper.runs");
        windowLog = sandbox.path("helper.messages");
        record = sandbox.path("helper.rec");
        CGlobal::instance()->m_settings.m_general.EmbedBrowser = true;
    }

    void installHelper(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> settings{
            {"ROLE", "helper"}, {"RUNLOG", runLog}, {"WINDOW_LOG", windowLog}, {"RECORD", record}, {"SLEEP_MS", "-1"}};
        for (auto& [k, v] : extra)
            settings[k] = v;
        helperPath = kivotest::installFakeChild(prog, "KivoNetHelper", settings);
    }

    // Counts the host thread's signals on the test's own thread (the thread
    // object lives here, so they arrive queued); seen() takes in those sent
    // so far.
    void watch(CWebHelperThread* thread) {
        QObject::connect(thread, &CWebHelperThread::sigCefAppAbend, thread, [this] { ++abends; });
        QObject::connect(thread, &CWebHelperThread::sigCefAppLost, thread, [this] { ++lost; });
    }
    static void seen() { QCoreApplication::sendPostedEvents(); }

    bool embeddedWindowIsTheHelpers(BrowserWidget& host) {
        kivotest::FakeRecord r = kivotest::readFakeRecord(record);
        return host.helperWindow() && host.container() && r.loaded &&
               host.helperWindow() == std::stoull(r.get("x11_window"));
    }

    // What the host had to go on, for a case that failed.
    std::string whatTheHostSees(BrowserWidget& host) {
        std::ostringstream out;
        kivotest::FakeRecord r = kivotest::readFakeRecord(record);
        const kos::WindowRef helper = kos::findWindow(L"", CWebHelperThread::kHelperTitle);
        out << "record loaded " << r.loaded << " x11_window " << r.get("x11_window") << "; bus window "
            << (helper ? "pid " + std::to_string(helper.pid) : std::string("none")) << "; its desktop windows:";
        if (helper)
            for (uint64_t w : kos::x11WindowsOfProcess(helper.pid))
                out << " " << w << " '" << kos::x11WindowTitle(w) << "'";
        out << "; record pid " << r.get("pid") << "; started:";
        for (int pid : startedPids(runLog))
            out << " " << pid;
        out << "; helper bus windows:";
        for (const kos::WindowRef& w : kos::listWindows())
            if (w.title == CWebHelperThread::kHelperTitle)
                out << " pid " << w.pid << " id " << w.id;
        if (!r.get("x11_window").empty()) {
            const uint64_t mine = std::stoull(r.get("x11_window"));
            out << "; record's window title '" << kos::x11WindowTitle(mine) << "' visible "
                << kos::x11WindowVisible(mine) << " windows of record pid " << kos::x11WindowsOfProcess(r.pid()).size();
        }
        const kos::X11WindowSearch facts = kos::x11WindowSearch();
        out << "; display " << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "-") << " wm " << facts.windowManager
            << " top-level " << facts.topLevelWindows << " client pids " << facts.clientProcesses;
        out << "; embedded " << (host.helperWindow() ? std::to_string(host.helperWindow()) : "none") << ", looking "
            << host.findingHelper() << ", thread running " << host.helperThread()->isRunning();
        return out.str();
    }

    std::string prog, runLog, windowLog, record, helperPath;
    std::atomic<int> abends{0}, lost{0};
};

TEST_F(BrowserWidgetTest, HelperStartsEmbedsAndTakesAddressesAndActions) {
    installHelper();
    auto host = std::make_unique<BrowserWidget>();
    host->show();
    watch(host->helperThread());

    ASSERT_TRUE(kivotest::waitForFile(record));
    const std::vector<std::string> runs = lines(runLog);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("KivoNetHelper --start-by-kivonet --enable-system-flash --url=https://www.kivotest.com/ "
                           "--cache-path=" +
                           prog + "cache"),
              std::string::npos)
        << runs[0];
    ASSERT_NE(kivotest::readFakeRecord(record).get("x11_window"), "0") << "the helper needs the display";
    EXPECT_EQ(kivotest::readFakeRecord(record).get("show"), "hidden");

    ASSERT_TRUE(kivotest::waitUntil([&] { return embeddedWindowIsTheHelpers(*host); }));
    ASSERT_TRUE(kivotest::waitUntil([&] { return contains(lines(windowLog), "12024 0 0"); }));

    host->on_slot_cef_url_change(QStringLiteral("http://www.kivotest.com/list.html?name=英雄"));
    host->on_slot_web_action(30001);
    // An address that does not fit the record is not cut and sent.
    host->on_slot_cef_url_change(QStringLiteral("http://a/") + QString(251, QLatin1Char('x')));
    host->on_slot_cef_url_change(QStringLiteral("http://b/") + QString(250, QLatin1Char('y')));
    const std::vector<std::string> messages = lines(windowLog);
    EXPECT_TRUE(contains(messages, "navigate http://www.kivotest.com/list.html?name=英雄"));
    EXPECT_TRUE(contains(messages, "30001 0 0"));
    EXPECT_TRUE(contains(messages, "navigate http://b/" + std::string(250, 'y')));
    for (const std::string& line : messages)
        EXPECT_EQ(line.find("navigate http://a/"), std::string::npos);
    seen();
    EXPECT_EQ(abends, 0);

    // Going away closes the helper (it ends normally) and starts no other.
    const int pid = kivotest::readFakeRecord(record).pid();
    host.reset();
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(pid); }));
    EXPECT_FALSE(kos::findWindow(L"", CWebHelperThread::kHelperTitle));
    EXPECT_EQ(lines(runLog).size(), 1u);
}

TEST_F(BrowserWidgetTest, HelperThatEndsIsStartedAgain) {
    struct Case {
        const char* exit;
        bool abnormal;
    };
    installHelper();
    const std::map<std::string, std::string> base{
        {"ROLE", "helper"}, {"RUNLOG", runLog}, {"WINDOW_LOG", windowLog}, {"RECORD", record}};
    for (const Case& c : {Case{"0", false}, Case{"3", true}}) {
        std::remove(runLog.c_str());
        abends = 0;
        auto settings = base;
        settings["SLEEP_MS"] = "400";
        settings["EXIT"] = c.exit;
        kivotest::setFakeChildSettings(helperPath, settings);
        auto host = std::make_unique<BrowserWidget>();
        watch(host->helperThread());
        ASSERT_TRUE(kivotest::waitUntil([&] { return startedPids(runLog).size() >= 3; }, 20000)) << c.exit;
        seen();
        if (c.abnormal)
            EXPECT_GE(abends, 2) << c.exit;
        else
            EXPECT_EQ(abends, 0) << c.exit;
        // The helper that stays is shown in turn.
        settings["SLEEP_MS"] = "-1";
        kivotest::setFakeChildSettings(helperPath, settings);
        ASSERT_TRUE(kivotest::waitUntil([&] { return embeddedWindowIsTheHelpers(*host); }, 20000)) << c.exit;
        host.reset();
    }
}

TEST_F(BrowserWidgetTest, RunningHelperIsUsedAsItIs) {
    installHelper();
    kos::Job earlier = kos::Job::create();
    kos::SpawnResult running = earlier.spawn(helperPath, "");
    ASSERT_TRUE(running.ok());
    ASSERT_TRUE(kivotest::waitUntil([] { return bool(kos::findWindow(L"", CWebHelperThread::kHelperTitle)); }));

    BrowserWidget host;
    host.show();
    ASSERT_TRUE(kivotest::waitUntil([&] { return embeddedWindowIsTheHelpers(host); })) << whatTheHostSees(host);
    EXPECT_EQ(startedPids(runLog), std::vector<int>{running.process.pid()});

    // The keyboard goes on to the helper's window when the host's part of
    // the screen takes it.
    host.activateWindow();
    ASSERT_TRUE(kivotest::waitUntil([&] { return host.isActiveWindow(); }));
    host.container()->setFocus();
    kivotest::DisplayClient probe;
    EXPECT_TRUE(kivotest::waitUntil([&] { return probe.inputFocus() == host.helperWindow(); }))
        << probe.inputFocus() << " has the keyboard, not " << host.helperWindow();
}

// A host that goes gives a helper it cannot close (one it did not start)
// its window back on the desktop, where the next host finds it.
TEST_F(BrowserWidgetTest, HelperLeftRunningByAHostThatWentIsUsedByTheNext) {
    installHelper({{"CLOSE_IGNORED", "1"}});
    kos::Job earlier = kos::Job::create();
    kos::SpawnResult running = earlier.spawn(helperPath, "");
    ASSERT_TRUE(running.ok());
    ASSERT_TRUE(kivotest::waitUntil([] { return bool(kos::findWindow(L"", CWebHelperThread::kHelperTitle)); }));
    for (int host = 1; host <= 2; ++host) {
        SCOPED_TRACE(host);
        BrowserWidget widget;
        widget.show();
        ASSERT_TRUE(kivotest::waitUntil([&] { return embeddedWindowIsTheHelpers(widget); })) << whatTheHostSees(widget);
    }
    EXPECT_EQ(startedPids(runLog), std::vector<int>{running.process.pid()});
}

// The quick tries can pass before a helper or its window is up (a loaded
// machine): the host looks on while a helper is kept running, and embeds the
// window when it comes.
TEST_F(BrowserWidgetTest, HelperOrWindowComingLateIsStillEmbedded) {
    struct ScaleBack {
        ~ScaleBack() { kos::setTimeScale(1.0); }
    } scaleBack;
    kos::setTimeScale(0.1);  // the quick tries are over in about 0.2 s
    for (const char* late : {"START_AFTER_MS", "DESKTOP_AFTER_MS"}) {
        SCOPED_TRACE(late);
        std::remove(record.c_str());
        std::remove(runLog.c_str());
        installHelper({{late, "2000"}});
        auto host = std::make_unique<BrowserWidget>();
        host->show();
        ASSERT_TRUE(kivotest::waitUntil([&] { return embeddedWindowIsTheHelpers(*host); }, 20000));
        EXPECT_EQ(startedPids(runLog).size(), 1u);
        const int pid = kivotest::readFakeRecord(record).pid();
        host.reset();
        // The next round's host must not find this helper.
        EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(pid); }));
    }
}

// A helper that ends takes its desktop window with it, and the X server
// gives that window's id to the next program that makes one. The host,
// hearing of the end after that, lets go of what it held without touching
// the other program's window. On a display of the case's own, where the
// next client is the test's.
TEST_F(BrowserWidgetTest, WindowIdOfAnEndedHelperIsLeftToItsNewOwner) {
    if (kivotest::ranOnPrivateDisplay(sandbox, false))
        return;
    installHelper({{"EXIT", "3"}});
    auto host = std::make_unique<BrowserWidget>();
    host->show();
    ASSERT_TRUE(kivotest::waitUntil([&] { return embeddedWindowIsTheHelpers(*host); })) << whatTheHostSees(*host);
    const auto helperWindow = static_cast<uint32_t>(std::stoull(kivotest::readFakeRecord(record).get("x11_window")));
    const auto slot = static_cast<uint32_t>(host->container()->winId());
    // The helpers started after this one come up too late to take the id.
    installHelper({{"EXIT", "3"}, {"START_AFTER_MS", "600000"}});

    kivotest::DisplayClient probe;
    ASSERT_TRUE(probe.connected());
    auto exists = [&](uint32_t w) {
        kivotest::DisplayClient::Area area;
        return probe.area(w, area);
    };
    ASSERT_EQ(kos::postMessage(kos::findWindow(L"", CWebHelperThread::kHelperTitle),
                               kos::BusMessage{kos::kMsgClose, 0, 0, 0, {}}),
              kos::BusStatus::Ok);
    // The host hears of the end only when this thread serves its events
    // again: meanwhile, on another thread, the helper's window goes and
    // another client is given its id (the server gives a client the
    // lowest free slot, and the first id of a slot is the same again).
    std::vector<std::unique_ptr<OtherClient>> others;
    uint32_t taken = 0;
    std::thread([&] {
        if (!kivotest::waitUntil([&] { return !exists(helperWindow); }))
            return;
        for (int i = 0; i < 32 && taken != helperWindow; ++i) {
            others.push_back(std::make_unique<OtherClient>());
            if (others.back()->connected())
                taken = others.back()->openWindow();
        }
    }).join();
    ASSERT_EQ(taken, helperWindow) << "the helper's window did not go, or its id was not given again";
    ASSERT_TRUE(probe.viewable(helperWindow));

    // The host lets go (its container's own window goes after anything it
    // asked of the one it held).
    ASSERT_TRUE(kivotest::waitUntil([&] { return !host->helperWindow() && !exists(slot); })) << whatTheHostSees(*host);
    EXPECT_TRUE(probe.viewable(helperWindow)) << "the other program's window was hidden";
}

TEST_F(BrowserWidgetTest, HelperThatIgnoresCloseEndsWithItsJob) {
    installHelper({{"CLOSE_IGNORED", "1"}});
    auto host = std::make_unique<BrowserWidget>();
    ASSERT_TRUE(kivotest::waitForFile(record));
    const int pid = kivotest::readFakeRecord(record).pid();
    host.reset();
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(pid); }));
    EXPECT_EQ(startedPids(runLog).size(), 1u);
}

TEST_F(BrowserWidgetTest, NoHelperWhenTheBrowserIsOffOrMissing) {
    installHelper();
    CGlobal::instance()->m_settings.m_general.EmbedBrowser = false;
    {
        BrowserWidget host;
        EXPECT_FALSE(host.helperThread()->isRunning());
    }
    EXPECT_FALSE(kivotest::waitForFile(runLog, 500));

    // No program beside the lobby: reported once, never retried.
    std::remove(helperPath.c_str());
    BrowserWidget host;
    watch(host.helperThread());
    host.helperThread()->StartHelper();
    EXPECT_TRUE(host.helperThread()->wait(10000));
    seen();
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(host.container());
    EXPECT_FALSE(kivotest::waitForFile(runLog, 100));
}

TEST(BrowserWidgetRecord, NavigateRecordHoldsTheUrlAndItsLength) {
    std::string record;
    ASSERT_TRUE(BrowserWidget::MakeNavigateRecord(QStringLiteral("http://页/"), record));
    ASSERT_EQ(record.size(), 524u);
    int32_t units = 0;
    std::memcpy(&units, record.data(), 4);
    EXPECT_EQ(units, 9);
    std::u16string text(reinterpret_cast<const char16_t*>(record.data() + 4), 10);
    EXPECT_EQ(text, std::u16string(u"http://页/\0", 10));

    ASSERT_TRUE(BrowserWidget::MakeNavigateRecord(QString(259, QLatin1Char('u')), record));
    EXPECT_EQ(record[4 + 2 * 259], '\0');
    EXPECT_FALSE(BrowserWidget::MakeNavigateRecord(QString(260, QLatin1Char('u')), record));
}

}  // namespace
