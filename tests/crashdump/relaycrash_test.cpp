// The relay's crash filter: a crash writes the relay's dump beside it and
// ends the relay; without the writer it just ends.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "busfixtures.h"
#include "crashfixture.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"

namespace crashtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class RelayCrashTest : public CrashTest {
protected:
    // Starts the relay from prog(), waits for its window and crashes it
    // with a fault signal; returns its exit code.
    std::optional<int> crashRelay(bool withWriter) {
        const char* dist = std::getenv("KIVO_DIST_DIR");
        EXPECT_TRUE(dist);
        const std::string relay = installProgram(std::string(dist ? dist : "") + "/KivoNetRender", withWriter);
        kos::SpawnResult r = kos::spawn(relay, RELAY_RUN_OPTION, prog(), kos::ShowWindow::Hidden);
        if (!r.ok())
            return std::nullopt;
        EXPECT_TRUE(kivotest::waitUntil([] { return bool(kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE)); }));
        ::kill(r.process.pid(), SIGSEGV);
        if (!r.process.wait(60000))
            return std::nullopt;
        return r.process.exitCode();
    }
};

TEST_F(RelayCrashTest, CrashWritesTheRelaysDumpAndEndsIt) {
    ASSERT_EQ(crashRelay(true), 128 + SIGSEGV);
    const DumpFiles d = onlyDump();
    ASSERT_FALSE(d.base.empty());
    EXPECT_THAT(std::filesystem::path(d.base).filename().string(), StartsWith("KivoNetRender_"));
    // The user's alone, as the lobby's.
    for (const auto& [path, mode] :
         {std::pair{prog() + "Dump", 0700u}, {d.base + ".txt", 0600u}, {d.base + ".dmp", 0600u}})
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(mode)) << path;
    EXPECT_THAT(reportLine(d.report, "Signal: "),
                StartsWith("SIGSEGV (11), code SI_USER, sent by process " + std::to_string(::getpid())));
    EXPECT_FALSE(reportFrames(d.report).empty());
    const CoreFile core = CoreFile::parse(d.dump);
    ASSERT_TRUE(core.valid);
    ASSERT_TRUE(core.note("KIVO", 2));
    EXPECT_THAT(core.note("KIVO", 2)->desc, HasSubstr(" " + prog() + "KivoNetRender\n"));
    EXPECT_FALSE(kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE));
}

TEST_F(RelayCrashTest, WithoutTheWriterTheCrashEndsTheRelayWithoutADump) {
    EXPECT_EQ(crashRelay(false), 128 + SIGSEGV);
    EXPECT_FALSE(std::filesystem::exists(prog() + "Dump"));
}

}  // namespace
}  // namespace crashtest
