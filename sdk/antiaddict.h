#pragma once
// The anti-addiction engine: after a login it asks the anti-addiction
// service at the interval the service chooses (the heartbeat) and acts on
// each answer: keep polling, show a pop-up or bubble, hide or show the game
// window, count the remaining play time down, forbid further play, or end
// the game and the host when the service cannot be reached for a player who
// is not a certified adult.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "popupconfig.h"
#include "session.h"

namespace portalkit {

class IntervalTimer;

// What one heartbeat answer says.
struct HeartBeatAnswer {
    bool parsed = false;  // false: the answer is not a JSON object
    bool hasCode = false;
    int32_t code = 0;
    PopupConfig config;         // the pop-up of "result"
    bool hasCountdown = false;  // code 202 with a list in result.countdown
    std::vector<BubbleConfig> countdown;
};
// Reads one decoded heartbeat answer; its heartbeat values (interval,
// token, ...) and a pop-up's popup_id go to the session at once.
HeartBeatAnswer ReadHeartBeatAnswer(std::wstring answer);

class AntiAddictManager {
public:
    static AntiAddictManager& Instance();

    // One heartbeat request and the handling of its answer, on the calling
    // thread.
    static void HeartBeatThread(AntiAddictManager* manager);
    // One heartbeat request on a new thread.
    void StartHeartBeatThread();
    // Acts on one decoded heartbeat answer.
    void HandleAnswer(std::wstring answer);

    // Clears hideMain, interval, token and time_remaining; stops both timers.
    void Reset();
    // A new player logged in: Reset, and what the previous player's answers
    // left goes too: their windows close (and the game the SDK hid for them
    // comes back), the certifying pop-up's flag, the pop-up and countdown
    // records.
    void ForgetPlayer();
    // Reset, then one heartbeat request on a new thread.
    void Restart();
    void StartHeartBeat();
    void StartCountDown();
    void StopTimers();

    void ShowPopup(const PopupConfig& config);
    void ShowBubble(const BubbleConfig& bubble);
    // The fallback when the service fails: ends the game and the host,
    // except for a certified adult.
    void HearBeatErrProcess();
    // The follow-up after a certification page reported success, on the
    // user-interface thread that showed it.
    void OnRealNameResultEvent(WindowRef opener);

    // A certifying pop-up (code 201, validating "1") is on screen; the
    // pop-up clears it when it closes.
    bool PopupShown() const;
    void SetPopupShown(bool shown);

    PopupConfig popupConfig() const;
    std::vector<BubbleConfig> countdownBubbles() const;
    bool heartbeatTimerRunning() const;
    bool countdownTimerRunning() const;

private:
    AntiAddictManager() = default;
    void countdownTick(uint64_t generation);
    // One heartbeat request on behalf of the engine as it was at generation
    // `generation`, and the handling of its answer.
    void heartBeat(uint64_t generation);
    void handleAnswer(std::wstring answer, uint64_t generation);
    void startHeartBeatThread(uint64_t generation);
    // Start the timers unless they were stopped since `generation`.
    void startHeartBeat(uint64_t generation);
    void startCountDown(uint64_t generation);
    uint64_t generation() const;

    mutable std::mutex m_lock;
    std::shared_ptr<IntervalTimer> m_heartbeatTimer;
    std::shared_ptr<IntervalTimer> m_countdownTimer;
    PopupConfig m_gPopupConfig;
    std::vector<BubbleConfig> m_countdownBubbles;
    bool m_popupShown = false;
    // Moves on with every stop of the timers. A heartbeat carries the value
    // of when it was started; its answer, if it arrives after a stop, belongs
    // to an engine that has since been stopped (a log-out, a 100 or 203
    // answer, the end of a countdown) and is dropped, so that it neither
    // starts a timer again nor acts on the new session.
    uint64_t m_generation = 0;
};

}  // namespace portalkit
