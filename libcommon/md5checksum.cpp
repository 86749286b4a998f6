/*
 * Computes MD5 over data fed in pieces of whatever size. Update gathers bytes into 64-byte blocks
 * and transform mixes each full block into the four-word state, while one bit count gives both the
 * total length and the fill of the buffer. Final and DigestToHex both go through finish, which
 * pads once and keeps the digest, so they may be called repeatedly and in either order. Feeding
 * more data after that starts a new message.
 */
#include "libcommon/md5checksum.h"

#include <cstring>

namespace {

// floor(|sin(i + 1)| * 2^32), RFC 1321 section 3.4, four per line.
// clang-format off
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// clang-format on

// Left-rotation amounts, four per round.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, since a shift by 32 is undefined; the table's amounts run from 4 to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so the result does not depend on the machine's byte order or on p being
// aligned.
uint32_t readLe32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void writeLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

CMD5Checksum::CMD5Checksum() { reset(); }

CMD5Checksum::~CMD5Checksum() = default;

void CMD5Checksum::reset() {
    std::memset(m_buffer, 0, sizeof m_buffer);
    std::memset(m_digest, 0, sizeof m_digest);
    m_count[0] = m_count[1] = 0;
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_finished = false;
}

void CMD5Checksum::transform(const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = readLe32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        // Each round uses all sixteen words once, in its own order: step 16 takes word (5 * 16 +
        // 1) % 16 = 1, step 32 word 5 and step 48 word 0.
        int round = i / 16;
        uint32_t f;
        int g;
        // clang-format off
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // clang-format on
        uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5Checksum::Update(const void* data, size_t count) {
    // Returns before the finished test, so an empty update does not discard a finished digest.
    if (!data || count == 0)
        return;
    if (m_finished)
        reset();
    const auto* p = static_cast<const unsigned char*>(data);
    // Bits to bytes, modulo 64: the fill before this call, so it must be worked out before the
    // count changes.
    size_t used = (m_count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(m_count[1]) << 32 | m_count[0]) + (uint64_t(count) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);
    size_t room = 64 - used;
    size_t i = 0;
    // With 60 bytes held and 100 coming, 4 complete the buffer, the next 64 are transformed
    // straight from the input and the last 32 are kept.
    if (count >= room) {
        std::memcpy(m_buffer + used, p, room);
        transform(m_buffer);
        for (i = room; i + 64 <= count; i += 64)
            transform(p + i);
        used = 0;
    }
    std::memcpy(m_buffer + used, p + i, count - i);
}

void CMD5Checksum::finish() {
    if (m_finished)
        return;
    unsigned char length[8];
    // The length is saved before padding, because Update counts the padding bytes too.
    writeLe32(length, m_count[0]);
    writeLe32(length + 4, m_count[1]);
    // 0x80, zeros up to 56 modulo 64, then the bit length.
    size_t used = (m_count[0] >> 3) & 63;
    // At least one byte is needed for the 0x80. With 55 bytes held, 1 is added; with 56 the length
    // no longer fits, so 64 are added and a second block is filled.
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    unsigned char padding[64] = {0x80};
    Update(padding, padLen);
    Update(length, 8);
    for (int i = 0; i < 4; ++i)
        writeLe32(m_digest + 4 * i, m_state[i]);
    // Set last: with the flag already set, the Update calls above would reset the state.
    m_finished = true;
}

// A count below 16 gives the first bytes of the digest. One above 16 fails with digest emptied and
// the message still open.
bool CMD5Checksum::Final(std::vector<unsigned char>& digest, size_t count) {
    digest.clear();
    if (count > 16)
        return false;
    finish();
    digest.assign(m_digest, m_digest + count);
    return true;
}

void CMD5Checksum::DigestToHex(std::string& hex) {
    static const char kDigits[] = "0123456789abcdef";
    finish();
    hex.clear();
    for (unsigned char b : m_digest) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
}

// Null or empty data gives the MD5 of the empty message, as Update then does nothing.
std::string CMD5Checksum::ComputeHex(const void* data, size_t count) {
    CMD5Checksum md5;
    md5.Update(data, count);
    std::string hex;
    md5.DigestToHex(hex);
    return hex;
}

bool CMD5Checksum::ComputeDigest(const void* data, size_t count, std::vector<unsigned char>& digest,
                                 size_t digestCount) {
    CMD5Checksum md5;
    md5.Update(data, count);
    return md5.Final(digest, digestCount);
}
