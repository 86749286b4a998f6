// The lobby's replies from the platform, through the reader every reply
// parser of the lobby starts with.
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/jsonreply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rapidjson::Document doc;
    if (!jsonreply::Parse(doc, reinterpret_cast<const char*>(data), size) || !doc.IsObject())
        return 0;
    std::string text;
    int number = 0;
    for (const char* name : {"code", "msg", "data", "result", "token"}) {
        jsonreply::Text(doc, name, text);
        jsonreply::Int(doc, name, number);
        if (const rapidjson::Value* object = jsonreply::Object(doc, name))
            jsonreply::Text(*object, "message", text);
    }
    return 0;
}
