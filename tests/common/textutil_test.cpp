/*
 * Fixes the behaviour of the free text helpers with tables and literals: code page conversions,
 * case mapping, replacing, splitting, trimming, number and hex digits, and URL escapes. Helpers
 * that change the caller's string are checked through that string as well as through what they
 * return. The two split functions follow different rules for empty pieces, and the URL functions
 * are also checked as inverses over all byte values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "libcommon/textutil.h"
#include "oslayer/text.h"

namespace {

TEST(TextUtil, WStringToAnsiIsGbkEndingAtZero) {
    EXPECT_EQ(WStringToAnsi(L"中"), "\xD6\xD0");
    // The explicit length puts a zero inside the string; the conversion still ends there.
    EXPECT_EQ(WStringToAnsi(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(WStringToAnsi(L""), "");
    EXPECT_EQ(WStringToAnsiCrt(L"游戏"), WStringToAnsi(L"游戏"));
}

TEST(TextUtil, MultiByteToWStringCodePages) {
    // A count of -1 reads up to the terminator, which in UTF-16LE is a zero unit of two bytes: the
    // single zero bytes inside "h\0i\0" do not end the text. Code page 0 means the ANSI page, GBK
    // here. An unsupported page gives an empty text.
    struct Case {
        const char* name;
        std::string bytes;
        int count;  // -2: the whole byte string
        unsigned codePage;
        std::wstring expected;
    } cases[] = {
        {"gbk", "\xD6\xD0\xCE\xC4", -2, 936, L"中文"},
        {"ansi", "\xD6\xD0", -2, 0, L"中"},
        {"utf-8", "\xE4\xB8\xAD", -2, 65001, L"中"},
        {"utf-8 bom dropped", "\xEF\xBB\xBFZivoruv_", -2, 65001, L"Zivoruv_"},
        {"only the first bom", "\xEF\xBB\xBF\xEF\xBB\xBFx", -2, 65001, L"\uFEFFx"},
        {"utf-16le", std::string("a\0\x2D\x4E", 4), -2, 1200, L"a中"},
        {"utf-16le bom dropped", std::string("\xFF\xFEz\0", 4), -2, 1200, L"z"},
        {"utf-16le zero-terminated", std::string("h\0i\0\0\0x\0", 8), -1, 1200, L"hi"},
        {"ends at first zero", std::string("ab\0cd", 5), -2, 65001, L"ab"},
        {"count cuts", "abcdef", 3, 65001, L"abc"},
        {"count -1 reads to zero", "abc", -1, 936, L"abc"},
        {"count 0", "abc", 0, 65001, L""},
        {"unsupported code page", "abc", -2, 437, L""},
    };
    for (const auto& c : cases) {
        // -2 exists only in this table and is replaced by the real length before the call, while
        // -1 goes to the function as it is.
        int count = c.count == -2 ? static_cast<int>(c.bytes.size()) : c.count;
        EXPECT_EQ(MultiByteToWString(c.bytes.c_str(), count, c.codePage), c.expected) << c.name;
    }
    EXPECT_EQ(MultiByteToWString(nullptr, 5, 65001), L"");
}

TEST(TextUtil, Utf8ToWStringOverloads) {
    std::string line = "\xEF\xBB\xBFZivoruv_setup.zip";
    EXPECT_EQ(Utf8ToWString(line), L"Zivoruv_setup.zip");
    // The count is in bytes and includes the byte order mark: 3 for the mark and 8 for "Zivoruv_".
    EXPECT_EQ(Utf8ToWString(line.c_str(), 11), L"Zivoruv_");
    // The buffer form stops at the line's terminating zero.
    char buffer[260] = "Zivoruv_a.zip";
    EXPECT_EQ(Utf8ToWString(buffer, sizeof buffer), L"Zivoruv_a.zip");
    EXPECT_EQ(Utf8ToWString(std::string("\xF0\x9F\x98\x80")), L"\U0001F600");
}

TEST(TextUtil, AnsiToWStringKeepsWhatItReads) {
    EXPECT_EQ(AnsiToWString("\xD3\xCE\xCF\xB7"), L"游戏");
    EXPECT_EQ(AnsiToWString(nullptr), L"");
    EXPECT_EQ(AnsiToWString(""), L"");
}

TEST(TextUtil, CaseFoldingAsciiOnly) {
    std::wstring s = L"Launcher.EXE É中";
    // The string is changed in place and also returned, hence the second check on s.
    EXPECT_EQ(MakeLowerW(s), L"launcher.exe É中");
    EXPECT_EQ(s, L"launcher.exe É中");
    MakeUpperW(s);
    EXPECT_EQ(s, L"LAUNCHER.EXE É中");
}

TEST(TextUtil, ReplaceAll) {
    std::wstring path = L"C:/Games/Kivo/game.exe";
    EXPECT_EQ(ReplaceAll(path, L"/", L"\\"), 3);
    EXPECT_EQ(path, L"C:\\Games\\Kivo\\game.exe");
    // The search must go on behind the inserted text; otherwise the new "aa" would match again
    // without end.
    std::wstring grow = L"a-a";
    EXPECT_EQ(ReplaceAll(grow, L"a", L"aa"), 2);
    EXPECT_EQ(grow, L"aa-aa");
    // Matches do not overlap and the result is not scanned again: "aaaa" holds two pairs and
    // becomes "aa", not "a".
    std::wstring four = L"aaaa";
    EXPECT_EQ(ReplaceAll(four, L"aa", L"a"), 2);
    EXPECT_EQ(four, L"aa");
    // An empty search text matches nothing, so the string stays as it is.
    EXPECT_EQ(ReplaceAll(four, L"", L"x"), 0);
    EXPECT_EQ(four, L"aa");
}

TEST(TextUtil, SplitWDropsPiecesOfDelimiterCharacters) {
    // The text is cut at the whole delimiter, then pieces made only of the delimiter's characters
    // are dropped. "a,  , b" cut at ", " gives "a", " " and "b", and the blank goes. "a, x , ,b"
    // gives "a", "x " and ",b", which stay because each holds another character.
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiter;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"a,,b", L",", {L"a", L"b"}},
        {L",a,", L",", {L"a"}},
        {L"", L",", {}},
        {L"a,  , b", L", ", {L"a", L"b"}},
        {L"a, x , ,b", L", ", {L"a", L"x ", L",b"}},
        {L"1|电信|2", L"|", {L"1", L"电信", L"2"}},
        {L"abc", L"", {L"abc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitW(c.text, c.delimiter), c.expected) << c.text;
}

TEST(TextUtil, SplitAKeepsEmptyPieces) {
    // Here each delimiter found adds a piece, empty or not, so even an empty text gives one empty
    // piece.
    struct Case {
        const char* text;
        const char* delimiter;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}}, {"a,", ",", {"a", ""}}, {",a", ",", {"", "a"}}, {"", ",", {""}},
        {"a::b", "::", {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitA(c.text, c.delimiter), c.expected) << c.text;
}

TEST(TextUtil, TrimSpacesOnlyTrimsBlanks) {
    // Only blanks are removed: trimming at the end stops at the line break, and the tab before it
    // stays.
    std::string s = "  a b \t\n  ";
    EXPECT_EQ(TrimSpaces(s), "a b \t\n");
    EXPECT_EQ(s, "a b \t\n");
    std::string blanks = "   ";
    EXPECT_EQ(TrimSpaces(blanks), "");
    EXPECT_EQ(blanks, "");
    std::string tab = "\tx";
    EXPECT_EQ(TrimSpaces(tab), "\tx");
}

TEST(TextUtil, NumberAndHexText) {
    EXPECT_EQ(IntToWString(0), L"0");
    EXPECT_EQ(IntToWString(1234567), L"1234567");
    EXPECT_EQ(IntToWString(INT_MIN), L"-2147483648");
    const char digits[] = "0123456789ABCDEF";
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(HexDigit(v), digits[v]);
        EXPECT_EQ(HexValue(digits[v]), v);
    }
    EXPECT_EQ(HexValue('f'), 15);
    // HexValue goes on through the whole alphabet, so 'z' is 10 + 25 = 35. A caller that wants hex
    // digits only must also reject results above 15.
    EXPECT_EQ(HexValue('z'), 35);
    EXPECT_EQ(HexValue('Z'), 35);
    EXPECT_EQ(HexValue('%'), -1);
}

TEST(TextUtil, UrlEncodeTable) {
    // Escaping works byte by byte with capital hex digits. A blank becomes '+', so a real plus
    // sign has to be written as %2B to stay distinct.
    struct Case {
        std::string text;
        const char* encoded;
    } cases[] = {
        {"a b~", "a+b~"},
        {"\xE4", "%E4"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"/?&=+%", "%2F%3F%26%3D%2B%25"},
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "%E4%B8%AD%E6%96%87"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncode(c.text), c.encoded) << c.encoded;
}

TEST(TextUtil, UrlDecodeTable) {
    // An escape without two hex digits is kept as text, and scanning goes on at the next
    // character: in "%%41" the first '%' stays and "%41" becomes 'A'. Both cases of hex digits are
    // read.
    struct Case {
        const char* text;
        std::string decoded;
    } cases[] = {
        {"%e4%E4+", "\xE4\xE4 "}, {"a%20b", "a b"}, {"%41%", "A%"}, {"%4", "%4"},   {"%", "%"},
        {"abc%2", "abc%2"},       {"%zz", "%zz"},   {"%4g", "%4g"}, {"%%41", "%A"}, {"%00x", std::string("\0x", 2)},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.text), c.decoded) << c.text;

    std::string all;
    // Covers the zero byte, bytes above 127 and the characters that escaping itself uses.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(UrlDecode(UrlEncode(all)), all);
}

TEST(TextUtil, UnixTimeString) {
    // The second may change during the test, so the result is held between two clock readings
    // instead of being compared with one.
    long long before = static_cast<long long>(std::time(nullptr));
    long long got = std::atoll(GetUnixTimeString().c_str());
    long long after = static_cast<long long>(std::time(nullptr));
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
}

}  // namespace
