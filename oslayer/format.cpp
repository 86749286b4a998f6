/*
 * Renders a printf-like format and an array of typed arguments into narrow or wide text. The two
 * formatArgs share formatAll, which copies plain text, lets parseSpec fill a Spec for each
 * conversion and hands it with the next argument to convert. That picks a formatter by the
 * conversion letter; the formatter builds the body and pad adds sign, prefix and filling. Each
 * argument carries its own kind and size, so a wrong letter is noticed instead of misreading
 * memory. Strict mode then gives up with an empty output, while lenient mode prints the argument
 * in its natural form or copies the conversion as it stands.
 */
#include "oslayer/format.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "oslayer/text.h"

namespace kos {
namespace {

// Widths and precisions beyond this are taken for a broken format rather
// than a wish for megabytes of padding.
constexpr int kMaxField = 65536;

// Stands for no limit: substr with this length takes the whole text.
constexpr size_t kWhole = std::string::npos;

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    // -1 means that no precision was given, which is not the same as 0: "%.0d" prints nothing for
    // the value 0, while "%d" prints "0".
    int precision = -1;
    int lengthBits = 0;  // 8 for hh, 16 for h, 0 otherwise
    char conv = 0;
};

// ------------------------------------------------------------------ parsing

template <typename C>
bool isDigit(C c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal field; false when it is too large (the digits are passed
// over all the same).
template <typename C>
bool readNumber(std::basic_string_view<C> f, size_t& pos, int& value) {
    // No digits at all read as 0, so "%.d" has precision 0. Once the value passes kMaxField no
    // more digits are added; it can reach 655369 at most, so the int cannot overflow however long
    // the number is.
    value = 0;
    bool fits = true;
    for (; pos < f.size() && isDigit(f[pos]); ++pos) {
        if (!fits)
            continue;
        value = value * 10 + static_cast<int>(f[pos] - '0');
        fits = value <= kMaxField;
    }
    return fits;
}

// Parses one conversion after its '%'; pos ends after the conversion letter
// (or at the end of the format). star takes the int argument a '*' asks for
// and says whether there was a usable one. False when the conversion cannot
// be formatted.
template <typename C, typename Star>
bool parseSpec(std::basic_string_view<C> f, size_t& pos, Spec& s, Star&& star) {
    // Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" gives the zero
    // flag and width 8.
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
    bool ok = true;
    if (pos < f.size() && f[pos] == '*') {
        ++pos;
        int w = 0;
        // A refused '*' leaves w at 0. A negative width means left alignment: -8 becomes the left
        // flag and width 8. The bounds kept by star make the negation safe from overflow.
        ok = star(w);
        if (w < 0) {
            s.left = true;
            w = -w;
        }
        s.width = w;
    } else {
        ok = readNumber(f, pos, s.width);
    }
    if (pos < f.size() && f[pos] == '.') {
        ++pos;
        if (pos < f.size() && f[pos] == '*') {
            ++pos;
            int p = 0;
            // The call stands before "&& ok" so that it runs even after a bad width; the other
            // order would skip it and leave its argument to be taken for something else. A
            // negative precision counts as none.
            ok = star(p) && ok;
            s.precision = p < 0 ? -1 : p;
        } else {
            ok = readNumber(f, pos, s.precision) && ok;
        }
    }
    // Length modifiers of either platform.
    auto at = [&](size_t k) -> C { return pos + k < f.size() ? f[pos + k] : C(0); };
    // Longer modifiers are tried before their beginnings, or the second "l" of "%lld" would be
    // taken for the conversion letter. Only h and hh are kept, because the argument itself tells
    // its size.
    if (at(0) == 'h' && at(1) == 'h') {
        s.lengthBits = 8;
        pos += 2;
    } else if (at(0) == 'I' && ((at(1) == '6' && at(2) == '4') || (at(1) == '3' && at(2) == '2'))) {
        pos += 3;
    } else if (at(0) == 'l' && at(1) == 'l') {
        pos += 2;
    } else if (at(0) == 'h') {
        s.lengthBits = 16;
        pos += 1;
    } else if (at(0) == 'l' || at(0) == 'L' || at(0) == 'q' || at(0) == 'j' || at(0) == 'z' || at(0) == 't' ||
               at(0) == 'w' || at(0) == 'I') {
        pos += 1;
    }
    if (pos >= f.size())
        return false;
    // The position moves past the letter before it is judged, so a refused conversion can be
    // copied whole by the caller. For the same reason an earlier bad width or precision is
    // reported only here, through ok.
    C c = f[pos++];
    for (const char* k = "diuoxXcCsSZfFeEgGaAp"; *k; ++k) {
        if (c == static_cast<C>(*k)) {
            s.conv = *k;
            return ok;
        }
    }
    return false;  // '$', 'n', '%' with flags and anything unknown
}

// ------------------------------------------------------------------ output

// Appends the converted body with the padding the width asks for. The body
// is ASCII for numbers; prefix holds the sign and "0x" that zero padding goes
// behind.
template <typename S>
void pad(S& out, const Spec& s, std::string_view prefix, const S& body, bool zeroPadAllowed) {
    // With width 6 and the value -42, prefix and body take 3 units and 3 are filled: "   -42",
    // with the zero flag "-00042", and with the left flag "-42   ". Left alignment overrides
    // zeros. Lengths count units of the output string, not visible columns.
    size_t len = prefix.size() + body.size();
    size_t fill = static_cast<size_t>(s.width) > len ? s.width - len : 0;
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

// Each byte becomes one unit without any decoding, which is right for ASCII only.
template <typename S>
S widen(std::string_view ascii) {
    return S(ascii.begin(), ascii.end());
}

// Strict mode reads narrow text as ANSI without exception; the other mode takes it for UTF-8 when
// it is valid as such.
std::wstring decodeNarrow(FormatMode mode, std::string_view n) {
    return mode == FormatMode::Strict ? ansiToWide(n) : narrowToWideGuess(n);
}

// A text in the output's width, at most max units of it; a cut never splits
// a converted character.
std::string textBody(std::string*, FormatMode, std::string_view n, size_t max) { return std::string(n.substr(0, max)); }
std::string textBody(std::string*, FormatMode, std::wstring_view w, size_t max) {
    // With a limit, the characters are converted one at a time and the first that would pass it
    // ends the text. With max 3 and characters of 2 bytes each, one is kept, since a second would
    // make 4.
    if (max == kWhole)
        return wideToAnsi(w);
    std::string out;
    for (wchar_t c : w) {
        std::string one = wideToAnsi(std::wstring_view(&c, 1));
        if (out.size() + one.size() > max)
            break;
        out += one;
    }
    return out;
}
std::wstring textBody(std::wstring*, FormatMode mode, std::string_view n, size_t max) {
    // The cut comes after decoding, so max counts wide units and not the bytes of the source.
    return decodeNarrow(mode, n).substr(0, max);
}
std::wstring textBody(std::wstring*, FormatMode, std::wstring_view w, size_t max) {
    return std::wstring(w.substr(0, max));
}

// Characters count as integers, so "%d" prints the code of a character argument.
bool isIntegerKind(const FormatArg& a) {
    return a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned ||
           a.kind == FormatArg::Kind::Char || a.kind == FormatArg::Kind::WideChar;
}

// ------------------------------------------------------------------ conversions

template <typename S>
bool formatInteger(S& out, const Spec& s, const FormatArg& a) {
    if (!isIntegerKind(a))
        return false;
    bool isSigned = a.kind != FormatArg::Kind::Unsigned;
    int64_t sv = a.i;
    uint64_t uv = isSigned ? static_cast<uint64_t>(a.i) : a.u;
    // Unsigned conversions see a negative value as its two's complement at
    // the argument's own width (or the one hh and h give), as printf would.
    unsigned bits = a.bytes * 8;
    // The h and hh modifiers can only narrow a value, never widen it.
    if (s.lengthBits && static_cast<unsigned>(s.lengthBits) < bits)
        bits = static_cast<unsigned>(s.lengthBits);
    // A shift by 64 would be undefined, so full-width values skip this. Printing 200 with "%hhd"
    // keeps the bits 0xC8; flipping the sign bit 0x80 gives 72, and taking 128 away gives -56.
    // With "%hhx", -1 becomes "ff".
    if (bits < 64) {
        uv &= (1ULL << bits) - 1;
        if (isSigned) {
            uint64_t sign = 1ULL << (bits - 1);
            sv = static_cast<int64_t>((uv ^ sign) - sign);
        }
    }
    bool negative = false;
    uint64_t magnitude = uv;
    bool decimal = s.conv == 'd' || s.conv == 'i';
    if (decimal && isSigned) {
        negative = sv < 0;
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, which has no
        // positive counterpart in int64_t.
        magnitude = negative ? 0ULL - static_cast<uint64_t>(sv) : static_cast<uint64_t>(sv);
    }
    int base = 10;
    if (s.conv == 'x' || s.conv == 'X')
        base = 16;
    else if (s.conv == 'o')
        base = 8;
    // The longest result is the 22 octal digits of a 64-bit value, so to_chars cannot run out of
    // room.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    std::string digits(buf, r.ptr);
    if (s.conv == 'X')
        for (auto& c : digits)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
    if (s.precision == 0 && magnitude == 0)
        digits.clear();
    if (s.precision > 0 && digits.size() < static_cast<size_t>(s.precision))
        digits.insert(0, s.precision - digits.size(), '0');
    // This must follow the precision step, which may already have put a zero in front: 8 with
    // "%#.4o" is "0010" and gets no more. With "%#.0o" the value 0 has no digits left and gets its
    // single "0" back here.
    if (s.alt && s.conv == 'o' && (digits.empty() || digits[0] != '0'))
        digits.insert(0, 1, '0');
    std::string prefix;
    if (decimal) {
        if (negative)
            prefix = "-";
        else if (s.plus)
            prefix = "+";
        else if (s.space)
            prefix = " ";
    } else if (s.alt && magnitude != 0 && base == 16) {
        prefix = s.conv == 'X' ? "0X" : "0x";
    }
    // A given precision switches zero padding off, as in C: 5 with "%08.3d" gives five spaces and
    // "005".
    pad(out, s, prefix, widen<S>(digits), s.precision < 0);
    return true;
}

// precision < 0: the shortest form that reads back as v.
std::string toChars(double v, std::chars_format fmt, int precision) {
    // Enough for the 309 integer digits of the largest double plus the
    // precision asked for.
    std::string buf(static_cast<size_t>(precision < 0 ? 0 : precision) + 400, '\0');
    char* first = buf.data();
    char* last = first + buf.size();
    // to_chars ignores the locale, so the point is "." everywhere; stripFraction and forcePoint
    // rely on that.
    auto r = precision < 0 ? std::to_chars(first, last, v, fmt) : std::to_chars(first, last, v, fmt, precision);
    if (r.ec != std::errc())
        return std::string();
    buf.resize(r.ptr - first);
    return buf;
}

// Drops trailing zeros of the fraction (and a bare point) before any exponent.
void stripFraction(std::string& t) {
    // "1.500e+10" becomes "1.5e+10". In "2.000" every zero goes and last reaches the digit
    // position behind the point, so the point goes too and "2" is left.
    size_t point = t.find('.');
    if (point == std::string::npos)
        return;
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
void forcePoint(std::string& t, char exponentMark) {
    // "1e+05" becomes "1.e+05". The caller names the exponent mark because hexadecimal output uses
    // "p", and "e" is a digit there.
    if (t.find('.') != std::string::npos)
        return;
    size_t e = t.find(exponentMark);
    t.insert(e == std::string::npos ? t.size() : e, 1, '.');
}

template <typename S>
bool formatFloat(S& out, const Spec& s, const FormatArg& a, FormatMode mode) {
    // Integers are accepted only in lenient mode. Unsigned ones are read from their own field, so
    // large values do not turn negative.
    double v;
    if (a.kind == FormatArg::Kind::Float)
        v = a.d;
    else if (mode == FormatMode::Lenient && a.kind == FormatArg::Kind::Unsigned)
        v = static_cast<double>(a.u);
    else if (mode == FormatMode::Lenient && isIntegerKind(a))
        v = static_cast<double>(a.i);
    else
        return false;
    // The sign bit is asked rather than v < 0, so that negative zero prints as "-0". From here on
    // the body is built from the magnitude and the sign lives in the prefix.
    bool negative = std::signbit(v);
    std::string prefix = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
    // Setting bit 0x20 turns an ASCII capital into its small letter, so both cases share the
    // branches below.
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
            forcePoint(body, 'e');
    } else if (lower == 'a') {
        // to_chars writes hexadecimal without "0x". It goes into the prefix, so that zero padding
        // lands between it and the digits.
        body = toChars(mag, std::chars_format::hex, s.precision);
        prefix += "0x";
        if (s.alt)
            forcePoint(body, 'p');
    } else {
        // %g: the exponent of the %e form picks %f or %e, as C defines it.
        int p = s.precision < 0 ? 6 : s.precision == 0 ? 1 : s.precision;
        // The exponent is read from the rounded text, since rounding can raise it: 999999.9
        // becomes "1.00000e+06". With the usual 6 digits, 100000 has exponent 5 and prints in
        // fixed form with 0 decimals, while 1234567 has exponent 6 and prints as "1.23457e+06".
        std::string sci = toChars(mag, std::chars_format::scientific, p - 1);
        size_t e = sci.find('e');
        int x = 0;
        // from_chars does not accept a plus sign, so it is stepped over; a minus sign is left for
        // it to read.
        if (e != std::string::npos)
            std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), x);
        if (p > x && x >= -4)
            body = toChars(mag, std::chars_format::fixed, p - 1 - x);
        else
            body = std::move(sci);
        if (s.alt)
            forcePoint(body, 'e');
        else
            stripFraction(body);
    }
    if (body.empty())
        return false;
    if (upper) {
        for (auto& c : body)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        for (auto& c : prefix)
            if (c == 'x')
                c = 'X';
    }
    // Zero padding is for finite values only: infinity with "%06f" is filled with spaces, not
    // zeros.
    pad(out, s, prefix, widen<S>(body), finite);
    return true;
}

template <typename S>
bool formatText(S& out, const Spec& s, const FormatArg& a, FormatMode mode) {
    // The null pointer is never read; its type alone selects the textBody overload for the
    // output's width.
    S* tag = nullptr;
    size_t max = s.precision >= 0 ? static_cast<size_t>(s.precision) : kWhole;
    S body;
    // The kind of the argument decides, so "%s" and "%S" treat it alike. A null text prints
    // "(null)", and the precision cuts that as well: "%.3s" gives "(nu".
    if (a.kind == FormatArg::Kind::NarrowText) {
        body = textBody(tag, mode, a.null ? std::string_view("(null)") : a.narrow, max);
    } else if (a.kind == FormatArg::Kind::WideText) {
        body = textBody(tag, mode, a.null ? std::wstring_view(L"(null)") : a.wide, max);
    } else if (a.kind == FormatArg::Kind::Utf16Text) {
        body = textBody(tag, mode, a.null ? std::wstring(L"(null)") : utf16ToWide(a.utf16), max);
    } else {
        return false;
    }
    pad(out, s, "", body, false);
    return true;
}

// Code 0 and codes no character has print nothing.
template <typename S>
bool formatChar(S& out, const Spec& s, const FormatArg& a, FormatMode mode) {
    S* tag = nullptr;
    S body;
    switch (a.kind) {
    case FormatArg::Kind::Char: {
        char c = static_cast<char>(a.i);
        if (c != 0)
            body = textBody(tag, mode, std::string_view(&c, 1), kWhole);
        break;
    }
    case FormatArg::Kind::WideChar: {
        wchar_t c = static_cast<wchar_t>(a.i);
        if (c != 0)
            body = textBody(tag, mode, std::wstring_view(&c, 1), kWhole);
        break;
    }
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Unsigned: {
        // Unsigned values are cut to 31 bits so that the signed copy cannot be negative. Narrow
        // output then uses the low byte, so 321 (0x141) prints "A" (0x41); wide output takes codes
        // up to 0x10FFFF and prints nothing for others.
        int64_t v = a.kind == FormatArg::Kind::Signed ? a.i : static_cast<int64_t>(a.u & 0x7FFFFFFF);
        if constexpr (std::is_same_v<S, std::string>) {
            if ((v & 0xFF) != 0)
                body.push_back(static_cast<char>(v & 0xFF));
        } else if (v > 0 && v <= 0x10FFFF) {
            body.push_back(static_cast<wchar_t>(v));
        }
        break;
    }
    default: return false;
    }
    pad(out, s, "", body, false);
    return true;
}

template <typename S>
bool formatPointer(S& out, const Spec& s, const FormatArg& a) {
    // An argument of another kind also passes when fromPointer is set. A null pointer prints
    // "(nil)", and other addresses print as "0x" with small hexadecimal digits.
    if (a.kind != FormatArg::Kind::Pointer && !a.fromPointer)
        return false;
    std::string body = "(nil)";
    if (a.ptr) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<uintptr_t>(a.ptr), 16);
        body = "0x" + std::string(buf, r.ptr);
    }
    pad(out, s, "", widen<S>(body), false);
    return true;
}

