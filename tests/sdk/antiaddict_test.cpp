// The anti-addiction engine: its reading of heartbeat answers, its state
// machine by code, the failure fallback, the countdown and the follow-up
// after a certification; timers run on the sped-up clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>

#include "sdk/antiaddict.h"
#include "sdk/intervaltimer.h"
#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "sdkfixture.h"
#include "sdk/sdkthreads.h"

namespace {

using kivotest::waitUntil;
using portalkit::AntiAddictManager;
using portalkit::PopupMode;
using portalkit::Session;

// The engine hands its texts to the user interface in the ANSI code page, so expected non-ASCII
// texts go through the same conversion before they are compared.
std::string ansi(const wchar_t* text) { return kos::wideToAnsi(text); }

AntiAddictManager& engine() { return AntiAddictManager::Instance(); }

// The services are out of reach: answers are handed to the engine here.
class AntiAddictTest : public sdktest::SdkTest {
protected:
    // The base set-up comes first because it prepares the window recorder used here. Window 77
    // belongs to process 4242, which is then named as the game, so that hiding, showing and ending
    // the game can be seen in the recorders.
    void SetUp() override {
        SdkTest::SetUp();
        windows.add(4242, 77, true, "Game");
        portalkit::HWndProcessManager::Instance().SetGameProcessId(4242);
    }
    void minor() {
        Session::Instance().update([](portalkit::SessionValues& v) {
            v.type = 0;
            v.cert = 1;
        });
    }
    // Type 1 together with cert 1 is the state in which the failure fallback stays away; minor()
    // differs in the type alone.
    void adult() {
        Session::Instance().update([](portalkit::SessionValues& v) {
            v.type = 1;
            v.cert = 1;
        });
    }
    // The answer is worked off on the test's own thread, so its effects can be checked as soon as
    // the call returns.
    void answer(const std::string& json) { engine().HandleAnswer(kos::utf8ToWide(json)); }
};

// A 201 answer with a certifying pop-up; the service's interval is long, so
// no timer fires during a test.
const char kCertifying[] =
    R"({"code":201,"result":{"interval":600,"pop_config":[{"type":3,"title":"实名","validating":"1"}]}})";

// The shown flag works as a latch: the second answer finds it set and adds no pop-up. Only
// SetPopupShown(false), the sign that the window was closed, lets the third answer show one again,
// which makes two in all.
TEST_F(AntiAddictTest, CertifyingPopupIsShownOnceUntilItCloses) {
    answer(kCertifying);
    answer(kCertifying);
    ASSERT_EQ(1u, ui.popupCount());
    EXPECT_EQ(PopupMode::CertificationFirst, ui.popupModes[0]);
    EXPECT_EQ(201, ui.popups[0].popCode);
    EXPECT_EQ(ansi(L"实名"), ui.popups[0].title);
    EXPECT_TRUE(engine().PopupShown());
    EXPECT_TRUE(engine().heartbeatTimerRunning());
    engine().SetPopupShown(false);
    answer(kCertifying);
    EXPECT_EQ(2u, ui.popupCount());
}

// With validating "0" the latch is not used: two equal answers give two pop-ups and PopupShown
// stays false. The game window is hidden beforehand to show that such an answer brings it back.
TEST_F(AntiAddictTest, OtherPopupsShowTheGameWindowAndEveryTime) {
    portalkit::hideGameWindow(true);
    const char* text = R"({"code":201,"result":{"interval":600,"pop_config":[{"type":1,"validating":"0"}]}})";
    answer(text);
    answer(text);
    EXPECT_EQ(2u, ui.popupCount());
    EXPECT_EQ(PopupMode::PopupFirst, ui.popupModes[0]);
    EXPECT_FALSE(engine().PopupShown());
    EXPECT_TRUE(windows.isVisible(77));
}

// A heartbeat that says all is well shows again what the SDK hid, and
// leaves a game the player put away (minimised, behind another program)
// where it is: no restore, no bringing it forward every interval.
TEST_F(AntiAddictTest, AllIsWellShowsOnlyWhatTheSdkHid) {
    for (const char* text : {R"({"code":200,"result":{"interval":600}})",
                             R"({"code":201,"result":{"interval":600,"pop_config":[{"type":1,"validating":"0"}]}})"}) {
        // The number of window events is compared, and not just the visibility, because a needless
        // second show would leave the window visible and go unnoticed.
        const size_t before = windows.eventList().size();
        answer(text);
        answer(text);
        EXPECT_EQ(before, windows.eventList().size()) << text << ": " << windows.eventList().back();
        portalkit::hideGameWindow(true);
        answer(text);
        EXPECT_TRUE(windows.isVisible(77)) << text;
        EXPECT_EQ("show 77", windows.eventList().back()) << text;
    }
}

// Types 1 and 3 open a pop-up window and type 2 a bubble. An empty list, an object in place of the
// list and an entry that is no object show nothing, and they do not count as a failed heartbeat.
TEST_F(AntiAddictTest, PopupTypesDecideTheWindow) {
    struct Case {
        const char* popConfig;
        int popups;
        int bubbles;
    } cases[] = {
        {R"([{"type":1}])", 1, 0},
        {R"([{"type":3}])", 1, 0},
        {R"([{"type":2,"title":"t","buttons":[{"name":"去认证","func":"certify"},{"name":"b","func":"c"}]}])", 0, 1},
        {R"([])", 0, 0},
        {R"({"type":1})", 0, 0},
        {R"([5])", 0, 0},
    };
    for (const Case& c : cases) {
        // The recorder adds up over all cases, so each case is measured against the counts before
        // it.
        const size_t popups = ui.popupCount(), bubbles = ui.bubbleCount();
        answer(std::string(R"({"code":201,"result":{"interval":600,"pop_config":)") + c.popConfig + "}}");
        EXPECT_EQ(popups + c.popups, ui.popupCount()) << c.popConfig;
        EXPECT_EQ(bubbles + c.bubbles, ui.bubbleCount()) << c.popConfig;
    }
    ASSERT_EQ(1u, ui.bubbles.size());
    EXPECT_EQ("pop", ui.bubbles[0].type);
    // A bubble has room for one button: the first of the two is taken and the second dropped.
    EXPECT_EQ(ansi(L"去认证"), ui.bubbles[0].buttonName);
    EXPECT_EQ("certify", ui.bubbles[0].buttonFunc);
}

// Covers the limits of the reading: only the first entry of pop_config is shown, the tips are
// joined without a separator and the third button is left out. The session values are stored as
// well, although 203 stops play.
TEST_F(AntiAddictTest, PopupRecordIsReadInFull) {
    answer(R"({"code":203,"result":{"hideMain":1,"interval":30,"time_remaining":90,"token":"tk","pop_config":[
        {"type":1,"title":"T","content":"C","link":{"bbs":"http://x/","name":"L"},"tips":["a","b","c"],
         "buttons":[{"name":"1","func":"f1"},{"name":"2","func":"f2"},{"name":"3","func":"f3"}],
         "before_start":15,"before_start_text":"bt","before_start_format":"%d","validating":"0"},
        {"type":3,"title":"second"}]}})");
    ASSERT_EQ(1u, ui.popupCount());
    const portalkit::PopupConfig& p = ui.popups[0];
    EXPECT_EQ("window", p.type);
    EXPECT_EQ("T", p.title);
    EXPECT_EQ("C", p.content);
    EXPECT_EQ("http://x/", p.linkUrl);
    EXPECT_EQ("L", p.linkName);
    EXPECT_EQ("abc", p.tips);
    ASSERT_EQ(2u, p.buttons.size());
    EXPECT_EQ("f2", p.buttons[1].func);
    EXPECT_EQ(15, p.beforeStart);
    EXPECT_EQ("bt", p.beforeStartText);
    EXPECT_EQ("%d", p.beforeStartFormat);
    // The code is not part of the pop-up's own JSON; it is copied from the answer around it.
    EXPECT_EQ(203, p.popCode);
    const auto s = Session::Instance().get();
    EXPECT_EQ(1, s.hideMain);
    EXPECT_EQ(30, s.interval);
    EXPECT_EQ(90, s.timeRemaining);
    EXPECT_EQ("tk", s.token);
    // 203 forbids play: no timer runs.
    EXPECT_FALSE(engine().heartbeatTimerRunning());
}

