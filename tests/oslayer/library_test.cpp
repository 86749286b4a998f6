#include <filesystem>

#include <gtest/gtest.h>

#include "oslayer/library.h"
#include "oslayer/paths.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// A real shared library to load: the C library's math part, copied under
// the name a Windows-style "X.dll" maps to.
std::string systemLibrary() {
    for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6", "/lib64/libm.so.6"})
        if (fs::exists(p))
            return p;
    return {};
}

class LibraryTest : public kivotest::SandboxTest {};

TEST_F(LibraryTest, DllNameLoadsFromTheProgramFolderOnly) {
    const std::string lib = systemLibrary();
    if (lib.empty())
        GTEST_SKIP() << "no libm to copy";
    const std::string prog = sandbox.useProgramDir();

    // A copy in the working folder is never picked up.
    fs::copy_file(lib, sandbox.path("libkivomath.so"));
    kos::Library fromCwd = kos::Library::load("kivomath.dll");
    EXPECT_FALSE(fromCwd.loaded());
    EXPECT_EQ(fromCwd.path(), prog + "libkivomath.so");
    EXPECT_FALSE(fromCwd.error().empty());

    fs::copy_file(lib, prog + "libkivomath.so");
    kos::Library math = kos::Library::load("KivoMath.dll");  // case differs from the file
    ASSERT_TRUE(math.loaded()) << math.error();
    auto cosine = math.function<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(math.symbol("no_such_symbol"), nullptr);
    EXPECT_EQ(kos::modulePath(math.handle()), prog + "libkivomath.so");

    kos::Library moved = std::move(math);
    EXPECT_FALSE(math.loaded());
    EXPECT_TRUE(moved.loaded());
    moved.unload();
    EXPECT_FALSE(moved.loaded());
}

TEST_F(LibraryTest, ModulePaths) {
    EXPECT_EQ(kos::modulePath(nullptr), kos::programFilePath());
    static int here = 0;
    EXPECT_EQ(kos::modulePathOf(&here), kos::programFilePath());
    // A library the loader found by a relative name is named in full, and
    // known by where it lies.
    const std::string lib = systemLibrary();
    if (!lib.empty()) {
        fs::copy_file(lib, sandbox.path("libkivomath.so"));
        kos::Library math = kos::Library::loadFrom(".", "libkivomath.so");
        ASSERT_TRUE(math.loaded()) << math.error();
        const void* cosine = math.symbol("cos");
        ASSERT_NE(cosine, nullptr);
        EXPECT_EQ(kos::modulePathOf(cosine), fs::canonical(sandbox.path("libkivomath.so")).string());
        int holding = 0;
        for (const kos::LoadedModule& m : kos::loadedModules())
            if (m.holds(cosine)) {
                ++holding;
                EXPECT_EQ(m.path, fs::canonical(sandbox.path("libkivomath.so")).string());
            }
        EXPECT_EQ(holding, 1);
    }
    kos::Library none = kos::Library::loadFrom(sandbox.root(), "missing.dll");
    EXPECT_FALSE(none.loaded());
    EXPECT_EQ(none.symbol("x"), nullptr);
}

}  // namespace
