// Links between two processes of ours: whole messages both ways, a link's
// end carried over another, and a started program's end as its
// descriptor 3.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "oslayer/msglink.h"
#include "sandbox.h"

namespace {

using kos::MessageLink;

TEST(MessageLink, CarriesWholeMessagesUpToItsLimit) {
    MessageLink a, b;
    ASSERT_TRUE(MessageLink::pair(a, b));
    const std::string binary("\0\1\2 ends\n", 9);
    for (const std::string& sent : {std::string(), std::string("登录"), binary, std::string(100000, 'x')}) {
        ASSERT_TRUE(a.send(sent));
        std::string got = "before";
        ASSERT_TRUE(b.receive(got, 100000));
        EXPECT_EQ(got, sent);
    }
    // Longer than the receiver takes: the link is of no more use.
    ASSERT_TRUE(b.send(std::string(11, 'y')));
    std::string got;
    EXPECT_FALSE(a.receive(got, 10));
    // The other end gone: nothing more comes, nothing more goes.
    a.close();
    EXPECT_FALSE(b.receive(got, 100));
    EXPECT_FALSE(b.send("x"));
}

TEST(MessageLink, CarriesTheEndOfAnotherLink) {
    MessageLink control, far;
    ASSERT_TRUE(MessageLink::pair(control, far));
    MessageLink mine, theirs;
    ASSERT_TRUE(MessageLink::pair(mine, theirs));
    ASSERT_TRUE(control.sendLink(std::move(theirs)));
    EXPECT_FALSE(theirs.valid());
    MessageLink got = far.receiveLink();
    ASSERT_TRUE(got.valid());
    ASSERT_TRUE(mine.send("call"));
    std::string said;
    ASSERT_TRUE(got.receive(said, 100));
    EXPECT_EQ(said, "call");
    EXPECT_EQ(got.peerProcessId(), ::getpid());
    // A message where an end should be is not taken for one.
    ASSERT_TRUE(control.send("x"));
    EXPECT_FALSE(far.receiveLink().valid());
}

class LinkedStart : public kivotest::SandboxTest {};

// The program gets its end as descriptor 3, a socket, and talks over it.
TEST_F(LinkedStart, TheProgramsEndIsItsDescriptor3) {
    MessageLink link;
    const std::string script =
        "readlink /proc/self/fd/3 > fd3.txt; head -c 9 <&3 > got.bin; "
        "printf '\\005\\000\\000\\000world' >&3";
    auto r = kos::spawnLinked("/bin/sh", kos::joinCommandLine({"-c", "cd \"$0\" && " + script, sandbox.root()}), link);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(link.send("hello"));
    std::string answer;
    ASSERT_TRUE(link.receive(answer, 100));
    EXPECT_EQ(answer, "world");
    ASSERT_TRUE(r.process.wait(10000));
    EXPECT_EQ(r.process.exitCode(), 0);
    EXPECT_EQ(kivotest::readFile(sandbox.path("fd3.txt")).rfind("socket:", 0), 0u);
    EXPECT_EQ(kivotest::readFile(sandbox.path("got.bin")), std::string("\5\0\0\0hello", 9));
    // Its end gone, so is the link.
    EXPECT_FALSE(link.receive(answer, 100));
}

}  // namespace