// The first answer's cancel_func names x, so "other x" replaces "first" and, being of type 2,
// comes as a bubble. The second has no cancel_func, yet the remembered x picks "later x" from its
// own other_popups. The third offers only y, so the record is empty and nothing is shown: one
// bubble and one pop-up in all.
TEST_F(AntiAddictTest, CancelFuncChoosesTheOtherPopupFromThenOn) {
    answer(R"({"code":201,"result":{"interval":600,
        "pop_config":[{"type":1,"title":"first","cancel_func":{"popup_id":"x"}}],
        "other_popups":{"x":{"type":2,"title":"other x","tips":"t"},"y":{"type":1,"title":"other y"}}}})");
    answer(R"({"code":201,"result":{"interval":600,"pop_config":[{"type":1,"title":"plain"}],
        "other_popups":{"x":{"type":1,"title":"later x","content":"c","buttons":[{"name":"n","func":"f"}]}}}})");
    // An "other_popups" without the member gives an empty record.
    answer(R"({"code":201,"result":{"interval":600,"pop_config":[{"type":1}],"other_popups":{"y":{"type":1}}}})");
    ASSERT_EQ(1u, ui.bubbleCount());
    EXPECT_EQ("other x", ui.bubbles[0].title);
    ASSERT_EQ(1u, ui.popupCount());
    EXPECT_EQ("later x", ui.popups[0].title);
    EXPECT_EQ("c", ui.popups[0].content);
    ASSERT_EQ(1u, ui.popups[0].buttons.size());
    // The id lives in the session and not in the pop-up record, which is why it lasts from one
    // answer to the next.
    EXPECT_EQ("x", Session::Instance().get().popupId);
}

