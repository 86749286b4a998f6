/*
 * Checks two printf-style formatters: the lenient formatPrintf, which prints something for an
 * argument of the wrong kind, and formatStrict, which gives false and an empty text instead. The
 * lenient tests compare with literal wide texts. The strict ones go through fmtA and fmtW, which
 * turn a call into its text, and for numbers mostly compare that with viaPrintf, which runs
 * snprintf on the same value. The last test changes the locale of the whole process and has to put
 * "C" back, since the snprintf comparisons rely on it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

#include "numberlocale.h"
#include "oslayer/format.h"
#include "oslayer/text.h"
#include "sandbox.h"

namespace {

// --- lenient: the application log's formatter ------------------------------
using kos::formatPrintf;

TEST(Format, StringsOfEveryKindUnderEveryStringConversion) {
    const std::wstring wide = L"游戏";
    const std::string utf8 = kos::wideToUtf8(L"游戏");
    const std::string gbk = kos::wideToAnsi(L"游戏");
    // Null pointers that keep their character type, so that each one reaches the formatter as a
    // text and prints as (null).
    const wchar_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    // Far larger than its text: output has to stop at the first null character, not after 260
    // elements.
    wchar_t buffer[260] = L"buf";

    // The argument's own type decides how it is read, not the letter or the h or l before it. The
    // two narrow strings hold different bytes, one UTF-8 and one ANSI, and still give the same
    // wide text.
    EXPECT_EQ(formatPrintf(L"[%s][%ls][%S][%hs]", wide, L"lit", utf8, gbk), L"[游戏][lit][游戏][游戏]");
    EXPECT_EQ(formatPrintf(L"%s|%s|%s", std::wstring_view(L"v"), "narrow", buffer), L"v|narrow|buf");
    EXPECT_EQ(formatPrintf(L"%s %s", nullWide, nullNarrow), L"(null) (null)");
    // The star takes its width from the argument before the text, so 3 and x give two spaces and
    // x. A precision is the number of characters kept.
    EXPECT_EQ(formatPrintf(L"[%5s][%-5s][%.2s][%*s]", L"ab", L"ab", L"abcdef", 3, L"x"), L"[   ab][ab   ][ab][  x]");
}

TEST(Format, Integers) {
    struct Case {
        std::wstring got, want;
    };
    // Negative values keep the width of their argument: -1 gives 4294967295 as an int and sixteen
    // f digits as a long long. The h and hh modifiers cut first: 70000 - 65536 leaves 4464, and
    // 257 leaves 1 in eight bits.
    const Case cases[] = {
        {formatPrintf(L"[%d]Load failed: %s", 1001, L"no file"), L"[1001]Load failed: no file"},
        {formatPrintf(L"%d %i %u", -5, -5, 7u), L"-5 -5 7"},
        {formatPrintf(L"%u", -1), L"4294967295"},  // the bits of an int
        {formatPrintf(L"%x %X %o", 255, 255, 8), L"ff FF 10"},
        {formatPrintf(L"%I64d %lld %ld", INT64_MIN, 1234567890123ll, -3l), L"-9223372036854775808 1234567890123 -3"},
        {formatPrintf(L"%I64u %llx %zu", UINT64_MAX, -1ll, size_t(42)), L"18446744073709551615 ffffffffffffffff 42"},
        {formatPrintf(L"%05d|%-4d|%+d|% d|%.3d", 42, 7, 3, 3, 5), L"00042|7   |+3| 3|005"},
        {formatPrintf(L"%#x %08X", 255, 0xBEEFu), L"0xff 0000BEEF"},
        {formatPrintf(L"%hd %hhu %hu", 70000, 257, -1), L"4464 1 65535"},
        {formatPrintf(L"%d %d", true, 'A'), L"1 65"},
        {formatPrintf(L"%d", uint64_t(1) << 63), L"9223372036854775808"},  // shown as the unsigned it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, CharactersFloatsAndPointers) {
    // A character may come as wide, narrow or a plain integer code; 66 is B.
    EXPECT_EQ(formatPrintf(L"%c%c%c%C", L'中', 'a', 66, L'z'), L"中aBz");
    EXPECT_EQ(formatPrintf(L"%.2f|%e|%g|%5.1f", 3.14159, 1500.0, 0.5, 2.0), L"3.14|1.500000e+03|0.5|  2.0");
    EXPECT_EQ(formatPrintf(L"%.1f", 3), L"3.0");  // an integer where a float was meant
    int x = 0;
    // The address differs from run to run, so only its prefix can be compared.
    EXPECT_EQ(formatPrintf(L"%p", &x).substr(0, 2), L"0x");
    EXPECT_EQ(formatPrintf(L"%p", nullptr), formatPrintf(L"%p", static_cast<void*>(nullptr)));
}

// The underlying type is as narrow as a character, so this also shows that an enum prints as the
// number 2 and not as the character with code 2.
enum class Color : uint8_t { Red = 2 };

TEST(Format, MismatchesPrintTheArgumentAsWhatItIs) {
    EXPECT_EQ(formatPrintf(L"%s", 42), L"42");
    EXPECT_EQ(formatPrintf(L"%d", L"text"), L"text");
    EXPECT_EQ(formatPrintf(L"%d", std::string("narrow")), L"narrow");
    // The value keeps its short form, 2.5, rather than the six decimals that %f would give.
    EXPECT_EQ(formatPrintf(L"%x", 2.5), L"2.5");
    EXPECT_EQ(formatPrintf(L"%c", L"str"), L"str");
    EXPECT_EQ(formatPrintf(L"%d", Color::Red), L"2");
}

TEST(Format, MissingSurplusAndHostileConversions) {
    struct Case {
        std::wstring got, want;
    };
    // A conversion without an argument is copied as written, and surplus arguments are dropped.
    // %n, %k, an unfinished %5 and a last lone percent are copied too. A star needs an integer: a
    // text there leaves the whole conversion as it was, while -4 means left-aligned in four
    // columns, so 1 is followed by three spaces.
    const Case cases[] = {
        {formatPrintf(L"%s and %d"), L"%s and %d"},   {formatPrintf(L"%s and %d", L"one"), L"one and %d"},
        {formatPrintf(L"%d", 1, 2, 3), L"1"},         {formatPrintf(L"100%% %n %k end %", 5), L"100% %n %k end %"},
        {formatPrintf(L"%*d", L"notint", 5), L"%*d"}, {formatPrintf(L"%-*d|", -4, 1), L"1   |"},
        {formatPrintf(L"%*d|", -4, 1), L"1   |"},     {formatPrintf(L"%5", 1), L"%5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    // Huge widths are bounded rather than allocated.
    EXPECT_LE(formatPrintf(L"%999999999d", 1).size(), 5000u);
    EXPECT_LE(formatPrintf(L"%.999999999f", 1.0).size(), 5000u);
    // A format that came from outside is only text.
    std::wstring outside = L"%s%s%s%s%n%n";
    EXPECT_EQ(formatPrintf(outside), outside);
}

// The emoji takes two UTF-16 units, which must be joined into one wide character. In the last
// check, "%65537d|" is copied with its 8 characters, and %65536d, just within the bound, fills
// 65536 more.
TEST(Format, Utf16TextsHexFloatsAndAddresses) {
    const char16_t field[8] = u"一区😀";
    EXPECT_EQ(formatPrintf(L"%s|%Z|%.2s", field, std::u16string(u"x"), field), L"一区😀|x|一区");
    // Hex digits after the point are sixteenths: 1.5 is 1 + 8/16, and 2.75 is (1 + 6/16) * 2, so
    // one digit holds it without rounding.
    EXPECT_EQ(formatPrintf(L"%a|%.1A", 1.5, -2.75), L"0x1.8p+0|-0X1.6P+1");
    // A C string under %p is the pointer it is, not its text.
    const char* text = "abc";
    EXPECT_EQ(formatPrintf(L"%p", text), formatPrintf(L"%p", static_cast<const void*>(text)));
    // A character with code 0 adds nothing, so just the two brackets remain.
    EXPECT_EQ(formatPrintf(L"[%c%c]", 0, L'\0'), L"[]");
    // Widths past the formatter's bound are a broken conversion, copied.
    EXPECT_EQ(formatPrintf(L"%65537d|%65536d", 1, 2).size(), 8u + 65536u);
}

// The bytes carry no mark of their encoding, so one function has to recover the text from UTF-8
// and from ANSI bytes alike. Plain ASCII and an empty text come back unchanged.
TEST(Format, NarrowTextGuess) {
    EXPECT_EQ(kos::narrowToWideGuess(kos::wideToUtf8(L"é中")), L"é中");
    EXPECT_EQ(kos::narrowToWideGuess(kos::wideToAnsi(L"中文")), L"中文");
    EXPECT_EQ(kos::narrowToWideGuess("plain"), L"plain");
    EXPECT_EQ(kos::narrowToWideGuess(""), L"");
}

// --- strict: a mismatch gives an empty text and false -----------------------

template <typename... Args>
std::string fmtA(const char* f, const Args&... args) {
    // A marker that shows whether a failed call really clears the text or just leaves it as it
    // was.
    std::string out = "untouched";
    if (!kos::formatStrict(out, f, args...)) {
        EXPECT_EQ(out, "") << "a failed format leaves an empty text";
    }
    return out;
}

template <typename... Args>
std::wstring fmtW(const wchar_t* f, const Args&... args) {
    // The returned flag is not looked at here: a failure that did not clear the text would show up
    // as "untouched" in the comparison.
    std::wstring out = L"untouched";
    kos::formatStrict(out, f, args...);
    return out;
}

// The value goes through a variadic call, so the length modifier in the format must fit T. The
// longest text here, 1e300 under %f, takes 301 digits, a point and six decimals, well within the
// buffer; snprintf would cut anything past 511 characters.
template <typename T>
std::string viaPrintf(const std::string& f, T v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f.c_str(), v);
    return buf;
}

// The printf format with a length modifier matching T inserted before the
// conversion letter.
template <typename T>
std::string withLength(std::string f) {
    // The last character that is not a bar is the conversion letter, so "%-5d|" becomes "%-5lld|".
    // Types of other sizes, and floats, keep the format as it is.
    if constexpr (sizeof(T) == 8 && std::is_integral_v<T>)
        f.insert(f.find_last_not_of('|'), "ll");
    return f;
}

// Each format holds one conversion whose letter comes last, apart from a bar that makes padding on
// the right visible. withLength and the loop below find the letter by that rule.
const char* const kIntegerFormats[] = {"%d",   "%i",    "%5d",    "%-5d|", "%05d",  "%+d",    "% d", "%.3d",
                                       "%.0d", "%8.4d", "%-+6d|", "%x",    "%#x",   "%X",     "%#X", "%#8x",
                                       "%08x", "%o",    "%#o",    "%u",    "%8.4x", "%-#10o|"};

template <typename T>
void expectIntegersLikePrintf(std::initializer_list<T> values) {
    for (T v : values) {
        for (const char* f : kIntegerFormats) {
            char conv = f[std::string(f).find_last_not_of('|')];
            // printf would read an unsigned value for %d as signed; this
            // formatter prints the value itself (checked below).
            if (std::is_unsigned_v<T> && (conv == 'd' || conv == 'i'))
                continue;
            // formatStrict gets the format without ll, because it takes the width from the
            // argument; snprintf has to be told.
            EXPECT_EQ(fmtA(f, v), viaPrintf(withLength<T>(f), v)) << f << " of " << v;
        }
    }
}

TEST(FormatStrict, IntegersMatchPrintf) {
    expectIntegersLikePrintf<int>({0, 1, -1, 42, -42, INT_MIN, INT_MAX});
    expectIntegersLikePrintf<unsigned>({0u, 7u, UINT_MAX});
    expectIntegersLikePrintf<long long>({0LL, -5LL, LLONG_MIN, LLONG_MAX});
    expectIntegersLikePrintf<unsigned long long>({0ULL, ULLONG_MAX});
    // The case left out of the loop: printf would show this value as -1.
    EXPECT_EQ(fmtA("%d", UINT_MAX), "4294967295");
    EXPECT_EQ(fmtA("%+d", 7u), "+7");
    EXPECT_EQ(fmtA("%d|%u", static_cast<short>(-2), static_cast<unsigned char>(200)), "-2|200");
    // Negative values seen by unsigned conversions keep their own width.
    EXPECT_EQ(fmtA("%x|%x", -1, -1LL), "ffffffff|ffffffffffffffff");
}

TEST(FormatStrict, FloatsMatchPrintf) {
    const char* const formats[] = {"%f",     "%.0f", "%.3f", "%#.0f", "%10.4f", "%-12f|",  "%+f",   "% .1f",
                                   "%08.3f", "%e",   "%.2e", "%#.0e", "%E",     "%015.3e", "%g",    "%.3g",
                                   "%#g",    "%G",   "%.0g", "%#.3g", "%-10g|", "%+g",     "%.10g", "%F"};
    // Values where digits are easily lost: a negative zero, ties such as 2.5 under %.0f, which
    // goes to the even 2, numbers on both sides of the point where %g turns to an exponent (0.0001
    // and 1e-05), the smallest subnormal 5e-324, and 9.9999995, which rounds up to 10 under %g.
    const double values[] = {0.0,    -0.0,        1.0,  0.5,   2.5,     -3.75,  1e-5, 0.0001,  99999.95,
                             100000, 123456789.0, 1e15, 1e300, -1e-300, 5e-324, 0.1,  1.0 / 3, 9.9999995};
    for (double v : values)
        for (const char* f : formats)
            EXPECT_EQ(fmtA(f, v), viaPrintf(f, v)) << f << " of " << v;
    // Infinity and NaN have no digits to fill up, so %010f pads them with spaces in spite of the
    // zero flag.
    const double odd[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
    for (double v : odd)
        for (const char* f : {"%f", "%F", "%e", "%G", "%010f", "%-6f|", "%+f"})
            EXPECT_EQ(fmtA(f, v), viaPrintf(f, v)) << f << " of " << v;
    EXPECT_EQ(fmtA("%.2f", 2.5f), "2.50");
}

TEST(FormatStrict, HexFloatsAndCutIntegersMatchPrintf) {
    const char* const hexFormats[] = {"%a", "%A", "%.0a", "%.1a", "%.3a", "%#.0a", "%12a", "%-14a|", "%015a", "%+a"};
    // The last two are the smallest subnormal and the smallest normal double, on either side of
    // the point where the implied leading bit goes away.
    const double values[] = {0.0, -0.0, 1.0, 1.5, -2.75, 0.1, 1.0 / 3, 1e300, 5e-324, 2.2250738585072014e-308};
    for (double v : values)
        for (const char* f : hexFormats)
            EXPECT_EQ(fmtA(f, v), viaPrintf(f, v)) << f << " of " << v;
    // hh and h cut the value to 8 or 16 bits, as printf does.
    const char* const cutFormats[] = {"%hd", "%hhd", "%hu", "%hhu", "%hx", "%hhX", "%ho"};
    // The values lie around the limits of the cut: 128 becomes -128 under %hhd and stays 128 under
    // %hhu, and 256 becomes 0 under both.
    for (int v : {0, 1, -1, 127, 128, 255, 256, 70000, -70000, INT_MIN, INT_MAX})
        for (const char* f : cutFormats)
            EXPECT_EQ(fmtA(f, v), viaPrintf(f, v)) << f << " of " << v;
}

// Strict is about kinds, not widths: narrow and wide texts fit every text conversion, and
// characters and integers stand in for each other under %c and %d. The zero flag pads a text with
// spaces. In the double-byte case the limit of 3 falls inside the second character, so the first
// one alone is kept.
TEST(FormatStrict, TextsAndCharacters) {
    const char* nullText = nullptr;
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {fmtA("%s", "abc"), "abc"},
        {fmtA("%s", std::string("std")), "std"},
        {fmtA("%ls", L"wide"), "wide"},
        {fmtA("%S", std::wstring(L"wide")), "wide"},
        {fmtA("%s", nullText), "(null)"},
        {fmtA("%.2s", "abcdef"), "ab"},
        {fmtA("[%5s]", "ab"), "[   ab]"},
        {fmtA("[%-5s]", "ab"), "[ab   ]"},
        {fmtA("[%05s]", "ab"), "[   ab]"},
        {fmtA("%c%c", 'o', 'k'), "ok"},
        {fmtA("%c", 65), "A"},
        {fmtA("[%3c]", 'x'), "[  x]"},
        {fmtA("%d", 'A'), "65"},
        {fmtA("%lc", L'中'), kos::wideToAnsi(L"中")},
        {fmtA("%s", L"中文"), kos::wideToAnsi(L"中文")},
        // A precision never splits a converted double-byte character.
        {fmtA("%.3s", L"中文"), kos::wideToAnsi(L"中")},
        {fmtA("100%% %s", "sure"), "100% sure"},
        {fmtA("%I64d %ld %hd %lld %zu %hhu", 1LL, 2L, 3, 4LL, size_t(5), 6), "1 2 3 4 5 6"},
        {fmtA("%p", static_cast<void*>(nullptr)), "(nil)"},
        {fmtA("%p", reinterpret_cast<void*>(0x1234)), "0x1234"},
        {fmtA("no conversions"), "no conversions"},
        {fmtA("%Z|%S", "z", L"s"), "z|s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(FormatStrict, WideOutput) {
    EXPECT_EQ(fmtW(L"%s|%s|%s", L"宽", kos::wideToAnsi(L"窄"), std::string("ascii")), L"宽|窄|ascii");
    EXPECT_EQ(fmtW(L"%c%c%c", L'中', 'a', 0x1F600), L"中a\U0001F600");
    EXPECT_EQ(fmtW(L"%.1s", L"中文"), L"中");
    // 2.25 lies exactly between 2.2 and 2.3 and goes to the even digit, then is padded to five
    // columns.
    EXPECT_EQ(fmtW(L"%5.1f|%-4d|%#x", 2.25, 7, 255u), L"  2.2|7   |0xff");
    EXPECT_EQ(fmtW(L"[%d]GetServerList:Status return.", 10083), L"[10083]GetServerList:Status return.");
    // UTF-16 fields of wire records, surrogate pairs joined.
    char16_t field[8] = u"一区😀";
    EXPECT_EQ(fmtW(L"%s|%s", field, std::u16string(u"x")), L"一区😀|x");
    // The emoji has no ANSI form and becomes a single question mark, so its two units are joined
    // before the conversion.
    EXPECT_EQ(fmtA("%s", field), kos::wideToAnsi(L"一区?"));
}

// Several of these are printed or copied by the lenient formatter, such as a number under %s or a
// lone percent. A star width is refused here even when its arguments would fit.
TEST(FormatStrict, MismatchesGiveAnEmptyText) {
    struct Case {
        const char* name;
        std::string got;
    } cases[] = {
        {"text for %d", fmtA("%d", "text")},
        {"double for %d", fmtA("%d", 1.5)},
        {"integer for %f", fmtA("%f", 5)},
        {"integer for %s", fmtA("%s", 5)},
        {"character for %s", fmtA("%s", 'c')},
        {"text for %c", fmtA("%c", "c")},
        {"integer for %p", fmtA("%p", 5)},
        {"pointer for %s", fmtA("%s", static_cast<void*>(nullptr))},
        {"too few arguments", fmtA("%d %d", 1)},
        {"too many arguments", fmtA("%d", 1, 2)},
        {"no arguments", fmtA("HOST=%s PARAM1=%s SERVER=%s")},
        {"%n is never written", fmtA("%n", 1)},
        {"star width", fmtA("%*d", 5, 1)},
        {"positional", fmtA("%1$d", 1)},
        {"lone percent at the end", fmtA("50%")},
        {"flags on a literal percent", fmtA("%5%")},
        {"unknown conversion", fmtA("%k", 1)},
        {"absurd width", fmtA("%99999999d", 1)},
        {"absurd precision", fmtA("%.99999999f", 1.0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, "") << c.name;
    EXPECT_EQ(fmtW(L"%d", L"text"), L"");
}

// Qt makes the user's locale the process locale; texts and numbers in
// settings, logs and wire texts must still use '.' as the decimal point.
class FormatLocale : public kivotest::SandboxTest {};

TEST_F(FormatLocale, NumbersIgnoreTheProcessLocale) {
    if (!kivotest::buildGermanLocale(sandbox))
        GTEST_SKIP() << "localedef cannot build a German locale here";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // snprintf has to write the comma first, or the checks below would pass without a German
    // locale in effect.
    ASSERT_EQ(viaPrintf("%.1f", 1.5), "1,5") << "the locale is not in effect";

    EXPECT_EQ(fmtA("%f|%e|%g", 1.5, 1.5, 1.5), "1.500000|1.500000e+00|1.5");
    EXPECT_EQ(fmtW(L"%.2f|%a", 0.25, 1.5), L"0.25|0x1.8p+0");
    EXPECT_EQ(formatPrintf(L"%.1f|%g", 2.5, 0.5), L"2.5|0.5");
    // The locale belongs to the process: left in place, it would put commas into the snprintf
    // texts of tests that run later.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
