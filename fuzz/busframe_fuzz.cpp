// Frames that arrive on the window bus.
#include <cstddef>
#include <cstdint>

#include "oslayer/winbus_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kivo_bus_header header;
    if (kivo_bus_decode_header(data, size, &header) == 0 && header.data_length != size - KIVO_BUS_HEADER_SIZE)
        __builtin_trap();
    return 0;
}
