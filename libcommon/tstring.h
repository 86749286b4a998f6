#pragma once
// Narrow and wide string classes with conversions between the ANSI code page
// (GBK), UTF-8 and UTF-16, base64, guarded printf-style formatting, splitting,
// search and replace, ASCII case mapping and number reads.
//
// _tstringA holds bytes in the ANSI code page unless a member says otherwise.
// _tstringW holds Unicode code points (32-bit wchar_t), so positions and
// lengths of the wide class count code points.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <type_traits>

#include "libcommon/textalgo.h"
#include "oslayer/format.h"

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
inline constexpr bool kIsNumber =
    std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>;

template <typename T>
using IfNumber = std::enable_if_t<kIsNumber<T>, int>;

// Integers as decimal text, floating-point values as "%f" (six decimals).
template <typename S, typename T>
S numberText(T v) {
    S out;
    if constexpr (std::is_same_v<S, std::string>)
        kos::formatStrict(out, std::is_floating_point_v<T> ? "%f" : "%d", v);
    else
        kos::formatStrict(out, std::is_floating_point_v<T> ? L"%f" : L"%d", v);
    return out;
}

int64_t readInt64(std::string_view text);
int64_t readInt64(std::wstring_view text);
double readDouble(std::string_view text);
double readDouble(std::wstring_view text);
bool checkFormatArgs(int count, const char* fmt);
bool checkFormatArgs(int count, const wchar_t* fmt);
int compareNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::wstring_view a, std::wstring_view b);

// The members both classes offer alike. Self is the class, S the standard
// string it derives from; this base holds no data.
template <typename Self, typename S>
class Members {
public:
    using Unit = typename S::value_type;

    // The first n units; the whole text when n is at least the length.
    S Left(int n) const { return n <= 0 ? S() : str().substr(0, static_cast<size_t>(n)); }
    // The last n units; the whole text when n is at least the length.
    S Right(int n) const {
        if (n <= 0)
            return S();
        size_t k = static_cast<size_t>(n);
        return k >= str().size() ? str() : str().substr(str().size() - k);
    }
    // At most count units from start (clamped to the length).
    S Mid(int start, int count) const {
        size_t from = start < 0 ? 0 : static_cast<size_t>(start);
        if (count <= 0 || from >= str().size())
            return S();
        return str().substr(from, static_cast<size_t>(count));
    }
    // Position of the last c, or -1.
    int ReverseFind(Unit c) const {
        size_t p = str().rfind(c);
        return p == S::npos ? -1 : static_cast<int>(p);
    }

    // ASCII letters only.
    Self& MakeLower() {
        textalgo::asciiLowerInPlace(str());
        return self();
    }
    Self& MakeUpper() {
        textalgo::asciiUpperInPlace(str());
        return self();
    }
    // -1, 0 or 1, comparing ASCII-lowered units as unsigned values; a text
    // that is the start of the other is the smaller.
    int CompareNoCase(const Self& other) const { return compareNoCase(str(), other); }

    // Formats with the first count arguments: those beyond the conversions
    // are left unused, as printf leaves them.
    template <typename Out, typename Fmt, typename... Args>
    static bool formatDeclared(Out& out, const Fmt& fmt, int count, const Args&... args) {
        const std::array<kos::FormatArg, sizeof...(Args)> packed{kos::makeFormatArg(args)...};
        const size_t used = std::min(packed.size(), static_cast<size_t>(count));
        return kos::formatArgs(kos::FormatMode::Strict, out, fmt, packed.data(), used);
    }

