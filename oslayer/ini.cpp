#include "oslayer/ini.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <functional>

#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"

namespace kos {
namespace {

// Files larger than this are not INI files; they are left alone.
constexpr uint64_t kMaxIniBytes = 64 * 1024 * 1024;

enum class Encoding { Gbk, Utf8Bom, Utf16Le };

struct Line {
    enum Kind { Other, Section, Key };
    std::string raw;    // bytes as stored, without the line end
    std::wstring text;  // decoded
    Kind kind = Other;
    std::wstring name;      // section or key name, blanks dropped
    size_t valueStart = 0;  // Key: where the value starts in text
};

struct IniDoc {
    Encoding encoding = Encoding::Gbk;
    std::vector<Line> lines;
    bool changed = false;
    bool needsUnicode = false;  // a new line holds text the code page cannot carry
};

// ---------------------------------------------------------------- text

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f'; }

std::wstring_view trimBlanks(std::wstring_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Names compare as the profile functions do: without regard to case, beyond
// ASCII too (C.UTF-8 carries the Unicode case table).
wchar_t foldCase(wchar_t c) {
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && foldCase(a[i]) != foldCase(b[i]))
            return false;
    return true;
}

// What a read returns for a key line: blanks and one pair of matching
// quotes (double or single) dropped.
std::wstring valueOf(const Line& line) {
    std::wstring_view v = trimBlanks(std::wstring_view(line.text).substr(line.valueStart));
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::wstring(v);
}

unsigned codePageOf(Encoding e) {
    switch (e) {
    case Encoding::Utf16Le: return kCodePageUtf16LE;
    case Encoding::Utf8Bom: return kCodePageUtf8;
    default: return kCodePageGbk;
    }
}

void classify(Line& line) {
    std::wstring_view t = trimBlanks(line.text);
    line.kind = Line::Other;
    if (t.empty() || t.front() == L';')
        return;
    if (t.front() == L'[') {
        size_t close = t.rfind(L']');
        if (close != std::wstring_view::npos && close > 0) {
            line.kind = Line::Section;
            line.name = trimBlanks(t.substr(1, close - 1));
        }
        return;
    }
    size_t eq = line.text.find(L'=');
    if (eq == std::wstring::npos)
        return;
    line.kind = Line::Key;
    line.name = trimBlanks(std::wstring_view(line.text).substr(0, eq));
    size_t v = eq + 1;
    while (v < line.text.size() && isBlank(line.text[v]))
        ++v;
    line.valueStart = v;
}

// Whether GBK holds the text: every character comes back from its bytes
// (a character GBK lacks would come back as '?').
bool gbkCarries(std::wstring_view text) {
    for (wchar_t c : text)
        if (c >= 0x80)
            return ansiToWide(wideToAnsi(text)) == text;
    return true;
}

Line makeLine(IniDoc& doc, std::wstring text) {
    Line line;
    if (doc.encoding == Encoding::Gbk && !gbkCarries(text))
        doc.needsUnicode = true;
    line.raw = wideToCodePage(text, codePageOf(doc.encoding));
    line.text = std::move(text);
    classify(line);
    return line;
}

// A text the file's code page cannot carry is never stored as '?': the
// file becomes UTF-16LE (with its BOM), which every reader of profile files
// takes, and all its lines are written in it.
void makeUnicode(IniDoc& doc) {
    doc.encoding = Encoding::Utf16Le;
    for (Line& line : doc.lines)
        line.raw = wideToCodePage(line.text, kCodePageUtf16LE);
    doc.needsUnicode = false;
}

// Splits at CR LF, LF or a lone CR. unit is 1 for byte encodings and 2 for
// UTF-16LE, where only whole units at even offsets count.
IniDoc parse(std::string_view bytes) {
    IniDoc doc;
    size_t unit = 1;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        doc.encoding = Encoding::Utf16Le;
        bytes.remove_prefix(2);
        bytes = bytes.substr(0, bytes.size() & ~size_t(1));  // an odd last byte is no character
        unit = 2;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.encoding = Encoding::Utf8Bom;
        bytes.remove_prefix(3);
    }
    auto unitAt = [&](size_t i) -> int {
        if (unit == 1)
            return static_cast<unsigned char>(bytes[i]);
        if (bytes[i + 1] != 0)
            return 0x100;
        return static_cast<unsigned char>(bytes[i]);
    };
    const unsigned cp = codePageOf(doc.encoding);
    size_t start = 0;
    size_t i = 0;
    auto endLine = [&](size_t end) {
        Line line;
        line.raw = std::string(bytes.substr(start, end - start));
        line.text = codePageToWide(line.raw, cp);
        classify(line);
        doc.lines.push_back(std::move(line));
    };
    while (i < bytes.size()) {
        int c = unitAt(i);
        if (c == '\n' || c == '\r') {
            endLine(i);
            i += unit;
            if (c == '\r' && i < bytes.size() && unitAt(i) == '\n')
                i += unit;
            start = i;
        } else {
            i += unit;
        }
    }
    if (start < bytes.size())
        endLine(bytes.size());
    return doc;
}

std::string serialize(const IniDoc& doc) {
    std::string out;
    std::string eol;
    switch (doc.encoding) {
    case Encoding::Utf16Le:
        out = "\xFF\xFE";
        eol = std::string("\r\0\n\0", 4);
        break;
    case Encoding::Utf8Bom:
        out = "\xEF\xBB\xBF";
        eol = "\r\n";
        break;
    default: eol = "\r\n"; break;
    }
    for (const Line& line : doc.lines) {
        out += line.raw;
        out += eol;
    }
    return out;
}

// ---------------------------------------------------------------- lookup

constexpr size_t npos = static_cast<size_t>(-1);

size_t findSection(const IniDoc& doc, std::wstring_view name, size_t from = 0) {
    for (size_t i = from; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == Line::Section && sameName(doc.lines[i].name, name))
            return i;
    return npos;
}

// One past the section's last line: the next header or the end.
size_t sectionEnd(const IniDoc& doc, size_t header) {
    size_t i = header + 1;
    while (i < doc.lines.size() && doc.lines[i].kind != Line::Section)
        ++i;
    return i;
}

size_t findKey(const IniDoc& doc, size_t header, std::wstring_view key) {
    size_t end = sectionEnd(doc, header);
    for (size_t i = header + 1; i < end; ++i)
        if (doc.lines[i].kind == Line::Key && sameName(doc.lines[i].name, key))
            return i;
    return npos;
}

std::optional<std::wstring> lookup(const IniDoc& doc, std::wstring_view section, std::wstring_view key) {
    size_t s = findSection(doc, trimBlanks(section));
    if (s == npos)
        return std::nullopt;
    size_t k = findKey(doc, s, trimBlanks(key));
    if (k == npos)
        return std::nullopt;
    return valueOf(doc.lines[k]);
}

// ---------------------------------------------------------------- edits

void setValue(IniDoc& doc, std::wstring_view section, std::wstring_view key, std::wstring_view value) {
    size_t s = findSection(doc, section);
    if (s == npos) {
        doc.lines.push_back(makeLine(doc, L"[" + std::wstring(section) + L"]"));
        doc.lines.push_back(makeLine(doc, std::wstring(key) + L"=" + std::wstring(value)));
        doc.changed = true;
        return;
    }
    size_t k = findKey(doc, s, key);
    if (k != npos) {
        // Keep the line's own spelling of the key and its spacing around '='.
        Line& line = doc.lines[k];
        std::wstring text = line.text.substr(0, line.valueStart) + std::wstring(value);
        if (text != line.text) {
            line = makeLine(doc, std::move(text));
            doc.changed = true;
        }
        return;
    }
    // A new key goes after the section's last key, before the blank lines
    // and comments that lead to the next section.
    size_t at = s + 1;
    size_t end = sectionEnd(doc, s);
    for (size_t i = s + 1; i < end; ++i)
        if (doc.lines[i].kind == Line::Key)
            at = i + 1;
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at),
                     makeLine(doc, std::wstring(key) + L"=" + std::wstring(value)));
    doc.changed = true;
}

