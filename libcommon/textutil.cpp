/*
 * Converts text between code pages and offers small string operations, with no state kept between
 * calls. Conversions from UTF-8 or a chosen code page meet in MultiByteToWString, which settles
 * the length, converts, drops a leading U+FEFF and cuts at the first zero. Splitting, replacing
 * and case folding pass to the textalgo templates, and the URL functions rest on the hex helpers.
 */
#include "libcommon/textutil.h"

#include <cstring>
#include <random>

#include "libcommon/textalgo.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"

namespace {

// Standard strings can hold zero characters inside; cutting here makes the result match what a
// zero-terminated reader would see.
template <typename S>
S untilZero(S s) {
    size_t z = s.find(typename S::value_type(0));
    if (z != S::npos)
        s.resize(z);
    return s;
}

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string WStringToAnsi(const std::wstring& text) { return untilZero(kos::wideToAnsi(text)); }

std::wstring MultiByteToWString(const char* bytes, int count, unsigned codePage) {
    if (!bytes || count == 0)
        return std::wstring();
    if (codePage != kos::kCodePageAnsi && codePage != kos::kCodePageGbk && codePage != kos::kCodePageUtf8 &&
        codePage != kos::kCodePageUtf16LE)
        return std::wstring();
    size_t n;
    if (count >= 0) {
        n = static_cast<size_t>(count);
    } else if (codePage == kos::kCodePageUtf16LE) {
        // UTF-16LE text ends at a zero pair, not at a zero byte: "A" is 41 00, and stopping at one
        // zero byte would cut inside it. n counts bytes and moves by two to stay on unit bounds.
        for (n = 0; bytes[n] || bytes[n + 1]; n += 2) {
        }
    } else {
        n = std::strlen(bytes);
    }
    std::wstring out = kos::codePageToWide(std::string_view(bytes, n), codePage);
    if (!out.empty() && out[0] == 0xFEFF)
        out.erase(0, 1);
    return untilZero(std::move(out));
}

std::wstring Utf8ToWString(const char* bytes, int count) {
    return MultiByteToWString(bytes, count, kos::kCodePageUtf8);
}

std::wstring Utf8ToWString(const std::string& text) {
    return MultiByteToWString(text.data(), static_cast<int>(text.size()), kos::kCodePageUtf8);
}

std::string CutUtf8(std::string text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // text[end] is the first byte to go. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character, so it moves back: 61 C3 A9 cut to 2 bytes finds A9, then C3, and leaves
    // 61.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::wstring AnsiToWString(const char* zeroTerminated) {
    if (!zeroTerminated)
        return std::wstring();
    return kos::ansiToWide(zeroTerminated);
}

std::string WStringToAnsiCrt(const std::wstring& text) { return WStringToAnsi(text); }

std::wstring& MakeLowerW(std::wstring& text) { return textalgo::asciiLowerInPlace(text); }

std::wstring& MakeUpperW(std::wstring& text) { return textalgo::asciiUpperInPlace(text); }

int ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    return textalgo::replaceAll(text, from, to);
}

std::vector<std::wstring> SplitW(const std::wstring& text, const std::wstring& delimiter) {
    std::vector<std::wstring> out;
    for (auto& piece : textalgo::splitAt(text + delimiter, delimiter))
        if (piece.find_first_not_of(delimiter) != std::wstring::npos)
            out.push_back(std::move(piece));
    return out;
}

std::vector<std::string> SplitA(const std::string& text, const std::string& delimiter) {
    if (delimiter.empty())
        return {text};
    // The added delimiter closes the last piece, since splitAt gives no empty piece at the end:
    // "a," is cut as "a,," into "a" and "", and an empty text gives one empty piece.
    return textalgo::splitAt(text + delimiter, delimiter);
}

std::string TrimSpaces(std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
    return text;
}

std::wstring IntToWString(int value) { return std::to_wstring(value); }

char HexDigit(int value) { return "0123456789ABCDEF"[value & 0xF]; }

// Letters past F count too, up to 35, so UrlDecode tests with isHex before it calls this.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

std::string UrlEncode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HexDigit(c >> 4));
            out.push_back(HexDigit(c));
        }
    }
    return out;
}

std::string UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // Both digits must lie inside the text: "%4" at the end stays as written, while "%41"
            // gives 4 * 16 + 1 = 65, 'A'.
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string RandomText(size_t count) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    // The bounds are inclusive, and sizeof counts the closing zero: 63 - 2 = 61 is the index of
    // the last of 62 characters.
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += kAlphabet[pick(source)];
    return text;
}

std::string GetUnixTimeString() { return std::to_string(kos::unixTime()); }
