/*
 * Converts text between wide strings, which hold one code point per wchar_t, and GBK, UTF-8 and
 * UTF-16, and compares or lowers it by ASCII rules. GBK goes through iconv with descriptors kept
 * per thread; UTF-8 and UTF-16 are worked out by hand and share no state. The code page functions
 * only choose among these. Bad input does not stop a conversion: it becomes U+FFFD, or '?' when
 * writing GBK. If iconv cannot open a GBK converter, the result is empty.
 */
#include "oslayer/text.h"

#include <errno.h>
#include <iconv.h>

#include <memory>
#include <vector>

namespace kos {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// One iconv descriptor per thread and direction: opening them is costly and
// a descriptor carries state, so threads must not share one.
class Converter {
public:
    // iconv_open reports failure as the value -1, not null, hence the casts here and in ok().
    // Callers must check ok() before using the descriptor.
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }
    // A call without input returns the descriptor to its initial state, so nothing left by an
    // earlier text or a failed sequence affects the next bytes.
    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

// A thread's converters end with the thread; on the main thread that is
// before the destructors of static objects, which may still convert (the
// settings are saved at exit). Past that point each call opens its own.
struct ThreadConverters {
    Converter* decoder = nullptr;
    Converter* encoder = nullptr;
    ~ThreadConverters();
};
thread_local bool t_convertersGone = false;  // trivially destructible: valid to the end
thread_local ThreadConverters t_converters;

// The flag lives outside the object because it must still be readable once the object is gone;
// threadConverter tests it before touching t_converters.
ThreadConverters::~ThreadConverters() {
    delete decoder;
    delete encoder;
    decoder = encoder = nullptr;
    t_convertersGone = true;
}

// The thread's converter, or, after the thread's converters have ended, a
// new one held by spare for the length of the call.
Converter& threadConverter(Converter* ThreadConverters::*slot, const char* to, const char* from,
                           std::unique_ptr<Converter>& spare) {
    if (t_convertersGone) {
        spare = std::make_unique<Converter>(to, from);
        return *spare;
    }
    // The member pointer picks the decoder or encoder slot, filled on first use. A converter that
    // failed to open is kept too, so later calls on this thread find ok() false without trying
    // again.
    Converter*& c = t_converters.*slot;
    if (!c)
        c = new Converter(to, from);
    return *c;
}

Converter& gbkDecoder(std::unique_ptr<Converter>& spare) {
    return threadConverter(&ThreadConverters::decoder, "WCHAR_T", "CP936", spare);
}

Converter& gbkEncoder(std::unique_ptr<Converter>& spare) {
    return threadConverter(&ThreadConverters::encoder, "CP936", "WCHAR_T", spare);
}

}  // namespace

// Decodes in rounds: iconv converts as far as it can, the output is kept, and a bad byte is
// replaced and stepped over. The bytes D6 D0 D6 give U+4E2D, then U+FFFD for the cut-off tail.
std::wstring ansiToWide(std::string_view bytes) {
    std::wstring out;
    if (bytes.empty())
        return out;
    std::unique_ptr<Converter> spare;
    Converter& c = gbkDecoder(spare);
    if (!c.ok())
        return out;
    c.reset();
    std::vector<wchar_t> buf(bytes.size() + 4);
    // iconv takes a non-const pointer but does not write to the input.
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outp = reinterpret_cast<char*>(buf.data());
        size_t outLeft = buf.size() * sizeof(wchar_t);
        size_t r = iconv(c.get(), &in, &inLeft, &outp, &outLeft);
        // Appended before the error check, since what was converted ahead of a bad byte is valid
        // output.
        out.append(buf.data(), (buf.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t));
        if (r == static_cast<size_t>(-1)) {
            // A full buffer is no error in the text: in and inLeft have already advanced, and the
            // next round starts with an empty buffer.
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (truncated tail): one byte becomes U+FFFD.
            out.push_back(kReplacement);
            ++in;
            --inLeft;
            c.reset();
        }
    }
    return out;
}

std::string wideToAnsi(std::wstring_view text) {
    std::string out;
    if (text.empty())
        return out;
    std::unique_ptr<Converter> spare;
    Converter& c = gbkEncoder(spare);
    if (!c.ok())
        return out;
    c.reset();
    std::vector<char> buf(text.size() * 4 + 8);
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
    size_t inLeft = text.size() * sizeof(wchar_t);
    // The same rounds as in ansiToWide, but input advances in whole wchar_t units. A character GBK
    // cannot express becomes one '?', and the next one starts on a unit boundary.
    while (inLeft > 0) {
        char* outp = buf.data();
        size_t outLeft = buf.size();
        size_t r = iconv(c.get(), &in, &inLeft, &outp, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            out.push_back('?');
            in += sizeof(wchar_t);
            // inLeft is unsigned, so the test keeps it from wrapping round to a huge count.
            inLeft = inLeft >= sizeof(wchar_t) ? inLeft - sizeof(wchar_t) : 0;
            c.reset();
        }
    }
    return out;
}

