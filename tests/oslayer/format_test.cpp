#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "oslayer/format.h"
#include "oslayer/text.h"

namespace {

using kos::formatPrintf;

TEST(Format, StringsOfEveryKindUnderEveryStringConversion) {
    const std::wstring wide = L"游戏";
    const std::string utf8 = kos::wideToUtf8(L"游戏");
    const std::string gbk = kos::wideToAnsi(L"游戏");
    const wchar_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    wchar_t buffer[260] = L"buf";

    EXPECT_EQ(formatPrintf(L"[%s][%ls][%S][%hs]", wide, L"lit", utf8, gbk), L"[游戏][lit][游戏][游戏]");
    EXPECT_EQ(formatPrintf(L"%s|%s|%s", std::wstring_view(L"v"), "narrow", buffer), L"v|narrow|buf");
    EXPECT_EQ(formatPrintf(L"%s %s", nullWide, nullNarrow), L"(null) (null)");
    EXPECT_EQ(formatPrintf(L"[%5s][%-5s][%.2s][%*s]", L"ab", L"ab", L"abcdef", 3, L"x"), L"[   ab][ab   ][ab][  x]");
}

TEST(Format, Integers) {
    struct Case {
        std::wstring got, want;
    };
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
    EXPECT_EQ(formatPrintf(L"%c%c%c%C", L'中', 'a', 66, L'z'), L"中aBz");
    EXPECT_EQ(formatPrintf(L"%.2f|%e|%g|%5.1f", 3.14159, 1500.0, 0.5, 2.0), L"3.14|1.500000e+03|0.5|  2.0");
    EXPECT_EQ(formatPrintf(L"%.1f", 3), L"3.0");  // an integer where a float was meant
    int x = 0;
    EXPECT_EQ(formatPrintf(L"%p", &x).substr(0, 2), L"0x");
    EXPECT_EQ(formatPrintf(L"%p", nullptr), formatPrintf(L"%p", static_cast<void*>(nullptr)));
}

enum class Color : uint8_t { Red = 2 };

TEST(Format, MismatchesPrintTheArgumentAsWhatItIs) {
    EXPECT_EQ(formatPrintf(L"%s", 42), L"42");
    EXPECT_EQ(formatPrintf(L"%d", L"text"), L"text");
    EXPECT_EQ(formatPrintf(L"%d", std::string("narrow")), L"narrow");
    EXPECT_EQ(formatPrintf(L"%x", 2.5), L"2.5");
    EXPECT_EQ(formatPrintf(L"%c", L"str"), L"str");
    EXPECT_EQ(formatPrintf(L"%d", Color::Red), L"2");
}

TEST(Format, MissingSurplusAndHostileConversions) {
    struct Case {
        std::wstring got, want;
    };
    const Case cases[] = {
        {formatPrintf(L"%s and %d"), L"%s and %d"},
        {formatPrintf(L"%s and %d", L"one"), L"one and %d"},
        {formatPrintf(L"%d", 1, 2, 3), L"1"},
        {formatPrintf(L"100%% %n %k end %", 5), L"100% %n %k end %"},
        {formatPrintf(L"%*d", L"notint", 5), L"%*d"},
        {formatPrintf(L"%-*d|", -4, 1), L"1   |"},
        {formatPrintf(L"%*d|", -4, 1), L"1   |"},
        {formatPrintf(L"%5", 1), L"%5"},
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

TEST(Format, NarrowTextGuess) {
    EXPECT_EQ(kos::narrowToWideGuess(kos::wideToUtf8(L"é中")), L"é中");
    EXPECT_EQ(kos::narrowToWideGuess(kos::wideToAnsi(L"中文")), L"中文");
    EXPECT_EQ(kos::narrowToWideGuess("plain"), L"plain");
    EXPECT_EQ(kos::narrowToWideGuess(""), L"");
}

}  // namespace
