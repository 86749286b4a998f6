#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "oslayer/instancelock.h"
#include "sandbox.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

class InstanceLockTest : public kivotest::SandboxTest {};

// A child process that takes the lock, reports through a pipe, then holds
// it for holdMs or until killed.
pid_t holdInChild(const wchar_t* name, int holdMs) {
    int p[2];
    if (::pipe(p) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        kos::InstanceLock lock;
        char ok = lock.acquire(name, 0) == kos::LockResult::Acquired ? 'y' : 'n';
        if (::write(p[1], &ok, 1) != 1)
            ::_exit(2);
        ::usleep(static_cast<useconds_t>(holdMs) * 1000);
        ::_exit(0);
    }
    ::close(p[1]);
    char ok = 0;
    bool got = ::read(p[0], &ok, 1) == 1 && ok == 'y';
    ::close(p[0]);
    return got ? pid : -1;
}

int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST_F(InstanceLockTest, OneHolderAtATime) {
    kos::InstanceLock first, second;
    EXPECT_EQ(first.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Acquired);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
    EXPECT_EQ(second.acquire(L"Kivo.Platform.Core", 30), kos::LockResult::Busy);
    EXPECT_FALSE(second.held());
    // Other names are other locks; names are case-sensitive.
    kos::InstanceLock other;
    EXPECT_EQ(other.acquire(L"KivoNetPlatform", 0), kos::LockResult::Acquired);
    kos::InstanceLock cased;
    EXPECT_EQ(cased.acquire(L"kivo.platform.core", 0), kos::LockResult::Acquired);

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Acquired);

    // Moving hands the lock over; the moved-from object holds nothing.
    kos::InstanceLock moved = std::move(second);
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(first.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
}

TEST_F(InstanceLockTest, NamesStayInsideTheBusFolder) {
    kos::InstanceLock lock;
    ASSERT_EQ(lock.acquire(L"../../escape/x", 0), kos::LockResult::Acquired);
    EXPECT_FALSE(fs::exists(sandbox.path("escape")));
    size_t files = 0;
    for (auto& e : fs::directory_iterator(sandbox.path("bus"))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(lock.acquire(L"", 0), kos::LockResult::Failed);
}

TEST_F(InstanceLockTest, WaitsForAHolderThatLetsGo) {
    pid_t holder = holdInChild(L"Kivo.Platform.Core", 150);
    ASSERT_GT(holder, 0);
    kos::InstanceLock lock;
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 20000), kos::LockResult::Acquired);
    reap(holder);
}

TEST_F(InstanceLockTest, ACrashedHolderDoesNotBlock) {
    pid_t holder = holdInChild(L"Kivo.Platform.Core", 60000);
    ASSERT_GT(holder, 0);
    kos::InstanceLock lock;
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
    ::kill(holder, SIGKILL);
    reap(holder);
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Acquired);
}

TEST_F(InstanceLockTest, ChildrenStartedLaterDoNotKeepIt) {
    kos::InstanceLock lock;
    ASSERT_EQ(lock.acquire(L"KivoNetPlatform", 0), kos::LockResult::Acquired);
    pid_t child = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    lock.release();
    kos::InstanceLock next;
    EXPECT_EQ(next.acquire(L"KivoNetPlatform", 0), kos::LockResult::Acquired);
    ::kill(child, SIGKILL);
    reap(child);
}
