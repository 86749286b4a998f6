#pragma once
// Reading the members of a web-service or game reply: a value counts only
// when it has the kind the reader asks for, so a text where a number is
// expected reads as missing.
#include <rapidjson/document.h>

#include <string>

namespace jsonreply {

// The member, or null when value is not an object or lacks it.
inline const rapidjson::Value* Member(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject())
        return nullptr;
    auto it = value.FindMember(name);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

// A 32-bit integer member.
inline bool Int(const rapidjson::Value& value, const char* name, int& out) {
    const rapidjson::Value* m = Member(value, name);
    if (!m || !m->IsInt())
        return false;
    out = m->GetInt();
    return true;
}

// A text member, as its bytes (embedded zero bytes kept).
inline bool Text(const rapidjson::Value& value, const char* name, std::string& out) {
    const rapidjson::Value* m = Member(value, name);
    if (!m || !m->IsString())
        return false;
    out.assign(m->GetString(), m->GetStringLength());
    return true;
}

// An object member; null when absent or of another kind.
inline const rapidjson::Value* Object(const rapidjson::Value& value, const char* name) {
    const rapidjson::Value* m = Member(value, name);
    return m && m->IsObject() ? m : nullptr;
}

// Parses the whole text as one JSON value (white space around it only),
// without recursion, so deep nesting cannot exhaust the stack.
inline bool Parse(rapidjson::Document& doc, const char* data, size_t size) {
    doc.Parse<rapidjson::kParseIterativeFlag>(data, size);
    return !doc.HasParseError();
}

}  // namespace jsonreply
