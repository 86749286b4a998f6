/*
 * The exports write down calls in one shared state and answer with what a test scripted there. A
 * login or payment picks its answer under the lock, opens its window and then runs any callback on
 * the calling thread, so both return only after the answer was delivered.
 */
#include "fakeportalkit.h"

namespace fakeportalkit {

State& state() {
    static State s;
    return s;
}

void reset() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Restored field by field because the mutex makes State unassignable; the values repeat the
    // header's initialisers and must change with them.
    s.initResult = 1;
    s.loginData = "uid=1001&username=player&time=1700000000&token=tok";
    s.payCode = 0;
    s.initGameIds.clear();
    s.loginCalls = 0;
    s.logoutCalls = 0;
    s.payCalls.clear();
    s.processIds.clear();
    s.windows.clear();
    s.whileOpen = nullptr;
}

namespace {

// A modal window of the SDK: traced as it opens, open while whileOpen runs.
void runWindow(const std::string& kind) {
    static int open = 0;  // windows open now (on the calling thread)
    std::function<void(const std::string&)> wait;
    {
        std::lock_guard<std::mutex> g(state().lock);
        state().windows.push_back(kind + "@" + std::to_string(++open));
        // Copied so that it runs with the lock released: during a "pay@1" wait it may call
        // DoQmLogin, which takes the same lock and records "login@2".
        wait = state().whileOpen;
    }
    if (wait)
        wait(kind);
    // Lowered before the caller's callback runs, so a window opened from that callback no longer
    // counts this one.
    --open;
}

}  // namespace

}  // namespace fakeportalkit

using fakeportalkit::state;

extern "C" {

int InitWqmSDK(const char* gameId) {
    std::lock_guard<std::mutex> g(state().lock);
    state().initGameIds.push_back(gameId ? gameId : "");
    return state().initResult;
}

int DoQmLogin(LoginCallback callback) {
    std::string data;
    {
        std::lock_guard<std::mutex> g(state().lock);
        ++state().loginCalls;
        data = state().loginData;
    }
    fakeportalkit::runWindow("login");
    if (callback)
        callback(data.c_str());
    return 0;
}

int DoQmLogout(void) {
    std::lock_guard<std::mutex> g(state().lock);
    ++state().logoutCalls;
    return 0;
}

void DoQmPay(const PayInfo* info, PayCallback callback) {
    int code;
    {
        std::lock_guard<std::mutex> g(state().lock);
        fakeportalkit::PayCall call;
        // A null info still records a call, with empty texts and money 0.
        if (info) {
            call.goodsName = info->goodsName ? info->goodsName : L"";
            call.money = info->money;
            call.server = info->server ? info->server : L"";
            call.mark = info->mark ? info->mark : L"";
        }
        state().payCalls.push_back(call);
        code = state().payCode;
    }
    fakeportalkit::runWindow("pay");
    if (callback)
        callback(code);
}

const char* GetQmVersion(void) { return "1.3.5"; }

void SetGameProcessId(uint32_t processId) {
    std::lock_guard<std::mutex> g(state().lock);
    state().processIds.push_back(processId);
}

}  // extern "C"