// Every match in the first matching section, so that a later read of the
// key gives the default.
void deleteKey(IniDoc& doc, std::wstring_view section, std::wstring_view key) {
    size_t s = findSection(doc, section);
    if (s == npos)
        return;
    size_t k;
    while ((k = findKey(doc, s, key)) != npos) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(k));
        doc.changed = true;
    }
}

// Every section of that name, with its lines, so none shows through.
void deleteSection(IniDoc& doc, std::wstring_view section) {
    size_t s;
    while ((s = findSection(doc, section)) != npos) {
        size_t end = sectionEnd(doc, s);
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(s),
                        doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
        doc.changed = true;
    }
}

// A text that would break the file's line structure when written.
bool breaksLines(std::wstring_view s) {
    return s.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

// ---------------------------------------------------------------- files

int retryFlock(int fd, int op) {
    int rc;
    do
        rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The doc of a file under a shared lock; an empty doc when the file is
// missing or unreadable (reads then give their defaults).
IniDoc loadShared(std::string_view path) {
    std::string p = nativePath(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes;
    bool ok = retryFlock(fd, LOCK_SH) == 0 && readOpenFile(fd, bytes, kMaxIniBytes);
    ::close(fd);
    return ok ? parse(bytes) : IniDoc{};
}

// Read-modify-write of one file under an exclusive lock.
//
// Readers must only ever see whole files, also after a crash half-way
// through a write, so the new content is never written over the old one:
// it goes to a temporary file that is renamed over the old. The lock is
// the file's own flock: readers take it shared, writers exclusive. A
// reader that opened the old file reads it whole; a writer that waited on
// the lock of a file that has since been replaced notices (the path no
// longer names the file it holds) and starts again on the new one, so no
// update is lost and no lock file is left beside the INI file.
bool modify(std::string_view path, bool mayCreate, std::optional<unsigned> mode,
            const std::function<void(IniDoc&)>& edit) {
    // A link of the user's names its target: the rename must replace the
    // file, not the link. Another link is not followed: it is replaced, and
    // what it leads to is neither read nor written.
    std::string p = writeTargetOf(path, mode);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool created = false;
        int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP) {
            if (!mayCreate || ::unlink(p.c_str()) != 0)
                return !mayCreate;  // a delete has no value to take away
            continue;
        }
        if (fd < 0 && errno == ENOENT) {
            if (!mayCreate)
                return true;  // nothing to delete
            fd =
                ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode.value_or(kFileMode)));
            if (fd < 0 && errno == EEXIST)
                continue;  // another writer made it first
            created = fd >= 0;
        }
        if (fd < 0)
            return false;  // missing folder, no permission, ...
        struct stat held = {}, named = {};
        if (retryFlock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0) {
            ::close(fd);
            return false;
        }
        if (::stat(p.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
            ::close(fd);  // replaced or removed while we waited
            continue;
        }
        std::string bytes;
        bool ok = readOpenFile(fd, bytes, kMaxIniBytes);
        if (ok) {
            IniDoc doc = parse(bytes);
            edit(doc);
            if (doc.needsUnicode)
                makeUnicode(doc);
            // Mode and owner of the held file carry over to its replacement,
            // unless a mode is asked for; a file found with another mode is
            // replaced by one with it, whether or not a value changed.
            const bool wrongMode = mode && (held.st_mode & 07777) != *mode;
            if (doc.changed || wrongMode)
                ok = writeFileAtomic(p, serialize(doc), mode);
        }
        // A file made here for a write that failed is not left behind empty.
        if (created && !ok)
            ::unlink(p.c_str());
        ::close(fd);
        return ok;
    }
    return false;
}

}  // namespace

