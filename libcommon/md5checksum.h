#pragma once
// MD5 digests (RFC 1321), given as 32 lowercase hexadecimal characters; used
// for the server-list digests and the usage report's signature.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CMD5Checksum {
public:
    CMD5Checksum();
    virtual ~CMD5Checksum();

    // Feeds count bytes in. Feeding after the digest was finished starts a
    // new message.
    void Update(const void* data, size_t count);
    // Finishes the digest and puts its first count bytes into digest; false,
    // with digest empty and the message still open, when count exceeds 16.
    // A finished context gives the same digest again.
    bool Final(std::vector<unsigned char>& digest, size_t count = 16);
    // Finishes the digest and writes its hexadecimal form into hex.
    void DigestToHex(std::string& hex);

    static std::string ComputeHex(const void* data, size_t count);
    static std::string ComputeHex(std::string_view bytes) { return ComputeHex(bytes.data(), bytes.size()); }
    static bool ComputeDigest(const void* data, size_t count, std::vector<unsigned char>& digest, size_t digestCount);

private:
    void reset();
    void finish();
    void transform(const unsigned char block[64]);

    unsigned char m_buffer[64];
    uint32_t m_count[2];  // message length in bits, low word first
    uint32_t m_state[4];
    unsigned char m_digest[16];
    bool m_finished = false;
};
