// Text conversion still works in the destructors of static objects, which
// run after the main thread's own objects have ended (the lobby's settings
// are saved there).
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "oslayer/text.h"

namespace {

struct ConvertsAtExit {
    ~ConvertsAtExit() {
        const bool ok =
            kos::ansiToWide("\xc4\xe3\xba\xc3") == L"你好" && kos::wideToAnsi(L"你好") == "\xc4\xe3\xba\xc3";
        ::_exit(ok ? 7 : 3);
    }
};

void convertThenExit() {
    static ConvertsAtExit atExit;
    // The thread's converters are made after the static object.
    EXPECT_EQ(kos::ansiToWide("a"), L"a");
    std::exit(0);
}

TEST(TextAtExit, StaticDestructorsMayConvert) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(convertThenExit(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
