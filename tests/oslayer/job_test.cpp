#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "fakechild.h"
#include "oslayer/job.h"
#include "sandbox.h"

namespace {

class JobTest : public kivotest::SandboxTest {
protected:
    std::string bin = sandbox.path("bin");

    // A fake child that stays alive; its record lands in <name>.rec.
    std::string install(const std::string& name, std::map<std::string, std::string> settings = {}) {
        settings["RECORD"] = recordOf(name);
        if (!settings.count("SLEEP_MS"))
            settings["SLEEP_MS"] = "-1";
        return kivotest::installFakeChild(bin, name, settings);
    }
    std::string recordOf(const std::string& name) { return sandbox.path(name + ".rec"); }

    kivotest::FakeRecord waitRecord(const std::string& path) {
        EXPECT_TRUE(kivotest::waitForFile(path)) << path;
        return kivotest::readFakeRecord(path);
    }

    static bool gone(int pid) {
        return kivotest::waitUntil([&] { return !kos::processExists(pid); });
    }
};

TEST_F(JobTest, TerminateEndsMembersAndWhatTheyStarted) {
    std::string exe = install("relay", {{"SPAWN_CHILD", "1"}});
    kos::Job job = kos::Job::create();
    auto r = job.spawn(exe, "-runcore");
    ASSERT_TRUE(r.ok()) << r.error;
    int grandchild = std::atoi(waitRecord(recordOf("relay")).get("child_pid").c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(job.activeProcesses(), 1u);

    EXPECT_TRUE(job.terminate());
    ASSERT_TRUE(r.process.wait(10000));
    EXPECT_EQ(r.process.exitCode(), 128 + SIGKILL);
    EXPECT_TRUE(gone(grandchild));
    EXPECT_EQ(job.activeProcesses(), 0u);

    // The job stays usable after a terminate.
    auto again = job.spawn(exe, "");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.process.running());
    job.terminate();
    EXPECT_TRUE(again.process.wait(10000));
}

TEST_F(JobTest, LastHandleOfANamedJobEndsIt) {
    std::string exe = install("relay");
    kos::Job first = kos::Job::create("KivoPlatfromCore");
    auto r = first.spawn(exe, "");
    ASSERT_TRUE(r.ok());
    // A later create with the same name opens the same job; the earlier
    // handle closing leaves the process running.
    kos::Job second = kos::Job::create("KivoPlatfromCore");
    EXPECT_EQ(second.activeProcesses(), 1u);
    first.close();
    EXPECT_FALSE(r.process.wait(100));
    second.close();
    ASSERT_TRUE(r.process.wait(10000));
    EXPECT_EQ(r.process.exitCode(), 128 + SIGKILL);

    // The name is free again: a new job of that name is empty.
    EXPECT_EQ(kos::Job::create("KivoPlatfromCore").activeProcesses(), 0u);
}

TEST_F(JobTest, MembersOutliveTheThreadThatStartedThem) {
    std::string exe = install("relay");
    kos::Job job = kos::Job::create();
    kos::SpawnResult r;
    std::thread starter([&] { r = job.spawn(exe, ""); });
    starter.join();
    ASSERT_TRUE(r.ok());
    waitRecord(recordOf("relay"));
    EXPECT_FALSE(r.process.wait(200));  // the starter thread has ended, the member lives on
    job.terminate();
    EXPECT_TRUE(r.process.wait(10000));
}

TEST_F(JobTest, MembersDieWithTheOwnerProcess) {
    // The fake child owns a job with a grandchild in it, and, for contrast,
    // another owner starts its grandchild without a job.
    std::string owner = install("owner", {{"JOB_CHILD", "1"}});
    std::string plain = install("plain", {{"SPAWN_CHILD", "1"}});
    auto o = kos::spawn(owner, "");
    auto p = kos::spawn(plain, "");
    ASSERT_TRUE(o.ok() && p.ok());
    int inJob = std::atoi(waitRecord(recordOf("owner")).get("child_pid").c_str());
    int outside = std::atoi(waitRecord(recordOf("plain")).get("child_pid").c_str());
    ASSERT_GT(inJob, 0);
    ASSERT_GT(outside, 0);

    o.process.kill();
    p.process.kill();
    EXPECT_TRUE(gone(inJob));
    EXPECT_FALSE(kivotest::waitUntil([&] { return !kos::processExists(outside); }, 300));
    kos::killProcess(outside);
}

TEST_F(JobTest, AssignedProcessEndsWithTheJob) {
    std::string exe = install("helper");
    auto r = kos::spawn(exe, "");
    ASSERT_TRUE(r.ok());
    {
        kos::Job job = kos::Job::create();
        EXPECT_TRUE(job.assign(r.process));
        EXPECT_FALSE(job.assign(kos::Process()));
    }  // kill-on-close
    ASSERT_TRUE(r.process.wait(10000));
    EXPECT_EQ(r.process.exitCode(), 128 + SIGKILL);
}

TEST_F(JobTest, FailedStartInAJob) {
    kos::Job job = kos::Job::create();
    auto r = job.spawn(sandbox.path("bin/none.exe"), "");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(job.activeProcesses(), 0u);
    EXPECT_FALSE(kos::Job().spawn(sandbox.path("bin/none.exe"), "").ok());
}

}  // namespace
