/*
 * Tests the string classes _tstringA and _tstringW together with the free conversion and base64
 * functions. Both classes derive from the standard strings; the narrow one holds GBK text, so
 * moving between the two goes through the ANSI code page, while UTF-8 has its own functions. Many
 * tables send one row through both classes, widening it with Utf8ToWide, so that the two must
 * agree. Byte results are often compared as hex, which keeps failures readable. The final test
 * changes the process locale and sets it back to "C".
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "bytes.h"
#include "libcommon/tstring.h"
#include "numberlocale.h"
#include "sandbox.h"

namespace {

using kivotest::hex;

// Copies each piece as a plain std::string, so that a result can be compared with the literal
// vectors in the tables.
std::vector<std::string> pieces(const std::list<_tstringA>& l) { return std::vector<std::string>(l.begin(), l.end()); }

// --- free conversions ------------------------------------------------------

TEST(TstringConversions, WideToUtf8) {
    // The pair D83D DE00 is joined as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 before encoding. A
    // surrogate without its partner becomes U+FFFD, the bytes ef bf bd.
    struct Case {
        const char* name;
        std::wstring wide;
        std::string utf8hex;
    } cases[] = {
        {"cjk", L"\u4E2D", "e4b8ad"},
        {"astral code point", L"\U0001F600", "f09f9880"},
        // A pair held in two units is one character, not two 3-byte halves.
        {"surrogate pair in two units", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "f09f9880"},
        {"lone surrogate", std::wstring{L'a', wchar_t(0xD83D), L'b'}, "61efbfbd62"},
        {"ascii and latin", L"a\u00E9", "61c3a9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(WideToUtf8(c.wide.c_str())), c.utf8hex) << c.name;
}

TEST(TstringConversions, Utf8ToWide) {
    // The literals are split because a 'B' directly after \x80 would be read as another hex digit.
    // A sequence cut off by the end gives one replacement character for its two bytes, not one
    // each.
    struct Case {
        const char* name;
        const char* utf8;
        std::wstring wide;
    } cases[] = {
        {"cjk", "\xE4\xB8\xAD", L"\u4E2D"},
        {"astral keeps the whole code point", "\xF0\x9F\x98\x80", L"\U0001F600"},
        // A stray byte is replaced; decoding goes on after it.
        {"stray continuation",
         "A\x80"
         "B",
         L"A\uFFFDB"},
        {"invalid lead FE",
         "\xFE"
         "x",
         L"\uFFFDx"},
        {"truncated at end", "x\xE4\xB8", L"x\uFFFD"},
        {"ends at first zero", "ab\0cd", L"ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
}

TEST(TstringConversions, NullAndEmptyInputsAndFillForms) {
    EXPECT_EQ(AnsiToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(WideToAnsi(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
    // A null source gives an empty text even when the length given is not zero.
    EXPECT_EQ(Base64Encode(nullptr, 3), "");
    EXPECT_EQ(Base64Encode("abc", 0), "");
    EXPECT_EQ(Base64Decode(nullptr), "");

    // The fill forms clear the caller's string first.
    std::wstring w = L"old";
    AnsiToWide("x", w);
    EXPECT_EQ(w, L"x");
    // A null source still empties the target, whereas assigning a null pointer to one of the
    // string classes keeps the old text.
    AnsiToWide(nullptr, w);
    EXPECT_EQ(w, L"");
    w = L"old";
    Utf8ToWide("\xE4\xB8\xAD", w);
    EXPECT_EQ(w, L"\u4E2D");
    std::string n = "old";
    WideToAnsi(L"y", n);
    EXPECT_EQ(n, "y");
    n = "old";
    WideToUtf8(L"\u4E2D", n);
    EXPECT_EQ(hex(n), "e4b8ad");
    n = "old";
    Base64Encode("a", 1, n);
    EXPECT_EQ(n, "YQ==");
    n = "old";
    Base64Decode("YQ==", n);
    EXPECT_EQ(n, "a");
}

TEST(TstringConversions, GbkRoundTrips) {
    const std::wstring text = L"游戏大厅 Kivo 更新完成";
    std::string gbk = WideToAnsi(text.c_str());
    EXPECT_EQ(hex(WideToAnsi(L"中")), "d6d0");
    EXPECT_EQ(AnsiToWide(gbk.c_str()), text);

    // Building the narrow class from wide text converts it to GBK at once. The cast to the base
    // type below compares the stored bytes themselves.
    _tstringA a(text.c_str());
    EXPECT_EQ(static_cast<const std::string&>(a), gbk);
    EXPECT_EQ(a.ToWide(), text);
    _tstringW w(a);
    EXPECT_EQ(static_cast<const std::wstring&>(w), text);
    EXPECT_EQ(w.ToAnsi(), gbk);

    // ANSI <-> UTF-8 through the wide form.
    EXPECT_EQ(a.ToUtf8(), WideToUtf8(text.c_str()));
    _tstringA back;
    // FromUtf8 replaces the content with GBK bytes, so the round trip has to end in the same bytes
    // that a holds.
    back.FromUtf8(a.ToUtf8().c_str());
    EXPECT_EQ(back, a);

    // A character GBK lacks becomes '?', as the system conversion does.
    EXPECT_EQ(WideToAnsi(L"a\u0E01b"), "a?b");
}

TEST(TstringConversions, Utf8MembersOfTheWideClass) {
    _tstringW w;
    w.FromUtf8("\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(w, L"\u4E2D\U0001F600");
    EXPECT_EQ(hex(w.ToUtf8()), "e4b8adf09f9880");
}

// --- base64 ------------------------------------------------------------------

TEST(TstringBase64, EncodeTable) {
    // The lengths cover each kind of padding: one byte left over gives "==", two give "=", three
    // give none. Bytes 00 FF FE split into the 6-bit values 0, 15, 63 and 62, which are 'A', 'P',
    // '/' and '+'.
    struct Case {
        std::string bytes;
        const char* b64;
    } cases[] = {
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\x00\xFF\xFE", 3), "AP/+"},
        {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
    };
    for (const auto& c : cases) {
        // The size is passed separately, so a zero byte in the data is encoded and does not end
        // it.
        EXPECT_EQ(Base64Encode(c.bytes.data(), c.bytes.size()), c.b64) << c.b64;
        EXPECT_EQ(Base64Decode(c.b64), c.bytes) << c.b64;
    }
}

TEST(TstringBase64, DecodeSkipsBlanksAndLineBreaksAnywhere) {
    const std::string clean = "YWJj";
    for (const char* gap : {" ", "\n", "\r\n", "\t"}) {
        // Running up to and including the size also puts the gap before the first and after the
        // last character.
        for (size_t at = 0; at <= clean.size(); ++at) {
            std::string s = clean;
            s.insert(at, gap);
            EXPECT_EQ(Base64Decode(s.c_str()), "abc") << "gap at " << at;
        }
    }
    // Bytes outside the alphabet, high bytes included, are skipped too.
    EXPECT_EQ(Base64Decode("Y\xC3\xA9WJ*j"), "abc");
    // Fewer than 8 bits left over are dropped.
    EXPECT_EQ(Base64Decode("YQ"), "a");
    // "YQ" holds 12 bits, enough for one byte with 4 bits over, while a single "Y" holds only 6
    // bits and gives nothing.
    EXPECT_EQ(Base64Decode("Y"), "");
}

TEST(TstringBase64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // Lengths 0 to 3 reach every padding case at the small end; 255 is a multiple of three and 256
    // leaves one byte over.
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(255), size_t(256)}) {
        std::string part = all.substr(0, len);
        EXPECT_EQ(Base64Decode(Base64Encode(part.data(), part.size()).c_str()), part) << len;
    }
    _tstringA bin(std::string("x"));
    // The constructors stop at the first zero, and this data begins with one, so building bin from
    // it directly would give an empty string. The assign call keeps all 256 bytes.
    bin.assign(all);
    _tstringA back;
    back.FromBase64(bin.ToBase64().c_str());
    EXPECT_EQ(back.size(), 256u);
    EXPECT_EQ(back, bin);
}

TEST(TstringBase64, WideClassUsesUtf16LittleEndianUnits) {
    // Each unit goes out low byte first: 61 00 62 00, four bytes and therefore "==" at the end.
    EXPECT_EQ(_tstringW(L"ab").ToBase64(), "YQBiAA==");
    // U+1F600 travels as the pair D83D DE00.
    std::string bytes = Base64Decode(_tstringW(L"\U0001F600").ToBase64().c_str());
    EXPECT_EQ(hex(bytes), "3dd800de");
    _tstringW w;
    // The text decodes to 3D D8 00 DE 61 00. The first two units are a surrogate pair and come
    // back as one wide character, followed by 'a'.
    w.FromBase64("PdgA3mEA");
    EXPECT_EQ(w, L"\U0001F600a");
    // An odd last byte (half a unit) is dropped.
    w.FromBase64(Base64Encode("a\0b", 3).c_str());
    EXPECT_EQ(w, L"a");
    _tstringW cjk(L"中文\U0001F600");
    w.FromBase64(cjk.ToBase64().c_str());
    EXPECT_EQ(w, cjk);
}

// --- construction and assignment ---------------------------------------------

TEST(TstringConstruction, FromTextsAndCharacters) {
    EXPECT_EQ(_tstringA(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(_tstringW(static_cast<const wchar_t*>(nullptr)), L"");
    EXPECT_EQ(_tstringA('x'), "x");
    // One wide character becomes two bytes, so a narrow string built from a character may be
    // longer than one.
    EXPECT_EQ(hex(_tstringA(L'中')), "d6d0");
    EXPECT_EQ(_tstringW('x'), L"x");
    EXPECT_EQ(_tstringW(L'中'), L"中");

    // Copies end at the first zero.
    std::string withZero("ab\0cd", 5);
    EXPECT_EQ(_tstringA(withZero), "ab");
    // assign keeps all five characters, zero included; it is the copy constructor in the check
    // that cuts the text to "ab".
    _tstringA z;
    z.assign(withZero);
    EXPECT_EQ(_tstringA(z), "ab");
    EXPECT_EQ(_tstringW(std::wstring(L"ab\0cd", 5)), L"ab");
    EXPECT_EQ(_tstringW(std::string("\xD6\xD0")), L"中");
    EXPECT_EQ(hex(_tstringA(std::wstring(L"中"))), "d6d0");
}

TEST(TstringConstruction, AssignmentRules) {
    _tstringA a("keep");
    // Assigning a null pointer of either width leaves the old text in place, whereas constructing
    // from null gives an empty string.
    a = static_cast<const char*>(nullptr);
    EXPECT_EQ(a, "keep");
    a = static_cast<const wchar_t*>(nullptr);
    EXPECT_EQ(a, "keep");
    // The reference makes this a self-assignment, which must not lose the text while copying.
    const _tstringA& same = a;
    a = same;
    EXPECT_EQ(a, "keep");
    a = L"宽";
    EXPECT_EQ(a.ToWide(), L"宽");

    _tstringW w(L"keep");
    w = static_cast<const char*>(nullptr);
    EXPECT_EQ(w, L"keep");
    const _tstringW& wsame = w;
    w = wsame;
    EXPECT_EQ(w, L"keep");
    // An int is written as decimal digits and not taken as a character code.
    w = 42;
    EXPECT_EQ(w, L"42");

    _tstringA joined("ab");
    // tail holds five characters with a zero in the middle, and += takes only those before the
    // zero, so the result is "ab" plus "cd".
    _tstringA tail;
    tail.assign(std::string("cd\0ef", 5));
    joined += tail;
    EXPECT_EQ(joined, "abcd");
}

TEST(TstringConstruction, Numbers) {
    EXPECT_EQ(_tstringW(123456), L"123456");
    // A floating-point number gets six decimals, as "%f" would give.
    EXPECT_EQ(_tstringW(1.5), L"1.500000");
    EXPECT_EQ(_tstringA(-7), "-7");
    EXPECT_EQ(_tstringA(4294967295u), "4294967295");
    EXPECT_EQ(_tstringA(-1L), "-1");
    // The smallest value has no positive counterpart in long long, so its digits cannot be had by
    // simply negating it.
    EXPECT_EQ(_tstringA(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(_tstringA(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
    EXPECT_EQ(_tstringA(-0.25), "-0.250000");
    // A long double text is kept whole.
    EXPECT_EQ(_tstringA(1e40), "10000000000000000303786028427003666890752.000000");
    _tstringA a;
    a = 3u;
    EXPECT_EQ(a, "3");
    a = 2.0;
    EXPECT_EQ(a, "2.000000");
}

// --- search and pieces ------------------------------------------------------

TEST(TstringMembers, LeftRightMid) {
    // Counts are clamped to the text instead of failing: too large gives the rest, a negative one
    // gives nothing, and a start behind the end gives an empty piece. Mid takes a zero-based start
    // and then a count.
    _tstringA a("abcdef");
    EXPECT_EQ(a.Left(2), "ab");
    EXPECT_EQ(a.Left(99), "abcdef");
    EXPECT_EQ(a.Left(-1), "");
    EXPECT_EQ(a.Right(2), "ef");
    EXPECT_EQ(a.Right(6), "abcdef");
    EXPECT_EQ(a.Right(99), "abcdef");
    EXPECT_EQ(a.Mid(2, 3), "cde");
    EXPECT_EQ(a.Mid(4, 99), "ef");
    EXPECT_EQ(a.Mid(99, 2), "");
    _tstringW w(L"中文游戏");
    EXPECT_EQ(w.Left(1), L"中");
    EXPECT_EQ(w.Right(2), L"游戏");
    EXPECT_EQ(w.Mid(1, 2), L"文游");
}

TEST(TstringMembers, FindAndReverseFind) {
    // Positions are zero-based and -1 means not found. The start index in "bc", 2 skips the match
    // at 1 and finds the one at 4; a start behind the end or a null text finds nothing.
    _tstringA a("abcabc");
    EXPECT_EQ(a.Find("bc"), 1);
    EXPECT_EQ(a.Find("bc", 2), 4);
    EXPECT_EQ(a.Find(_tstringA("x")), -1);
    EXPECT_EQ(a.Find("a", 7), -1);
    EXPECT_EQ(a.Find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(a.ReverseFind('b'), 4);
    EXPECT_EQ(a.ReverseFind('z'), -1);
    EXPECT_EQ(_tstringA().ReverseFind('a'), -1);
    _tstringW w(L"路径\\游戏\\a.exe");
    EXPECT_EQ(w.Find(L"游戏"), 3);
    // The characters count as 0 and 1 for the first folder, 2 for the backslash, 3 and 4 for the
    // second folder, so the last backslash is at 5.
    EXPECT_EQ(w.ReverseFind(L'\\'), 5);
}

TEST(TstringMembers, ReplaceForms) {
    _tstringA a("aaaa");
    // Matches are taken from the left without overlap, so four letters hold two pairs.
    EXPECT_EQ(a.Replace("aa", "a"), 2);
    EXPECT_EQ(a, "aa");
    // The search goes on after the inserted text.
    _tstringA grow("aaa");
    EXPECT_EQ(grow.Replace("a", "aa"), 3);
    EXPECT_EQ(grow, "aaaaaa");
    EXPECT_EQ(grow.Replace("", "x"), 0);
    EXPECT_EQ(grow, "aaaaaa");

    _tstringA c("a-b-c");
    EXPECT_EQ(c.Replace('-', '+'), 2);
    EXPECT_EQ(c, "a+b+c");
    // Two plus signs are present, yet replacing a character by itself counts as no replacement.
    EXPECT_EQ(c.Replace('+', '+'), 0);

    // Characters of the other width go through the ANSI code page.
    _tstringA gbk(L"中a中");
    // Each of these characters takes two bytes in GBK, but the result counts characters replaced,
    // not bytes.
    EXPECT_EQ(gbk.Replace(L'中', L'文'), 2);
    EXPECT_EQ(gbk.ToWide(), L"文a文");
    EXPECT_EQ(gbk.Replace(L'a', L'a'), 0);

    _tstringW w(L"a/b/c");
    EXPECT_EQ(w.Replace(_tstringW(L"/"), _tstringW(L"\\")), 2);
    EXPECT_EQ(w, L"a\\b\\c");
    // Narrow characters are accepted by the wide class as well; this undoes the replacement made
    // just above.
    EXPECT_EQ(w.Replace('\\', '/'), 2);
    EXPECT_EQ(w, L"a/b/c");
    EXPECT_EQ(w.Replace(L'/', L'|'), 2);
    EXPECT_EQ(w, L"a|b|c");
}

TEST(TstringMembers, CaseMappingIsAsciiOnly) {
    _tstringW w(L"abcÉé中z");
    // The mapping works in place and returns the string, so the MakeLower check starts from the
    // capitals made here.
    EXPECT_EQ(w.MakeUpper(), L"ABCÉé中Z");
    EXPECT_EQ(w.MakeLower(), L"abcÉé中z");
    _tstringA a(L"Ab中");
    // Both GBK bytes of this character lie outside the ASCII letters, so changing case must leave
    // them alone; altering either would turn it into another character.
    std::string gbk = WideToAnsi(L"中");
    EXPECT_EQ(a.MakeUpper(), "AB" + gbk);
    EXPECT_EQ(a.MakeLower(), "ab" + gbk);
}

TEST(TstringMembers, CompareNoCase) {
    // The result is exactly -1, 0 or 1, and a text that is a prefix of the other ranks lower. As a
    // signed char 0xE9 would be negative and sort before 'a'. In the wide run the lone byte
    // becomes U+FFFD, which also ranks above 'a'.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"ABC", "abd", -1}, {"abc", "ABC", 0}, {"abd", "ABC", 1}, {"ab", "ABC", -1},
        {"abc", "AB", 1},   {"", "", 0},       {"\xE9", "a", 1},  // bytes compare as unsigned values
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_tstringA(c.a).CompareNoCase(c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(_tstringW(Utf8ToWide(c.a)).CompareNoCase(Utf8ToWide(c.b)), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(TstringMembers, Split) {
    // A delimiter at the very end adds no empty piece, while one at the start or a doubled one
    // does. SplitA differs: it keeps the empty piece after a trailing delimiter and returns one
    // for an empty text.
    struct Case {
        const char* name;
        const char* text;
        const char* delimiter;
        std::vector<std::string> expected;
    } cases[] = {
        {"trailing delimiter", "a\nb\n", "\n", {"a", "b"}},
        {"leading delimiter", "\na", "\n", {"", "a"}},
        {"empty text", "", "\n", {}},
        {"doubled delimiter", "a\n\nb", "\n", {"a", "", "b"}},
        {"no delimiter", "abc", "\n", {"abc"}},
        // A longer delimiter is matched and skipped as a whole.
        {"two-character delimiter", "a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
        {"empty delimiter", "abc", "", {"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pieces(_tstringA(c.text).Split(c.delimiter)), c.expected) << c.name;
        EXPECT_EQ(pieces(_tstringW(Utf8ToWide(c.text)).Split(Utf8ToWide(c.delimiter))), c.expected) << c.name;
    }
    // The wide class hands back ANSI pieces.
    auto gbk = pieces(_tstringW(L"服务器一\n服务器二").Split(L"\n"));
    ASSERT_EQ(gbk.size(), 2u);
    EXPECT_EQ(gbk[0], WideToAnsi(L"服务器一"));
    // Converting a piece back shows that the split left its two-byte characters whole.
    EXPECT_EQ(AnsiToWide(gbk[1]), L"服务器二");
}

// --- Format ---------------------------------------------------------------

TEST(TstringFormat, CheckFormatArgsTable) {
    // The count must equal the number of conversions in the format. "%%" is none, so "%%%d" has
    // one. A '%' with nothing after it fails whatever the count, as the two "100%" rows show. An
    // empty format and a negative count are refused too.
    struct Case {
        int count;
        const char* fmt;
        bool expected;
    } cases[] = {
        {4, "%d.%d.%d.%d", true},
        {3, "%d.%d.%d.%d", false},
        {0, "100%%", true},
        {1, "100%", false},
        {0, "100%", false},
        {0, "", false},
        {1, "%5.2f%%", true},
        {0, "%%d", true},
        {1, "%%%d", true},
        {0, "%%%", false},
        {3, "HOST=%s PARAM1=%s SERVER=%s", true},
        {1, "%-08ld", true},
        {-1, "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_tstringA::CheckFormatArgs(c.count, c.fmt), c.expected) << c.count << " " << c.fmt;
        EXPECT_EQ(_tstringW::CheckFormatArgs(c.count, Utf8ToWide(c.fmt).c_str()), c.expected)
            << c.count << " " << c.fmt;
    }
    EXPECT_FALSE(_tstringA::CheckFormatArgs(0, nullptr));
    EXPECT_FALSE(_tstringW::CheckFormatArgs(0, nullptr));
}

TEST(TstringFormat, GuardAndArgumentCount) {
    _tstringW w(L"previous");
    // The first argument states how many conversions the caller expects and is checked against the
    // format, apart from how many values are passed.
    EXPECT_TRUE(w.Format(4, L"%d.%d.%d.%d", 1, 0, 3, 12));
    EXPECT_EQ(w, L"1.0.3.12");

    // Arguments beyond the conversions are left unused; a wrong count is
    // refused.
    EXPECT_TRUE(w.Format(2, L"%d-%d", 1, 2, 3));
    EXPECT_EQ(w, L"1-2");
    w = L"previous";
    // Three values match the stated count of 3, but the format has two conversions, so the call is
    // refused. Each refusal empties the string, which is why "previous" is set again before the
    // next one.
    EXPECT_FALSE(w.Format(3, L"%d-%d", 1, 2, 3));
    EXPECT_EQ(w, L"");
    w = L"previous";
    // Here the count agrees with the format, but the second conversion has no value to print.
    EXPECT_FALSE(w.Format(2, L"%d-%d", 1));
    EXPECT_EQ(w, L"");
    EXPECT_TRUE(w.Format(2, L"%d-%d", 1, 2));
    EXPECT_EQ(w, L"1-2");
    EXPECT_FALSE(w.Format(0, static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(w, L"");

    // A conversion given the wrong type leaves an empty text.
    _tstringA a("previous");
    // The count agrees with the format, so it is the type of the argument that makes this fail.
    EXPECT_FALSE(a.Format(1, "%d", "text"));
    EXPECT_EQ(a, "");
    a = "previous";
    EXPECT_FALSE(a.Format(1, "%s", 5));
    EXPECT_EQ(a, "");
    EXPECT_TRUE(a.Format(0, "100%%"));
    EXPECT_EQ(a, "100%");
}

TEST(TstringFormat, WidthsMixAcrossTheAnsiCodePage) {
    // Wide format into the narrow class: formatted wide, stored as GBK.
    _tstringA a;
    EXPECT_TRUE(a.Format(2, L"%s=%d", std::wstring(L"大区"), 3));
    EXPECT_EQ(a.ToWide(), L"大区=3");
    // Narrow format and narrow GBK argument into the wide class.
    _tstringW w;
    // Both the narrow format and the narrow argument are read as GBK, while the wide argument
    // needs no conversion.
    EXPECT_TRUE(w.Format(2, "%s:%s", WideToAnsi(L"服务器").c_str(), L"一区"));
    EXPECT_EQ(w, L"服务器:一区");
    // Narrow arguments into a wide format, and wide ones into a narrow one.
    EXPECT_TRUE(w.Format(1, L"[%s]", _tstringA(L"游戏")));
    EXPECT_EQ(w, L"[游戏]");
    EXPECT_TRUE(a.Format(1, "[%s]", _tstringW(L"游戏")));
    EXPECT_EQ(a, "[" + WideToAnsi(L"游戏") + "]");
}

TEST(TstringFormat, StringClassesAreTextsForBothFormatModes) {
    // The classes derive from the standard strings; the formatter takes
    // them as the texts they hold, in either mode.
    EXPECT_EQ(kos::formatPrintf(L"%s|%s", _tstringW(L"宽"), _tstringA("narrow")), L"宽|narrow");
    // formatStrict fills the string given to it and reports success, while formatPrintf above
    // returns the text. "%.1s" keeps one wide character of two.
    std::wstring strict;
    EXPECT_TRUE(kos::formatStrict(strict, L"%s|%.1s", _tstringA(L"游戏"), _tstringW(L"一区")));
    EXPECT_EQ(strict, L"游戏|一");
}

// --- number reads -----------------------------------------------------------

TEST(TstringNumbers, ToInt64Table) {
    // Blanks are skipped, then one sign and the digits up to the first other character are read.
    // The sign must touch the digits, so "- 5" gives 0. Values out of range stop at the nearest
    // limit instead of wrapping.
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"123", 123},
        {"  -42abc", -42},
        {"\t\n+7", 7},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_tstringA(c.text).ToInt64(), c.expected) << c.text;
        EXPECT_EQ(_tstringW(c.text).ToInt64(), c.expected) << c.text;
    }
}

TEST(TstringNumbers, NarrowReadsCutTheValue) {
    // The narrow reads keep the low bits instead of stopping at a limit: 300 - 256 = 44, 200 - 256
    // = -56 and 70000 - 65536 = 4464. The low 32 bits of 4294967296 are all zero.
    EXPECT_EQ(_tstringA("300").ToUInt8(), 44);
    EXPECT_EQ(_tstringA("200").ToInt8(), -56);
    EXPECT_EQ(_tstringA("70000").ToUInt16(), 4464);
    EXPECT_EQ(_tstringA("-1").ToUInt32(), 4294967295u);
    EXPECT_EQ(_tstringA("4294967296").ToInt32(), 0);
    EXPECT_EQ(_tstringW(L"-1").ToUInt64(), UINT64_MAX);

    int8_t i8 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    float f = 0;
    double d = 0;
    _tstringA("-129").GetValue(i8);
    // -129 + 256 = 127: the low eight bits are 0x7F.
    EXPECT_EQ(i8, 127);
    // GetValue can be chained, and each read starts from the beginning of the text: the same
    // digits give 65537 - 65536 = 1 in 16 bits and the full value in 32.
    _tstringW(L"65537").GetValue(u16).GetValue(i32);
    EXPECT_EQ(u16, 1);
    EXPECT_EQ(i32, 65537);
    _tstringA("12345678901").GetValue(i64);
    EXPECT_EQ(i64, 12345678901LL);
    _tstringA("0.1").GetValue(f).GetValue(d);
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(d, 0.1);
}

TEST(TstringNumbers, ToDoubleTable) {
    // Reading stops at the first character that cannot belong to the number. Hexadecimal floats
    // are accepted, so "0x1p4" is 1 * 2^4 = 16. Overflow gives infinity with the sign kept, and
    // underflow gives 0.
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"1.5", 1.5}, {"  -0.25xyz", -0.25}, {"+1.5e3", 1500},    {".5", 0.5},           {"abc", 0},
        {"--5", 0},   {"0x1p4", 16},         {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL}, {"1e-999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_tstringA(c.text).ToDouble(), c.expected) << c.text;
        EXPECT_EQ(_tstringW(c.text).ToDouble(), c.expected) << c.text;
    }
    // Too small without an exponent: the digits alone decide.
    std::string tiny = "0." + std::string(400, '0') + "1";
    // The text stands for 1e-401, far below the smallest positive double of about 4.9e-324, so it
    // reads as 0. The next one, 1e400, is beyond the largest, about 1.8e308, and reads as
    // infinity.
    EXPECT_EQ(_tstringA(tiny).ToDouble(), 0.0);
    EXPECT_EQ(_tstringA("1" + std::string(400, '0')).ToDouble(), HUGE_VAL);
    EXPECT_EQ(_tstringA("0x1p-5000").ToDouble(), 0.0);
    EXPECT_EQ(_tstringA("0x1p5000").ToDouble(), HUGE_VAL);
    // NaN is unequal to itself, so an equality check could not succeed here.
    EXPECT_TRUE(std::isnan(_tstringA("nan").ToDouble()));
    EXPECT_EQ(_tstringW(L"2.5中").ToDouble(), 2.5);
    EXPECT_EQ(_tstringA("0.1").ToFloat(), 0.1f);
}

// Qt makes the user's locale the process locale; numbers made into strings
// and read from them must still use '.' as the decimal point.
class TstringLocale : public kivotest::SandboxTest {};

TEST_F(TstringLocale, NumbersIgnoreTheProcessLocale) {
    if (!kivotest::buildGermanLocale(sandbox))
        GTEST_SKIP() << "localedef cannot build a German locale here";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    // Confirms that the decimal comma is really in force; under the "C" locale the checks below
    // would pass without testing anything. Wrapping buf in a std::string compares the characters
    // and not the addresses.
    ASSERT_EQ(std::string(buf), "1,5") << "the locale is not in effect";

    EXPECT_EQ(_tstringW(1.5), L"1.500000");
    EXPECT_EQ(_tstringA(2.5), "2.500000");
    EXPECT_EQ(_tstringA("1.25").ToDouble(), 1.25);
    // The comma ends the number even though the current locale uses it as the decimal sign.
    EXPECT_EQ(_tstringW(L"1,25").ToDouble(), 1.0);
    // The locale belongs to the whole process, so it is reset for the tests that run afterwards.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
