#include "oslayer/logmask.h"

#include <algorithm>
#include <array>

#include "oslayer/text.h"

namespace kos {
namespace {

constexpr std::string_view kHidden = "***";
constexpr size_t kMostKept = 4;

// clang-format off
constexpr std::array<std::string_view, 23> kSecretNames = {
    "token", "accesstoken", "access_token", "password", "pwd", "captcha", "mobilemsg",
    // who the player is: an identity number, a real name, a phone number
    "identity", "idcard", "id_card", "idno", "id_number", "certno", "cardno",
    "realname", "real_name", "truename", "fullname", "name",
    "phone", "mobile", "mobilestr", "mobilenumber",
};
// clang-format on
constexpr size_t kLongestName = 12;

// A UTF-8 byte that continues a character; wide characters never do.
bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool continues(wchar_t) { return false; }

template <typename Char>
bool isNameChar(Char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSecretName(std::string_view lowered) {
    return std::find(kSecretNames.begin(), kSecretNames.end(), lowered) != kSecretNames.end();
}

char lowerCase(long c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

template <typename Char>
bool isSecretWord(std::basic_string_view<Char> word) {
    if (word.size() > kLongestName)
        return false;
    std::string lowered;
    for (Char c : word)
        lowered.push_back(lowerCase(static_cast<long>(c)));
    return isSecretName(lowered);
}

template <typename Char>
int hexDigitOf(Char c) {
    return c >= 0 && c < 0x80 ? hexDigitValue(static_cast<char>(c)) : -1;
}

template <typename Char>
bool isDecimal(Char c) {
    return c >= '0' && c <= '9';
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

// One character of a name at text[at], with its length there: JSON's
// "\u0069" read as the letter it stands for (its backslash percent-encoded
// too in an encoded text), and in an encoded text "%69" as well; -1 at the
// end of the text.
template <typename Char>
long nameCharAt(std::basic_string_view<Char> text, size_t at, bool encoded, size_t& length) {
    if (at >= text.size())
        return -1;
    const size_t slash = text[at] == '\\' ? 1 : encoded ? charAt(text, at, '\\', true) : 0;
    if (slash && at + slash + 5 <= text.size() && text[at + slash] == 'u') {
        long code = 0;
        for (size_t k = 0; k < 4 && code >= 0; ++k) {
            const int digit = hexDigitOf(text[at + slash + 1 + k]);
            code = digit < 0 ? -1 : code * 16 + digit;
        }
        if (code >= 0) {
            length = slash + 5;
            return code;
        }
    }
    if (encoded && text[at] == '%' && at + 2 < text.size() && hexDigitOf(text[at + 1]) >= 0 &&
        hexDigitOf(text[at + 2]) >= 0) {
        length = 3;
        return hexDigitOf(text[at + 1]) * 16 + hexDigitOf(text[at + 2]);
    }
    length = 1;
    return static_cast<long>(text[at]);
}

// The fields whose names say they hold a secret, masked.
template <typename Char>
std::basic_string<Char> maskedFields(std::basic_string_view<Char> text) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // A quoted name: JSON, perhaps percent-encoded in an address or a
        // reply. Its escapes are read: "\u0069dcard" is "idcard".
        const bool encoded = charAt(text, i, '"', true) != 0;
        const size_t quote = encoded ? 3 : charAt(text, i, '"', false);
        if (quote) {
            size_t end = i + quote;
            std::string name;
            for (size_t length = 0; name.size() <= kLongestName;) {
                const long c = nameCharAt(text, end, encoded, length);
                if (c < 0 || !isNameChar(c))
                    break;
                name.push_back(lowerCase(c));
                end += length;
            }
            bool quoted = false;
            const size_t valueStart =
                isSecretName(name) && charAt(text, end, '"', encoded) ? jsonValueStart(text, end, encoded, quoted) : 0;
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
        if (isSecretWord(text.substr(i, end - i)) && end < n && text[end] == '=') {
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

// Where the escape that covers text[at] ends, when one does: the hexadecimal
// digits of "%E8" or of "\u0031" are no digits of the text.
template <typename Char>
size_t escapeEndCovering(std::basic_string_view<Char> text, size_t at) {
    for (size_t back = 1; back <= 5 && back <= at; ++back) {
        const size_t from = at - back;
        const bool percent = text[from] == '%' && back <= 2;
        const bool unicode = text[from] == '\\' && back >= 2 && from + 1 < text.size() && text[from + 1] == 'u';
        if (!percent && !unicode)
            continue;
        const size_t digits = percent ? 2 : 4, first = from + (percent ? 1 : 2);
        if (at < first || first + digits > text.size())
            continue;
        bool hex = true;
        for (size_t k = first; k < first + digits; ++k)
            hex = hex && hexDigitOf(text[k]) >= 0;
        if (hex)
            return first + digits;
    }
    return 0;
}

// Every identity number (17 digits, then a digit or an X) masked wherever it
// stands: in a word, a sentence, a value under any name. A longer run of
// digits is no identity number, except where an escape's digits lead it.
template <typename Char>
std::basic_string<Char> maskedIdentityNumbers(std::basic_string_view<Char> text) {
    constexpr size_t kLength = 18;
    std::basic_string<Char> out;
    size_t copied = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (!isDecimal(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && isDecimal(text[end]))
            ++end;
        const bool x = end < n && (text[end] == 'X' || text[end] == 'x');
        const size_t escaped = escapeEndCovering(text, i);
        for (size_t from : {i, escaped}) {
            if (from < i || from >= end)
                continue;
            const size_t length = end - from == kLength ? kLength : x && end - from == kLength - 1 ? kLength : 0;
            if (!length)
                continue;
            out.append(text.substr(copied, from - copied));
            out.append(masked(text.substr(from, length)));
            copied = from + length;
            break;
        }
        i = std::max(end, copied);
    }
    if (copied == 0)
        return std::basic_string<Char>(text);
    out.append(text.substr(copied));
    return out;
}

template <typename Char>
std::basic_string<Char> maskedText(std::basic_string_view<Char> text) {
    const std::basic_string<Char> fields = maskedFields(text);
    return maskedIdentityNumbers(std::basic_string_view<Char>(fields));
}

template <typename Char>
size_t cutPoint(std::basic_string_view<Char> text, size_t max) {
    if (text.size() <= max)
        return text.size();
    size_t at = max;
    if (isDecimal(text[at]) || text[at] == 'X' || text[at] == 'x')
        while (at > 0 && isDecimal(text[at - 1]))
            --at;
    return at;
}

}  // namespace

std::string maskSecret(std::string_view utf8) { return masked(utf8); }
std::wstring maskSecret(std::wstring_view text) { return masked(text); }
std::string maskSecretFields(std::string_view utf8) { return maskedText(utf8); }
std::wstring maskSecretFields(std::wstring_view text) { return maskedText(text); }
size_t logCutPoint(std::string_view utf8, size_t max) { return cutPoint(utf8, max); }
size_t logCutPoint(std::wstring_view text, size_t max) { return cutPoint(text, max); }

}  // namespace kos
