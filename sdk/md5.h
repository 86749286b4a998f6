#pragma once
// MD5 digests for request signatures (OpenSSL inside).
#include <string>
#include <string_view>

namespace portalkit {

// 32 lowercase hexadecimal digits of the digest of the bytes.
std::string Md5HexOfBytes(std::string_view bytes);

// The text in the ANSI code page, digested: the signature form of the
// publisher's services.
std::string Md5HexOfText(std::wstring_view text);

}  // namespace portalkit