// Code 999 triggers no action, so the reading can be watched alone: the record is filled without a
// pop-up being shown. A result of the wrong type then clears it, so no title of an earlier answer
// is left over.
TEST_F(AntiAddictTest, AResultThatIsNoObjectEmptiesThePopup) {
    answer(R"({"code":999,"result":{"pop_config":[{"type":1,"title":"a"}]}})");
    EXPECT_EQ("a", engine().popupConfig().title);
    answer(R"({"code":999,"result":"none"})");
    EXPECT_EQ("", engine().popupConfig().title);
    EXPECT_EQ(0u, ui.popupCount());
}

// These are real control characters and not JSON escapes, since the literal is not a raw one. JSON
// forbids them inside a string, so they have to go before parsing; the missing message box shows
// that the answer was not taken for a failure.
TEST_F(AntiAddictTest, LineBreaksOfTheServiceAreDropped) {
    answer("{\"code\":201,\"result\":{\"interval\":600,\"pop_config\":[{\"type\":1,\"title\":\"a\r\n\n\nb\"}]}}");
    ASSERT_EQ(1u, ui.popupCount());
    EXPECT_EQ("ab", ui.popups[0].title);
    EXPECT_EQ(0u, ui.boxCount());
}

// Walks one engine through the codes in order, each step building on the timers the last one left:
// 200 starts the heartbeat, 100 stops it, 202 adds the countdown and 203 stops both.
TEST_F(AntiAddictTest, StopAndGoByCode) {
    answer(R"({"code":200,"result":{"interval":600}})");
    EXPECT_TRUE(engine().heartbeatTimerRunning());
    answer(R"({"code":100})");
    EXPECT_FALSE(engine().heartbeatTimerRunning());
    answer(R"({"code":200,"result":{"interval":600}})");
    answer(R"({"code":202,"result":{"interval":600,"time_remaining":600}})");
    EXPECT_TRUE(engine().countdownTimerRunning());
    // A later 200 keeps the countdown.
    answer(R"({"code":200,"result":{"interval":600}})");
    EXPECT_TRUE(engine().countdownTimerRunning());
    answer(R"({"code":203})");
    EXPECT_FALSE(engine().heartbeatTimerRunning());
    EXPECT_FALSE(engine().countdownTimerRunning());
    // Unknown codes and answers without a code change nothing.
    answer(R"({"code":200,"result":{"interval":600}})");
    answer(R"({"code":12345})");
    answer(R"({"result":{}})");
    // An object without a code is ignored, unlike an empty or unreadable answer, which counts as a
    // failure and would have opened a message box.
    EXPECT_TRUE(engine().heartbeatTimerRunning());
    EXPECT_EQ(0u, ui.boxCount());
}

