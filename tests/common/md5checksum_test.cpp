/*
 * Checks MD5 digests against fixed text and digest pairs, against Qt's own MD5 over many lengths,
 * and for the rules on digest length and on reuse of a context. The one-shot calls take a whole
 * message, while an object collects it through Update and closes it with Final or DigestToHex.
 * Both routes have to give the same lower-case hex text.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <string>
#include <vector>

#include "libcommon/md5checksum.h"

namespace {

std::string qtMd5(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<int>(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

TEST(Md5Checksum, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMD5Checksum::ComputeHex(c.text, std::string(c.text).size()), c.digest) << c.text;
        EXPECT_EQ(CMD5Checksum::ComputeHex(std::string_view(c.text)), c.digest) << c.text;
    }
    // The empty digest holds a zero byte: always two digits per byte.
    EXPECT_EQ(CMD5Checksum::ComputeHex(nullptr, 0).size(), 32u);
}

// Every length around the padding boundaries, fed whole and in pieces.
TEST(Md5Checksum, MatchesAReferenceAtEveryBlockBoundary) {
    std::string data;
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<char>(i * 7 + 3));
    // MD5 works on 64-byte blocks and pads with at least one byte plus an 8-byte length, so 55
    // bytes still fit one block and 56 need a second. Lengths 0 to 300 cross both edges several
    // times.
    for (size_t len = 0; len <= data.size(); ++len) {
        std::string part = data.substr(0, len);
        std::string expected = qtMd5(part);
        ASSERT_EQ(CMD5Checksum::ComputeHex(part.data(), part.size()), expected) << len;
        // With chunk 63 and length 130 the pieces are 63, 63 and 4, so the second one straddles a
        // block edge. Length 0 makes no Update call at all.
        for (size_t chunk : {size_t(1), size_t(5), size_t(63), size_t(64), size_t(65)}) {
            CMD5Checksum md5;
            for (size_t at = 0; at < len; at += chunk)
                md5.Update(part.data() + at, std::min(chunk, len - at));
            std::string hex;
            md5.DigestToHex(hex);
            ASSERT_EQ(hex, expected) << len << " in pieces of " << chunk;
        }
    }
    std::string big(1 << 20, 'k');
    EXPECT_EQ(CMD5Checksum::ComputeHex(big.data(), big.size()), qtMd5(big));
}

TEST(Md5Checksum, DigestBytes) {
    std::vector<unsigned char> digest{1, 2, 3};
    // A digest has 16 bytes, so 17 is refused, and the old contents are cleared so that they
    // cannot pass for a result.
    EXPECT_FALSE(CMD5Checksum::ComputeDigest("", 0, digest, 17));
    EXPECT_TRUE(digest.empty());
    // A shorter length keeps the leading bytes of the digest.
    ASSERT_TRUE(CMD5Checksum::ComputeDigest("", 0, digest, 4));
    EXPECT_EQ(digest, (std::vector<unsigned char>{0xd4, 0x1d, 0x8c, 0xd9}));
    ASSERT_TRUE(CMD5Checksum::ComputeDigest("abc", 3, digest, 16));
    EXPECT_EQ(digest.size(), 16u);
    EXPECT_EQ(digest.back(), 0x72);
}

TEST(Md5Checksum, FinishedContext) {
    CMD5Checksum md5;
    md5.Update("ab", 2);
    std::vector<unsigned char> digest;
    EXPECT_FALSE(md5.Final(digest, 17));  // the message stays open
    md5.Update("c", 1);
    ASSERT_TRUE(md5.Final(digest, 16));
    std::string hex;
    md5.DigestToHex(hex);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    // Reading a finished context again repeats the digest and does not pad or hash a second time.
    md5.DigestToHex(hex);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    // Feeding a finished context starts a new message.
    md5.Update("a", 1);
    md5.DigestToHex(hex);
    EXPECT_EQ(hex, "0cc175b9c0f1b6a831c399e269772661");
}

}  // namespace
