#pragma once
// A recording stand-in for the SDK library with the same exported
// interface. Tests link the target `fakeportalkit` in place of `portalkit`
// and script what each export answers.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/portalkit.h"

namespace fakeportalkit {

struct PayCall {
    std::wstring goodsName;
    int32_t money = 0;
    std::wstring server;
    std::wstring mark;
};

struct State {
    std::mutex lock;
    // Scripted answers.
    int initResult = 1;
    std::string loginData = "uid=1001&username=player&time=1700000000&token=tok";
    int payCode = 0;
    // What happened.
    std::vector<std::string> initGameIds;
    int loginCalls = 0;
    int logoutCalls = 0;
    std::vector<PayCall> payCalls;
    std::vector<uint32_t> processIds;
    // The SDK's modal windows (its login and pay windows) as they open: the
    // kind and how many windows are open with it, "pay@1", "login@2".
    std::vector<std::string> windows;
    // Runs while a window is open, before it calls back: the window's wait
    // (a modal window runs the event loop). Given "pay" or "login".
    std::function<void(const std::string& window)> whileOpen;
};

// The one state of the process; reset() restores the defaults.
State& state();
void reset();

}  // namespace fakeportalkit
