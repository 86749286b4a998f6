// The SDK's readers of the publisher's answers, one per request (start-up,
// order, real-name status, game status, heartbeat), and of the login text
// its login page hands over.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzfiles.h"
#include "oslayer/text.h"
#include "sdk/antiaddict.h"
#include "sdk/apiservice.h"
#include "sdk/session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzfiles::homeInFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring answer = kos::utf8ToWide(bytes);

    portalkit::InitAnswer init;
    portalkit::ReadInitAnswer(answer, init);
    portalkit::OrderAnswer order;
    portalkit::ReadOrderAnswer(answer, order);
    portalkit::GameStatusAnswer status;
    portalkit::ReadGameStatusAnswer(answer, status);
    portalkit::RealNameStatusAnswer realName;
    int32_t type = -2, cert = 0;
    if (realName.Read(answer))
        realName.Apply(type, cert);
    const portalkit::HeartBeatAnswer beat = portalkit::ReadHeartBeatAnswer(answer);
    if (beat.hasCountdown && beat.code != 202)
        std::abort();
    portalkit::UserManager::ReadLoginData(bytes);
    return 0;
}
