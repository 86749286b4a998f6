// The download library's state file beside a partly downloaded file.
#include <cstdint>
#include <string>

#include "fuzzfiles.h"
#include "webfetch/partfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string target = fuzzfiles::folder() + "/package.7z";
    fuzzfiles::writeAt(webfetch::statePathFor(target), data, size);
    webfetch::PartState out;
    webfetch::readPartState(target, out);
    return 0;
}
