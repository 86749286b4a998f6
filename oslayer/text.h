#pragma once
// Text encodings of the system.
//
// Wide strings are std::wstring holding Unicode code points (32-bit wchar_t).
// The "ANSI code page" that stored files and wire records use is code page
// 936 (GBK); file-system paths are UTF-8 bytes.
#include <string>
#include <string_view>

namespace kos {

// The value of one hexadecimal digit; -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Code page numbers understood by codePageToWide / wideToCodePage.
constexpr unsigned kCodePageAnsi = 0;  // the system's ANSI code page: 936
constexpr unsigned kCodePageGbk = 936;
constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageUtf16LE = 1200;

// GBK <-> wide. Bytes GBK cannot decode become U+FFFD; characters GBK
// cannot encode become '?', as the Windows conversion does without a
// default character.
std::wstring ansiToWide(std::string_view bytes);
std::string wideToAnsi(std::wstring_view text);

// Standard UTF-8. Invalid or truncated sequences, overlong forms and encoded
// surrogates decode to U+FFFD each; surrogate code points (which a wide
// string should not hold) encode as U+FFFD.
std::wstring utf8ToWide(std::string_view bytes);
std::string wideToUtf8(std::wstring_view text);
// True when utf8ToWide would find nothing to replace.
bool isValidUtf8(std::string_view bytes);

// UTF-16 code units <-> wide. Surrogate pairs combine; a lone surrogate
// becomes U+FFFD.
std::wstring utf16ToWide(std::u16string_view units);
std::u16string wideToUtf16(std::wstring_view text);

// Any supported code page (0/936 GBK, 65001 UTF-8, 1200 UTF-16LE bytes).
std::wstring codePageToWide(std::string_view bytes, unsigned codePage);
std::string wideToCodePage(std::wstring_view text, unsigned codePage);

// ASCII-only case mapping, as the system's comparisons of names use.
std::wstring asciiLower(std::wstring_view text);
std::string asciiLower(std::string_view text);
bool equalsNoCase(std::wstring_view a, std::wstring_view b);
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace kos
