#pragma once
// A type-safe printf-style formatter.
//
// Every argument is captured together with its type, and each conversion of
// the format checks the type it is given: a conversion without an argument,
// an argument left over, a type that does not suit its conversion or a
// format this formatter does not know gives an empty text and false, never
// undefined behaviour. A format that came from outside (a setting, a reply)
// is therefore harmless here.
//
// Understood: flags "-+ #0", a decimal width and precision (no '*', no
// positional "n$"), the length modifiers hh h l ll L j z t q w I I32 I64
// (read and ignored: the argument's own type decides its width), and the
// conversions d i u x X o c C s S f F e E g G p and the literal "%%".
// Integers go with d i u x X o c, floating-point values with f F e E g G,
// texts (narrow, wide, or UTF-16 as in wire records) with s S, pointers (and
// C strings) with p. A narrow text printed into a wide result, or a wide text
// into a narrow one, is converted through the ANSI code page. Numbers never depend on the process locale.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace safeformat {

// One captured argument. Built by makeArg; refers to the caller's text, so
// it lives no longer than the call that formats it.
struct Arg {
    enum class Kind { Signed, Unsigned, Char, WideChar, Float, NarrowText, WideText, Utf16Text, Pointer };
    Kind kind = Kind::Signed;
    int size = 4;                // bytes of an integer after promotion
    long long i = 0;             // Signed, Char, WideChar
    unsigned long long u = 0;    // Unsigned
    double d = 0;                // Float
    const void* ptr = nullptr;   // Pointer, and the address of a C-string argument
    bool fromPointer = false;    // a text given as a C string (may then be printed by %p)
    bool null = false;           // a null C string
    std::string_view narrow;     // NarrowText
    std::wstring_view wide;      // WideText
    std::u16string_view utf16;   // Utf16Text: the UTF-16 fields of wire records
};

template <typename>
inline constexpr bool kUnsupported = false;

template <typename T>
Arg makeArg(const T& v) {
    using D = std::remove_cv_t<std::decay_t<T>>;
    Arg a;
    if constexpr (std::is_same_v<D, char>) {
        a.kind = Arg::Kind::Char;
        a.i = v;
    } else if constexpr (std::is_same_v<D, wchar_t> || std::is_same_v<D, char16_t> ||
                         std::is_same_v<D, char32_t>) {
        a.kind = Arg::Kind::WideChar;
        a.i = static_cast<long long>(v);
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        // Narrower types are promoted to int, as a variadic call would.
        using I = std::conditional_t<std::is_enum_v<D>, std::underlying_type<D>, std::common_type<D>>;
        using V = typename I::type;
        if constexpr (sizeof(V) < sizeof(int) || std::is_same_v<V, bool>) {
            a.kind = Arg::Kind::Signed;
            a.size = sizeof(int);
            a.i = static_cast<int>(v);
        } else if constexpr (std::is_signed_v<V>) {
            a.kind = Arg::Kind::Signed;
            a.size = sizeof(V);
            a.i = static_cast<long long>(v);
        } else {
            a.kind = Arg::Kind::Unsigned;
            a.size = sizeof(V);
            a.u = static_cast<unsigned long long>(v);
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = Arg::Kind::Float;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*>) {
        const char* s = v;
        a.kind = Arg::Kind::NarrowText;
        a.ptr = s;
        a.fromPointer = true;
        a.null = s == nullptr;
        if (s)
            a.narrow = s;
    } else if constexpr (std::is_same_v<D, wchar_t*> || std::is_same_v<D, const wchar_t*>) {
        const wchar_t* s = v;
        a.kind = Arg::Kind::WideText;
        a.ptr = s;
        a.fromPointer = true;
        a.null = s == nullptr;
        if (s)
            a.wide = s;
    } else if constexpr (std::is_same_v<D, char16_t*> || std::is_same_v<D, const char16_t*>) {
        const char16_t* s = v;
        a.kind = Arg::Kind::Utf16Text;
        a.ptr = s;
        a.fromPointer = true;
        a.null = s == nullptr;
        if (s)
            a.utf16 = s;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        a.kind = Arg::Kind::NarrowText;
        a.narrow = std::string_view(v);
    } else if constexpr (std::is_convertible_v<const T&, std::wstring_view>) {
        a.kind = Arg::Kind::WideText;
        a.wide = std::wstring_view(v);
    } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
        a.kind = Arg::Kind::Utf16Text;
        a.utf16 = std::u16string_view(v);
    } else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>) {
        a.kind = Arg::Kind::Pointer;
        a.ptr = static_cast<const void*>(v);
    } else {
        static_assert(kUnsupported<T>, "this type cannot be formatted");
    }
    return a;
}

// Formats fmt with args[0..count) into out (replacing it). False, with out
// empty, on any mismatch described above.
bool formatArgs(std::string& out, std::string_view fmt, const Arg* args, size_t count);
bool formatArgs(std::wstring& out, std::wstring_view fmt, const Arg* args, size_t count);

template <typename... Args>
bool format(std::string& out, std::string_view fmt, const Args&... args) {
    const std::array<Arg, sizeof...(Args)> packed{makeArg(args)...};
    return formatArgs(out, fmt, packed.data(), packed.size());
}

template <typename... Args>
bool format(std::wstring& out, std::wstring_view fmt, const Args&... args) {
    const std::array<Arg, sizeof...(Args)> packed{makeArg(args)...};
    return formatArgs(out, fmt, packed.data(), packed.size());
}

}  // namespace safeformat
