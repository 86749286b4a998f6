#pragma once
// Free text helpers of the common library: code-page conversion, ASCII case
// folding, splitting, replacing, trimming, number and hex text, URL encoding.
// They keep no state and never throw; a failed conversion gives an empty
// string.
#include <string>
#include <vector>

// Wide -> ANSI code page (GBK); the result ends at its first zero byte.
std::string WStringToAnsi(const std::wstring& text);
// bytes in codePage -> wide, for code pages 0 and 936 (GBK), 65001 (UTF-8)
// and 1200 (UTF-16LE); any other code page gives an empty result. A negative
// count reads up to the terminating zero. A leading U+FEFF is dropped and the
// result ends at its first zero character.
std::wstring MultiByteToWString(const char* bytes, int count, unsigned codePage);
std::wstring Utf8ToWString(const char* bytes, int count);
std::wstring Utf8ToWString(const std::string& text);
// Zero-terminated ANSI text -> wide; a leading U+FEFF stays.
std::wstring AnsiToWString(const char* zeroTerminated);
// Wide -> ANSI code page, as WStringToAnsi. It leaves the process locale
// alone: changing it from a library call would affect every thread.
std::string WStringToAnsiCrt(const std::wstring& text);
// UTF-8 text cut to at most maxBytes without splitting a character.
std::string CutUtf8(std::string text, size_t maxBytes);

// ASCII letters only, in place.
std::wstring& MakeLowerW(std::wstring& text);
std::wstring& MakeUpperW(std::wstring& text);
// Replaces every occurrence left to right, going on after the inserted text;
// returns the count. An empty search text replaces nothing.
int ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
// Cuts text at every delimiter and keeps only the pieces holding a character
// that does not occur in the delimiter (so empty pieces are dropped).
std::vector<std::wstring> SplitW(const std::wstring& text, const std::wstring& delimiter);
// Cuts text + delimiter at every delimiter, keeping every piece, empty ones
// included.
std::vector<std::string> SplitA(const std::string& text, const std::string& delimiter);
// Removes leading and trailing ' ' (only that character) from text itself and
// returns a copy of it.
std::string TrimSpaces(std::string& text);
// Decimal text, no digit grouping.
std::wstring IntToWString(int value);
// '0'-'9', 'A'-'F' for the low four bits of value.
char HexDigit(int value);
// '0'-'9' give 0-9, letters give 10-35 in either case, anything else -1.
int HexValue(char c);
// Letters, digits and "-_.~" stay, a blank becomes '+', every other byte
// "%XX" with upper-case hex digits.
std::string UrlEncode(const std::string& text);
// '+' becomes a blank and "%XX" the byte XX; a '%' not followed by two hex
// digits stays as it is.
std::string UrlDecode(const std::string& text);
// count ASCII letters and digits drawn from the system's random source (a
// name nobody can guess).
std::string RandomText(size_t count);
// The current Unix time in seconds as decimal text.
std::string GetUnixTimeString();