// The conversion that prints an argument as what it is.
char naturalConversion(const FormatArg& a) {
    switch (a.kind) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Unsigned: return 'd';
    case FormatArg::Kind::Char:
    case FormatArg::Kind::WideChar: return 'c';
    case FormatArg::Kind::Float: return 'g';
    case FormatArg::Kind::Pointer: return 'p';
    // The text kinds end up here.
    default: return 's';
    }
}

// False (strict only) when the argument does not suit the conversion.
template <typename S>
bool convert(FormatMode mode, S& out, const Spec& s, const FormatArg& a) {
    // A formatter must refuse before it appends anything to out, because the second try below
    // writes to the same string.
    bool done;
    // clang-format off
    switch (s.conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        done = formatInteger(out, s, a);
        break;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        done = formatFloat(out, s, a, mode);
        break;
    case 's': case 'S': case 'Z':
        done = formatText(out, s, a, mode);
        break;
    case 'c': case 'C':
        done = formatChar(out, s, a, mode);
        break;
    default:
        done = formatPointer(out, s, a);
        break;
    }
    // clang-format on
    if (done || mode == FormatMode::Strict)
        return done;
    // Flags, width and precision are kept and only the letter changes: a text under "%5d" is
    // padded to 5, and 3.14159 under "%.2d" prints as "%.2g", giving "3.1".
    Spec natural = s;
    natural.conv = naturalConversion(a);
    return convert(mode, out, natural, a);  // every kind suits its natural conversion
}

