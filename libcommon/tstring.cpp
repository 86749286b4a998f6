/*
 * Implements a narrow and a wide string class on top of std::string and std::wstring, together
 * with the number reading, format checking, code-page and Base64 conversions around them. Shared
 * templates hold searching, comparing and single-character replacing once for both character
 * types. The constructors pass to operator=, whose string and pointer forms take text up to its
 * first zero and convert it when the other character type comes in. Conversions between narrow
 * text and UTF-8 go by way of wide text.
 */
#include "libcommon/tstring.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <system_error>
#include <vector>

#include "libcommon/textalgo.h"
#include "oslayer/text.h"

namespace {

// Wide strings should hold code points, but text copied unit by unit from a
// UTF-16 source may still carry a surrogate pair: join it rather than lose
// the character.
std::wstring joinSurrogates(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<char32_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            auto d = static_cast<char32_t>(text[i + 1]);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                // Each half carries ten bits of the code point above 0x10000: D83D DE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner is copied
                // unchanged below.
                out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00)));
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A string_view must not be made from a null pointer, so null reads as empty text here.
std::string_view cview(const char* s) { return s ? std::string_view(s) : std::string_view(); }
std::wstring_view cview(const wchar_t* s) { return s ? std::wstring_view(s) : std::wstring_view(); }

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 covers '=', line breaks and whatever else is outside the alphabet; Base64Decode skips those.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

template <typename C>
C lowerAscii(C c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}

// The operations below serve both classes; S is the standard string the
// class derives from.

template <typename S>
int findIn(const S& s, const typename S::value_type* text, size_t textLen, int start) {
    if (start < 0)
        start = 0;
    // start equal to the length is let through: an empty text is found there, and other text gives
    // -1.
    if (static_cast<size_t>(start) > s.size())
        return -1;
    size_t p = s.find(text, static_cast<size_t>(start), textLen);
    return p == S::npos ? -1 : static_cast<int>(p);
}

template <typename S>
int replaceChar(S& s, typename S::value_type from, typename S::value_type to) {
    if (from == to)
        return 0;
    int n = 0;
    for (auto& c : s) {
        if (c == from) {
            c = to;
            ++n;
        }
    }
    return n;
}

template <typename S>
int compareUnits(S a, S b) {
    using U = std::make_unsigned_t<typename S::value_type>;
    // Units compare unsigned, so a byte such as E9 sorts after the ASCII letters and not before
    // them as a negative char. Folding goes to lower case, which puts '_' (95) ahead of the
    // letters (97 and up). If the common part matches, the shorter text comes first.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<U>(lowerAscii(a[i]));
        auto y = static_cast<U>(lowerAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

template <typename C>
bool checkFormat(int count, const C* fmt) {
    // A null or empty format fails even for a count of 0. Otherwise the number of conversions has
    // to equal count: "%d of %d%%" holds two, the "%%" being plain text.
    if (!fmt || !*fmt)
        return false;
    std::basic_string_view<C> f(fmt);
    if (f.back() == '%' && (f.size() < 2 || f[f.size() - 2] != '%'))
        return false;
    int conversions = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        // Reached by an odd run such as "%%%": the first two pair up and the third has nothing
        // after it, which the test of the last two characters above lets pass.
        if (i + 1 >= f.size())
            return false;
        if (f[i + 1] != '%')
            ++conversions;
        ++i;  // the character after '%' is never a new '%'
    }
    return conversions == count;
}

template <typename C>
bool isBlank(C c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename S>
int64_t readDecimal(S s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Accumulate as a negative number so that the most negative value fits.
    int64_t v = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int digit = static_cast<int>(s[i] - '0');
        // Tests whether v * 10 - digit would fall below kMin, without computing it. Division
        // rounds toward zero: at v = -922337203685477580 the digit 8 gives the limit
        // -922337203685477580 and fits, the digit 9 gives -922337203685477579 and overflows.
        if (overflow || v < (kMin + digit) / 10) {
            overflow = true;
            continue;
        }
        v = v * 10 - digit;
    }
    if (overflow)
        return negative ? kMin : std::numeric_limits<int64_t>::max();
    // kMin has no positive counterpart, so 9223372036854775808 without a minus becomes the largest
    // value. Text with no digits leaves v at 0.
    if (!negative)
        return v == kMin ? std::numeric_limits<int64_t>::max() : -v;
    return v;
}

// Decimal magnitude of a number text that from_chars found out of range:
// positive for a value too large, negative for one too small.
int outOfRangeDirection(std::string_view t, bool hex) {
    size_t i = 0;
    long long scale = 0;
    bool seenPoint = false;
    bool seenDigit = false;
    auto isMantissa = [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '.') {
            seenPoint = true;
        } else if (isMantissa(c)) {
            if (c != '0')
                seenDigit = true;
            // scale counts integer digits from the first non-zero one, or minus the zeros right
            // after the point: "1" gives 1, "0.001" gives -2.
            if (!seenPoint && seenDigit)
                ++scale;
            else if (seenPoint && !seenDigit)
                --scale;
        } else {
            break;
        }
    }
    long long exponent = 0;
    if (i < t.size()) {
        ++i;  // 'e' or 'p'
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            negative = t[i++] == '-';
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && exponent < 100000000; ++i)
            exponent = exponent * 10 + (t[i] - '0');
        if (negative)
            exponent = -exponent;
    }
    // A hex digit stands for four bits and a 'p' exponent counts powers of two, so scale is
    // multiplied by 4 to match. In decimal, "1e400" gives 1 + 400 and "0.001e-400" gives -2 - 400.
    return (hex ? scale * 4 : scale) + exponent > 0 ? 1 : -1;
}

