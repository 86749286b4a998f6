// The launcher's records as the relay receives them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/relay.h"

// Gives the same bytes to three builders. The view has no terminating zero, so they must go by its
// length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    relay::buildVersionInfo(received);
    relay::buildUpdateProgress(received);
    int32_t result = 0;
    relay::buildUpdateResult(received, result);
    return 0;
}
