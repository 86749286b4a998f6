#pragma once
// Narrow and wide string classes with conversions between the ANSI code page
// (GBK), UTF-8 and UTF-16, base64, guarded printf-style formatting, splitting,
// search and replace, ASCII case mapping and number reads.
//
// _tstringA holds bytes in the ANSI code page unless a member says otherwise.
// _tstringW holds Unicode code points (32-bit wchar_t), so positions and
// lengths of the wide class count code points.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <type_traits>

#include "libcommon/safeformat.h"

// Free conversions. Each fills a caller's string (cleared first) or returns a
// new one. C-string inputs end at their first zero; a null or empty input
// gives an empty result. The std::string forms read their argument as the
// C string it holds.

// ANSI code page -> wide. Bytes that do not decode become U+FFFD.
void AnsiToWide(const char* src, std::wstring& out);
std::wstring AnsiToWide(const char* src);
std::wstring AnsiToWide(const std::string& src);
// Wide -> ANSI code page. Characters GBK lacks become '?'.
void WideToAnsi(const wchar_t* src, std::string& out);
std::string WideToAnsi(const wchar_t* src);
std::string WideToAnsi(const std::wstring& src);
// Wide -> standard UTF-8. A surrogate pair held in two wide units is joined
// first; a lone surrogate becomes U+FFFD.
void WideToUtf8(const wchar_t* src, std::string& out);
std::string WideToUtf8(const wchar_t* src);
std::string WideToUtf8(const std::wstring& src);
// Standard UTF-8 -> wide. Each invalid or truncated sequence becomes U+FFFD
// and decoding goes on after it.
void Utf8ToWide(const char* src, std::wstring& out);
std::wstring Utf8ToWide(const char* src);
std::wstring Utf8ToWide(const std::string& src);
// Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
void Base64Encode(const void* data, size_t count, std::string& out);
std::string Base64Encode(const void* data, size_t count);
// Characters outside the alphabet (padding, blanks, line breaks) are
// skipped; leftover bits short of a byte are dropped.
void Base64Decode(const char* src, std::string& out);
std::string Base64Decode(const char* src);

namespace tstring_detail {

// Numbers a string can be made from: everything arithmetic but bool and the
// character types, which make one-character strings.
template <typename T>
inline constexpr bool kIsNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
                                  !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>;

template <typename T>
using IfNumber = std::enable_if_t<kIsNumber<T>, int>;

// Integers as decimal text, floating-point values as "%f" (six decimals).
template <typename S, typename T>
S numberText(T v) {
    S out;
    if constexpr (std::is_same_v<S, std::string>)
        safeformat::format(out, std::is_floating_point_v<T> ? "%f" : "%d", v);
    else
        safeformat::format(out, std::is_floating_point_v<T> ? L"%f" : L"%d", v);
    return out;
}

}  // namespace tstring_detail

class _tstringW;

class _tstringA : public std::string {
public:
    _tstringA() = default;
    _tstringA(char c);
    _tstringA(wchar_t c);
    _tstringA(const char* s);  // null gives an empty string
    _tstringA(const wchar_t* s);
    _tstringA(const _tstringA& s);
    _tstringA(const _tstringW& s);
    _tstringA(const std::string& s);
    _tstringA(const std::wstring& s);
    template <typename T, tstring_detail::IfNumber<T> = 0>
    _tstringA(T v) : std::string(tstring_detail::numberText<std::string>(v)) {}
    virtual ~_tstringA();

    // A null C string leaves the text unchanged.
    _tstringA& operator=(char c);
    _tstringA& operator=(wchar_t c);
    _tstringA& operator=(const char* s);
    _tstringA& operator=(const wchar_t* s);
    _tstringA& operator=(const _tstringA& s);
    _tstringA& operator=(const _tstringW& s);
    _tstringA& operator=(const std::string& s);
    _tstringA& operator=(const std::wstring& s);
    template <typename T, tstring_detail::IfNumber<T> = 0>
    _tstringA& operator=(T v) {
        assign(tstring_detail::numberText<std::string>(v));
        return *this;
    }

