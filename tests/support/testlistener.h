#pragma once
// A headless game listener that plays the game page: it records every call
// a game makes and queues it, so that the test thread takes the calls in
// order, as the page's queued signals would deliver them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libcommon/gameobject.h"
#include "waituntil.h"

namespace kivotest {

struct GameCall {
    enum class Kind { Progress, Event };
    Kind kind = Kind::Event;
    uint64_t done = 0, total = 0;  // Progress
    int type = 0, code = 0;        // Event
    std::string info;              // Event

    bool isEvent() const { return kind == Kind::Event; }
};

class TestListener : public IGameListener {
public:
    // Tests derive their own listeners from it.
    virtual ~TestListener() = default;

    void OnProgress(uint64_t done, uint64_t total) override {
        GameCall call;
        call.kind = GameCall::Kind::Progress;
        call.done = done;
        call.total = total;
        push(std::move(call));
    }
    void OnEvent(int type, int code, std::string info) override {
        GameCall call;
        call.type = type;
        call.code = code;
        call.info = std::move(info);
        push(std::move(call));
    }

    // The next queued call, waiting up to ms of real time (stretched with
    // the load, waituntil.h) for one.
    std::optional<GameCall> next(int64_t ms = 10000) { return take(stretchedMs(ms)); }
    // The next queued event, skipping progress calls.
    std::optional<GameCall> nextEvent(int64_t ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stretchedMs(ms));
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            std::optional<GameCall> call = take(left.count() > 0 ? left.count() : 0);
            if (!call || call->isEvent())
                return call;
        }
    }
    // Everything queued so far, taken off the queue.
    std::vector<GameCall> drain() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<GameCall> out(m_queue.begin(), m_queue.end());
        m_queue.clear();
        return out;
    }
    // Calls received since construction.
    int calls() const { return m_calls; }

private:
    void push(GameCall call) {
        ++m_calls;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_queue.push_back(std::move(call));
        }
        m_cv.notify_all();
    }
    // The next queued call within ms of real time.
    std::optional<GameCall> take(int64_t ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_queue.empty(); }))
            return std::nullopt;
        GameCall call = std::move(m_queue.front());
        m_queue.pop_front();
        return call;
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<GameCall> m_queue;
    std::atomic<int> m_calls{0};
};

}  // namespace kivotest
