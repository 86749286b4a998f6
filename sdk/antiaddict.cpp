/*
 * Runs the heartbeat cycle of the anti-addiction engine. A request thread fetches an answer, the
 * answer's "result" goes into the session, and its code decides whether timers start or stop, a
 * pop-up or bubble is shown, or the game is ended. The heartbeat timer's turns start further
 * request threads, and the countdown timer, once it runs out, stops both timers and asks the
 * service again. Work begun on behalf of the engine carries the generation number it started with;
 * StopTimers raises that number, so late answers and timer turns recognise that they are stale and
 * do nothing. m_lock guards the generation, the timers, the pop-up and bubble records and the
 * pop-up flag, and is released before user-interface hooks are called.
 */
#include "antiaddict.h"

#include <rapidjson/document.h>

#include "apiservice.h"
#include "debuglog.h"
#include "httprequest.h"
#include "intervaltimer.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"
#include "sdkthreads.h"
#include "uihooks.h"

namespace portalkit {

namespace {

using rapidjson::Value;

// Returns null both for a missing member and for a value that is not an object. The check comes
// first because FindMember may be used on objects only, and it lets callers chain lookups without
// testing each level.
const Value* memberOf(const Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Numbers other than 1 and 3 fall back to "pop". ShowPopup compares against these same three
// words, so a change here must be made there too.
std::string typeName(int32_t type) { return type == 1 ? "window" : type == 3 ? "window_after_noauth" : "pop"; }

std::string readTypeName(const Value& object) {
    // A missing or unreadable "type" leaves 0, which typeName turns into "pop".
    int32_t type = 0;
    ReadJsonInt(object, "type", type);
    return typeName(type);
}

void readLink(const Value& object, std::string& url, std::string& name) {
    if (const Value* link = memberOf(object, "link"); link && link->IsObject()) {
        ReadJsonString(*link, "bbs", url);
        ReadJsonString(*link, "name", name);
    }
}

void readButtons(const Value& object, std::vector<PopupButton>& buttons) {
    const Value* list = memberOf(object, "buttons");
    if (!list || !list->IsArray())
        return;
    // Takes at most the first two buttons: a list of five yields two. An element that is not an
    // object still takes a place, with its name and func left as PopupButton starts them, because
    // ReadJsonString ignores non-objects.
    for (rapidjson::SizeType i = 0; i < list->Size() && i < 2; ++i) {
        PopupButton b;
        ReadJsonString((*list)[i], "name", b.name);
        ReadJsonString((*list)[i], "func", b.func);
        buttons.push_back(b);
    }
}

// One element of "pop_config"; its cancel_func.popup_id becomes the
// process-wide popup_id at once.
PopupConfig readPopup(const Value& element) {
    PopupConfig c;
    if (!element.IsObject())
        return c;
    c.type = readTypeName(element);
    ReadJsonString(element, "title", c.title);
    ReadJsonString(element, "content", c.content);
    if (const Value* tips = memberOf(element, "tips")) {
        // "tips" may be one string or a list. List entries are joined with no separator and
        // entries that are not strings are skipped, so ["a", 5, "b"] gives "ab".
        if (tips->IsArray()) {
            for (const Value& tip : tips->GetArray()) {
                if (!tip.IsString())
                    continue;
                const std::string ansi = kos::wideToAnsi(kos::utf8ToWide(tip.GetString()));
                debugLog(ansiForLog(ansi));
                c.tips += ansi;
            }
        } else {
            ReadJsonString(element, "tips", c.tips);
        }
    }
    readLink(element, c.linkUrl, c.linkName);
    readButtons(element, c.buttons);
    if (const Value* cancel = memberOf(element, "cancel_func"); cancel && cancel->IsObject()) {
        std::string popupId;
        ReadJsonString(*cancel, "popup_id", popupId);
        // The id is stored when the member is a string, even an empty one, which clears an earlier
        // id. If the member is missing or has another type, the session keeps the id it had.
        if (memberOf(*cancel, "popup_id") && memberOf(*cancel, "popup_id")->IsString())
            Session::Instance().update([&](SessionValues& v) { v.popupId = popupId; });
    }
    ReadJsonInt(element, "before_start", c.beforeStart);
    ReadJsonString(element, "before_start_text", c.beforeStartText);
    ReadJsonString(element, "before_start_format", c.beforeStartFormat);
    ReadJsonString(element, "validating", c.validating);
    return c;
}

// "result" of an answer: heartbeat values into the session, the pop-up of
// the answer returned.
PopupConfig readResult(const Value* result) {
    if (!result || !result->IsObject())
        return PopupConfig();
    // The readers leave a target alone when its member is missing, so a value absent from this
    // answer keeps what an earlier answer stored.
    Session::Instance().update([&](SessionValues& v) {
        ReadJsonInt(*result, "hideMain", v.hideMain);
        ReadJsonInt(*result, "interval", v.interval);
        ReadJsonInt(*result, "time_remaining", v.timeRemaining);
        ReadJsonString(*result, "token", v.token);
    });
    PopupConfig config;
    const Value* pops = memberOf(*result, "pop_config");
    if (pops && pops->IsArray() && !pops->Empty())
        config = readPopup((*pops)[0]);
    // Read back from the session after readPopup, so it is the id this answer just brought or,
    // failing that, one left by an earlier answer.
    const std::string popupId = Session::Instance().get().popupId;
    const Value* others = memberOf(*result, "other_popups");
    if (!popupId.empty() && others && others->IsObject()) {
        // "other_popups" takes precedence over "pop_config" once an id is known. The config is
        // emptied before the lookup, so an id with no matching entry gives a default config and
        // not the one from "pop_config".
        config = PopupConfig();
        // ReadJsonString stored the id in the ANSI code page, while member names in the document
        // are UTF-8, so the id is converted back before the lookup.
        const Value* chosen = memberOf(*others, kos::wideToUtf8(kos::ansiToWide(popupId)).c_str());
        if (chosen && chosen->IsObject()) {
            config.type = readTypeName(*chosen);
            ReadJsonString(*chosen, "title", config.title);
            ReadJsonString(*chosen, "content", config.content);
            // Unlike in readPopup, a list is not accepted here; "tips" is taken when it is a
            // string.
            ReadJsonString(*chosen, "tips", config.tips);
            readButtons(*chosen, config.buttons);
        }
    }
    return config;
}

// The list must be a JSON array, which the caller checks. The order of the entries is kept, and it
// matters: countdownTick shows the first bubble whose moment matches.
std::vector<BubbleConfig> readCountdown(const Value& list) {
    std::vector<BubbleConfig> out;
    for (const Value& e : list.GetArray()) {
        if (!e.IsObject())
            continue;
        BubbleConfig b;
        b.type = readTypeName(e);
        ReadJsonString(e, "title", b.title);
        ReadJsonString(e, "content", b.content);
        ReadJsonInt(e, "moment", b.moment);
        readLink(e, b.linkUrl, b.linkName);
        out.push_back(b);
    }
    return out;
}

// Every CR followed by one or more LF goes, with its LFs.
void dropLineBreaks(std::wstring& text) {
    if (text.find(L"\r\n") == std::wstring::npos)
        return;
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            // Stops with i on the last LF of the run, and the loop's own step then moves past it.
            // "a\r\n\nb" becomes "ab", while a CR or LF standing alone is kept.
            while (i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            continue;
        }
        out += text[i];
    }
    text.swap(out);
}

}  // namespace

AntiAddictManager& AntiAddictManager::Instance() {
    // The timers' threads refer to the engine until they notice a stop, so
    // under test the engine of the case before is forgotten, not destroyed.
    static auto* instance = new kos::seams::Singleton<AntiAddictManager, kos::seams::Renewal::Forget>;
    return instance->get([] { return new AntiAddictManager(); });
}

void AntiAddictManager::HeartBeatThread(AntiAddictManager* manager) { manager->heartBeat(manager->generation()); }

void AntiAddictManager::heartBeat(uint64_t generation) {
    // A thread can get its turn after a stop has already happened; in that case no request is
    // sent.
    if (generation != this->generation())
        return;
    const SessionValues s = Session::Instance().get();
    const ParamMap params = {
        {L"gid", kos::ansiToWide(s.gameId)},
        {L"ptid", L"3"},
        {L"token", kos::ansiToWide(s.token)},
        {L"uid", kos::ansiToWide(UserManager::Instance().record().uid)},
    };
    const std::wstring answer = HttpRequest::GetHeartBeat(params);
    // Checked again because a stop may come while the request is under way. handleAnswer has its
    // own check, but the empty-answer branch below does not pass through it, and without this line
    // a request cut off by a log-out could end the game.
    if (generation != this->generation())
        return;
    if (answer.empty()) {
        debugLog("EMPTY RESPONSE");
        HearBeatErrProcess();
        return;
    }
    handleAnswer(answer, generation);
}

void AntiAddictManager::StartHeartBeatThread() { startHeartBeatThread(generation()); }

void AntiAddictManager::startHeartBeatThread(uint64_t generation) {
    // A timer's turn that began just before a stop starts nothing.
    if (generation != this->generation())
        return;
    // The generation is copied into the thread, so the request stays tied to the engine as it was
    // when it was asked for, however late the thread runs.
    startSdkThread("pk-heartbeat", [this, generation] { heartBeat(generation); });
}

// Takes m_lock, which is not recursive, so it must not be called with the lock held.
// startHeartBeat and startCountDown compare m_generation directly for that reason.
uint64_t AntiAddictManager::generation() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_generation;
}

