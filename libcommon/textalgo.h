#pragma once
// Text algorithms shared by the string classes and the free text helpers,
// for narrow and wide standard strings alike.
#include <string>
#include <vector>

namespace textalgo {

// A-Z and a-z only; every other unit keeps its value.
template <typename S>
S& asciiLowerInPlace(S& s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<typename S::value_type>(c - 'A' + 'a');
    return s;
}

template <typename S>
S& asciiUpperInPlace(S& s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<typename S::value_type>(c - 'a' + 'A');
    return s;
}

// Every occurrence, left to right; the search goes on after the inserted
// text, so a replacement holding the search text is not replaced again. An
// empty search text replaces nothing.
template <typename S>
int replaceAll(S& s, const S& from, const S& to) {
    if (from.empty())
        return 0;
    int n = 0;
    for (size_t p = s.find(from); p != S::npos; p = s.find(from, p + to.size())) {
        s.replace(p, from.size(), to);
        ++n;
    }
    return n;
}

// The pieces between whole delimiters. Leading and doubled delimiters give
// empty pieces, a trailing one no empty last piece, an empty text no piece;
// an empty delimiter leaves the text whole.
template <typename S>
std::vector<S> splitAt(const S& s, const S& delim) {
    std::vector<S> out;
    if (delim.empty()) {
        if (!s.empty())
            out.push_back(s);
        return out;
    }
    size_t start = 0;
    for (size_t p = s.find(delim); p != S::npos; p = s.find(delim, start)) {
        out.push_back(s.substr(start, p - start));
        start = p + delim.size();
    }
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

}  // namespace textalgo
