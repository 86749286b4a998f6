#include "oslayer/logmask.h"

#include <algorithm>
#include <array>

namespace kos {
namespace {

constexpr std::string_view kHidden = "***";
constexpr size_t kMostKept = 4;

// clang-format off
constexpr std::array<std::string_view, 15> kSecretNames = {
    "token", "accesstoken", "access_token", "password", "pwd", "captcha", "mobilemsg",
    // who the player is: an identity number, a real name, a phone number
    "identity", "idcard", "realname", "fullname", "phone", "mobile", "mobilestr", "mobilenumber",
};
// clang-format on

// A UTF-8 byte that continues a character; wide characters never do.
bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool continues(wchar_t) { return false; }

template <typename Char>
bool isNameChar(Char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

template <typename Char>
bool isSecretName(std::basic_string_view<Char> name) {
    for (std::string_view secret : kSecretNames) {
        if (name.size() != secret.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            Char c = name[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<Char>(c - 'A' + 'a');
            same = c == static_cast<Char>(secret[i]);
        }
        if (same)
            return true;
    }
    return false;
}

// A mobile phone number: eleven digits, "13" to "19" first.
template <typename Char>
bool isPhoneNumber(std::basic_string_view<Char> word) {
    if (word.size() != 11 || word[0] != '1' || word[1] < '3' || word[1] > '9')
        return false;
    return std::all_of(word.begin(), word.end(), [](Char c) { return c >= '0' && c <= '9'; });
}

template <typename Char>
std::basic_string<Char> masked(std::basic_string_view<Char> secret) {
    std::basic_string<Char> out;
    if (secret.empty())
        return out;
    size_t characters = 0;
    for (Char c : secret)
        characters += continues(c) ? 0 : 1;
    const size_t keep = std::min(kMostKept, characters / 4);
    size_t at = 0;
    for (size_t kept = 0; at < secret.size(); ++at) {
        if (!continues(secret[at]) && kept++ == keep)
            break;
    }
    out.assign(secret.substr(0, at));
    // A JSON escape is kept whole or not at all.
    if (!out.empty() && out.back() == '\\')
        out.pop_back();
    for (char c : kHidden)
        out.push_back(static_cast<Char>(c));
    return out;
}

template <typename Char>
bool endsFormValue(Char c) {
    return c == '&' || c == '#' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == ',' || c == ';' || c == '<' || c == '>';
}

// The length of the character c at text[at], as itself or percent-encoded
// ("%22" for '"'); 0 when it is not there.
template <typename Char>
size_t charAt(std::basic_string_view<Char> text, size_t at, char c, bool encoded) {
    if (!encoded)
        return at < text.size() && text[at] == static_cast<Char>(c) ? 1 : 0;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto code = static_cast<unsigned char>(c);
    auto digit = [](Char d) { return d >= 'a' && d <= 'f' ? static_cast<Char>(d - 'a' + 'A') : d; };
    return at + 2 < text.size() && text[at] == '%' && digit(text[at + 1]) == static_cast<Char>(kHex[code >> 4]) &&
                   digit(text[at + 2]) == static_cast<Char>(kHex[code & 15])
               ? 3
               : 0;
}

// Past the blanks at text[at].
template <typename Char>
size_t skipBlanks(std::basic_string_view<Char> text, size_t at, bool encoded) {
    for (;;) {
        size_t step = charAt(text, at, ' ', encoded);
        if (!step && !encoded && at < text.size() && text[at] == '\t')
            step = 1;
        if (!step)
            return at;
        at += step;
    }
}

// Where the value of a JSON member "name": "value" begins, with the name's
// closing quote at text[at]: past the opening quote of a string, at the
// first digit of a number (quoted false); 0 when neither follows.
template <typename Char>
size_t jsonValueStart(std::basic_string_view<Char> text, size_t at, bool encoded, bool& quoted) {
    at = skipBlanks(text, at + charAt(text, at, '"', encoded), encoded);
    const size_t colon = charAt(text, at, ':', encoded);
    if (!colon)
        return 0;
    at = skipBlanks(text, at + colon, encoded);
    const size_t quote = charAt(text, at, '"', encoded);
    quoted = quote != 0;
    if (quoted)
        return at + quote;
    return at < text.size() && text[at] >= '0' && text[at] <= '9' ? at : 0;
}

// Where a JSON value that begins at text[at] ends: a string's closing quote
// (or the end of the text), the first character after a number.
template <typename Char>
size_t jsonValueEnd(std::basic_string_view<Char> text, size_t at, bool encoded, bool quoted) {
    if (!quoted) {
        while (at < text.size() && (isNameChar(text[at]) || text[at] == '.' || text[at] == '+' || text[at] == '-'))
            ++at;
        return at;
    }
    while (at < text.size() && !charAt(text, at, '"', encoded))
        at += !encoded && text[at] == '\\' ? 2 : 1;
    return std::min(at, text.size());
}

template <typename Char>
std::basic_string<Char> maskedFields(std::basic_string_view<Char> text) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // A quoted name: JSON, perhaps percent-encoded in an address or a reply.
        const bool encoded = charAt(text, i, '"', true) != 0;
        const size_t quote = encoded ? 3 : charAt(text, i, '"', false);
        if (quote) {
            size_t end = i + quote;
            while (end < n && isNameChar(text[end]))
                ++end;
            bool quoted = false;
            const size_t valueStart =
                isSecretName(text.substr(i + quote, end - i - quote)) && charAt(text, end, '"', encoded)
                    ? jsonValueStart(text, end, encoded, quoted)
                    : 0;
            if (valueStart) {
                const size_t valueEnd = jsonValueEnd(text, valueStart, encoded, quoted);
                out.append(text.substr(i, valueStart - i));
                out.append(masked(text.substr(valueStart, valueEnd - valueStart)));
                i = valueEnd;
            } else {
                out.append(text.substr(i, quote));
                i += quote;
            }
            continue;
        }
        if (!isNameChar(text[i]) || (i > 0 && isNameChar(text[i - 1]))) {
            out.push_back(text[i++]);
            continue;
        }
        // name=value: a form, or an address's query.
        size_t end = i;
        while (end < n && isNameChar(text[end]))
            ++end;
        // A phone number stands for itself wherever it is (an account
        // named by it, a sentence).
        if (isPhoneNumber(text.substr(i, end - i))) {
            out.append(masked(text.substr(i, end - i)));
            i = end;
            continue;
        }
        out.append(text.substr(i, end - i));
        if (isSecretName(text.substr(i, end - i)) && end < n && text[end] == '=') {
            size_t close = end + 1;
            while (close < n && !endsFormValue(text[close]))
                ++close;
            out.push_back(text[end]);
            out.append(masked(text.substr(end + 1, close - end - 1)));
            end = close;
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string maskSecret(std::string_view utf8) { return masked(utf8); }
std::wstring maskSecret(std::wstring_view text) { return masked(text); }
std::string maskSecretFields(std::string_view utf8) { return maskedFields(utf8); }
std::wstring maskSecretFields(std::wstring_view text) { return maskedFields(text); }

}  // namespace kos
