#pragma once
// The INI engine: the profile-function semantics the system relies on.
//
// - Section and key names match without regard to case; the first match wins.
//   Names are taken without surrounding blanks.
// - Surrounding blanks and one pair of surrounding quotes (" or ') are
//   dropped from values.
// - An absent file, section or key gives the default (without its trailing
//   blanks).
// - The caller's buffer size cuts the value: a buffer of N characters holds
//   N - 1 (259 for 260).
// - A write creates a missing file, section or key, but fails when the
//   folder is missing. A null value deletes the key, a null key the section.
// - Unknown lines and comments (';') are kept, and so are the bytes of every
//   line a write does not change.
// - Files are GBK, or UTF-16LE when they begin with its BOM (also UTF-8 with
//   its BOM), and are written back in the same encoding with CR LF; reading
//   takes CR LF, LF or CR as line ends. A write whose text GBK cannot carry
//   (a name with "ç", Hangul, an emoji) turns a GBK file into UTF-16LE, so
//   that nothing is ever stored as '?'.
// - Reads take a shared flock, writes an exclusive one. A write replaces the
//   file whole (temporary file renamed over it, mode kept) while it holds
//   the lock, so other programs see whole files, even after a crash.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kos {

// GetPrivateProfileString. Returns the number of characters copied to out.
// bufferChars == 0 means unlimited.
size_t iniReadString(std::string_view path, std::wstring_view section, std::wstring_view key,
                     std::wstring_view defaultValue, std::wstring& out, size_t bufferChars = 260);

// Convenience form: the value, or the default, cut to bufferChars - 1.
std::wstring iniGetString(std::string_view path, std::wstring_view section, std::wstring_view key,
                          std::wstring_view defaultValue = L"", size_t bufferChars = 260);

// GetPrivateProfileInt: leading decimal number of the value (optional sign,
// saturated to the int range), the default when the key is absent or its
// value empty; a value with no digits gives 0.
int iniGetInt(std::string_view path, std::wstring_view section, std::wstring_view key, int defaultValue);

// WritePrivateProfileString. section must be given; a null key deletes the
// section, a null value deletes the key. False when the file cannot be
// written (for instance its folder is missing), and when a name or the
// value holds a line break, or the key would not read back as itself
// (contains '=', starts with ';' or '['). Deleting from a missing file
// succeeds and creates nothing.
//
// With a mode (0600 for a file that holds a secret) the file is made with
// it, its replacement has it from before any data goes in, and a file found
// with another mode is written again with it even when nothing else changes.
// Without one a new file gets the usual mode and an old one keeps its own.
bool iniWriteString(std::string_view path, std::wstring_view section, std::optional<std::wstring_view> key,
                    std::optional<std::wstring_view> value, std::optional<unsigned> mode = std::nullopt);

// Names of all sections, in file order, each name once (its first spelling).
std::vector<std::wstring> iniSectionNames(std::string_view path);
// key=value lines of one section (first match of the section), in order,
// values as a read gives them.
std::vector<std::pair<std::wstring, std::wstring>> iniSection(std::string_view path, std::wstring_view section);

}  // namespace kos