// strtod of the "C" locale, independent of the process locale.
double readFloating(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    bool hex = i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
    // from_chars takes hex digits without the 0x, and it takes no '+', which is why prefix and
    // sign are consumed by hand.
    if (hex)
        i += 2;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    if (first < last && *first == '-')
        return 0;  // from_chars would take a second sign
    double v = 0;
    auto r = std::from_chars(first, last, v, hex ? std::chars_format::hex : std::chars_format::general);
    // from_chars leaves v alone when the number is out of range, so the side is worked out from
    // the matched text: too large gives HUGE_VAL, too small 0.
    if (r.ec == std::errc::result_out_of_range)
        v = outOfRangeDirection(std::string_view(first, r.ptr - first), hex) > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc())
        v = 0;
    return negative ? -v : v;
}

}  // namespace

namespace tstring_detail {

int64_t readInt64(std::string_view text) { return readDecimal(text); }
int64_t readInt64(std::wstring_view text) { return readDecimal(text); }
double readDouble(std::string_view text) { return readFloating(text); }

double readDouble(std::wstring_view text) {
    // A number is ASCII: read up to the first other character.
    std::string ascii;
    for (wchar_t c : text) {
        if (c <= 0 || c >= 0x80)
            break;
        ascii.push_back(static_cast<char>(c));
    }
    return readFloating(ascii);
}

bool checkFormatArgs(int count, const char* fmt) { return checkFormat(count, fmt); }
bool checkFormatArgs(int count, const wchar_t* fmt) { return checkFormat(count, fmt); }
int compareNoCase(std::string_view a, std::string_view b) { return compareUnits(a, b); }
int compareNoCase(std::wstring_view a, std::wstring_view b) { return compareUnits(a, b); }

}  // namespace tstring_detail

// --- free conversions ---------------------------------------------------

void AnsiToWide(const char* src, std::wstring& out) { out = kos::ansiToWide(cview(src)); }
std::wstring AnsiToWide(const char* src) { return kos::ansiToWide(cview(src)); }
// c_str() ends the text at its first zero, so what follows an embedded zero is not converted; the
// other std::string and std::wstring overloads here work alike.
std::wstring AnsiToWide(const std::string& src) { return AnsiToWide(src.c_str()); }

void WideToAnsi(const wchar_t* src, std::string& out) { out = kos::wideToAnsi(cview(src)); }
std::string WideToAnsi(const wchar_t* src) { return kos::wideToAnsi(cview(src)); }
std::string WideToAnsi(const std::wstring& src) { return WideToAnsi(src.c_str()); }

void WideToUtf8(const wchar_t* src, std::string& out) { out = WideToUtf8(src); }
std::string WideToUtf8(const wchar_t* src) { return kos::wideToUtf8(joinSurrogates(cview(src))); }
std::string WideToUtf8(const std::wstring& src) { return WideToUtf8(src.c_str()); }

void Utf8ToWide(const char* src, std::wstring& out) { out = kos::utf8ToWide(cview(src)); }
std::wstring Utf8ToWide(const char* src) { return kos::utf8ToWide(cview(src)); }
std::wstring Utf8ToWide(const std::string& src) { return Utf8ToWide(src.c_str()); }

