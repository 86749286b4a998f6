// The SDK's exports while its services are not available in this build:
// every export answers with its documented failure, so the host's failure
// paths run (no login data, payment code 90010).
#include "portalkit.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<uint32_t> g_gameProcessId{0};

void note(const char* what) {
    std::fprintf(stderr, "portalkit: %s: the publisher SDK is not available yet\n", what);
}
}  // namespace

extern "C" {

int InitWqmSDK(const char*) {
    note("InitWqmSDK");
    return 0;
}

int DoQmLogin(LoginCallback callback) {
    note("DoQmLogin");
    if (callback)
        callback("");
    return 0;
}

int DoQmLogout(void) { return 0; }

void DoQmPay(const PayInfo*, PayCallback callback) {
    note("DoQmPay");
    if (callback)
        callback(PORTALKIT_PAY_OTHER);
}

const char* GetQmVersion(void) { return "1.3.5"; }

void SetGameProcessId(uint32_t processId) { g_gameProcessId = processId; }

}  // extern "C"
