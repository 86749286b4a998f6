/*
 * Tests a named lock that one holder at a time can have, both between objects in one process and
 * between processes. holdInChild forks a process that takes the lock and reports back, so a test
 * goes on only once the lock is really held. The test then lets the child go or kills it, and
 * checks whether its own acquire succeeds. Each child has to be reaped, and where the next acquire
 * does not wait, that must come first.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "oslayer/instancelock.h"
#include "sandbox.h"

namespace fs = std::filesystem;

// Passed to posix_spawnp; POSIX leaves its declaration to the program.
extern char** environ;

namespace {

class InstanceLockTest : public kivotest::SandboxTest {};

// A child process that takes the lock, reports through a pipe, then holds
// it until release() or until it is killed.
struct Holder {
    // Stays -1 when no child got the lock, which the tests check before going on.
    pid_t pid = -1;
    int releaseFd = -1;
    void release() {
        // Reading the result satisfies compilers that warn when it is ignored. The close that
        // follows would end the child's read as well.
        if (::write(releaseFd, "r", 1) != 1) {
        }
        ::close(releaseFd);
    }
};

Holder holdInChild(const wchar_t* name) {
    // One pipe carries the child's report to the parent, the other keeps the child waiting.
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::close(hold[1]);
        // The child leaves through _exit, which runs no destructor, so the lock ends with the
        // process and not by a call to release.
        kos::InstanceLock lock;
        char ok = lock.acquire(name, 0) == kos::LockResult::Acquired ? 'y' : 'n';
        if (::write(report[1], &ok, 1) != 1)
            ::_exit(2);
        char c;
        if (::read(hold[0], &c, 1) < 0)
            ::_exit(3);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    char ok = 0;
    // Blocks until the child has tried the lock. The parent has closed its own write end, so a
    // child that dies early gives end of file here and not an endless wait.
    bool got = ::read(report[0], &ok, 1) == 1 && ok == 'y';
    ::close(report[0]);
    if (!got)
        return {};
    return Holder{pid, hold[1]};
}

// Returns only after the process has ended, when the kernel has closed its descriptors.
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
    // The two objects are in one process, so the lock must belong to the object and not to the
    // process.
    EXPECT_EQ(second.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
    // A wait that runs out gives Busy, the same as no wait at all.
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
    // Shows that the move did not drop the lock on the way: it is still busy for others.
    EXPECT_EQ(first.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
}

TEST_F(InstanceLockTest, NamesStayInsideTheBusFolder) {
    kos::InstanceLock lock;
    // The slashes and dots must not act as a path, yet the name has to remain usable.
    ASSERT_EQ(lock.acquire(L"../../escape/x", 0), kos::LockResult::Acquired);
    EXPECT_FALSE(fs::exists(sandbox.path("escape")));
    size_t files = 0;
    for (auto& e : fs::directory_iterator(sandbox.path("bus"))) {
        (void)e;
        ++files;
    }
    // The one file in the folder is the lock just taken, so the odd name ended up here.
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(lock.acquire(L"", 0), kos::LockResult::Failed);
}

TEST_F(InstanceLockTest, WaitsForAHolderThatLetsGo) {
    Holder holder = holdInChild(L"Kivo.Platform.Core");
    ASSERT_GT(holder.pid, 0);
    kos::InstanceLock lock;
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
    // Let go while the next acquire is already waiting.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.release();
    });
    // The 20 seconds are only an upper limit for slow machines; the holder lets go after about 100
    // ms.
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 20000), kos::LockResult::Acquired);
    letGo.join();
    reap(holder.pid);
}

TEST_F(InstanceLockTest, ACrashedHolderDoesNotBlock) {
    Holder holder = holdInChild(L"Kivo.Platform.Core");
    ASSERT_GT(holder.pid, 0);
    kos::InstanceLock lock;
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Busy);
    ::kill(holder.pid, SIGKILL);
    // SIGKILL takes effect asynchronously. Without this wait, the acquire below, which does not
    // wait, could still find the lock busy.
    reap(holder.pid);
    ::close(holder.releaseFd);
    EXPECT_EQ(lock.acquire(L"Kivo.Platform.Core", 0), kos::LockResult::Acquired);
}

TEST_F(InstanceLockTest, ChildrenStartedLaterDoNotKeepIt) {
    kos::InstanceLock lock;
    ASSERT_EQ(lock.acquire(L"KivoNetPlatform", 0), kos::LockResult::Acquired);
    pid_t child = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    // Started while the lock is held. If the lock's descriptor passed through exec, sleep would
    // keep it open for 30 seconds, well past the acquire below.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    lock.release();
    kos::InstanceLock next;
    EXPECT_EQ(next.acquire(L"KivoNetPlatform", 0), kos::LockResult::Acquired);
    ::kill(child, SIGKILL);
    reap(child);
}