void AntiAddictManager::HandleAnswer(std::wstring answer) { handleAnswer(std::move(answer), generation()); }

HeartBeatAnswer ReadHeartBeatAnswer(std::wstring answer) {
    HeartBeatAnswer read;
    // Must come before the parse, since raw line breaks inside a JSON string would make the
    // document invalid.
    dropLineBreaks(answer);
    rapidjson::Document doc;
    if (!ParseAnswer(answer, doc))
        return read;
    read.parsed = true;
    // Presence is noted apart from the value: a "code" that cannot be read as a number leaves
    // hasCode true and code at 0, which handleAnswer's switch ignores.
    read.hasCode = memberOf(doc, "code") != nullptr;
    ReadJsonInt(doc, "code", read.code);
    // Done whatever the code is, and before handleAnswer acts on it, because startHeartBeat and
    // startCountDown take interval and time_remaining from the session.
    read.config = readResult(memberOf(doc, "result"));
    if (read.hasCode && read.code == 202) {
        const Value* result = memberOf(doc, "result");
        const Value* countdown = result ? memberOf(*result, "countdown") : nullptr;
        if (countdown && countdown->IsArray()) {
            // Tells an empty list from a missing one. With "countdown": [] the stored bubbles are
            // replaced by none; without the member they stay.
            read.hasCountdown = true;
            read.countdown = readCountdown(*countdown);
        }
    }
    return read;
}