void Base64Encode(const void* data, size_t count, std::string& out) {
    // Cleared before data is read, so data must not point into out.
    out.clear();
    if (!data || count == 0)
        return;
    const auto* p = static_cast<const unsigned char*>(data);
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 4D616E, giving 19, 22, 5
        // and 46, or "TWFu".
        uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    size_t rest = count - i;
    if (rest > 0) {
        // One or two bytes are left, filled up with zero bits and padded with '=': "M" gives
        // "TQ==", "Ma" gives "TWE=". p[i + 1] exists only in the second case.
        uint32_t v = p[i] << 16;
        if (rest == 2)
            v |= p[i + 1] << 8;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
}

std::string Base64Encode(const void* data, size_t count) {
    std::string out;
    Base64Encode(data, count, out);
    return out;
}

void Base64Decode(const char* src, std::string& out) {
    out.clear();
    if (!src)
        return;
    uint32_t bits = 0;
    int pending = 0;
    for (const char* p = src; *p; ++p) {
        int v = base64Value(static_cast<unsigned char>(*p));
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        pending += 6;
        // A byte is taken as soon as eight bits are waiting, from the top of the pending ones.
        // "TQ" gives 4D0 in 12 bits: 4D goes out, and the last four bits are dropped at the end.
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
}

std::string Base64Decode(const char* src) {
    std::string out;
    Base64Decode(src, out);
    return out;
}

// --- _tstringA -----------------------------------------------------------

_tstringA::_tstringA(char c) { operator=(c); }
_tstringA::_tstringA(wchar_t c) { operator=(c); }
_tstringA::_tstringA(const char* s) { operator=(s); }
_tstringA::_tstringA(const wchar_t* s) { operator=(s); }
// The base starts empty and is filled by operator=, so even a plain copy ends at the first zero
// byte.
_tstringA::_tstringA(const _tstringA& s) : std::string() { operator=(s); }
_tstringA::_tstringA(const _tstringW& s) { operator=(s); }
_tstringA::_tstringA(const std::string& s) { operator=(s); }
_tstringA::_tstringA(const std::wstring& s) { operator=(s); }
_tstringA::~_tstringA() = default;

_tstringA& _tstringA::operator=(char c) {
    // Zero clears the text; it is not stored as a character.
    if (c)
        assign(1, c);
    else
        clear();
    return *this;
}

_tstringA& _tstringA::operator=(wchar_t c) {
    if (c)
        assign(kos::wideToAnsi(std::wstring_view(&c, 1)));
    else
        clear();
    return *this;
}

_tstringA& _tstringA::operator=(const char* s) {
    // Null leaves the old text in place, it does not clear it.
    if (s && s != c_str())
        assign(s);
    return *this;
}

_tstringA& _tstringA::operator=(const wchar_t* s) {
    if (s)
        assign(WideToAnsi(s));
    return *this;
}

// Without the cast this would pick itself again and recurse without end.
_tstringA& _tstringA::operator=(const _tstringA& s) { return operator=(static_cast<const std::string&>(s)); }
_tstringA& _tstringA::operator=(const _tstringW& s) { return operator=(s.c_str()); }
_tstringA& _tstringA::operator=(const std::string& s) {
    if (&s != this)
        assign(s.c_str());
    return *this;
}
_tstringA& _tstringA::operator=(const std::wstring& s) { return operator=(s.c_str()); }

_tstringA& _tstringA::operator+=(const _tstringA& other) {
    append(other.c_str());
    return *this;
}

int _tstringA::Find(const char* text, int start) const {
    if (!text)
        return -1;
    return findIn<std::string>(*this, text, std::strlen(text), start);
}

int _tstringA::Find(const _tstringA& text, int start) const {
    return findIn<std::string>(*this, text.data(), text.size(), start);
}

int _tstringA::Replace(const _tstringA& from, const _tstringA& to) {
    return textalgo::replaceAll<std::string>(*this, from, to);
}

int _tstringA::Replace(char from, char to) { return replaceChar<std::string>(*this, from, to); }

int _tstringA::Replace(wchar_t from, wchar_t to) {
    if (from == to)
        return 0;
    // A wide character may take two bytes in the ANSI code page, so the replacement works on
    // texts. A zero from turns into empty text and replaces nothing; a zero to deletes the
    // matches.
    return Replace(_tstringA(from), _tstringA(to));
}

std::list<_tstringA> _tstringA::Split(const _tstringA& delimiter) const {
    std::list<_tstringA> out;
    for (auto& piece : textalgo::splitAt<std::string>(*this, delimiter))
        out.emplace_back(piece);
    return out;
}

std::wstring _tstringA::ToWide() const { return AnsiToWide(c_str()); }
std::string _tstringA::ToUtf8() const { return WideToUtf8(AnsiToWide(c_str())); }

_tstringA& _tstringA::FromUtf8(const char* utf8) {
    // Null reads as empty text here, unlike in the assignments. The converted copy is complete
    // before assign, so utf8 may point into this string.
    assign(WideToAnsi(Utf8ToWide(utf8)));
    return *this;
}

std::string _tstringA::ToBase64() const { return Base64Encode(data(), size()); }

_tstringA& _tstringA::FromBase64(const char* base64) {
    // This string keeps zero bytes from the decoded data, but copying it into another _tstringA
    // cuts at the first of them.
    assign(Base64Decode(base64));
    return *this;
}

// --- _tstringW -----------------------------------------------------------

_tstringW::_tstringW(char c) { operator=(c); }
_tstringW::_tstringW(wchar_t c) { operator=(c); }
_tstringW::_tstringW(const char* s) { operator=(s); }
_tstringW::_tstringW(const wchar_t* s) { operator=(s); }
_tstringW::_tstringW(const _tstringA& s) { operator=(s); }
_tstringW::_tstringW(const _tstringW& s) : std::wstring() { operator=(s); }
_tstringW::_tstringW(const std::string& s) { operator=(s); }
_tstringW::_tstringW(const std::wstring& s) { operator=(s); }
_tstringW::~_tstringW() = default;

_tstringW& _tstringW::operator=(char c) {
    if (c)
        assign(kos::ansiToWide(std::string_view(&c, 1)));
    else
        clear();
    return *this;
}

_tstringW& _tstringW::operator=(wchar_t c) {
    if (c)
        assign(1, c);
    else
        clear();
    return *this;
}

_tstringW& _tstringW::operator=(const char* s) {
    if (s)
        assign(AnsiToWide(s));
    return *this;
}

_tstringW& _tstringW::operator=(const wchar_t* s) {
    if (s && s != c_str())
        assign(s);
    return *this;
}

_tstringW& _tstringW::operator=(const _tstringA& s) { return operator=(s.c_str()); }
_tstringW& _tstringW::operator=(const _tstringW& s) { return operator=(static_cast<const std::wstring&>(s)); }
_tstringW& _tstringW::operator=(const std::string& s) { return operator=(s.c_str()); }
_tstringW& _tstringW::operator=(const std::wstring& s) {
    if (&s != this)
        assign(s.c_str());
    return *this;
}

_tstringW& _tstringW::operator+=(const _tstringW& other) {
    append(other.c_str());
    return *this;
}

int _tstringW::Find(const _tstringW& text, int start) const {
    return findIn<std::wstring>(*this, text.data(), text.size(), start);
}

int _tstringW::Replace(const _tstringW& from, const _tstringW& to) {
    return textalgo::replaceAll<std::wstring>(*this, from, to);
}

int _tstringW::Replace(wchar_t from, wchar_t to) { return replaceChar<std::wstring>(*this, from, to); }

int _tstringW::Replace(char from, char to) {
    if (from == to)
        return 0;
    return Replace(_tstringW(from), _tstringW(to));
}

std::list<_tstringA> _tstringW::Split(const _tstringW& delimiter) const {
    std::list<_tstringA> out;
    // Cutting happens on wide text and the pieces are converted afterwards, so a delimiter cannot
    // match half of a two-byte character.
    for (auto& piece : textalgo::splitAt<std::wstring>(*this, delimiter))
        out.emplace_back(kos::wideToAnsi(piece));
    return out;
}

std::string _tstringW::ToAnsi() const { return WideToAnsi(c_str()); }
std::string _tstringW::ToUtf8() const { return WideToUtf8(c_str()); }

_tstringW& _tstringW::FromUtf8(const char* utf8) {
    assign(Utf8ToWide(utf8));
    return *this;
}

std::string _tstringW::ToBase64() const {
    // The encoded bytes are UTF-16LE: "A" is 41 00 and gives "QQA=", while _tstringA gives "QQ==".
    // FromBase64 below expects this wide form, so the Base64 texts of the two classes do not mix.
    std::string bytes = kos::wideToCodePage(joinSurrogates(*this), kos::kCodePageUtf16LE);
    return Base64Encode(bytes.data(), bytes.size());
}

_tstringW& _tstringW::FromBase64(const char* base64) {
    assign(kos::codePageToWide(Base64Decode(base64), kos::kCodePageUtf16LE));
    return *this;
}
