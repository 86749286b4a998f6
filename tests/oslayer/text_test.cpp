/*
 * Checks the conversions between wide strings and GBK, UTF-8 and UTF-16, mostly against bytes or
 * code units written out by hand. Input that cannot be converted is replaced, not reported: by a
 * question mark in GBK and by U+FFFD in wide text.
 */
#include <gtest/gtest.h>

#include "bytes.h"
#include "oslayer/text.h"

namespace {

using kivotest::hex;

TEST(Text, ScrambleKeyIsGbk) {
    EXPECT_EQ(hex(kos::wideToAnsi(L"秋天山顶看云飞过去吧")), "c7efccecc9bdb6a5bfb4d4c6b7c9b9fdc8a5b0c9");
    EXPECT_EQ(kos::ansiToWide(kos::wideToAnsi(L"秋天山顶看云飞过去吧")), L"秋天山顶看云飞过去吧");
}

TEST(Text, GbkUnencodableAndUndecodable) {
    EXPECT_EQ(kos::wideToAnsi(L"a\U0001F600b"), "a?b");
    EXPECT_EQ(kos::ansiToWide(std::string("a\xFF", 2)), std::wstring(L"a\uFFFD"));
    EXPECT_EQ(kos::ansiToWide(std::string("\x80", 1)), L"\u20AC");  // as Windows code page 936
    EXPECT_EQ(kos::ansiToWide(""), L"");
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
};

// The number of U+FFFD is checked too. A sequence cut short gives one, as E4 B8 at the end does,
// and so does a surrogate encoded in three bytes, while in C0 AF each byte is replaced on its own.
// Literals such as the stray continuation are split because the B after \x80 would otherwise be
// read as another hex digit.
TEST(Text, Utf8Decoding) {
    const Utf8Case cases[] = {
        {"bmp", "\xE4\xB8\xAD", L"\u4E2D"},
        {"astral", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"stray continuation",
         "A\x80"
         "B",
         L"A\uFFFDB"},
        {"truncated at end", "A\xE4\xB8", L"A\uFFFD"},
        {"interrupted",
         "\xE4"
         "A",
         L"\uFFFDA"},
        {"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\xBD", L"\uFFFD"},
        {"invalid lead", "\xFF", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kos::utf8ToWide(c.bytes), c.wide) << c.name;
        // Valid exactly when nothing was replaced.
        EXPECT_EQ(kos::isValidUtf8(c.bytes), c.wide.find(L'\uFFFD') == std::wstring::npos) << c.name;
    }
    EXPECT_TRUE(kos::isValidUtf8(""));
    EXPECT_TRUE(kos::isValidUtf8("\xEF\xBF\xBD"));       // U+FFFD itself is a character
    EXPECT_FALSE(kos::isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
}

TEST(Text, Utf8EncodingRoundTrips) {
    std::wstring all = L"a\u00E9\u4E2D\U0001F600";
    EXPECT_EQ(kos::wideToUtf8(all), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(kos::utf8ToWide(kos::wideToUtf8(all)), all);
}

TEST(Text, Utf16Pairs) {
    // 0x1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, are added to 0xD800 and its lower
    // ten, 0x200, to 0xDC00.
    std::u16string u = kos::wideToUtf16(L"\U0001F600x");
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[0], 0xD83D);
    EXPECT_EQ(u[1], 0xDE00);
    EXPECT_EQ(kos::utf16ToWide(u), L"\U0001F600x");
    EXPECT_EQ(kos::utf16ToWide(std::u16string(1, char16_t(0xD800))), L"\uFFFD");
}

TEST(Text, CaseInsensitiveAsciiOnly) {
    EXPECT_TRUE(kos::equalsNoCase(std::wstring_view(L"Launcher.EXE"), std::wstring_view(L"launcher.exe")));
    EXPECT_FALSE(kos::equalsNoCase(std::wstring_view(L"\u00C9"), std::wstring_view(L"\u00E9")));
}

}  // namespace