void AntiAddictManager::handleAnswer(std::wstring answer, uint64_t generation) {
    // Tested before parsing, because reading the answer already writes into the session and a
    // stale one would overwrite the new player's values.
    if (generation != this->generation())
        return;
    HeartBeatAnswer read = ReadHeartBeatAnswer(std::move(answer));
    if (!read.parsed) {
        HearBeatErrProcess();
        return;
    }
    const int32_t code = read.code;
    const PopupConfig& config = read.config;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_gPopupConfig = config;
    }
    if (!read.hasCode)
        return;

    // Stamps the code on the stored record and shows a copy. The lock is released before
    // ShowPopup, since a pop-up clears its flag through SetPopupShown, which takes the same lock.
    auto showWithCode = [&](int32_t popCode) {
        PopupConfig shown;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_gPopupConfig.popCode = popCode;
            shown = m_gPopupConfig;
        }
        ShowPopup(shown);
    };

    switch (code) {
    case 100:
        StopTimers();
        debugLog("100 不需要实名认证");
        break;
    case 200:
        showHiddenGameWindow();
        debugLog("200 持续心跳,什么也不做");
        startHeartBeat(generation);
        break;
    case 201:
        debugLog("201, 持续心跳，弹窗or气泡提示");
        // Comes before the pop-up decision, so polling goes on even when the branch below leaves
        // early because a pop-up is already up.
        startHeartBeat(generation);
        if (config.validating == "1") {
            bool show = false;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                // Test and set happen under one hold of the lock, so of two answers handled at the
                // same time one shows the certifying pop-up and the other finds the flag set.
                show = !m_popupShown;
                m_popupShown = true;
            }
            if (!show) {
                debugLog("201, 已存在认证中弹窗, 不处理");
                break;
            }
            debugLog("201, 不存在认证中弹窗, 展示弹窗, 设置弹窗状态:已存在");
            showWithCode(201);
        } else {
            debugLog("201, 其他弹窗, 非认证中, 展示游戏窗口");
            showHiddenGameWindow();
            showWithCode(201);
        }
        break;
    case 202: {
        debugLog("202,持续心跳，进入倒计时，气泡提示，倒计时结束弹窗提示");
        // The new bubbles go in before the countdown starts, so that its first tick finds them.
        // The braces end the hold on m_lock before startCountDown takes it again.
        if (read.hasCountdown) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_countdownBubbles = std::move(read.countdown);
        }
        startCountDown(generation);
        startHeartBeat(generation);
        showWithCode(202);
        break;
    }
    case 203:
        debugLog(" 203, 禁止游戏，弹窗提示");
        // Raises the generation, so no pending heartbeat can start a timer again. The pop-up below
        // still appears, because showWithCode does not look at the generation.
        StopTimers();
        debugLog(" 180s倒计时关闭游戏功能已取消");
        showWithCode(203);
        break;
    case 401:
        debugLog("401, 参数错误");
        HearBeatErrProcess();
        break;
    case 402:
        debugLog("402, Token异常");
        HearBeatErrProcess();
        // For a certified adult HearBeatErrProcess returns without ending the game, so heartbeats
        // may go on; they then carry an empty token until an answer brings a new one.
        Session::Instance().update([](SessionValues& v) { v.token.clear(); });
        break;
    case 403:
        debugLog("403, 服务器异常");
        HearBeatErrProcess();
        break;
    case 30011:
        debugLog("用户token验证失败");
        HearBeatErrProcess();
        break;
    // An unknown code changes neither timers nor windows, though its "result" is already in the
    // session and its pop-up recorded.
    default: break;
    }
}

