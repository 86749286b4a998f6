// The helper-browser host with the fake child playing the helper: a real
// program with a desktop window and a bus window of the helper's title.
// The host starts it, embeds its window, passes it addresses and actions,
// starts it again when it ends, and takes it down with itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mainwindow/browserwidget.h"
#include "busfixtures.h"
#include "fakechild.h"
#include "services/global.h"
#include "guiapp.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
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
               host.helperWindow()->winId() == static_cast<WId>(std::stoull(r.get("x11_window")));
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
        out << "; embedded " << (host.helperWindow() ? std::to_string(host.helperWindow()->winId()) : "none")
            << ", looking " << host.findingHelper() << ", thread running " << host.helperThread()->isRunning();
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
