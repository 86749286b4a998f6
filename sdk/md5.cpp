/*
 * Computes MD5 digests as lowercase hexadecimal text; wide text is first converted to the ANSI
 * code page.
 */
#include "md5.h"

#include <openssl/evp.h>

#include "oslayer/text.h"

namespace portalkit {

std::string Md5HexOfBytes(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest gives "" instead of 32 digits.
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr))
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xAF becomes "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string Md5HexOfText(std::wstring_view text) { return Md5HexOfBytes(kos::wideToAnsi(text)); }

}  // namespace portalkit