// The popup_id, type and cert values of the session are left as they are. With interval back at 0,
// a heartbeat timer started before the next answer arrives would use 1.
void AntiAddictManager::Reset() {
    Session::Instance().update([](SessionValues& v) {
        v.hideMain = 0;
        v.interval = 0;
        v.token.clear();
        v.timeRemaining = 0;
    });
    StopTimers();
}

void AntiAddictManager::ForgetPlayer() {
    // First, so that answers still under way for the previous player are stale before the records
    // below are cleared and cannot fill them again.
    Reset();
    // Called without m_lock, because closing a certifying pop-up leads to SetPopupShown, which
    // needs it.
    uiHooks().closeAntiAddiction();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_popupShown = false;
        m_gPopupConfig = PopupConfig();
        m_countdownBubbles.clear();
    }
    showHiddenGameWindow();
}

void AntiAddictManager::Restart() {
    Reset();
    // Reads the generation after Reset has raised it, so the new request belongs to the restarted
    // engine while older ones are dropped.
    StartHeartBeatThread();
}

void AntiAddictManager::StartHeartBeat() { startHeartBeat(generation()); }

void AntiAddictManager::startHeartBeat(uint64_t generation) {
    debugLog("开启心跳服务...");
    const int32_t interval = Session::Instance().get().interval;
    // Started under the lock, so that a stop either comes first (and this
    // starts nothing) or finds the timer to stop.
    std::lock_guard<std::mutex> hold(m_lock);
    if (generation != m_generation)
        return;
    if (!m_heartbeatTimer)
        m_heartbeatTimer = IntervalTimer::create("pk-beat-timer");
    // A missing, zero or negative interval becomes 1; an interval of 60 is used as it is. A turn
    // hands the request to a thread of its own, so a slow service does not hold up the timer.
    m_heartbeatTimer->start(interval <= 0 ? 1 : interval, [this, generation] {
        startHeartBeatThread(generation);
        debugLog("已启动心跳服务");
    });
}

void AntiAddictManager::StartCountDown() { startCountDown(generation()); }

void AntiAddictManager::startCountDown(uint64_t generation) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (generation != m_generation)
            return;
        // Set under the lock and after the generation check, so a stale answer cannot reset the
        // counter of a newer countdown, and before the timer starts, so that the first tick counts
        // down from the right number.
        Session::Instance().update([](SessionValues& v) { v.countdownRemaining = v.timeRemaining; });
        if (!m_countdownTimer)
            m_countdownTimer = IntervalTimer::create("pk-countdown");
        m_countdownTimer->start(1, [this, generation] { countdownTick(generation); });
    }
    debugLog("执行倒计时方法StartCountDown");
}

// One step of the countdown. With time_remaining 3 the ticks give 2, 1 and 0, so a bubble with
// moment 2 appears at the first tick, one with moment 3 does not appear, and the tick that reaches
// 0 ends the countdown.
void AntiAddictManager::countdownTick(uint64_t generation) {
    if (generation != this->generation())
        return;
    const int32_t remaining = Session::Instance().update([](SessionValues& v) { return --v.countdownRemaining; });
    debugLogf("倒计时,剩余时间:%d", remaining);
    BubbleConfig due;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const BubbleConfig& b : m_countdownBubbles) {
            if (b.moment == remaining) {
                // Copied out so that the bubble can be shown after the lock is released. If
                // several bubbles share a moment, the first in the list is taken.
                due = b;
                found = true;
                break;
            }
        }
    }
    if (found)
        ShowBubble(due);
    if (remaining < 1) {
        debugLog("结束倒计时，弹窗了");
        // Called from within the countdown timer's own turn, so IntervalTimer::stop has to allow
        // that. The stop makes this tick's generation stale, which is why the next line uses
        // StartHeartBeatThread, which reads the new number; passing the old one on would start
        // nothing.
        StopTimers();
        StartHeartBeatThread();
    }
}

