/*
 * Formats text in the printf manner from a list of arguments that carry their own type, for narrow
 * and wide strings alike. formatAll copies plain text, has parseSpec turn each conversion into a
 * Spec, and passes the next argument to the formatter for that letter. The formatter checks that
 * the argument's kind suits the letter, builds the body and lets pad append it with sign, prefix
 * and filling. A broken format, an unsuitable argument, or too few or too many arguments make the
 * whole call fail with an empty output, so half a text never gets out.
 */
#include "libcommon/safeformat.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "oslayer/text.h"

namespace safeformat {
namespace {

// Widths and precisions beyond this are taken for a broken format rather
// than a wish for megabytes of padding.
constexpr int kMaxField = 65536;

// One parsed conversion. A precision of -1 means none was written, which differs from 0: %f then
// gives six decimals and %.0f none. A width of 0 asks for no padding.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    char conv = 0;
};

template <typename C>
bool isDigit(C c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal field; false when it is too large.
template <typename C>
bool readNumber(std::basic_string_view<C> f, size_t& pos, int& value) {
    // With no digit to read, the value stays 0 and the call succeeds; that makes a bare point, as
    // in %.f, a precision of 0.
    value = 0;
    while (pos < f.size() && isDigit(f[pos])) {
        value = value * 10 + static_cast<int>(f[pos] - '0');
        // Checked after every digit, so value never gets past 655369 and the int cannot overflow
        // however long the number is.
        if (value > kMaxField)
            return false;
        ++pos;
    }
    return true;
}

// Parses one conversion after its '%'; pos ends after the conversion letter.
template <typename C>
bool parseSpec(std::basic_string_view<C> f, size_t& pos, Spec& s) {
    // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so %08d leaves
    // the 8 for the width.
    for (; pos < f.size(); ++pos) {
        C c = f[pos];
        if (c == '-')
            s.left = true;
        else if (c == '+')
            s.plus = true;
        else if (c == ' ')
            s.space = true;
        else if (c == '#')
            s.alt = true;
        else if (c == '0')
            s.zero = true;
        else
            break;
    }
    if (!readNumber(f, pos, s.width))
        return false;
    if (pos < f.size() && f[pos] == '.') {
        ++pos;
        if (!readNumber(f, pos, s.precision))
            return false;
    }
    // Length modifiers say nothing the argument's type does not say better.
    auto at = [&](size_t k) -> C { return pos + k < f.size() ? f[pos + k] : C(0); };
    if (at(0) == 'I' && at(1) == '6' && at(2) == '4')
        pos += 3;
    else if (at(0) == 'I' && at(1) == '3' && at(2) == '2')
        pos += 3;
    else if ((at(0) == 'h' && at(1) == 'h') || (at(0) == 'l' && at(1) == 'l'))
        pos += 2;
    else if (at(0) == 'h' || at(0) == 'l' || at(0) == 'L' || at(0) == 'j' || at(0) == 'z' || at(0) == 't' ||
             at(0) == 'q' || at(0) == 'w' || at(0) == 'I')
        pos += 1;
    // The format ended before its conversion letter, as in a text closing with a single '%'.
    if (pos >= f.size())
        return false;
    C c = f[pos++];
    static const char kConversions[] = "diuxXocCsSfFeEgGp";
    for (const char* k = kConversions; *k; ++k) {
        if (c == static_cast<C>(*k)) {
            s.conv = *k;
            return true;
        }
    }
    return false;  // '*', '$', 'n', '%' with flags and anything unknown
}

// Appends the converted body with the padding the width asks for. The body
// is ASCII for numbers; prefix holds the sign and "0x" that zero padding goes
// behind.
template <typename S>
void pad(S& out, const Spec& s, std::string_view prefix, const S& body, bool zeroPadAllowed) {
    // The order is spaces, prefix, zeros, body, spaces, with at most one of the three fillings in
    // use. %+06d with 42 has prefix "+" and length 3, so three zeros go between them: +00042.
    size_t len = prefix.size() + body.size();
    // Compared before subtracting, since the unsigned difference would wrap for a body longer than
    // the width.
    size_t fill = static_cast<size_t>(s.width) > len ? s.width - len : 0;
    // '-' wins over '0', as zeros behind a number would change its value.
    bool zeros = zeroPadAllowed && s.zero && !s.left;
    if (!s.left && !zeros)
        out.append(fill, ' ');
    for (char c : prefix)
        out.push_back(static_cast<typename S::value_type>(c));
    if (zeros)
        out.append(fill, '0');
    out += body;
    if (s.left)
        out.append(fill, ' ');
}

template <typename S>
S widen(std::string_view ascii) {
    // Copies unit by unit without converting, which is right for ASCII only; number text is
    // nothing else.
    return S(ascii.begin(), ascii.end());
}

template <typename S>
bool formatInteger(S& out, const Spec& s, const Arg& a) {
    bool negative = false;
    unsigned long long magnitude = 0;
    bool isSigned = a.kind == Arg::Kind::Signed || a.kind == Arg::Kind::Char || a.kind == Arg::Kind::WideChar;
    if (!isSigned && a.kind != Arg::Kind::Unsigned)
        return false;
    // Characters count as int, as they do when passed to printf: a char of -1 gives ffffffff with
    // %x, while a Signed argument of size 2 gives ffff.
    int size = isSigned && a.kind != Arg::Kind::Signed ? static_cast<int>(sizeof(int)) : a.size;
    if (s.conv == 'd' || s.conv == 'i') {
        if (isSigned) {
            negative = a.i < 0;
            // Subtracting from 0 in unsigned arithmetic also works for the smallest long long,
            // whose positive value 9223372036854775808 does not fit the signed type.
            magnitude = negative ? 0ULL - static_cast<unsigned long long>(a.i) : static_cast<unsigned long long>(a.i);
        } else {
            magnitude = a.u;
        }
    } else {
        // Unsigned conversions see a negative value as its two's complement
        // at the argument's own width, as printf would.
        magnitude = isSigned ? static_cast<unsigned long long>(a.i) : a.u;
        // Size 8 needs no mask, and shifting by 64 bits would be undefined.
        if (size < 8)
            magnitude &= (1ULL << (size * 8)) - 1;
    }
    int base = 10;
    if (s.conv == 'x' || s.conv == 'X')
        base = 16;
    else if (s.conv == 'o')
        base = 8;
    // The longest result, 64 bits in octal, has 22 digits, so to_chars has room enough.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    std::string digits(buf, r.ptr);
    if (s.conv == 'X')
        for (auto& c : digits)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
    // C prints no digits at all for the value 0 with a precision of 0; sign and padding still
    // appear.
    if (s.precision == 0 && magnitude == 0)
        digits.clear();
    // For integers the precision is the least number of digits: %.5d with 42 gives 00042.
    if (s.precision > 0 && digits.size() < static_cast<size_t>(s.precision))
        digits.insert(0, s.precision - digits.size(), '0');
    // Comes after the precision, so a zero put there already is not doubled, and %#.0o with 0
    // still prints 0.
    if (s.alt && s.conv == 'o' && (digits.empty() || digits[0] != '0'))
        digits.insert(0, 1, '0');
    std::string prefix;
    if (s.conv == 'd' || s.conv == 'i') {
        if (negative)
            prefix = "-";
        else if (s.plus)
            prefix = "+";
        else if (s.space)
            prefix = " ";
    } else if (s.alt && magnitude != 0 && base == 16) {
        prefix = s.conv == 'X' ? "0X" : "0x";
    }
    // A written precision switches the 0 flag off: %08.3d with 5 gives five spaces and 005.
    pad(out, s, prefix, widen<S>(digits), s.precision < 0);
    return true;
}

std::string toChars(double v, std::chars_format fmt, int precision) {
    // Enough for the 309 integer digits of the largest double plus the
    // precision asked for.
    std::string buf(static_cast<size_t>(precision) + 400, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
    // An empty string stands for failure, and formatFloat turns it into false.
    if (r.ec != std::errc())
        return std::string();
    buf.resize(r.ptr - buf.data());
    return buf;
}

// Drops trailing zeros of the fraction (and a bare point) before any exponent.
void stripFraction(std::string& t) {
    size_t point = t.find('.');
    if (point == std::string::npos)
        return;
    // The end of the fraction is the exponent or the end of the text. 1.500e+10 becomes 1.5e+10,
    // and 2.000 becomes 2 because the point goes with the last zero. A text without a point, such
    // as 100, was left alone above.
    size_t e = t.find('e');
    size_t end = e == std::string::npos ? t.size() : e;
    size_t last = end;
    while (last > point + 1 && t[last - 1] == '0')
        --last;
    if (last == point + 1)
        last = point;
    t.erase(last, end - last);
}

// Makes sure a point is present, before any exponent ('#' flag).
void forcePoint(std::string& t) {
    if (t.find('.') != std::string::npos)
        return;
    size_t e = t.find('e');
    // 5 becomes 5. and 1e+05 becomes 1.e+05.
    t.insert(e == std::string::npos ? t.size() : e, 1, '.');
}

template <typename S>
bool formatFloat(S& out, const Spec& s, const Arg& a) {
    if (a.kind != Arg::Kind::Float)
        return false;
    double v = a.d;
    // signbit also sees the sign of -0.0, which a comparison with 0 would miss. The digits are
    // made from the absolute value, so the sign stands in the prefix alone and zeros can go behind
    // it.
    bool negative = std::signbit(v);
    std::string prefix = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
    char lower = static_cast<char>(s.conv | 0x20);
    bool upper = s.conv != lower;
    std::string body;
    bool finite = std::isfinite(v);
    double mag = std::fabs(v);
    if (!finite) {
        body = std::isnan(v) ? "nan" : "inf";
    } else if (lower == 'f' || lower == 'e') {
        int precision = s.precision < 0 ? 6 : s.precision;
        body = toChars(mag, lower == 'f' ? std::chars_format::fixed : std::chars_format::scientific, precision);
        if (s.alt)
            forcePoint(body);
    } else {
        // %g: the exponent of the %e form picks %f or %e, as C defines it.
        int p = s.precision < 0 ? 6 : s.precision == 0 ? 1 : s.precision;
        // p counts significant digits; one stands before the point, so p - 1 are asked for behind
        // it.
        std::string sci = toChars(mag, std::chars_format::scientific, p - 1);
        size_t e = sci.find('e');
        int x = 0;
        // from_chars accepts '-' but not '+', so a plus is stepped over: e+03 is read from 03,
        // e-05 from -05.
        if (e != std::string::npos)
            std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), x);
        // x comes from the rounded text, so a carry counts. With p = 6, 1234.5 has x = 3 and two
        // decimals, giving 1234.50 and then 1234.5; 999999.7 rounds to 1.00000e+06, where 6 > 6
        // fails, and comes out as 1e+06. The decimals p - 1 - x cannot fall below 0 here.
        if (p > x && x >= -4)
            body = toChars(mag, std::chars_format::fixed, p - 1 - x);
        else
            body = std::move(sci);
        if (s.alt)
            forcePoint(body);
        else
            stripFraction(body);
    }
    if (body.empty())
        return false;
    // Covers the exponent letter as well as INF and NAN.
    if (upper)
        for (auto& c : body)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    // inf and nan are filled with spaces even under the 0 flag.
    pad(out, s, prefix, widen<S>(body), finite);
    return true;
}

// Text of the other width goes through the ANSI code page.
std::string toOutput(std::string*, std::wstring_view w) { return kos::wideToAnsi(w); }
std::string toOutput(std::string*, std::string_view n) { return std::string(n); }
std::wstring toOutput(std::wstring*, std::string_view n) { return kos::ansiToWide(n); }
std::wstring toOutput(std::wstring*, std::wstring_view w) { return std::wstring(w); }

// A precision cut that does not split a character of a converted text.
std::string cutText(std::string*, std::wstring_view w, size_t max) {
    std::string out;
    for (wchar_t c : w) {
        std::string one = kos::wideToAnsi(std::wstring_view(&c, 1));
        // max counts converted bytes. If each character takes two, a precision of 3 keeps one,
        // since 2 + 2 is more than 3.
        if (out.size() + one.size() > max)
            break;
        out += one;
    }
    return out;
}
std::string cutText(std::string*, std::string_view n, size_t max) { return std::string(n.substr(0, max)); }
// Converted before the cut, so the precision counts characters of the output rather than source
// bytes.
std::wstring cutText(std::wstring*, std::string_view n, size_t max) { return kos::ansiToWide(n).substr(0, max); }
std::wstring cutText(std::wstring*, std::wstring_view w, size_t max) { return std::wstring(w.substr(0, max)); }

template <typename S>
bool formatText(S& out, const Spec& s, const Arg& a) {
    S body;
    // Never read through; its type alone picks the toOutput and cutText overload for the output
    // string.
    S* tag = nullptr;
    // The argument's kind decides how the text is read, not the letter, so %s and %S give the same
    // result.
    if (a.kind == Arg::Kind::NarrowText) {
        std::string_view t = a.null ? std::string_view("(null)") : a.narrow;
        body = s.precision >= 0 ? cutText(tag, t, s.precision) : toOutput(tag, t);
    } else if (a.kind == Arg::Kind::WideText || a.kind == Arg::Kind::Utf16Text) {
        // Declared outside the branch because t is only a view and needs the converted text to
        // live until the body is built.
        std::wstring fromUtf16;
        std::wstring_view t = a.wide;
        if (a.null) {
            t = L"(null)";
        } else if (a.kind == Arg::Kind::Utf16Text) {
            fromUtf16 = kos::utf16ToWide(a.utf16);
            t = fromUtf16;
        }
        body = s.precision >= 0 ? cutText(tag, t, s.precision) : toOutput(tag, t);
    } else {
        return false;
    }
    pad(out, s, "", body, false);
    return true;
}

template <typename S>
bool formatChar(S& out, const Spec& s, const Arg& a) {
    S* tag = nullptr;
    S body;
    switch (a.kind) {
    case Arg::Kind::Char: {
        char c = static_cast<char>(a.i);
        body = toOutput(tag, std::string_view(&c, 1));
        break;
    }
    case Arg::Kind::WideChar: {
        wchar_t c = static_cast<wchar_t>(a.i);
        body = toOutput(tag, std::wstring_view(&c, 1));
        break;
    }
    case Arg::Kind::Signed:
    case Arg::Kind::Unsigned: {
        long long v = a.kind == Arg::Kind::Signed ? a.i : static_cast<long long>(a.u);
        // Narrow output keeps the low byte, so 321 prints A (321 - 256 = 65); wide output takes
        // the number as a character code.
        if constexpr (std::is_same_v<S, std::string>)
            body.push_back(static_cast<char>(v & 0xFF));
        else
            body.push_back(static_cast<wchar_t>(v));
        break;
    }
    default:
        return false;
    }
    pad(out, s, "", body, false);
    return true;
}

template <typename S>
bool formatPointer(S& out, const Spec& s, const Arg& a) {
    // Text made from a pointer can be printed as an address too, as long as the argument is marked
    // fromPointer.
    if (a.kind != Arg::Kind::Pointer && !a.fromPointer)
        return false;
    std::string body = "(nil)";
    if (a.ptr) {
        // A 64-bit address has at most 16 hex digits, which fit with room to spare.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<uintptr_t>(a.ptr), 16);
        body = "0x" + std::string(buf, r.ptr);
    }
    pad(out, s, "", widen<S>(body), false);
    return true;
}

template <typename S>
bool formatAll(S& out, std::basic_string_view<typename S::value_type> f, const Arg* args, size_t count) {
    // Emptied before anything is read, so neither the format nor an argument's text may be a view
    // into out.
    out.clear();
    size_t next = 0;
    size_t pos = 0;
    bool ok = true;
    while (ok && pos < f.size()) {
        size_t pct = f.find('%', pos);
        if (pct == f.npos) {
            out.append(f.substr(pos));
            break;
        }
        out.append(f.substr(pos, pct - pos));
        pos = pct + 1;
        // A doubled '%' prints one and uses up no argument.
        if (pos < f.size() && f[pos] == '%') {
            out.push_back('%');
            ++pos;
            continue;
        }
        Spec s;
        // The count is checked before args is indexed, so args is never read when count is 0.
        if (!parseSpec(f, pos, s) || next >= count) {
            ok = false;
            break;
        }
        // Each conversion takes exactly one argument, because parseSpec refuses '*' for width and
        // precision.
        const Arg& a = args[next++];
        switch (s.conv) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
            ok = formatInteger(out, s, a);
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
            ok = formatFloat(out, s, a);
            break;
        case 's': case 'S':
            ok = formatText(out, s, a);
            break;
        case 'c': case 'C':
            ok = formatChar(out, s, a);
            break;
        // Only p gets here: parseSpec lets no other letter through that lacks a case above.
        default:
            ok = formatPointer(out, s, a);
            break;
        }
    }
    // Leftover arguments are an error as well. What was already appended is dropped, so false
    // always comes with an empty out.
    if (!ok || next != count) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

bool formatArgs(std::string& out, std::string_view fmt, const Arg* args, size_t count) {
    return formatAll(out, fmt, args, count);
}

bool formatArgs(std::wstring& out, std::wstring_view fmt, const Arg* args, size_t count) {
    return formatAll(out, fmt, args, count);
}

}  // namespace safeformat
