// The part of a download and its state file in a folder that others could
// write (as an older lobby made them under umask 000): what another user
// planted there never receives the download.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "webfetch_support.h"

namespace {

using kivotest::HttpFile;
using namespace wftest;

HttpFile package() {
    HttpFile f;
    f.block = noise(65521, 5);
    f.size = 300007;
    f.etag = "\"pkg-5\"";
    return f;
}

class PlantedFiles : public WebfetchTest {
protected:
    void SetUp() override {
        WebfetchTest::SetUp();
        kivotest::writeFile(precious, "keep me");
        ASSERT_EQ(::chmod(precious.c_str(), 0644), 0);
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    void expectPreciousUntouched() {
        EXPECT_TRUE(kivotest::readFile(precious) == "keep me") << "the package went through the link";
        struct stat st {};
        ASSERT_EQ(::stat(precious.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    static bool isLink(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    const std::string folder = sandbox.path("downloads/7");
    const std::string precious = sandbox.path("victim/precious");
};

// A link where the part or its state belongs, made by another user: the
// download lands whole in the package, the file the link names keeps its
// bytes, and no link is left.
TEST_F(PlantedFiles, LinksWhereThePartBelongsLeadNowhere) {
    for (const char* planted : {".part", ".part.state"}) {
        SCOPED_TRACE(planted);
        ::unlink(target.c_str());
        Events::get().clear();
        const std::string at = target + planted;
        ASSERT_TRUE(sandbox.asOtherUser([&] { return ::symlink(precious.c_str(), at.c_str()) == 0; }));
        server.put("/game.zip", package());
        Completion c = download(server.url("/game.zip"), target);
        EXPECT_TRUE(c.ok) << c.code;
        EXPECT_TRUE(kivotest::readFile(target) == package().bytes());
        expectPreciousUntouched();
        EXPECT_FALSE(isLink(at));
        EXPECT_FALSE(exists(target + ".part"));
    }
}

// A part another user left, with a state that matches the package: its bytes
// could be anything, so the download starts from the first byte.
TEST_F(PlantedFiles, APartOfAnotherUserIsNotResumed) {
    if (!kivotest::Sandbox::otherUserIsReal())
        GTEST_SKIP() << "only root can be another user";
    const HttpFile pkg = package();
    const std::string part = target + ".part", state = target + ".part.state";
    const std::string url = server.url("/game.zip");
    const std::string forged(100000, 'X');
    const std::string stateText =
        "webfetch-part 1\nurl " + url + "\ntotal " + std::to_string(pkg.length()) + "\netag " + pkg.etag + "\n";
    // Written with plain calls: the child is a fork of a process with threads.
    ASSERT_TRUE(sandbox.asOtherUser([&] {
        for (const auto& [path, bytes] : {std::make_pair(&part, &forged), std::make_pair(&state, &stateText)}) {
            const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 || ::write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size()))
                return false;
            ::close(fd);
        }
        return true;
    }));
    server.put("/game.zip", pkg);
    Completion c = download(url, target);
    EXPECT_TRUE(c.ok) << c.code;
    EXPECT_TRUE(kivotest::readFile(target) == pkg.bytes());
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().range, "");
}

}  // namespace