// Text that is no JSON object and the listed codes are all failures. For a minor each one shows
// the message, hides and ends the game and ends the host; for a certified adult the same seven
// change none of these counts.
TEST_F(AntiAddictTest, FailureEndsGameAndHostForAnyoneButACertifiedAdult) {
    const char* failures[] = {
        "", "not json", "[1]", R"({"code":401})", R"({"code":402})", R"({"code":403})", R"({"code":30011})"};
    int n = 0;
    for (const char* f : failures) {
        // The session is set anew in each round, so that no round depends on what the failure
        // before it did to the values.
        minor();
        portalkit::hideGameWindow(false);
        answer(f);
        ++n;
        ASSERT_EQ(static_cast<size_t>(n), ui.boxCount()) << f;
        EXPECT_EQ("提示|您的网络异常，为了更好的游戏体验，请检查网络状态后重新进入游戏", ui.boxes.back());
        // The process calls are recorded instead of carried out, so the test outlives its own end
        // and the counts grow by one per round.
        EXPECT_EQ(n, processes.selfEnds.load()) << f;
        ASSERT_EQ(static_cast<size_t>(n), processes.terminated.size());
        EXPECT_EQ(4242, processes.terminated.back());
        EXPECT_FALSE(windows.isVisible(77)) << f;
    }
    for (const char* f : failures) {
        adult();
        answer(f);
    }
    EXPECT_EQ(static_cast<size_t>(n), ui.boxCount());
    EXPECT_EQ(n, processes.selfEnds.load());
    // Unchanged counts alone could also mean that the answers were ignored; the log line proves
    // that the adult branch was reached.
    EXPECT_NE(std::string::npos, debugLogText().find("用户已成年，不走心跳接口异常兜底弹窗"));
}

// The player is an adult so that the failure fallback does not step in and the token can be looked
// at alone. The token inside the 402 answer is not taken over either.
TEST_F(AntiAddictTest, TokenFailureForgetsTheToken) {
    adult();
    answer(R"({"code":200,"result":{"interval":600,"token":"tk"}})");
    EXPECT_EQ("tk", Session::Instance().get().token);
    answer(R"({"code":402,"result":{"token":"new"}})");
    EXPECT_EQ("", Session::Instance().get().token);
    EXPECT_EQ(0, processes.selfEnds.load());
}

// One answer fills every value that is checked, so a zero or an empty text afterwards can only
// come from Reset. The pop-up id is the one value that must survive.
TEST_F(AntiAddictTest, ResetClearsTheHeartbeatValuesButNotThePopupId) {
    answer(R"({"code":200,"result":{"interval":600,"hideMain":1,"time_remaining":9,"token":"tk",
        "pop_config":[{"cancel_func":{"popup_id":"p"}}]}})");
    engine().Reset();
    const auto s = Session::Instance().get();
    EXPECT_EQ(0, s.hideMain);
    EXPECT_EQ(0, s.interval);
    EXPECT_EQ(0, s.timeRemaining);
    EXPECT_EQ("", s.token);
    EXPECT_EQ("p", s.popupId);
    EXPECT_FALSE(engine().heartbeatTimerRunning());
}

TEST(IntervalTimerTest, FiresUntilStoppedAndTakesANewInterval) {
    // The scale holds for the whole process and this test has no fixture, so it is put back by
    // hand at the end.
    kos::setTimeScale(0.01);  // an interval of 1 s lasts 10 ms
    std::atomic<int> ticks{0};
    auto timer = portalkit::IntervalTimer::create("test-timer");
    timer->start(1, [&] { ++ticks; });
    EXPECT_TRUE(waitUntil([&] { return ticks >= 3; }));
    // The third tick of the new callback stops the timer from inside: no
    // tick is under way once it has stopped.
    timer->start(0, [&] {
        // Steps of 100 tell the new callback from the old one. From a count of 3 the ticks give
        // 103, 203 and 303, and the third passes 300 and stops the timer.
        ticks += 100;
        if (ticks >= 300)
            timer->stop();
    });
    // A start with 0 swaps the callback but keeps the interval of 1 s set before.
    EXPECT_EQ(1, timer->interval());
    EXPECT_TRUE(waitUntil([&] { return !timer->enabled(); }));
    // Read only once the timer is seen as stopped: stop() is the callback's last step, so the
    // count can no longer change under the reader.
    const int after = ticks;
    EXPECT_GE(after, 300);
    // Ten intervals pass without a tick.
    EXPECT_FALSE(waitUntil([&] { return ticks != after; }, 100));
    EXPECT_EQ(after, ticks.load());
    kos::setTimeScale(1.0);
}