    using std::string::operator+=;
    // Appends other's text up to its first zero.
    _tstringA& operator+=(const _tstringA& other);

    std::string Left(int n) const;
    std::string Right(int n) const;
    std::string Mid(int start, int count) const;
    // -1 when start lies beyond the text or nothing is found.
    int Find(const char* text, int start = 0) const;
    int Find(const _tstringA& text, int start = 0) const;
    int ReverseFind(char c) const;
    // Every occurrence, left to right, no overlaps; the search goes on after
    // the inserted text. Returns the count; an empty search text replaces
    // nothing.
    int Replace(const _tstringA& from, const _tstringA& to);
    int Replace(char from, char to);
    int Replace(wchar_t from, wchar_t to);
    // ASCII letters only.
    _tstringA& MakeLower();
    _tstringA& MakeUpper();
    // -1, 0 or 1, comparing ASCII-lowered bytes as unsigned values.
    int CompareNoCase(const _tstringA& other) const;
    // Pieces between delimiters; leading and doubled delimiters give empty
    // pieces, a trailing one no empty last piece, an empty text no piece.
    std::list<_tstringA> Split(const _tstringA& delimiter) const;

    // True when fmt holds exactly count conversions ("%%" is a literal).
    static bool CheckFormatArgs(int count, const char* fmt);
    // Replaces the text by the formatted one. The text becomes empty, and the
    // result is false, when CheckFormatArgs fails, when the arguments given
    // are not as many as the conversions, or when one does not suit its
    // conversion. A wide format is formatted wide and converted to the ANSI
    // code page.
    template <typename... Args>
    bool Format(int count, const char* fmt, const Args&... args) {
        clear();
        if (!CheckFormatArgs(count, fmt))
            return false;
        std::string out;
        if (!safeformat::format(out, fmt, args...))
            return false;
        assign(out);
        return true;
    }
    template <typename... Args>
    bool Format(int count, const wchar_t* fmt, const Args&... args);

    // Decimal reads: leading blanks, an optional sign, digits up to the first
    // other character; 0 without digits; saturated at the 64-bit range. The
    // narrower reads cut that value to their width.
    int64_t ToInt64() const;
    uint64_t ToUInt64() const { return static_cast<uint64_t>(ToInt64()); }
    int32_t ToInt32() const { return static_cast<int32_t>(ToInt64()); }
    uint32_t ToUInt32() const { return static_cast<uint32_t>(ToInt64()); }
    int16_t ToInt16() const { return static_cast<int16_t>(ToInt64()); }
    uint16_t ToUInt16() const { return static_cast<uint16_t>(ToInt64()); }
    int8_t ToInt8() const { return static_cast<int8_t>(ToInt64()); }
    uint8_t ToUInt8() const { return static_cast<uint8_t>(ToInt64()); }
    // As strtod in the "C" locale, whatever the process locale is.
    double ToDouble() const;
    float ToFloat() const { return static_cast<float>(ToDouble()); }
    template <typename T>
    _tstringA& GetValue(T& v) {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "GetValue reads numbers");
        if constexpr (std::is_floating_point_v<T>)
            v = static_cast<T>(ToDouble());
        else
            v = static_cast<T>(ToInt64());
        return *this;
    }

    std::wstring ToWide() const;
    std::string ToUtf8() const;
    _tstringA& FromUtf8(const char* utf8);
    std::string ToBase64() const;
    _tstringA& FromBase64(const char* base64);
};

class _tstringW : public std::wstring {
public:
    _tstringW() = default;
    _tstringW(char c);
    _tstringW(wchar_t c);
    _tstringW(const char* s);  // null gives an empty string
    _tstringW(const wchar_t* s);
    _tstringW(const _tstringA& s);
    _tstringW(const _tstringW& s);
    _tstringW(const std::string& s);
    _tstringW(const std::wstring& s);
    template <typename T, tstring_detail::IfNumber<T> = 0>
    _tstringW(T v) : std::wstring(tstring_detail::numberText<std::wstring>(v)) {}
    virtual ~_tstringW();