    // True when fmt holds exactly count conversions ("%%" is a literal).
    static bool CheckFormatArgs(int count, const Unit* fmt) { return checkFormatArgs(count, fmt); }
    // Replaces the text by the formatted one. The text becomes empty, and the
    // result is false, when the format fails CheckFormatArgs, when the
    // arguments given are not as many as its conversions, or when one does
    // not suit its conversion. A format of the other width is read in the
    // ANSI code page (narrow) or formatted wide and stored in it (wide).
    template <typename C, typename... Args>
    bool Format(int count, const C* fmt, const Args&... args) {
        str().clear();
        if (!checkFormatArgs(count, fmt))
            return false;
        S out;
        bool ok;
        if constexpr (std::is_same_v<C, Unit>) {
            ok = formatDeclared(out, fmt, count, args...);
        } else if constexpr (std::is_same_v<C, char>) {
            ok = formatDeclared(out, AnsiToWide(fmt), count, args...);
        } else {
            std::wstring wide;
            ok = formatDeclared(wide, fmt, count, args...);
            out = WideToAnsi(wide);
        }
        if (ok)
            str() = std::move(out);
        return ok;
    }

    // Decimal reads: leading blanks, an optional sign, digits up to the first
    // other character; 0 without digits; saturated at the 64-bit range. The
    // narrower reads cut that value to their width.
    int64_t ToInt64() const { return readInt64(str()); }
    uint64_t ToUInt64() const { return static_cast<uint64_t>(ToInt64()); }
    int32_t ToInt32() const { return static_cast<int32_t>(ToInt64()); }
    uint32_t ToUInt32() const { return static_cast<uint32_t>(ToInt64()); }
    int16_t ToInt16() const { return static_cast<int16_t>(ToInt64()); }
    uint16_t ToUInt16() const { return static_cast<uint16_t>(ToInt64()); }
    int8_t ToInt8() const { return static_cast<int8_t>(ToInt64()); }
    uint8_t ToUInt8() const { return static_cast<uint8_t>(ToInt64()); }
    // As strtod in the "C" locale, whatever the process locale is.
    double ToDouble() const { return readDouble(str()); }
    float ToFloat() const { return static_cast<float>(ToDouble()); }
    // Stores the read that matches v's type into v.
    template <typename T>
    Self& GetValue(T& v) {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "GetValue reads numbers");
        if constexpr (std::is_floating_point_v<T>)
            v = static_cast<T>(ToDouble());
        else
            v = static_cast<T>(ToInt64());
        return self();
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    const Self& self() const { return static_cast<const Self&>(*this); }
    S& str() { return self(); }
    const S& str() const { return self(); }
};

}  // namespace tstring_detail

class _tstringW;

class _tstringA : public std::string, public tstring_detail::Members<_tstringA, std::string> {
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

    // -1 when start lies beyond the text or nothing is found.
    int Find(const char* text, int start = 0) const;
    int Find(const _tstringA& text, int start = 0) const;
    // Every occurrence, left to right, no overlaps; the search goes on after
    // the inserted text. Returns the count; an empty search text replaces
    // nothing.
    int Replace(const _tstringA& from, const _tstringA& to);
    int Replace(char from, char to);
    // Characters of the other width become texts in the ANSI code page.
    int Replace(wchar_t from, wchar_t to);
    // Pieces between delimiters; leading and doubled delimiters give empty
    // pieces, a trailing one no empty last piece, an empty text no piece.
    std::list<_tstringA> Split(const _tstringA& delimiter) const;

    std::wstring ToWide() const;
    std::string ToUtf8() const;
    _tstringA& FromUtf8(const char* utf8);
    std::string ToBase64() const;
    _tstringA& FromBase64(const char* base64);
};

class _tstringW : public std::wstring, public tstring_detail::Members<_tstringW, std::wstring> {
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

    int Find(const _tstringW& text, int start = 0) const;
    int Replace(const _tstringW& from, const _tstringW& to);
    int Replace(wchar_t from, wchar_t to);
    int Replace(char from, char to);
    // As _tstringA::Split; every piece is converted to the ANSI code page.
    std::list<_tstringA> Split(const _tstringW& delimiter) const;

    std::string ToAnsi() const;
    std::string ToUtf8() const;
    _tstringW& FromUtf8(const char* utf8);
    // The wire form is the text's UTF-16 code units, little-endian.
    std::string ToBase64() const;
    // An odd last byte (half a code unit) is dropped.
    _tstringW& FromBase64(const char* base64);
};
