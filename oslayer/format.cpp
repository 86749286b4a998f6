#include "oslayer/format.h"

#include <cstdio>
#include <string>

#include "oslayer/text.h"

namespace kos {
namespace {

// Width and precision beyond this are taken as this: no text needs more,
// and a hostile "%999999999d" must not allocate gigabytes.
constexpr int kMaxField = 4096;

struct Spec {
    std::string flags;  // any of "-+ #0"
    int width = -1;
    int precision = -1;
    int lengthBits = 0;  // 8 for hh, 16 for h, 0 otherwise
    wchar_t conv = 0;
};

bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        size_t len;
        if (b < 0x80)
            len = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4;
        else
            return false;
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((b == 0xE0 && p[i + 1] < 0xA0) || (b == 0xED && p[i + 1] >= 0xA0) ||
            (b == 0xF0 && p[i + 1] < 0x90) || (b == 0xF4 && p[i + 1] >= 0x90))
            return false;
        i += len;
    }
    return true;
}

std::wstring widenAscii(const char* s) {
    std::wstring out;
    for (; *s; ++s)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*s)));
    return out;
}

// A C printf conversion built only from checked flags, numbers and our own
// conversion letter, with a value of the matching type.
template <typename V>
std::wstring cFormat(const Spec& spec, const char* lengthAndConv, V value) {
    std::string f = "%" + spec.flags;
    if (spec.width >= 0)
        f += std::to_string(spec.width);
    if (spec.precision >= 0)
        f += "." + std::to_string(spec.precision);
    f += lengthAndConv;
    char buf[kMaxField * 2 + 400];
    int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
    if (n < 0)
        return {};
    return widenAscii(buf);
}

std::wstring pad(const Spec& spec, std::wstring text) {
    if (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) {
        size_t fill = static_cast<size_t>(spec.width) - text.size();
        if (spec.flags.find('-') != std::string::npos)
            text.append(fill, L' ');
        else
            text.insert(0, fill, L' ');
    }
    return text;
}

bool isIntegerKind(const FormatArg& a) {
    return a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned ||
           a.kind == FormatArg::Kind::Char;
}

std::wstring formatInteger(const Spec& spec, wchar_t conv, const FormatArg& a) {
    bool isSigned = a.kind != FormatArg::Kind::Unsigned;
    int64_t s = a.i;
    uint64_t u = isSigned ? static_cast<uint64_t>(a.i) : a.u;
    unsigned bits = a.bytes ? a.bytes * 8 : 64;
    if (spec.lengthBits && spec.lengthBits < static_cast<int>(bits))
        bits = static_cast<unsigned>(spec.lengthBits);
    uint64_t mask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);
    if (bits < 64) {
        u &= mask;
        if (isSigned) {
            // Sign-extend the cut value.
            uint64_t sign = 1ull << (bits - 1);
            s = static_cast<int64_t>((u ^ sign) - sign);
        }
    }
    switch (conv) {
    case L'd':
    case L'i':
        if (isSigned)
            return cFormat(spec, "lld", static_cast<long long>(s));
        return cFormat(spec, "llu", static_cast<unsigned long long>(u));
    case L'u': return cFormat(spec, "llu", static_cast<unsigned long long>(u));
    case L'o': return cFormat(spec, "llo", static_cast<unsigned long long>(u));
    case L'x': return cFormat(spec, "llx", static_cast<unsigned long long>(u));
    default: return cFormat(spec, "llX", static_cast<unsigned long long>(u));
    }
}

std::wstring formatDouble(const Spec& spec, wchar_t conv, double d) {
    char c[2] = {static_cast<char>(conv), 0};
    return cFormat(spec, c, d);
}

std::wstring formatText(const Spec& spec, std::wstring text) {
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
        text.resize(static_cast<size_t>(spec.precision));
    return pad(spec, std::move(text));
}

std::wstring formatPointer(const Spec& spec, const void* p) {
    Spec s = spec;
    s.precision = -1;
    return pad(s, cFormat(Spec{}, "p", p));
}

// The argument printed as what it is, with the conversion's width.
std::wstring formatNatural(const Spec& spec, const FormatArg& a) {
    switch (a.kind) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Unsigned: return formatInteger(spec, L'd', a);
    case FormatArg::Kind::Char: return formatText(spec, a.i > 0 ? std::wstring(1, static_cast<wchar_t>(a.i)) : L"");
    case FormatArg::Kind::Double: return formatDouble(spec, L'g', a.d);
    case FormatArg::Kind::Wide: return formatText(spec, std::wstring(a.wide));
    case FormatArg::Kind::Narrow: return formatText(spec, narrowToWideGuess(a.narrow));
    case FormatArg::Kind::Pointer: return formatPointer(spec, a.ptr);
    }
    return {};
}

