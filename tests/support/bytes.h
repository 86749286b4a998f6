#pragma once
// Byte strings shown as lower-case hex, for comparing encodings in tests.
#include <string>

namespace kivotest {

inline std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

}  // namespace kivotest
