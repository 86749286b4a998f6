#pragma once
// A type-safe printf, narrow and wide.
//
// The system's format texts follow the printf of its first platform, where
// a wide format's "%s" takes a wide string. glibc reads "%s" of a wide
// format as a narrow string instead, and no printf can check its arguments,
// so formats go through here: every argument carries its type, and each
// conversion checks the type it is given. The format is only read, never
// handed to a C printf, and numbers never depend on the process locale.
//
// Understood:
// - Flags "-+ #0", width and precision (decimal, or '*' in the lenient
//   mode), up to 65536 each; no positional "n$".
// - Length modifiers hh h l ll L q j z t w I I32 I64. Only hh and h change
//   the value, cutting it to 8 or 16 bits; otherwise the argument's own type
//   decides its width. A negative value under an unsigned conversion shows
//   the bits of its type after promotion (%u of int -1 is 4294967295).
// - %d %i %u %o %x %X take integers (characters count as their code).
// - %f %F %e %E %g %G %a %A take floating-point values.
// - %s %S %Z take texts: narrow, wide, or UTF-16 as in wire records. A null
//   C string prints "(null)". A wide text printed into a narrow result goes
//   through the ANSI code page; a narrow text printed into a wide result
//   is read in the ANSI code page (strict) or, lenient, as UTF-8 when it is
//   valid UTF-8 and else in the ANSI code page.
// - %c %C take a character or an integer code.
// - %p takes any pointer, C strings included.
// - "%%" is a literal '%'.
//
// The two modes differ only where a format and its arguments disagree:
// - Strict (formatStrict): a conversion without an argument, an argument
//   left over, a type that does not suit its conversion, '*', or a format
//   this formatter does not know gives an empty text and false. A format
//   that came from outside (a setting, a reply) is harmless here.
// - Lenient (formatPrintf, the application log's writers): an argument that
//   does not suit its conversion prints as what it is (an integer also
//   serves a floating-point conversion); a conversion without an argument
//   left, an unknown conversion and %n are copied as they stand; surplus
//   arguments are ignored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kos {

// One captured argument. Refers to the caller's text, so it lives no longer
// than the call that formats it.
struct FormatArg {
    enum class Kind { Signed, Unsigned, Char, WideChar, Float, NarrowText, WideText, Utf16Text, Pointer };
    Kind kind = Kind::Signed;
    unsigned bytes = sizeof(int);  // of an integer after promotion
    int64_t i = 0;                 // Signed, Char, WideChar
    uint64_t u = 0;                // Unsigned
    double d = 0;                  // Float
    const void* ptr = nullptr;     // Pointer, and the address of a C-string argument
    bool fromPointer = false;      // a text given as a C string (so %p may print it)
    bool null = false;             // a null C string
    std::string_view narrow;       // NarrowText
    std::wstring_view wide;        // WideText
    std::u16string_view utf16;     // Utf16Text: the UTF-16 fields of wire records
};

namespace formatdetail {

template <typename>
inline constexpr bool kUnsupported = false;

template <typename C>
FormatArg cStringArg(const C* s) {
    FormatArg a;
    if constexpr (std::is_same_v<C, char>)
        a.kind = FormatArg::Kind::NarrowText;
    else if constexpr (std::is_same_v<C, wchar_t>)
        a.kind = FormatArg::Kind::WideText;
    else
        a.kind = FormatArg::Kind::Utf16Text;
    a.ptr = s;
    a.fromPointer = true;
    a.null = s == nullptr;
    if (s) {
        if constexpr (std::is_same_v<C, char>)
            a.narrow = s;
        else if constexpr (std::is_same_v<C, wchar_t>)
            a.wide = s;
        else
            a.utf16 = s;
    }
    return a;
}

}  // namespace formatdetail

// String classes derived from the standard strings take the text branches
// through their base classes.
template <typename T>
FormatArg makeFormatArg(const T& v) {
    using D = std::remove_cv_t<std::decay_t<T>>;
    FormatArg a;
    if constexpr (std::is_null_pointer_v<D>) {
        a.kind = FormatArg::Kind::Pointer;  // before the texts: nullptr converts to a C string
    } else if constexpr (std::is_same_v<D, char>) {
        a.kind = FormatArg::Kind::Char;
        a.i = v;
    } else if constexpr (std::is_same_v<D, wchar_t> || std::is_same_v<D, char16_t> || std::is_same_v<D, char32_t>) {
        a.kind = FormatArg::Kind::WideChar;
        a.i = static_cast<int64_t>(v);
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        // Narrower types are promoted to int, as a variadic call would.
        using I = std::conditional_t<std::is_enum_v<D>, std::underlying_type<D>, std::common_type<D>>;
        using V = typename I::type;
        if constexpr (sizeof(V) < sizeof(int) || std::is_same_v<V, bool>) {
            a.i = static_cast<int>(v);
        } else if constexpr (std::is_signed_v<V>) {
            a.bytes = sizeof(V);
            a.i = static_cast<int64_t>(v);
        } else {
            a.kind = FormatArg::Kind::Unsigned;
            a.bytes = sizeof(V);
            a.u = static_cast<uint64_t>(v);
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Kind::Float;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*> || std::is_same_v<D, wchar_t*> ||
                         std::is_same_v<D, const wchar_t*> || std::is_same_v<D, char16_t*> ||
                         std::is_same_v<D, const char16_t*>) {
        a = formatdetail::cStringArg(static_cast<std::add_const_t<std::remove_pointer_t<D>>*>(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        a.kind = FormatArg::Kind::NarrowText;
        a.narrow = std::string_view(v);
    } else if constexpr (std::is_convertible_v<const T&, std::wstring_view>) {
        a.kind = FormatArg::Kind::WideText;
        a.wide = std::wstring_view(v);
    } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
        a.kind = FormatArg::Kind::Utf16Text;
        a.utf16 = std::u16string_view(v);
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = FormatArg::Kind::Pointer;
        a.ptr = static_cast<const void*>(v);
    } else {
        static_assert(formatdetail::kUnsupported<T>, "this type cannot be formatted");
    }
    return a;
}

enum class FormatMode { Strict, Lenient };

// Formats fmt with args[0..count) into out (replacing it). Strict: false,
// with out empty, on any mismatch. Lenient: always true.
bool formatArgs(FormatMode mode, std::string& out, std::string_view fmt, const FormatArg* args, size_t count);
bool formatArgs(FormatMode mode, std::wstring& out, std::wstring_view fmt, const FormatArg* args, size_t count);

template <typename... Args>
bool formatStrict(std::string& out, std::string_view fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> packed{makeFormatArg(args)...};
    return formatArgs(FormatMode::Strict, out, fmt, packed.data(), packed.size());
}

template <typename... Args>
bool formatStrict(std::wstring& out, std::wstring_view fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> packed{makeFormatArg(args)...};
    return formatArgs(FormatMode::Strict, out, fmt, packed.data(), packed.size());
}

template <typename... Args>
std::wstring formatPrintf(std::wstring_view fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> packed{makeFormatArg(args)...};
    std::wstring out;
    formatArgs(FormatMode::Lenient, out, fmt, packed.data(), packed.size());
    return out;
}

// Narrow text of unknown origin as wide: UTF-8 when it is valid UTF-8, else
// the ANSI code page.
std::wstring narrowToWideGuess(std::string_view bytes);

}  // namespace kos