std::wstring formatOne(const Spec& spec, const FormatArg& a) {
    switch (spec.conv) {
    case L'd':
    case L'i':
    case L'u':
    case L'o':
    case L'x':
    case L'X':
        if (isIntegerKind(a))
            return formatInteger(spec, spec.conv, a);
        break;
    case L'c':
    case L'C':
        if (a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned ||
            a.kind == FormatArg::Kind::Char) {
            int64_t cp = a.kind == FormatArg::Kind::Unsigned ? static_cast<int64_t>(a.u & 0x7FFFFFFF) : a.i;
            Spec s = spec;
            s.precision = -1;
            return formatText(s, cp > 0 && cp <= 0x10FFFF ? std::wstring(1, static_cast<wchar_t>(cp)) : L"");
        }
        break;
    case L'f':
    case L'F':
    case L'e':
    case L'E':
    case L'g':
    case L'G':
    case L'a':
    case L'A':
        if (a.kind == FormatArg::Kind::Double)
            return formatDouble(spec, spec.conv, a.d);
        if (a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Char)
            return formatDouble(spec, spec.conv, static_cast<double>(a.i));
        if (a.kind == FormatArg::Kind::Unsigned)
            return formatDouble(spec, spec.conv, static_cast<double>(a.u));
        break;
    case L'p':
        if (a.kind == FormatArg::Kind::Pointer)
            return formatPointer(spec, a.ptr);
        break;
    default: break;  // s S Z: every kind prints as what it is
    }
    return formatNatural(spec, a);
}

bool isConversion(wchar_t c) { return std::wstring_view(L"diuoxXcCsSZfFeEgGaAp").find(c) != std::wstring_view::npos; }

int readNumber(std::wstring_view f, size_t& i) {
    long v = 0;
    while (i < f.size() && f[i] >= L'0' && f[i] <= L'9') {
        if (v <= kMaxField)
            v = v * 10 + (f[i] - L'0');
        ++i;
    }
    return static_cast<int>(v > kMaxField ? kMaxField : v);
}

}  // namespace

std::wstring narrowToWideGuess(std::string_view bytes) {
    return isValidUtf8(bytes) ? utf8ToWide(bytes) : ansiToWide(bytes);
}

std::wstring formatPrintfArgs(std::wstring_view f, const FormatArg* args, size_t count) {
    std::wstring out;
    size_t next = 0;
    // An int argument for '*'; false when there is none.
    auto takeStar = [&](int& value) {
        if (next >= count || !isIntegerKind(args[next]))
            return false;
        const FormatArg& a = args[next++];
        int64_t v = a.kind == FormatArg::Kind::Unsigned ? static_cast<int64_t>(a.u & 0x7FFFFFFF) : a.i;
        value = static_cast<int>(v > kMaxField ? kMaxField : (v < -kMaxField ? -kMaxField : v));
        return true;
    };

    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%') {
            out.push_back(f[i]);
            continue;
        }
        size_t start = i++;
        if (i < f.size() && f[i] == L'%') {
            out.push_back(L'%');
            continue;
        }
        Spec spec;
        bool usable = true;
        while (i < f.size() && std::wstring_view(L"-+ #0").find(f[i]) != std::wstring_view::npos) {
            if (spec.flags.find(static_cast<char>(f[i])) == std::string::npos)
                spec.flags.push_back(static_cast<char>(f[i]));
            ++i;
        }
        if (i < f.size() && f[i] == L'*') {
            ++i;
            int w = 0;
            if (!takeStar(w))
                usable = false;
            if (w < 0) {
                if (spec.flags.find('-') == std::string::npos)
                    spec.flags.push_back('-');
                w = -w;
            }
            spec.width = w;
        } else {
            size_t before = i;
            int w = readNumber(f, i);
            if (i > before)
                spec.width = w;
        }
        if (i < f.size() && f[i] == L'.') {
            ++i;
            if (i < f.size() && f[i] == L'*') {
                ++i;
                int p = 0;
                if (!takeStar(p))
                    usable = false;
                spec.precision = p < 0 ? -1 : p;
            } else {
                spec.precision = readNumber(f, i);
            }
        }
        // Length modifiers of either platform.
        if (f.substr(i, 2) == L"hh") {
            spec.lengthBits = 8;
            i += 2;
        } else if (f.substr(i, 3) == L"I64" || f.substr(i, 3) == L"I32") {
            i += 3;
        } else if (f.substr(i, 2) == L"ll") {
            i += 2;
        } else if (i < f.size() && f[i] == L'h') {
            spec.lengthBits = 16;
            ++i;
        } else if (i < f.size() && std::wstring_view(L"lLqjztwI").find(f[i]) != std::wstring_view::npos) {
            ++i;
        }
        if (i >= f.size() || !isConversion(f[i]) || !usable || next >= count) {
            // Copied as it stands: unknown conversions, %n, missing arguments.
            size_t end = i < f.size() ? i + 1 : f.size();
            out.append(f.substr(start, end - start));
            i = end - 1;
            continue;
        }
        spec.conv = f[i];
        out += formatOne(spec, args[next++]);
    }
    return out;
}

}  // namespace kos
