#pragma once
// A type-safe printf for wide texts.
//
// The system's format texts follow the wide printf of its first platform,
// where "%s" takes a wide string. glibc's wide printf reads "%s" as a narrow
// string instead, and no printf can check its arguments, so formats go
// through here: every argument carries its type, and a conversion that does
// not fit its argument prints the argument as what it is.
//
// - %d %i %u %o %x %X take integers (with any of the length modifiers hh h l
//   ll L q j z t w I I32 I64; only hh and h change the value, cutting it to
//   8 or 16 bits). A negative value under an unsigned conversion shows the
//   bits of its own type (%u of int -1 is 4294967295).
// - %s %S %Z %ls %hs take wide or narrow strings alike; a narrow string is
//   read as UTF-8 when it is valid UTF-8, otherwise as the ANSI code page
//   (GBK). A null pointer prints "(null)".
// - %c %C take a character (wchar_t, char) or an integer code point.
// - %f %F %e %E %g %G %a %A take floating-point numbers (integers too).
// - %p takes any pointer.
// - Flags - + space # 0, width and precision (also as *) apply as printf
//   applies them.
// - A conversion without an argument left, an unknown conversion and %n are
//   copied to the output as they stand; surplus arguments are ignored.
// The format itself is only read, never handed to a C printf.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kos {

struct FormatArg {
    enum class Kind { Signed, Unsigned, Char, Double, Wide, Narrow, Pointer };
    Kind kind = Kind::Signed;
    int64_t i = 0;            // Signed, Char (the code point)
    uint64_t u = 0;           // Unsigned
    unsigned bytes = 0;       // size of the integer type
    double d = 0;             // Double
    std::wstring_view wide;   // Wide
    std::string_view narrow;  // Narrow
    const void* ptr = nullptr;
};

namespace formatdetail {

template <typename T>
struct AlwaysFalse : std::false_type {};

inline FormatArg wideArg(std::wstring_view w) {
    FormatArg a;
    a.kind = FormatArg::Kind::Wide;
    a.wide = w;
    return a;
}

inline FormatArg narrowArg(std::string_view n) {
    FormatArg a;
    a.kind = FormatArg::Kind::Narrow;
    a.narrow = n;
    return a;
}

template <typename I>
FormatArg integerArg(I v) {
    FormatArg a;
    a.bytes = sizeof(I);
    if constexpr (std::is_signed_v<I>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = static_cast<int64_t>(v);
    } else {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = static_cast<uint64_t>(v);
    }
    return a;
}

}  // namespace formatdetail

// One argument with its type. The views refer to the caller's argument,
// which lives until the formatting call returns.
template <typename T>
FormatArg makeFormatArg(const T& v) {
    using D = std::decay_t<T>;
    using namespace formatdetail;
    if constexpr (std::is_null_pointer_v<D>) {
        FormatArg a;
        a.kind = FormatArg::Kind::Pointer;
        return a;
    } else if constexpr (std::is_same_v<D, wchar_t*> || std::is_same_v<D, const wchar_t*>) {
        const wchar_t* s = v;
        return wideArg(s ? std::wstring_view(s) : std::wstring_view(L"(null)"));
    } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*>) {
        const char* s = v;
        return narrowArg(s ? std::string_view(s) : std::string_view("(null)"));
    } else if constexpr (std::is_convertible_v<const T&, std::wstring_view>) {
        return wideArg(std::wstring_view(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return narrowArg(std::string_view(v));
    } else if constexpr (std::is_same_v<D, wchar_t> || std::is_same_v<D, char16_t> ||
                         std::is_same_v<D, char32_t> || std::is_same_v<D, char>) {
        FormatArg a;
        a.kind = FormatArg::Kind::Char;
        a.bytes = sizeof(D);
        a.i = std::is_same_v<D, char> ? static_cast<unsigned char>(v) : static_cast<int64_t>(v);
        return a;
    } else if constexpr (std::is_same_v<D, bool>) {
        return integerArg(static_cast<int>(v));
    } else if constexpr (std::is_enum_v<D>) {
        return integerArg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D>) {
        return integerArg(v);
    } else if constexpr (std::is_floating_point_v<D>) {
        FormatArg a;
        a.kind = FormatArg::Kind::Double;
        a.d = static_cast<double>(v);
        return a;
    } else if constexpr (std::is_pointer_v<D>) {
        FormatArg a;
        a.kind = FormatArg::Kind::Pointer;
        a.ptr = static_cast<const void*>(v);
        return a;
    } else {
        static_assert(AlwaysFalse<T>::value, "this type cannot be formatted");
        return {};
    }
}

std::wstring formatPrintfArgs(std::wstring_view format, const FormatArg* args, size_t count);

template <typename... Args>
std::wstring formatPrintf(std::wstring_view format, const Args&... args) {
    const FormatArg list[] = {makeFormatArg(args)..., FormatArg{}};
    return formatPrintfArgs(format, list, sizeof...(Args));
}

// Narrow text of unknown origin as wide: UTF-8 when it is valid UTF-8, else
// the ANSI code page.
std::wstring narrowToWideGuess(std::string_view bytes);

}  // namespace kos