    _tstringW& operator=(char c);
    _tstringW& operator=(wchar_t c);
    _tstringW& operator=(const char* s);
    _tstringW& operator=(const wchar_t* s);
    _tstringW& operator=(const _tstringA& s);
    _tstringW& operator=(const _tstringW& s);
    _tstringW& operator=(const std::string& s);
    _tstringW& operator=(const std::wstring& s);
    template <typename T, tstring_detail::IfNumber<T> = 0>
    _tstringW& operator=(T v) {
        assign(tstring_detail::numberText<std::wstring>(v));
        return *this;
    }

    using std::wstring::operator+=;
    _tstringW& operator+=(const _tstringW& other);

    std::wstring Left(int n) const;
    std::wstring Right(int n) const;
    std::wstring Mid(int start, int count) const;
    int Find(const _tstringW& text, int start = 0) const;
    int ReverseFind(wchar_t c) const;
    int Replace(const _tstringW& from, const _tstringW& to);
    int Replace(wchar_t from, wchar_t to);
    int Replace(char from, char to);
    _tstringW& MakeLower();
    _tstringW& MakeUpper();
    int CompareNoCase(const _tstringW& other) const;
    // As _tstringA::Split; every piece is converted to the ANSI code page.
    std::list<_tstringA> Split(const _tstringW& delimiter) const;

    static bool CheckFormatArgs(int count, const wchar_t* fmt);
    // As _tstringA::Format. A narrow format is read in the ANSI code page and
    // formatted wide.
    template <typename... Args>
    bool Format(int count, const wchar_t* fmt, const Args&... args) {
        clear();
        if (!CheckFormatArgs(count, fmt))
            return false;
        std::wstring out;
        if (!safeformat::format(out, fmt, args...))
            return false;
        assign(out);
        return true;
    }
    template <typename... Args>
    bool Format(int count, const char* fmt, const Args&... args) {
        clear();
        if (!_tstringA::CheckFormatArgs(count, fmt))
            return false;
        std::wstring out;
        if (!safeformat::format(out, AnsiToWide(fmt), args...))
            return false;
        assign(out);
        return true;
    }

    int64_t ToInt64() const;
    uint64_t ToUInt64() const { return static_cast<uint64_t>(ToInt64()); }
    int32_t ToInt32() const { return static_cast<int32_t>(ToInt64()); }
    uint32_t ToUInt32() const { return static_cast<uint32_t>(ToInt64()); }
    int16_t ToInt16() const { return static_cast<int16_t>(ToInt64()); }
    uint16_t ToUInt16() const { return static_cast<uint16_t>(ToInt64()); }
    int8_t ToInt8() const { return static_cast<int8_t>(ToInt64()); }
    uint8_t ToUInt8() const { return static_cast<uint8_t>(ToInt64()); }
    double ToDouble() const;
    float ToFloat() const { return static_cast<float>(ToDouble()); }
    template <typename T>
    _tstringW& GetValue(T& v) {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "GetValue reads numbers");
        if constexpr (std::is_floating_point_v<T>)
            v = static_cast<T>(ToDouble());
        else
            v = static_cast<T>(ToInt64());
        return *this;
    }

    std::string ToAnsi() const;
    std::string ToUtf8() const;
    _tstringW& FromUtf8(const char* utf8);
    // The wire form is the text's UTF-16 code units, little-endian.
    std::string ToBase64() const;
    // An odd last byte (half a code unit) is dropped.
    _tstringW& FromBase64(const char* base64);
};

template <typename... Args>
bool _tstringA::Format(int count, const wchar_t* fmt, const Args&... args) {
    clear();
    if (!_tstringW::CheckFormatArgs(count, fmt))
        return false;
    std::wstring out;
    if (!safeformat::format(out, fmt, args...))
        return false;
    assign(WideToAnsi(out));
    return true;
}
