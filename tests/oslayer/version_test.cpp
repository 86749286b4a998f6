/*
 * Covers reading and writing the version record that programs carry, first as text alone, then
 * inside whole ELF files. The stamping cases work on copies in the sandbox, read the record back
 * after each successful write and, where the program must still work, run it. Refusals count as
 * much as successes: a file that is no usable program, or a record with no room to grow, must make
 * the write fail.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "fakechild.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/version.h"
#include "sampleplatform.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

using Numbers = std::array<uint16_t, 4>;

TEST(VersionRecord, Parsing) {
    // The first text is given its length, 54, because it ends in NUL bytes that a plain literal
    // would drop: lines of 9, 23 and 20 bytes, then 2 NULs. File numbers come from
    // FixedFileVersion if present, else from the FileVersion text, else from ProductVersion; the
    // text itself is kept as written, spaces included.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        Numbers product, file;
        std::string fileText;
    } cases[] = {
        {"as the build writes it",
         std::string("KIVOVER1\nProductVersion=1,0,2,0\nFileVersion=1.0.2.0\n\0\0", 54),
         true,
         {1, 0, 2, 0},
         {1, 0, 2, 0},
         "1.0.2.0"},
        {"CR LF and spaced numbers",
         "KIVOVER1\r\nProductVersion=2,1,0,0\r\nFileVersion=1, 0, 1, 0\r\n",
         true,
         {2, 1, 0, 0},
         {1, 0, 1, 0},
         "1, 0, 1, 0"},
        {"fixed numbers apart from the text",
         "KIVOVER1\nProductVersion=3,0,0,0\nFixedFileVersion=3,0,0,7\nFileVersion=3.0 beta\n",
         true,
         {3, 0, 0, 0},
         {3, 0, 0, 7},
         "3.0 beta"},
        {"text without numbers",
         "KIVOVER1\nProductVersion=4,5,6,7\nFileVersion=beta\n",
         true,
         {4, 5, 6, 7},
         {4, 5, 6, 7},
         "beta"},
        {"no FileVersion", "KIVOVER1\nProductVersion=4,5,6,7\n", true, {4, 5, 6, 7}, {4, 5, 6, 7}, ""},
        {"no magic", "ProductVersion=1,0,0,0\nFileVersion=1.0.0.0\n", false, {}, {}, ""},
        {"empty", "", false, {}, {}, ""},
    };
    for (const auto& c : cases) {
        kos::VersionInfo v;
        ASSERT_EQ(kos::parseVersionRecord(c.text, v), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(v.productVersion, c.product) << c.name;
        EXPECT_EQ(v.fileVersion, c.file) << c.name;
        EXPECT_EQ(v.fileVersionText, c.fileText) << c.name;
    }
    Numbers n{};
    // 70000 is past the 65535 that a 16-bit part can hold. Parts left out count as zero, so 1.2
    // becomes 1,2,0,0.
    EXPECT_FALSE(kos::parseVersionNumbers("70000.1", n));
    EXPECT_FALSE(kos::parseVersionNumbers("x", n));
    EXPECT_TRUE(kos::parseVersionNumbers("1.2", n));
    EXPECT_EQ(n, (Numbers{1, 2, 0, 0}));
    EXPECT_EQ(kos::versionString({1, 0, 1, 0}), "1.0.1.0");
}

TEST(VersionRecord, OwnBinariesCarryTheProjectVersion) {
    // Built in at link time, and added to the linked file afterwards.
    for (const std::string& file : {kivotest::samplePlatformPath(), kivotest::fakeChildPath()}) {
        kos::VersionInfo v;
        ASSERT_TRUE(kos::readVersionInfo(file, v)) << file;
        EXPECT_EQ(v.fileVersionText, KIVO_VERSION_TEXT) << file;
        EXPECT_EQ(kos::versionString(v.productVersion), KIVO_VERSION_TEXT) << file;
    }
}

class VersionStamp : public kivotest::SandboxTest {
protected:
    kos::VersionInfo info(Numbers n, const std::string& text) {
        kos::VersionInfo v;
        v.productVersion = n;
        v.fileVersion = n;
        v.fileVersionText = text;
        return v;
    }

    // Starting the file shows that the system still loads it after the rewrite. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    void expectRuns(const std::string& file) {
        auto r = kos::spawn(file, "");
        ASSERT_TRUE(r.ok()) << file << " error " << r.error;
        ASSERT_TRUE(r.process.wait(10000));
        EXPECT_EQ(r.process.exitCode(), 0) << file;
    }

    void expectVersion(const std::string& file, const kos::VersionInfo& want) {
        kos::VersionInfo got;
        ASSERT_TRUE(kos::readVersionInfo(file, got)) << file;
        EXPECT_EQ(got.productVersion, want.productVersion);
        EXPECT_EQ(got.fileVersion, want.fileVersion);
        EXPECT_EQ(got.fileVersionText, want.fileVersionText);
    }
};

TEST_F(VersionStamp, RoundTripKeepsTheProgramWorking) {
    // A copy with the section added at build time, restamped shorter, then
    // longer than the room it had.
    std::string launcher = kivotest::installFakeChild(sandbox.path("bin"), "launcher.exe");
    // Each stamp goes onto the result of the one before, so the last also checks the return to a
    // short text after the record has grown.
    const kos::VersionInfo versions[] = {
        info({1, 0, 2, 0}, "1.0.2.0"),
        info({1, 0, 1, 0}, "1.0.1.0 (a much longer text than the room the record had before)"),
        info({9, 8, 7, 6}, "9.8.7.6"),
    };
    for (const auto& v : versions) {
        ASSERT_TRUE(kos::writeVersionInfo(launcher, v)) << v.fileVersionText;
        expectVersion(launcher, v);
        expectRuns(launcher);
    }
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // mode kept across the rewrite
}

TEST_F(VersionStamp, FileWithoutTheSectionGetsOne) {
    const std::string plain = sandbox.path("true");
    // The permissions are copied along with the contents, so the copy can be run below.
    fs::copy_file("/bin/true", plain);
    kos::VersionInfo none;
    EXPECT_FALSE(kos::readVersionInfo(plain, none));
    auto v = info({2, 0, 0, 1}, "2.0.0.1");
    ASSERT_TRUE(kos::writeVersionInfo(plain, v));
    expectVersion(plain, v);
    expectRuns(plain);
}

TEST_F(VersionStamp, RecordInALoadedSegmentOnlyShrinks) {
    // Our programs embed their record in a loaded section at link time.
    const std::string copy = sandbox.path("platform");
    fs::copy_file(kivotest::samplePlatformPath(), copy);
    ::chmod(copy.c_str(), 0755);
    // A loaded section sits at addresses fixed when the program was linked, so a longer record has
    // nowhere to grow, while one that fits is accepted.
    auto shorter = info({1, 2, 3, 4}, "1.2.3.4");
    ASSERT_TRUE(kos::writeVersionInfo(copy, shorter));
    expectVersion(copy, shorter);

    const std::string before = kivotest::readFile(copy);
    // 300 characters exceed the room, and the refusal must leave the file the same byte for byte.
    EXPECT_FALSE(kos::writeVersionInfo(copy, info({1, 2, 3, 4}, std::string(300, 'x'))));
    EXPECT_EQ(kivotest::readFile(copy), before);
}

TEST_F(VersionStamp, NotAProgram) {
    // The header-only case stops after the 16 identification bytes, 7 plus 9. The big-endian one,
    // marked by its second 02, has 107 bytes, more than the 64 of an ELF64 header, so it is not
    // refused for being shorter than that. The \x7f stands apart from ELF because the E would be
    // read as a further hex digit.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text", "just text"},
        {"empty", ""},
        {"elf header only", std::string("\x7f"
                                        "ELF\x02\x01\x01",
                                        7) +
                                std::string(9, '\0')},
        {"big-endian elf", std::string("\x7f"
                                       "ELF\x02\x02\x01",
                                       7) +
                               std::string(100, '\0')},
    };
    for (const auto& c : cases) {
        const std::string path = sandbox.path(c.name);
        kivotest::writeFile(path, c.bytes);
        kos::VersionInfo v;
        EXPECT_FALSE(kos::readVersionInfo(path, v)) << c.name;
        EXPECT_FALSE(kos::writeVersionInfo(path, info({1, 0, 0, 0}, "1.0.0.0"))) << c.name;
        EXPECT_EQ(kivotest::readFile(path), c.bytes) << c.name;
    }
    kos::VersionInfo v;
    EXPECT_FALSE(kos::readVersionInfo(sandbox.path("missing"), v));
    EXPECT_FALSE(kos::readVersionInfo(sandbox.root(), v));
}

TEST_F(VersionStamp, DamagedSectionTableIsRefused) {
    // Section headers pointing past the end of the file.
    std::string bytes = kivotest::readFile(kivotest::fakeChildPath());
    // Makes sure the 64-byte header is all there before eight of its bytes are overwritten.
    ASSERT_GT(bytes.size(), 64u);
    // Twice the size lies past the end whatever the size is, and 64 bits fill the header field at
    // 0x28 exactly.
    uint64_t far = bytes.size() * 2;
    std::memcpy(&bytes[0x28], &far, sizeof far);  // e_shoff of ELF64
    const std::string path = sandbox.path("damaged");
    kivotest::writeFile(path, bytes);
    kos::VersionInfo v;
    EXPECT_FALSE(kos::readVersionInfo(path, v));
    EXPECT_FALSE(kos::writeVersionInfo(path, info({1, 0, 0, 0}, "1.0.0.0")));
}

}  // namespace
