/*
 * Loads XML documents from plain files or from files scrambled with a repeating XOR key. LoadFile
 * tries the plain file first and, when reading or parsing it fails, a scrambled twin with a
 * slightly different name. Both roads read the whole file, normalise its line ends and hand the
 * text to ParseXmlText.
 */
#include "xmlload.h"

#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "xmlparse.h"

namespace {

// The GBK bytes of "秋天山顶看云飞过去吧", used byte by byte.
constexpr unsigned char kScrambleKey[] = {
    0xc7, 0xef, 0xcc, 0xec, 0xc9, 0xbd, 0xb6, 0xa5, 0xbf, 0xb4,
    0xd4, 0xc6, 0xb7, 0xc9, 0xb9, 0xfd, 0xc8, 0xa5, 0xb0, 0xc9,
};
constexpr size_t kScrambleKeyLength = sizeof kScrambleKey;
static_assert(kScrambleKeyLength == 20);

std::string diskName(const char* name) { return kos::resolveCase(kos::nativePath(name)); }

// Up to the first zero byte; CR LF and a lone CR become LF.
std::string normaliseLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void setOpenError(TiXmlDocument& doc) {
    // TinyXML's own "Failed to open file" error; it keeps an error that is
    // already set (that of the plain file) as the more telling one.
    doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
}

}  // namespace

// XOR is its own inverse, so the same call scrambles and restores. The key restarts every 20
// bytes: byte 20 uses key byte 0 again.
std::string ScrambleXmlBytes(const std::string& bytes) {
    std::string out(bytes);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ kScrambleKey[i % kScrambleKeyLength]);
    return out;
}

bool LoadScrambledFile(TiXmlDocument& doc, const char* name, TiXmlEncoding encoding) {
    doc.Clear();
    if (!name) {
        setOpenError(doc);
        return false;
    }
    const std::string path = diskName(name);
    doc.SetValue(path);
    std::string bytes;
    if (!kos::readWholeFile(path, bytes)) {
        setOpenError(doc);
        return false;
    }
    // An empty scrambled file fails without setting an error of its own.
    if (bytes.empty())
        return false;
    // Unscrambling has to come first: scrambled bytes may happen to be zero or CR, and normalising
    // them would cut or shift the data.
    return ParseXmlText(doc, normaliseLineEnds(ScrambleXmlBytes(bytes)), encoding);
}

bool LoadPlainFile(TiXmlDocument& doc, const std::string& path, TiXmlEncoding encoding) {
    doc.Clear();
    doc.SetValue(path);
    std::string bytes;
    if (!kos::readWholeFile(path, bytes)) {
        setOpenError(doc);
        return false;
    }
    if (bytes.empty()) {
        doc.SetError(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    return ParseXmlText(doc, normaliseLineEnds(bytes), encoding);
}

bool LoadFile(TiXmlDocument& doc, const char* name, TiXmlEncoding encoding) {
    if (!name) {
        doc.Clear();
        setOpenError(doc);
        return false;
    }
    if (LoadPlainFile(doc, diskName(name), encoding))
        return true;
    // The third character from the end becomes 'e': "menu.xml" has 8 characters, so index 5
    // changes and "menu.eml" is tried. Names of four characters or fewer stay as they are.
    std::string twin(name);
    if (twin.size() > 4)
        twin[twin.size() - 3] = 'e';
    return LoadScrambledFile(doc, twin.c_str(), encoding);
}