// The engine against the sample platform's heartbeat service.
class HeartbeatTest : public sdktest::SdkPlatformTest {
protected:
    // The platform has to be set up before the SDK is initialised against it for this game.
    void SetUp() override {
        SdkPlatformTest::SetUp();
        initFor("sample-game");
    }
    size_t heartbeats() { return requestsTo("/online/heartbeat").size(); }
    // A fault rule is one line of fields parted by spaces, so a JSON body is encoded before it is
    // put into one.
    static std::string encoded(const std::string& json) { return kivotest::faultBody(json); }
};

// Three heartbeats are expected: one from the login, one started by hand and one when the
// countdown ends. The countdown runs from 5 to 0: moment 3 shows "three", the second entry for the
// same moment is passed over, and moment 9 lies above the start and is never reached.
TEST_F(HeartbeatTest, CountdownShowsItsBubbleOnceAndEndsWithOneHeartbeat) {
    portalkit::UserManager::ParseLoginData("uid=10002&username=m");
    // The login's threads must be done too, not just its request sent, or its answer could still
    // arrive in the middle of the countdown.
    ASSERT_TRUE(waitUntil([&] { return heartbeats() == 1 && portalkit::runningSdkThreads() == 0; }));
    EXPECT_EQ("hb-10002", Session::Instance().get().token);
    kos::setTimeScale(0.02);
    // times=1 limits the answer to the next heartbeat; the one that ends the countdown gets the
    // service's normal answer, so no second countdown begins.
    platform.setFaults("GET /online/heartbeat times=1 body=" +
                       encoded(R"({"code":202,"result":{"interval":600,"time_remaining":5,"countdown":[
                           {"type":2,"title":"three","moment":3},{"type":2,"title":"again","moment":3},
                           {"type":2,"title":"never","moment":9}]}})"));
    engine().StartHeartBeatThread();
    ASSERT_TRUE(waitUntil([&] { return heartbeats() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !engine().countdownTimerRunning(); }));
    // All three entries stay in the list, shown or not.
    EXPECT_EQ(3u, engine().countdownBubbles().size());
    ASSERT_EQ(1u, ui.bubbleCount());
    EXPECT_EQ("three", ui.bubbles[0].title);
    EXPECT_EQ(3, ui.bubbles[0].moment);
    // The token of the last answer goes with the next heartbeat.
    EXPECT_NE(std::string::npos, queryOf("/online/heartbeat", 1).find("token=hb-10002"));
    const std::string log = debugLogText();
    EXPECT_NE(std::string::npos, log.find("结束倒计时，弹窗了"));
    // The debug log shows the token, sent and answered, by its first characters only.
    EXPECT_EQ(std::string::npos, log.find("hb-10002")) << log;
    EXPECT_NE(std::string::npos, log.find("token=hb***")) << log;
}

TEST_F(HeartbeatTest, TheSamplePlatformsPopupOffersActionsTheSdkActsOn) {
    // An uncertified player: the sample service asks for the certification
    // first, with the pop-up after it.
    portalkit::UserManager::ParseLoginData("uid=20001&username=u");
    ASSERT_TRUE(waitUntil([&] { return ui.popupCount() == 1; }));
    // The engine fills the recorder from its own threads, so the lock is held while references
    // into it are in use.
    std::lock_guard<std::mutex> hold(ui.lock);
    EXPECT_EQ(ui.popupModes[0], portalkit::PopupMode::CertificationFirst);
    const auto& buttons = ui.popups[0].buttons;
    ASSERT_FALSE(buttons.empty());
    // A button's function is either one of these fixed actions or carries a web address; any other
    // value would be a button that does nothing.
    const std::set<std::string> actions = {"exit_game", "wssfxx", "exit_popup", "countdown_end"};
    for (const portalkit::PopupButton& b : buttons)
        EXPECT_TRUE(actions.count(b.func) || b.func.find("http://") != std::string::npos ||
                    b.func.find("https://") != std::string::npos)
            << b.func << " is no action of the pop-up";
}