namespace {

// Walks UTF-8, handing sink each code point, or kReplacement with false for
// each invalid or truncated sequence, overlong form and encoded surrogate.
// Stops early when sink returns false.
template <typename Sink>
void walkUtf8(std::string_view s, Sink&& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            if (!sink(static_cast<char32_t>(b), true))
                return;
            continue;
        }
        int len;
        char32_t cp;
        char32_t min;
        // clang-format off
        if (b >= 0xC2 && b <= 0xDF) {
            // The lead byte gives the length and the top bits; min is the smallest code point that
            // needs this length, used below to reject overlong forms. C0 and C1 could only begin
            // overlong forms, so they are not accepted as leads.
            len = 2; cp = b & 0x1F; min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3; cp = b & 0x0F; min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4; cp = b & 0x07; min = 0x10000;
            // clang-format on
        } else {
            // A stray continuation byte or an impossible lead is one bad sequence of its own.
            ++i;
            if (!sink(kReplacement, false))
                return;
            continue;
        }
        // k counts the bytes accepted so far, each adding six bits: E4 BD A0 goes from 4 to 13D to
        // 4F60.
        int k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The interrupting byte is not consumed, because it may start a character: E4 41 gives
        // U+FFFD and then 'A'.
        if (k < len) {
            // Truncated or interrupted: the bytes read so far are one bad sequence.
            i += k;
            if (!sink(kReplacement, false))
                return;
            continue;
        }
        i += len;
        // Well-formed bytes can still encode a forbidden value: E0 80 80 is below min, ED A0 80 is
        // the surrogate D800, and F4 90 80 80 is 110000, past the last code point. Each counts as
        // one bad sequence.
        bool valid = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!sink(valid ? cp : kReplacement, valid))
            return;
    }
}

}  // namespace

std::wstring utf8ToWide(std::string_view s) {
    std::wstring out;
    // A code point or replacement uses up at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    walkUtf8(s, [&out](char32_t cp, bool) {
        out.push_back(static_cast<wchar_t>(cp));
        return true;
    });
    return out;
}

bool isValidUtf8(std::string_view s) {
    bool valid = true;
    // The assignment is also the return value, so the walk stops at the first bad sequence. Going
    // by the flag lets a properly encoded U+FFFD pass as valid; empty text is valid too.
    walkUtf8(s, [&valid](char32_t, bool ok) { return valid = ok; });
    return valid;
}

std::string wideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<char32_t>(wc);
        // Surrogates and values past 10FFFF have no UTF-8 form, so they are written as U+FFFD.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = kReplacement;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // The lead byte carries the length mark and top bits, the others six bits each: U+00E9
            // becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Four bytes hold 3+6+6+6 bits: U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::wstring utf16ToWide(std::u16string_view u) {
    std::wstring out;
    out.reserve(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        char16_t c = u[i];
        // A high surrogate counts only with a low one right after it; the length test must come
        // before u[i + 1] is read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above 10000: D83D DE00 gives 10000 + F400 + 200 = 1F600.
            // The extra step of i then skips the low half.
            char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            out.push_back(static_cast<wchar_t>(cp));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(kReplacement);
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

std::u16string wideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<char32_t>(wc);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = kReplacement;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // The reverse split: 1F600 less 10000 is F600, whose upper ten bits 3D give D83D and
            // lower ten bits 200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

std::wstring codePageToWide(std::string_view bytes, unsigned codePage) {
    switch (codePage) {
    case kCodePageUtf8: return utf8ToWide(bytes);
    case kCodePageUtf16LE: {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        // Pairs are read low byte first, so 2D 4E is U+4E2D. An odd last byte is dropped. Without
        // the unsigned casts, a byte from 80 up would be sign-extended and spoil the other half.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return utf16ToWide(units);
    }
    // Every code page not named above is treated as GBK, here and in wideToCodePage.
    default: return ansiToWide(bytes);
    }
}

std::string wideToCodePage(std::wstring_view text, unsigned codePage) {
    switch (codePage) {
    case kCodePageUtf8: return wideToUtf8(text);
    case kCodePageUtf16LE: {
        std::u16string units = wideToUtf16(text);
        std::string out;
        out.reserve(units.size() * 2);
        for (char16_t u : units) {
            // Low byte first whatever the machine's own byte order; no byte order mark is added.
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        }
        return out;
    }
    default: return wideToAnsi(text);
    }
}

namespace {
template <typename C>
C lowerAscii(C c) {
    // Only A to Z changes, whatever the locale, so accented and other letters compare by exact
    // value.
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}
template <typename S, typename V>
S lowerCopy(V v) {
    S out(v);
    for (auto& c : out)
        c = lowerAscii(c);
    return out;
}
template <typename V>
bool eqNoCase(V a, V b) {
    // Equal lengths are required first, which also keeps b[i] in range below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}
}  // namespace

std::wstring asciiLower(std::wstring_view text) { return lowerCopy<std::wstring>(text); }
std::string asciiLower(std::string_view text) { return lowerCopy<std::string>(text); }
bool equalsNoCase(std::wstring_view a, std::wstring_view b) { return eqNoCase(a, b); }
bool equalsNoCase(std::string_view a, std::string_view b) { return eqNoCase(a, b); }

}  // namespace kos
