#pragma once
// The SDK's own MD5 (RFC 1321), for request signatures.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace portalkit {

class Md5 {
public:
    Md5();
    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 16> finish();

private:
    void block(const uint8_t* p);

    uint32_t m_state[4];
    uint64_t m_bytes = 0;
    uint8_t m_buffer[64];
    size_t m_used = 0;
};

// 32 lowercase hexadecimal digits of the digest of the bytes.
std::string Md5HexOfBytes(std::string_view bytes);

// The text in the ANSI code page, digested: the signature form of the
// publisher's services.
std::string Md5HexOfText(std::wstring_view text);

}  // namespace portalkit
