// The SDK's answers from the platform.
#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "oslayer/text.h"
#include "sdk/apiservice.h"

// Turns the input from UTF-8 into wide text and parses it as an answer; if that succeeds, each of
// six field names goes through all three readers, whatever type of value the document holds there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    rapidjson::Document doc;
    if (!portalkit::ParseAnswer(kos::utf8ToWide(bytes), doc))
        return 0;
    int32_t number = 0;
    std::string text;
    for (const char* name : {"code", "msg", "data", "type", "cert", "status"}) {
        portalkit::ReadJsonInt(doc, name, number);
        portalkit::ReadJsonString(doc, name, text);
        portalkit::ReadJsonDecodedString(doc, name, text);
    }
    return 0;
}
