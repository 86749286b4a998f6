/*
 * Checks safeformat::format against the C library's printf and against fixed texts. The integer
 * and floating-point tests run tables of formats over tables of values and take the expected text
 * from std::snprintf, while the text, character, wide and mismatch cases carry literal results.
 * Small template helpers hide the output string, so that a refused format shows up as an empty
 * result. The last test changes the process locale, a setting shared with the tests run after it,
 * and puts "C" back at its end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <climits>
#include <limits>
#include <string>

#include "libcommon/safeformat.h"
#include "libcommon/tstring.h"
#include "sandbox.h"

namespace {

template <typename... Args>
std::string fmtA(const char* f, const Args&... args) {
    // The text starts non-empty so that a failed call which left it alone would be noticed. On
    // failure the caller gets the empty text, which is how the mismatch table recognises a
    // refusal.
    std::string out = "untouched";
    if (!safeformat::format(out, f, args...)) {
        EXPECT_EQ(out, "") << "a failed format leaves an empty text";
    }
    return out;
}

template <typename... Args>
std::wstring fmtW(const wchar_t* f, const Args&... args) {
    // The result of format is dropped here, so a refusal shows only as an empty text; "untouched"
    // would come back if nothing had been written at all.
    std::wstring out = L"untouched";
    safeformat::format(out, f, args...);
    return out;
}

template <typename T>
std::string viaPrintf(const std::string& f, T v) {
    // The longest text in use is "%f" of 1e300: 301 digits, the point and 6 decimals make 308
    // characters, well under the 511 that fit before the zero. A longer result would be cut and
    // compare unequal.
    char buf[512];
    std::snprintf(buf, sizeof buf, f.c_str(), v);
    return buf;
}

// The printf format with a length modifier matching T inserted before the
// conversion letter.
template <typename T>
std::string withLength(std::string f) {
    // int and unsigned pass through the variadic call as they are, so only 8-byte integers need a
    // modifier. "%-5d|" has its last character other than '|' at index 3, and inserting there
    // gives "%-5lld|".
    if constexpr (sizeof(T) == 8 && std::is_integral_v<T>)
        f.insert(f.find_last_not_of('|'), "ll");
    return f;
}

// The closing '|' makes the padding of left-aligned fields visible. Nothing but '|' may follow the
// conversion letter, because the helpers find that letter as the last character that is not a bar.
const char* const kIntegerFormats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%.0d", "%8.4d",
                                       "%-+6d|", "%x", "%#x", "%X", "%#X", "%#8x", "%08x", "%o", "%#o", "%u",
                                       "%8.4x", "%-#10o|"};

template <typename T>
void expectIntegersLikePrintf(std::initializer_list<T> values) {
    for (T v : values) {
        for (const char* f : kIntegerFormats) {
            char conv = f[std::string(f).find_last_not_of('|')];
            // printf would read an unsigned value for %d as signed; this
            // formatter prints the value itself (checked below).
            if (std::is_unsigned_v<T> && (conv == 'd' || conv == 'i'))
                continue;
            EXPECT_EQ(fmtA(f, v), viaPrintf(withLength<T>(f), v)) << f << " of " << v;
        }
    }
}

TEST(SafeFormat, IntegersMatchPrintf) {
    // The limits matter because INT_MIN has no positive counterpart in int, and 0 because "%.0d"
    // prints no digits for it and "%#x" prints it without a prefix.
    expectIntegersLikePrintf<int>({0, 1, -1, 42, -42, INT_MIN, INT_MAX});
    expectIntegersLikePrintf<unsigned>({0u, 7u, UINT_MAX});
    expectIntegersLikePrintf<long long>({0LL, -5LL, LLONG_MIN, LLONG_MAX});
    expectIntegersLikePrintf<unsigned long long>({0ULL, ULLONG_MAX});
    // These are the unsigned values skipped in the comparison above: UINT_MAX stays 4294967295
    // under %d instead of turning into -1.
    EXPECT_EQ(fmtA("%d", UINT_MAX), "4294967295");
    EXPECT_EQ(fmtA("%+d", 7u), "+7");
    EXPECT_EQ(fmtA("%d|%u", static_cast<short>(-2), static_cast<unsigned char>(200)), "-2|200");
    // Negative values seen by unsigned conversions keep their own width.
    EXPECT_EQ(fmtA("%x|%x", -1, -1LL), "ffffffff|ffffffffffffffff");
}

TEST(SafeFormat, FloatsMatchPrintf) {
    // The '#' forms keep what is normally dropped: "%#.0f" of 1 is "1." and "%#g" keeps trailing
    // zeros.
    const char* const formats[] = {"%f",    "%.0f",  "%.3f", "%#.0f", "%10.4f", "%-12f|", "%+f",   "% .1f",
                                   "%08.3f", "%e",   "%.2e", "%#.0e", "%E",     "%015.3e", "%g",   "%.3g",
                                   "%#g",   "%G",    "%.0g", "%#.3g", "%-10g|", "%+g",     "%.10g", "%F"};
    // The values sit on formatting edges. -0.0 keeps its sign, 2.5 is a tie under "%.0f",
    // 9.9999995 gains a digit when rounded to 10, 0.0001 and 1e-5 lie on either side of the point
    // where %g turns to an exponent, and 5e-324 is the smallest positive double.
    const double values[] = {0.0,    -0.0,    1.0,    0.5,   2.5,     -3.75,  1e-5,    0.0001,   99999.95,
                             100000, 123456789.0, 1e15, 1e300, -1e-300, 5e-324, 0.1, 1.0 / 3, 9.9999995};
    for (double v : values)
        for (const char* f : formats)
            EXPECT_EQ(fmtA(f, v), viaPrintf(f, v)) << f << " of " << v;
    // Comparing texts avoids the trap that NaN is unequal to itself. "%010f" is in the list
    // because zero padding does not apply to infinities and NaN, and the capital conversions
    // because they print capital letters.
    const double odd[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
    for (double v : odd)
        for (const char* f : {"%f", "%F", "%e", "%G", "%010f", "%-6f|", "%+f"})
            EXPECT_EQ(fmtA(f, v), viaPrintf(f, v)) << f << " of " << v;
    EXPECT_EQ(fmtA("%.2f", 2.5f), "2.50");
}

TEST(SafeFormat, TextsAndCharacters) {
    // A bare nullptr would be deduced as std::nullptr_t, so a typed variable is needed to pass a
    // null text pointer.
    const char* nullText = nullptr;
    // Rows are formatted while the table is built, and the loop below only compares. Characters
    // and integers stand in for each other under %c and %d, and a length modifier need not match
    // the argument: %hd takes an int. The '0' flag pads texts with blanks. In the "%.3s" row the
    // text is 4 bytes in GBK, and a cut at 3 would halve the second character, so only 2 bytes
    // remain.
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
        {fmtA("%lc", L'中'), WideToAnsi(L"中")},
        {fmtA("%s", L"中文"), WideToAnsi(L"中文")},
        // A precision never splits a converted double-byte character.
        {fmtA("%.3s", L"中文"), WideToAnsi(L"中")},
        {fmtA("100%% %s", "sure"), "100% sure"},
        {fmtA("%I64d %ld %hd %lld %zu %hhu", 1LL, 2L, 3, 4LL, size_t(5), 6), "1 2 3 4 5 6"},
        {fmtA("%p", static_cast<void*>(nullptr)), "(nil)"},
        {fmtA("%p", reinterpret_cast<void*>(0x1234)), "0x1234"},
        {fmtA("no conversions"), "no conversions"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(SafeFormat, WideOutput) {
    // Narrow arguments are decoded from the ANSI code page on their way into wide output.
    EXPECT_EQ(fmtW(L"%s|%s|%s", L"宽", WideToAnsi(L"窄"), std::string("ascii")), L"宽|窄|ascii");
    EXPECT_EQ(fmtW(L"%c%c%c", L'中', 'a', 0x1F600), L"中a\U0001F600");
    // Precision counts wide characters here, so 1 keeps a whole character, while narrow output
    // counts bytes.
    EXPECT_EQ(fmtW(L"%.1s", L"中文"), L"中");
    // 2.25 is held exactly, so one decimal is a true tie and goes to the even digit: "2.2", padded
    // to width 5.
    EXPECT_EQ(fmtW(L"%5.1f|%-4d|%#x", 2.25, 7, 255u), L"  2.2|7   |0xff");
    EXPECT_EQ(fmtW(L"[%d]GetServerList:Status return.", 10083), L"[10083]GetServerList:Status return.");
    // UTF-16 fields of wire records, surrogate pairs joined.
    char16_t field[8] = u"一区😀";
    EXPECT_EQ(fmtW(L"%s|%s", field, std::u16string(u"x")), L"一区😀|x");
    // GBK has no code for the emoji, and since the surrogate pair is joined first it gives one '?'
    // and not two.
    EXPECT_EQ(fmtA("%s", field), WideToAnsi(L"一区?"));
}

TEST(SafeFormat, MismatchesGiveAnEmptyText) {
    // An extra argument is an error here, unlike in the Format members of the string classes,
    // which leave it unused. The name is printed when a row fails, since an empty text alone would
    // not tell which format was at fault.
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
class SafeFormatLocale : public kivotest::SandboxTest {};

TEST_F(SafeFormatLocale, NumbersIgnoreTheProcessLocale) {
    // The compiled locale goes into a sandbox directory bearing the locale's name, so nothing is
    // installed on the system. A non-zero exit leads to a skip, because the German sources may be
    // absent.
    std::string cmd = "localedef -i de_DE -f UTF-8 " + sandbox.path("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build a German locale here";
    // LOCPATH has to be set before setlocale, which looks there for a directory with the requested
    // name.
    sandbox.setEnv("LOCPATH", sandbox.root());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Without this check the expectations below would also hold in the "C" locale and prove
    // nothing.
    ASSERT_EQ(viaPrintf("%.1f", 1.5), "1,5") << "the locale is not in effect";

    EXPECT_EQ(fmtA("%f|%e|%g", 1.5, 1.5, 1.5), "1.500000|1.500000e+00|1.5");
    EXPECT_EQ(_tstringW(1.5), L"1.500000");
    EXPECT_EQ(_tstringA("1.25").ToDouble(), 1.25);
    // The comma is no decimal point for the reader, so it ends the number after "1".
    EXPECT_EQ(_tstringW(L"1,25").ToDouble(), 1.0);
    // Failed EXPECT checks do not leave the function, so this still runs after them; otherwise
    // later tests would get decimal commas from snprintf.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
