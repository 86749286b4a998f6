// What ships leaves the tests' options out. The lobby and the SDK library as
// a build for shipping makes them (build/asshipped, from the same code)
// carry none of the variables and options the tests drive them with, and
// the clock and program folder of such a build ignore the environment.
#include <gtest/gtest.h>

#include <string>

#include "fakechild.h"
#include "oslayer/process.h"
#include "sandbox.h"

namespace {

const char* const kTestOnly[] = {"KIVO_TIME_SCALE", "KIVO_PROGRAM_DIR", "KIVO_TEST_", "--kivo-test-"};

TEST(AsShipped, TheProgramsCarryNoTestOption) {
    for (const char* file : {"kivolobby", "libportalkit.so"}) {
        const std::string shipped = kivotest::readFile(std::string(KIVO_ASSHIPPED_DIR) + "/" + file);
        ASSERT_GT(shipped.size(), 100000u) << file;
        for (const char* name : kTestOnly)
            EXPECT_EQ(shipped.find(name), std::string::npos) << file << " carries " << name;
    }
    // The bus folder's override is an option of what ships (README), not
    // one of the tests' seams.
    EXPECT_NE(kivotest::readFile(std::string(KIVO_ASSHIPPED_DIR) + "/kivolobby").find("KIVO_BUS_DIR"),
              std::string::npos);
    // The test build's own carry them: the look finds what it looks for.
    const std::string lobby = kivotest::readFile(std::string(KIVO_DIST_DIR_PATH) + "/kivolobby");
    EXPECT_NE(lobby.find("KIVO_TEST_LOGIN"), std::string::npos);
    EXPECT_NE(lobby.find("KIVO_TIME_SCALE"), std::string::npos);
    const std::string sdk = kivotest::readFile(std::string(KIVO_DIST_DIR_PATH) + "/libportalkit.so");
    EXPECT_NE(sdk.find("KIVO_TIME_SCALE"), std::string::npos);
}

class SeamsTest : public kivotest::SandboxTest {
protected:
    // What the probe of a build says under the tests' variables.
    std::string probe(const std::string& program) {
        sandbox.setEnv("KIVO_TIME_SCALE", "0.001");
        sandbox.setEnv("KIVO_PROGRAM_DIR", sandbox.path("elsewhere"));
        const std::string out = sandbox.path("probe.txt");
        kos::SpawnResult r = kos::spawn("/bin/sh", kos::joinCommandLine({"-c", "exec \"$0\" >\"$1\"", program, out}));
        EXPECT_TRUE(r.ok());
        r.process.wait(-1);
        std::string text = kivotest::readFile(out);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

TEST_F(SeamsTest, TheClockAndTheProgramFolderOfWhatShipsIgnoreTheEnvironment) {
    const std::string shipped = std::string(KIVO_ASSHIPPED_DIR) + "/kivo-seams-probe";
    EXPECT_EQ(probe(shipped), "1 " + std::string(KIVO_ASSHIPPED_DIR) + "/ 1000");
    EXPECT_EQ(probe(KIVO_TEST_PROBE), "0.001 " + sandbox.path("elsewhere") + "/ 1");
}

}  // namespace