TEST_F(HeartbeatTest, TimerPollsAtTheServiceInterval) {
    // 30 s scaled to 300 ms: far from the one-second fallback (10 ms), so a
    // timer that ignored the service's interval would beat many times over.
    kos::setTimeScale(0.01);
    // Without a times limit the rule answers every heartbeat, so the interval of 30 holds for the
    // timer's own requests too.
    platform.setFaults("GET /online/heartbeat body=" + encoded(R"({"code":200,"result":{"interval":30}})"));
    engine().StartHeartBeatThread();
    ASSERT_TRUE(waitUntil([&] { return heartbeats() >= 1; }));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return heartbeats() >= 2; }));
    const auto apart = std::chrono::steady_clock::now() - first;
    engine().StopTimers();
    // The gap should be about 300 ms. The limit is lower because the first request is noticed a
    // little late by the polling, which shortens the measured time.
    EXPECT_GE(apart, std::chrono::milliseconds(200)) << "the next heartbeat came before the service's interval";
}

TEST_F(HeartbeatTest, AnAnswerFromBeforeAStopStartsNothing) {
    // The answer comes late, after the engine was stopped by a log-out, by
    // another heartbeat's 100 or by a plain stop: it must not start the
    // heartbeat again.
    const std::pair<const char*, std::function<void()>> stops[] = {
        {"reset", [] { engine().Reset(); }},
        {"answer 100", [] { engine().HandleAnswer(L"{\"code\":100}"); }},
        {"stop", [] { engine().StopTimers(); }},
    };
    for (const auto& [name, stop] : stops) {
        // The delay of 300 ms keeps the request open while stop() runs, so the 200 is handled
        // after the stop, the order this test is about.
        platform.setFaults("GET /online/heartbeat delay=300 body=" +
                           encoded(R"({"code":200,"result":{"interval":600}})"));
        engine().StartHeartBeatThread();
        stop();
        // Without this wait the check would pass simply because the late answer had not arrived
        // yet.
        ASSERT_TRUE(portalkit::waitSdkThreadsIdle(20000)) << name;
        EXPECT_FALSE(engine().heartbeatTimerRunning()) << name;
        EXPECT_EQ(0u, ui.boxCount()) << name;
    }
}

TEST_F(HeartbeatTest, EmptyHeartbeatForAMinorEndsTheGame) {
    Session::Instance().update([](portalkit::SessionValues& v) {
        v.type = 0;
        v.cert = 1;
    });
    platform.setFaults("GET /online/heartbeat status=200 body=");
    // The thread function is called directly and so runs to its end on this thread, which is why
    // the checks need no waiting. A status of 200 does not help: the empty body alone makes it a
    // failure.
    AntiAddictManager::HeartBeatThread(&engine());
    EXPECT_EQ(1u, ui.boxCount());
    EXPECT_EQ(1, processes.selfEnds.load());
    EXPECT_NE(std::string::npos, debugLogText().find("EMPTY RESPONSE"));
}

// A finished certification makes the engine ask for the player's status again. Both players get
// the certification window closed; only the minor is put back under anti-addiction, with one new
// heartbeat.
TEST_F(HeartbeatTest, CertificationFollowUp) {
    struct Case {
        const char* uid;
        int uiEnds;
        size_t heartbeats;
    } cases[] = {
        {"10001", 1, 0},  // certified adult: no anti-addiction
        {"10002", 1, 1},  // minor: reset and one heartbeat
    };
    for (const Case& c : cases) {
        ui.uiThreadEnds = 0;
        // Code 999 is ignored by the engine, so the login's heartbeat starts no timer that could
        // add requests to the count.
        platform.setFaults("GET /online/heartbeat body=" + encoded(R"({"code":999})"));
        portalkit::UserManager::ParseLoginData(std::string("uid=") + c.uid);
        ASSERT_TRUE(waitUntil([&] { return portalkit::runningSdkThreads() == 0; }));
        // Taken after the login's threads have ended, so only requests caused by the certification
        // event are counted.
        const size_t before = heartbeats();
        engine().OnRealNameResultEvent(0);
        portalkit::waitSdkThreadsIdle(10000);
        EXPECT_EQ(c.uiEnds, ui.uiThreadEnds) << c.uid;
        EXPECT_EQ(before + c.heartbeats, heartbeats()) << c.uid;
    }
    // The status service failing: nothing happens.
    ui.uiThreadEnds = 0;
    platform.setFaults("GET /v2/service/realname/status status=500 body=");
    engine().OnRealNameResultEvent(0);
    // The window's end would be the first visible effect of the follow-up, so a count still at 0
    // shows that it stopped at the failed status request.
    EXPECT_EQ(0, ui.uiThreadEnds);
}

}  // namespace