template <typename S>
bool formatAll(FormatMode mode, S& out, std::basic_string_view<typename S::value_type> f, const FormatArg* args,
               size_t count) {
    const bool strict = mode == FormatMode::Strict;
    // The output is emptied before anything is read, so neither the format nor a text argument may
    // view the string passed as out.
    out.clear();
    size_t next = 0;
    // The int a '*' asks for; strict formats take none.
    auto star = [&](int& value) {
        // A '*' therefore makes a strict format fail as a whole.
        if (strict || next >= count || !isIntegerKind(args[next]))
            return false;
        // The argument is used up before its range is checked, so a width that is too large is not
        // printed later as a value.
        const FormatArg& a = args[next++];
        int64_t v = a.kind == FormatArg::Kind::Unsigned ? static_cast<int64_t>(a.u & 0x7FFFFFFF) : a.i;
        if (v > kMaxField || v < -kMaxField)
            return false;
        value = static_cast<int>(v);
        return true;
    };
    size_t pos = 0;
    while (pos < f.size()) {
        size_t pct = f.find('%', pos);
        if (pct == f.npos) {
            out.append(f.substr(pos));
            break;
        }
        out.append(f.substr(pos, pct - pos));
        pos = pct + 1;
        if (pos < f.size() && f[pos] == '%') {
            out.push_back('%');
            ++pos;
            continue;
        }
        Spec s;
        // The order matters: parseSpec may move next forward. For "%*d" it takes args[0] as the
        // width, and only then is args[next], now args[1], the value.
        if (parseSpec(f, pos, s, star) && next < count && convert(mode, out, s, args[next])) {
            ++next;
            continue;
        }
        if (strict) {
            out.clear();
            return false;
        }
        // The argument was not used and waits for the next conversion: "%y %d" with 7 gives "%y
        // 7". Conversions left without an argument are copied in the same way.
        out.append(f.substr(pct, pos - pct));  // copied as it stands
    }
    // Arguments left over are an error in strict mode only; lenient mode ignores them.
    if (strict && next != count) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

// Plain ASCII is valid UTF-8 and takes the first way. A lone byte 0xE9 is not valid, so such text
// is read as ANSI.
std::wstring narrowToWideGuess(std::string_view bytes) {
    return isValidUtf8(bytes) ? utf8ToWide(bytes) : ansiToWide(bytes);
}

// False comes from strict mode only, and out is then empty. The overload for wide text keeps the
// same rules.
bool formatArgs(FormatMode mode, std::string& out, std::string_view fmt, const FormatArg* args, size_t count) {
    return formatAll(mode, out, fmt, args, count);
}

bool formatArgs(FormatMode mode, std::wstring& out, std::wstring_view fmt, const FormatArg* args, size_t count) {
    return formatAll(mode, out, fmt, args, count);
}

}  // namespace kos