size_t iniReadString(std::string_view path, std::wstring_view section, std::wstring_view key,
                     std::wstring_view defaultValue, std::wstring& out, size_t bufferChars) {
    std::optional<std::wstring> value = lookup(loadShared(path), section, key);
    if (value) {
        out = std::move(*value);
    } else {
        // As the profile functions do, trailing blanks of the default go.
        std::wstring_view d = defaultValue;
        while (!d.empty() && isBlank(d.back()))
            d.remove_suffix(1);
        out.assign(d);
    }
    if (bufferChars != 0 && out.size() > bufferChars - 1)
        out.resize(bufferChars - 1);
    return out.size();
}

std::wstring iniGetString(std::string_view path, std::wstring_view section, std::wstring_view key,
                          std::wstring_view defaultValue, size_t bufferChars) {
    std::wstring out;
    iniReadString(path, section, key, defaultValue, out, bufferChars);
    return out;
}

int iniGetInt(std::string_view path, std::wstring_view section, std::wstring_view key, int defaultValue) {
    std::optional<std::wstring> value = lookup(loadShared(path), section, key);
    if (!value || value->empty())
        return defaultValue;
    const std::wstring& v = *value;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == L'-' || v[i] == L'+'))
        negative = v[i++] == L'-';
    long long n = 0;
    for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i) {
        n = n * 10 + (v[i] - L'0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;  // saturate
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

bool iniWriteString(std::string_view path, std::wstring_view section, std::optional<std::wstring_view> key,
                    std::optional<std::wstring_view> value, std::optional<unsigned> mode) {
    std::wstring_view sec = trimBlanks(section);
    if (breaksLines(sec))
        return false;
    if (!key)
        return modify(path, false, mode, [&](IniDoc& doc) { deleteSection(doc, sec); });
    std::wstring_view k = trimBlanks(*key);
    // A key that would read back as something else (another key, a comment,
    // a section) or a text that would split the line is refused, not
    // written half-right.
    if (breaksLines(k) || k.find(L'=') != std::wstring_view::npos ||
        (!k.empty() && (k.front() == L';' || k.front() == L'[')))
        return false;
    if (!value)
        return modify(path, false, mode, [&](IniDoc& doc) { deleteKey(doc, sec, k); });
    if (breaksLines(*value))
        return false;
    return modify(path, true, mode, [&](IniDoc& doc) { setValue(doc, sec, k, *value); });
}

std::vector<std::wstring> iniSectionNames(std::string_view path) {
    IniDoc doc = loadShared(path);
    std::vector<std::wstring> names;
    for (const Line& line : doc.lines) {
        if (line.kind != Line::Section)
            continue;
        bool seen = false;
        for (const auto& n : names)
            seen = seen || sameName(n, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

std::vector<std::pair<std::wstring, std::wstring>> iniSection(std::string_view path, std::wstring_view section) {
    IniDoc doc = loadShared(path);
    std::vector<std::pair<std::wstring, std::wstring>> out;
    size_t s = findSection(doc, trimBlanks(section));
    if (s == npos)
        return out;
    size_t end = sectionEnd(doc, s);
    for (size_t i = s + 1; i < end; ++i)
        if (doc.lines[i].kind == Line::Key)
            out.emplace_back(doc.lines[i].name, valueOf(doc.lines[i]));
    return out;
}

}  // namespace kos