// The number goes up even if no timer exists, so a request under way is disowned too. The timers
// are taken out under the lock but stopped after it is released, because a turn in progress may
// itself be waiting for m_lock. The next start creates a fresh timer.
void AntiAddictManager::StopTimers() {
    std::shared_ptr<IntervalTimer> heartbeat, countdown;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_generation;
        heartbeat.swap(m_heartbeatTimer);
        countdown.swap(m_countdownTimer);
    }
    if (heartbeat)
        heartbeat->stop();
    if (countdown)
        countdown->stop();
}

// The two window types differ in the mode handed to the hook, and "pop" is turned into a bubble. A
// config with another type shows nothing.
void AntiAddictManager::ShowPopup(const PopupConfig& config) {
    const int32_t hideMain = Session::Instance().get().hideMain;
    if (config.type == "window") {
        uiHooks().showPopup(config, PopupMode::PopupFirst, hideMain);
    } else if (config.type == "window_after_noauth") {
        uiHooks().showPopup(config, PopupMode::CertificationFirst, hideMain);
    } else if (config.type == "pop") {
        BubbleConfig b;
        b.type = config.type;
        b.title = config.title;
        b.content = config.content;
        b.linkUrl = config.linkUrl;
        b.linkName = config.linkName;
        debugLogf("popbuttonsize = %d", static_cast<int>(config.buttons.size()));
        // A bubble has room for one button, so a second one is dropped, as are the config's tips.
        if (!config.buttons.empty()) {
            b.buttonName = config.buttons[0].name;
            b.buttonFunc = config.buttons[0].func;
        }
        ShowBubble(b);
    }
}

void AntiAddictManager::ShowBubble(const BubbleConfig& bubble) { uiHooks().showBubble(bubble); }

// Reached on an empty or unreadable answer and on codes 401, 402, 403 and 30011. A certified adult
// is let through with the timers untouched; for others the game is hidden, the message shown and
// the game ended, in that order.
void AntiAddictManager::HearBeatErrProcess() {
    const SessionValues s = Session::Instance().get();
    debugLogf("AntiAddictManager::HearBeatErrProcess(), 接口异常处理, 认证状态=%d,%d", s.cert, s.type);
    if (s.certifiedAdult()) {
        debugLog("用户已成年，不走心跳接口异常兜底弹窗");
        return;
    }
    debugLog("AntiAddictManager::HearBeatErrProcess(), 心跳接口异常, 兜底弹窗处理");
    hideGameWindow(true);
    uiHooks().dialog(DialogRequest::message(
        GetMasterProcessHWnd(), L"您的网络异常，为了更好的游戏体验，请检查网络状态后重新进入游戏", L"提示"));
    HWndProcessManager::Instance().ExitGame();
}

// RealNameStatus writes type and cert into the session, so the session has to be read after that
// call. Its result is the type, or -2 on failure; values other than 0 and 1 leave the windows and
// the engine as they are.
void AntiAddictManager::OnRealNameResultEvent(WindowRef) {
    const int r = ApiService::RealNameStatus(UserManager::Instance().record().uid);
    const SessionValues s = Session::Instance().get();
    debugLogf("AntiAddictManager::OnRealNameResultEvent, 认证状态%d,%d", s.cert, s.type);
    if (r != 0 && r != 1)
        return;
    hideGameWindow(false);
    uiHooks().endCurrentUiThread();
    // Type 1 with cert 1 needs no heartbeat. Other pairs, such as type 0 with cert 1, start the
    // engine afresh.
    if (s.cert == 1 && r == 1) {
        hideGameWindow(false);
        debugLog("AntiAddictManager::OnRealNameResultEvent, 已认证且成人不开防沉迷");
    } else {
        debugLog("AntiAddictManager::OnRealNameResultEvent, 开启防沉迷");
        Reset();
        StartHeartBeatThread();
    }
}

bool AntiAddictManager::PopupShown() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_popupShown;
}

void AntiAddictManager::SetPopupShown(bool shown) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_popupShown = shown;
}

// Returns a copy made under the lock, so the caller can use it while a later answer replaces the
// record.
PopupConfig AntiAddictManager::popupConfig() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gPopupConfig;
}

std::vector<BubbleConfig> AntiAddictManager::countdownBubbles() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_countdownBubbles;
}

// StopTimers empties the pointer, so after a stop this is false until a new timer is started.
bool AntiAddictManager::heartbeatTimerRunning() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_heartbeatTimer && m_heartbeatTimer->enabled();
}

bool AntiAddictManager::countdownTimerRunning() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_countdownTimer && m_countdownTimer->enabled();
}

}  // namespace portalkit
