#include "xmlparse.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Zero bytes behind the text: TinyXML steps over at most four bytes at a
// time (a UTF-8 character), from a byte before the terminating zero.
constexpr size_t kPadding = 4;

bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }

bool isAlpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }

bool isAlphaNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }

int toLower(int c, TiXmlEncoding encoding) {
    if (encoding == TIXML_ENCODING_UTF8)
        return c < 128 ? std::tolower(c) : c;
    return std::tolower(c);
}

int utf8Length(unsigned char lead) {
    if (lead < 0xc2)
        return 1;
    if (lead < 0xe0)
        return 2;
    if (lead < 0xf0)
        return 3;
    if (lead < 0xf5)
        return 4;
    return 1;
}

// Walks a text the way TinyXML's parser does and records how deep its
// elements nest: the depth of the tree TinyXML builds, one call of its
// parser per level. Every step below mirrors one of TinyXML's: where TinyXML
// would stop reading (an error, or a null position), so does the walk.
class DepthWalk {
public:
    DepthWalk(TiXmlEncoding encoding, size_t stopAt)
        : m_encoding(encoding), m_stopAt(stopAt), m_condense(TiXmlBase::IsWhiteSpaceCondensed()) {}

    size_t document(const char* p);

private:
    enum class Kind { None, Declaration, Comment, Cdata, Unknown, Element };

    const char* skipWhite(const char* p) const {
        if (!p || !*p)
            return nullptr;
        if (m_encoding == TIXML_ENCODING_UTF8) {
            while (*p) {
                const auto* u = reinterpret_cast<const unsigned char*>(p);
                if (u[0] == 0xef &&
                    ((u[1] == 0xbb && u[2] == 0xbf) || (u[1] == 0xbf && (u[2] == 0xbe || u[2] == 0xbf)))) {
                    p += 3;
                    continue;
                }
                if (!isWhite(*p))
                    break;
                ++p;
            }
        } else {
            while (*p && isWhite(*p))
                ++p;
        }
        return p;
    }

    bool startsWith(const char* p, const char* tag, bool ignoreCase, TiXmlEncoding encoding) const {
        if (!p || !*p)
            return false;
        if (ignoreCase) {
            while (*p && *tag && toLower(*p, encoding) == toLower(*tag, encoding))
                ++p, ++tag;
        } else {
            while (*p && *tag && *p == *tag)
                ++p, ++tag;
        }
        return *tag == 0;
    }
    bool startsWith(const char* p, const char* tag, bool ignoreCase = false) const {
        return startsWith(p, tag, ignoreCase, m_encoding);
    }

