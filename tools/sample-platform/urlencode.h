#pragma once
// Percent-encoding as the sample platform's answers use it: letters,
// digits and "-_.~" stay, every other byte becomes "%XX" (upper-case hex).
// Tests encode the answers they script with the same function.
#include <string>

inline std::string sampleUrlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
