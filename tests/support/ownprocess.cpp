/*
 * Reruns the current test case in a child process, with an environment variable carrying the
 * case's name: the child finds its own name there and goes on, while the parent turns the exit
 * status into an expectation.
 */
#include "ownprocess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "oslayer/paths.h"

namespace kivotest {

namespace {
constexpr const char* kMarker = "KIVO_TEST_OWN_PROCESS";

std::string currentCase() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}
}  // namespace

bool inOwnProcess() {
    const char* marked = std::getenv(kMarker);
    return marked && currentCase() == marked;
}

bool ranInOwnProcess() {
    if (inOwnProcess())
        return false;
    const std::string name = currentCase();
    ::setenv(kMarker, name.c_str(), 1);
    const std::string command = "'" + kos::programFilePath() + "' --gtest_filter='" + name + "'";
    // Blocks until the child ends, so the marker can go right after and later cases start
    // unmarked.
    const int status = std::system(command.c_str());
    ::unsetenv(kMarker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " failed in its own process";
    return true;
}

}  // namespace kivotest