    const char* readName(const char* p) const {
        if (!p || !*p || !(isAlpha(static_cast<unsigned char>(*p)) || *p == '_'))
            return nullptr;
        while (*p && (isAlphaNum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.' || *p == ':'))
            ++p;
        return p;
    }

    static void appendUtf8(unsigned long code, std::string* out) {
        if (!out)
            return;
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xc0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xe0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x200000) {
            out->push_back(static_cast<char>(0xf0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }

    // An entity at p ('&'); the decoded text goes to out.
    const char* entity(const char* p, std::string* out) const {
        if (p[1] == '#' && p[2]) {
            unsigned long code = 0;
            unsigned long mult = 1;
            const bool hex = p[2] == 'x';
            if (hex && !p[3])
                return nullptr;
            const char* q = std::strchr(p + (hex ? 3 : 2), ';');
            if (!q)
                return nullptr;
            const ptrdiff_t delta = q - p;
            for (--q; *q != (hex ? 'x' : '#'); --q) {
                unsigned long digit;
                if (*q >= '0' && *q <= '9')
                    digit = static_cast<unsigned long>(*q - '0');
                else if (hex && *q >= 'a' && *q <= 'f')
                    digit = static_cast<unsigned long>(*q - 'a' + 10);
                else if (hex && *q >= 'A' && *q <= 'F')
                    digit = static_cast<unsigned long>(*q - 'A' + 10);
                else
                    return nullptr;
                code += mult * digit;
                mult *= hex ? 16 : 10;
            }
            if (m_encoding == TIXML_ENCODING_UTF8)
                appendUtf8(code, out);
            else if (out)
                out->push_back(static_cast<char>(code));
            return p + delta + 1;
        }
        static const std::pair<const char*, char> named[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& [name, c] : named) {
            const size_t length = std::strlen(name);
            if (std::strncmp(name, p, length) == 0) {
                if (out)
                    out->push_back(c);
                return p + length;
            }
        }
        // An unknown entity: TinyXML drops the '&'.
        return p + 1;
    }

    const char* character(const char* p, std::string* out) const {
        const int length = m_encoding == TIXML_ENCODING_UTF8 ? utf8Length(static_cast<unsigned char>(*p)) : 1;
        if (length == 1) {
            if (*p == '&')
                return entity(p, out);
            if (out)
                out->push_back(*p);
            return p + 1;
        }
        for (int i = 0; p[i] && i < length; ++i)
            if (out)
                out->push_back(p[i]);
        return p + length;
    }

    const char* readText(const char* p, const char* endTag, bool trim, std::string* out) const {
        if (!trim || !m_condense) {
            while (p && *p && !startsWith(p, endTag))
                p = character(p, out);
        } else {
            bool white = false;
            p = skipWhite(p);
            while (p && *p && !startsWith(p, endTag)) {
                if (isWhite(*p)) {
                    white = true;
                    ++p;
                } else {
                    if (white && out)
                        out->push_back(' ');
                    white = false;
                    p = character(p, out);
                }
            }
        }
        if (p && *p)
            p += std::strlen(endTag);
        return p && *p ? p : nullptr;
    }

    const char* attribute(const char* p, std::string* value) const {
        p = skipWhite(p);
        if (!p || !*p)
            return nullptr;
        p = readName(p);
        if (!p || !*p)
            return nullptr;
        p = skipWhite(p);
        if (!p || *p != '=')
            return nullptr;
        p = skipWhite(p + 1);
        if (!p || !*p)
            return nullptr;
        if (*p == '\'' || *p == '"') {
            const char end[] = {*p, '\0'};
            return readText(p + 1, end, false, value);
        }
        while (*p && !isWhite(*p) && *p != '/' && *p != '>') {
            if (*p == '\'' || *p == '"')
                return nullptr;
            if (value)
                value->push_back(*p);
            ++p;
        }
        return p;
    }

    const char* declaration(const char* p, std::string* encodingName) const {
        p = skipWhite(p);
        if (!p || !startsWith(p, "<?xml", true))
            return nullptr;
        p += 5;
        while (p && *p) {
            if (*p == '>')
                return p + 1;
            p = skipWhite(p);
            if (startsWith(p, "version", true) || startsWith(p, "standalone", true)) {
                p = attribute(p, nullptr);
            } else if (startsWith(p, "encoding", true)) {
                std::string value;
                p = attribute(p, &value);
                if (encodingName)
                    *encodingName = value;
            } else {
                while (p && *p && *p != '>' && !isWhite(*p))
                    ++p;
            }
        }
        return nullptr;
    }

    const char* comment(const char* p) const {
        p = skipWhite(p);
        if (!startsWith(p, "<!--"))
            return nullptr;
        p += 4;
        while (*p && !startsWith(p, "-->"))
            ++p;
        return *p ? p + 3 : p;
    }

    const char* cdata(const char* p) const {
        if (!startsWith(p, "<![CDATA["))
            return nullptr;
        p += 9;
        while (*p && !startsWith(p, "]]>"))
            ++p;
        return readText(p, "]]>", false, nullptr);
    }

    const char* unknown(const char* p) const {
        p = skipWhite(p);
        if (!p || *p != '<')
            return nullptr;
        ++p;
        while (*p && *p != '>')
            ++p;
        return *p == '>' ? p + 1 : p;
    }

    const char* text(const char* p) const {
        p = readText(p, "<", true, nullptr);
        return p && *p ? p - 1 : nullptr;
    }

    Kind identify(const char* p) const {
        p = skipWhite(p);
        if (!p || *p != '<')
            return Kind::None;
        if (startsWith(p, "<?xml", true))
            return Kind::Declaration;
        if (startsWith(p, "<!--"))
            return Kind::Comment;
        if (startsWith(p, "<![CDATA["))
            return Kind::Cdata;
        if (startsWith(p, "<!"))
            return Kind::Unknown;
        if (isAlpha(static_cast<unsigned char>(p[1])) || p[1] == '_')
            return Kind::Element;
        return Kind::Unknown;
    }

    // Any node but an element.
    const char* leaf(Kind kind, const char* p, std::string* encodingName) const {
        switch (kind) {
        case Kind::Declaration: return declaration(p, encodingName);
        case Kind::Comment: return comment(p);
        case Kind::Cdata: return cdata(p);
        default: return unknown(p);
        }
    }

    // An element's start tag: the position after it, with open set when
    // content and an end tag follow.
    const char* startTag(const char* p, std::string_view& name, bool& open) const {
        p = skipWhite(p);
        if (!p || *p != '<')
            return nullptr;
        p = skipWhite(p + 1);
        const char* nameStart = p;
        p = readName(p);
        if (!p || !*p)
            return nullptr;
        name = std::string_view(nameStart, static_cast<size_t>(p - nameStart));
        for (;;) {
            p = skipWhite(p);
            if (!p || !*p)
                return nullptr;
            if (*p == '/') {
                open = false;
                return p[1] == '>' ? p + 2 : nullptr;
            }
            if (*p == '>') {
                open = true;
                return p + 1;
            }
            p = attribute(p, nullptr);
            if (!p || !*p)
                return nullptr;
        }
    }

    // An element with everything inside it, one level of the stack of open
    // elements where TinyXML takes one of the call stack.
    const char* element(const char* p) {
        std::vector<std::string_view> open;
        std::string_view name;
        bool isOpen = false;
        note(1);
        p = startTag(p, name, isOpen);
        if (!p || !isOpen)
            return p;
        open.push_back(name);
        note(open.size());
        while (!open.empty()) {
            if (m_depth > m_stopAt)
                return nullptr;
            // The element's content, up to its end tag or a child's start.
            bool descended = false;
            if (m_condense)
                p = skipWhite(p);
            while (p && *p) {
                if (*p != '<') {
                    p = text(p);
                } else if (p[1] == '/') {
                    break;
                } else {
                    const Kind kind = identify(p);
                    if (kind == Kind::None)
                        return nullptr;
                    if (kind == Kind::Element) {
                        // TinyXML keeps the element even when its start tag
                        // fails.
                        note(open.size() + 1);
                        p = startTag(p, name, isOpen);
                        if (p && isOpen) {
                            open.push_back(name);
                            note(open.size());
                            descended = true;
                            break;
                        }
                    } else {
                        p = leaf(kind, p, nullptr);
                    }
                }
                if (m_condense)
                    p = skipWhite(p);
            }
            if (descended)
                continue;
            // The end tag: "</name", white space, '>'.
            if (!p || !*p || p[1] != '/' || std::strncmp(p + 2, open.back().data(), open.back().size()) != 0)
                return nullptr;
            p = skipWhite(p + 2 + open.back().size());
            if (!p || *p != '>')
                return nullptr;
            ++p;
            open.pop_back();
        }
        return p;
    }

    void note(size_t depth) {
        if (depth > m_depth)
            m_depth = depth;
    }

    TiXmlEncoding m_encoding;
    size_t m_stopAt;
    bool m_condense;
    size_t m_depth = 0;
};

size_t DepthWalk::document(const char* p) {
    if (!p || !*p)
        return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (m_encoding == TIXML_ENCODING_UNKNOWN && u[0] == 0xef && u[1] == 0xbb && u[2] == 0xbf)
        m_encoding = TIXML_ENCODING_UTF8;
    p = skipWhite(p);
    while (p && *p && m_depth <= m_stopAt) {
        const Kind kind = identify(p);
        if (kind == Kind::None)
            break;
        if (kind == Kind::Element) {
            p = element(p);
        } else {
            std::string encodingName;
            p = leaf(kind, p, &encodingName);
            // The first declaration names the encoding of the rest.
            if (kind == Kind::Declaration && m_encoding == TIXML_ENCODING_UNKNOWN) {
                const char* name = encodingName.c_str();
                if (!*name || startsWith(name, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
                    startsWith(name, "UTF8", true, TIXML_ENCODING_UNKNOWN))
                    m_encoding = TIXML_ENCODING_UTF8;
                else
                    m_encoding = TIXML_ENCODING_LEGACY;
            }
        }
        p = skipWhite(p);
    }
    return m_depth;
}

}  // namespace

size_t XmlNestingDepth(const char* text, TiXmlEncoding encoding, size_t stopAt) {
    return DepthWalk(encoding, stopAt).document(text);
}

size_t XmlTreeDepth(const TiXmlNode& root) {
    size_t deepest = 0, depth = 0;
    const TiXmlNode* node = root.FirstChild();
    while (node) {
        if (node->ToElement())
            deepest = std::max(deepest, depth + 1);
        if (node->FirstChild()) {
            node = node->FirstChild();
            ++depth;
            continue;
        }
        while (node && node != &root && !node->NextSibling()) {
            node = node->Parent();
            --depth;
        }
        node = node && node != &root ? node->NextSibling() : nullptr;
    }
    return deepest;
}

bool ParseXmlText(TiXmlDocument& doc, const std::string& text, TiXmlEncoding encoding) {
    std::string padded(text.c_str());
    padded.append(kPadding, '\0');
    if (XmlNestingDepth(padded.c_str(), encoding, kMaxXmlDepth) > kMaxXmlDepth) {
        const std::string name = doc.ValueStr();
        doc.Clear();
        doc.SetValue(name);
        doc.ClearError();
        doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, encoding);
        return false;
    }
    doc.Parse(padded.c_str(), nullptr, encoding);
    return !doc.Error();
}
