#include "xmlload.h"

#include <cstdio>
#include <memory>

#include "oslayer/paths.h"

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

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        setOpenError(doc);
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        setOpenError(doc);
        return false;
    }
    long length = std::ftell(file.get());
    if (length < 0) {
        setOpenError(doc);
        return false;
    }
    if (length == 0)
        return false;
    std::rewind(file.get());
    std::string bytes(static_cast<size_t>(length), '\0');
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        setOpenError(doc);
        return false;
    }
    file.reset();

    const std::string text = normaliseLineEnds(ScrambleXmlBytes(bytes));
    doc.Parse(text.c_str(), nullptr, encoding);
    return !doc.Error();
}

bool LoadFile(TiXmlDocument& doc, const char* name, TiXmlEncoding encoding) {
    if (!name) {
        doc.Clear();
        setOpenError(doc);
        return false;
    }
    if (doc.LoadFile(diskName(name), encoding))
        return true;
    std::string twin(name);
    if (twin.size() > 4)
        twin[twin.size() - 3] = 'e';
    return LoadScrambledFile(doc, twin.c_str(), encoding);
}
