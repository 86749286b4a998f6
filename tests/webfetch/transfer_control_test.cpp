// Stopping, restarting, a killed process, a full disk (a file size limit
// and a disk that runs out of room), bad arguments, and
// what the callbacks are given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "oslayer/process.h"
#include "smalldisk.h"
#include "ownprocess.h"
#include "webfetch_support.h"

namespace {

using kivotest::HttpFault;
using kivotest::HttpFile;
using namespace wftest;

constexpr int64_t kSize = 1048583;  // a prime number of bytes

HttpFile package() {
    HttpFile f;
    f.block = noise(65521, 11);
    f.size = kSize;
    f.etag = "\"pkg-1\"";
    return f;
}

// Sent slowly enough to be interrupted part-way.
HttpFile slowPackage() {
    HttpFile f = package();
    f.thereafter = HttpFault::pace(16 * 1024, 10);
    return f;
}

// What the killed child of ResumesAfterTheProcessWasKilledMidTransfer fetches.
constexpr const char* kChildUrl = "KIVO_TRANSFER_CHILD_URL";
constexpr const char* kChildTarget = "KIVO_TRANSFER_CHILD_TARGET";

std::string from(int64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

bool waitForSize(const std::string& path, int64_t bytes) {
    for (int i = 0; i < 3000; ++i) {
        if (sizeOf(path) >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class TransferControl : public WebfetchTest {
protected:
    // The request that finished the package after an interruption left p
    // bytes: only the rest travelled.
    void expectResumedFrom(int64_t p, size_t requestsBefore) {
        auto log = server.requests();
        ASSERT_EQ(log.size(), requestsBefore + 1);
        EXPECT_EQ(log.back().range, from(p));
        EXPECT_EQ(log.back().status, 206);
        EXPECT_EQ(log.back().sent, kSize - p);
        EXPECT_TRUE(kivotest::readFile(target) == package().bytes());
        EXPECT_FALSE(exists(target + ".part"));
        EXPECT_FALSE(exists(target + ".part.state"));
    }
};

TEST_F(TransferControl, StopKeepsPartAndNextStartSendsOnlyTheRest) {
    server.put("/game.zip", slowPackage());
    const std::string url = server.url("/game.zip");
    ASSERT_NE(start(url, target), 0);
    ASSERT_TRUE(Events::get().waitProgress(target, 200000));

    lib().stopDownload(7);
    // Returned: the part is no longer being written.
    const int64_t p = sizeOf(target + ".part");
    EXPECT_GE(p, 200000);
    EXPECT_LT(p, kSize);
    Completion stopped = finish(target);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.code, WEBFETCH_ERROR_STOPPED);
    EXPECT_EQ(sizeOf(target + ".part"), p);
    EXPECT_FALSE(exists(target));

    std::vector<Progress> progress = Events::get().progress(target);
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total, kSize);
        EXPECT_LE(progress[i].done, p);
        if (i > 0) {
            EXPECT_GE(progress[i].done, progress[i - 1].done);
        }
    }

    server.put("/game.zip", package());
    const size_t before = server.requests().size();
    Events::get().clear();
    Completion done = download(url, target);
    EXPECT_TRUE(done.ok);
    expectResumedFrom(p, before);
    EXPECT_EQ(Events::get().completions(target).size(), 1u);
}

TEST_F(TransferControl, StoppedCompletionArrivesBeforeTheNextStartReturns) {
    // The library reads its time scale once a process: the product length
    // this case needs would stay with every case after it (a stall limit of
    // 60 s, not 600 ms), so it runs in a process of its own.
    if (kivotest::ranInOwnProcess())
        return;
    lib("1");  // the stopped completion's own delay at its product length
    server.put("/game.zip", slowPackage());
    const std::string url = server.url("/game.zip");
    ASSERT_NE(start(url, target), 0);
    ASSERT_TRUE(Events::get().waitProgress(target, 100000));
    lib().stopDownload(7);

    // A caller that files transfers by path must not take the old
    // completion for the new transfer's.
    int again = start(url, target);
    ASSERT_NE(again, 0);
    std::vector<Completion> now = Events::get().completions(target);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].code, WEBFETCH_ERROR_STOPPED);

    lib().stopDownload(7);
    Events::get().clear();
    Completion second = finish(target);
    EXPECT_EQ(second.code, WEBFETCH_ERROR_STOPPED);
}

TEST_F(TransferControl, StopTouchesOnlyTransfersOfItsId) {
    std::filesystem::create_directories(sandbox.path("downloads/8"));
    const std::string other = sandbox.path("downloads/8/game.zip");
    server.put("/game.zip", slowPackage());
    ASSERT_NE(start(server.url("/game.zip"), target, 7), 0);
    ASSERT_NE(start(server.url("/game.zip"), other, 8), 0);
    ASSERT_TRUE(Events::get().waitProgress(target, 50000));

    lib().stopDownload(12345);  // nothing of that id: returns at once
    lib().stopDownload(7);
    EXPECT_EQ(finish(target).code, WEBFETCH_ERROR_STOPPED);
    Completion c = finish(other);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(kivotest::readFile(other) == package().bytes());
}

TEST_F(TransferControl, SecondStartForARunningPathIsRefused) {
    server.put("/game.zip", slowPackage());
    const std::string url = server.url("/game.zip");
    ASSERT_NE(start(url, target, 7), 0);
    // Two writers on one part would corrupt it, whatever the id or spelling.
    EXPECT_EQ(start(url, target, 9), 0);
    std::string spelled = target;
    spelled.replace(spelled.rfind("/7/"), 3, "\\7\\");
    EXPECT_EQ(start(url, spelled, 7), 0);

    lib().stopDownload(7);
    finish(target);
    EXPECT_EQ(Events::get().completions(target).size(), 1u);
    EXPECT_TRUE(Events::get().completions(spelled).empty());
}

// The transfer that ResumesAfterTheProcessWasKilledMidTransfer kills: this
// test program started afresh, so that the process killed is a whole one
// with the library's threads, never a fork of a running test.
TEST(TransferControlChild, Download) {
    const char* url = std::getenv(kChildUrl);
    const char* path = std::getenv(kChildTarget);
    if (!url || !*url || !path || !*path)
        GTEST_SKIP() << "run by ResumesAfterTheProcessWasKilledMidTransfer only";
    ASSERT_NE(lib().downloadFile(7, url, path, 0, onProgress, onCompletion), 0);
    for (;;)
        ::pause();
}

TEST_F(TransferControl, ResumesAfterTheProcessWasKilledMidTransfer) {
    server.put("/game.zip", slowPackage());
    const std::string url = server.url("/game.zip");
    sandbox.setEnv(kChildUrl, url);
    sandbox.setEnv(kChildTarget, target);
    kos::SpawnResult child = kos::spawn(std::filesystem::read_symlink("/proc/self/exe").string(),
                                        "--gtest_filter=TransferControlChild.Download");
    sandbox.unsetEnv(kChildUrl);
    sandbox.unsetEnv(kChildTarget);
    ASSERT_TRUE(child.ok());
    bool grew = waitForSize(target + ".part", 200000);
    const bool wasRunning = child.process.kill();
    ASSERT_TRUE(child.process.wait(30000));
    ASSERT_TRUE(grew) << "the child's transfer made no progress";
    ASSERT_TRUE(wasRunning) << "the child ended by itself, with " << child.process.exitCode().value_or(-1);

    const int64_t p = sizeOf(target + ".part");
    EXPECT_FALSE(exists(target));
    server.put("/game.zip", package());
    const size_t before = server.requests().size();
    Completion done = download(url, target);
    EXPECT_TRUE(done.ok);
    expectResumedFrom(p, before);
}

TEST_F(TransferControl, FullDiskReportsFailureAndLeavesNoPackage) {
    constexpr int64_t kRoom = 200000;
    server.put("/game.zip", package());
    const std::string url = server.url("/game.zip");
    lib();
    // Files of this process cannot grow past kRoom while the download runs:
    // the disk is "full". Lowered here rather than in a forked child, whose
    // allocator could be left locked by another thread of the test.
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kRoom, saved.rlim_max};
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    Completion c = download(url, target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.code, WEBFETCH_ERROR_TEMP_FILE);
    EXPECT_FALSE(exists(target)) << "a package was left after a failed write";
    EXPECT_EQ(sizeOf(target + ".part"), kRoom);

    // Once there is room again, the next start goes on from there.
    Events::get().clear();
    const size_t before = server.requests().size();
    Completion done = download(url, target);
    EXPECT_TRUE(done.ok);
    expectResumedFrom(kRoom, before);
}

// A disk that truly runs full is named as such (starting again cannot help
// until there is room), and keeps what was written for a later start.
TEST_F(TransferControl, DiskWithoutRoomIsNamedAndTheNextStartGoesOn) {
    kivotest::SmallDisk disk(sandbox.path("downloads/7"), kSize / 2);
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    server.put("/game.zip", package());
    const std::string url = server.url("/game.zip");
    Completion c = download(url, target);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.code, WEBFETCH_ERROR_NO_SPACE);
    EXPECT_FALSE(exists(target)) << "a package was left after a failed write";
    const int64_t kept = sizeOf(target + ".part");
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kSize);

    // Room again: the part moves to a disk with room, and the next start
    // goes on from its end.
    const std::string roomy = sandbox.path("roomy/game.zip");
    std::filesystem::create_directories(sandbox.path("roomy"));
    std::filesystem::copy_file(target + ".part", roomy + ".part");
    std::filesystem::copy_file(target + ".part.state", roomy + ".part.state");
    Events::get().clear();
    const size_t before = server.requests().size();
    Completion done = download(url, roomy);
    EXPECT_TRUE(done.ok);
    auto log = server.requests();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().range, from(kept));
    EXPECT_TRUE(kivotest::readFile(roomy) == package().bytes());
}

TEST_F(TransferControl, CallbacksComeOnTheLibrarysThreadWithTheCallersTexts) {
    server.put("/game.zip", package());
    // A relative path in the system's '\' form: the callbacks give back the
    // very text, while the file lands where '/' would put it.
    const std::string path = "downloads\\7\\game.zip";
    const std::string url = server.url("/game.zip?edition=1");
    Completion c = download(url, path);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.path, path);
    EXPECT_EQ(c.url, url);
    EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_FALSE(Events::get().progress(path).empty());
    EXPECT_TRUE(kivotest::readFile(target) == package().bytes());
}

TEST_F(TransferControl, BytesBeforeAPauseOfTheServerAreReportedDuringIt) {
    // The first 1.2 MB of 3.7 MB come at once; then the server sends
    // nothing until the library gives up on it.
    constexpr int64_t kWhole = 3700000, kBurst = 1200000;
    HttpFile f = package();
    f.size = kWhole;
    f.thereafter = HttpFault::stallAt(kBurst);
    server.put("/game.zip", f);
    ASSERT_NE(start(server.url("/game.zip"), target), 0);
    EXPECT_TRUE(Events::get().waitProgress(target, kBurst));
    const Completion c = finish(target);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(sizeOf(target + ".part"), kBurst);

    // Told while the transfer still waited for more, not only at its end.
    size_t told = 0;
    for (const Progress& p : Events::get().progress(target)) {
        EXPECT_EQ(p.total, kWhole);
        EXPECT_LE(p.done, kBurst);
        if (p.done == kBurst && p.order < c.order)
            ++told;
    }
    EXPECT_GE(told, 1u);
}

TEST_F(TransferControl, WorksWithoutCallbacks) {
    server.put("/game.zip", package());
    int handle = lib().downloadFile(7, server.url("/game.zip").c_str(), target.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(handle, 0);
    EXPECT_TRUE(waitForSize(target, kSize));
}

TEST_F(TransferControl, BadArgumentsEndThroughTheCompletion) {
    server.put("/game.zip", package());
    const std::string good = server.url("/game.zip");
    struct Case {
        const char* name;
        const char* url;
        const char* path;
        int code;
    };
    const std::string missingFolder = sandbox.path("downloads/none/game.zip");
    const std::string folder = sandbox.path("downloads/7");
    const std::string folderSlash = folder + "/";
    const Case cases[] = {
        {"empty url", "", target.c_str(), WEBFETCH_ERROR_URL_EMPTY},
        {"null url", nullptr, target.c_str(), WEBFETCH_ERROR_URL_EMPTY},
        {"no scheme", "not a url", target.c_str(), WEBFETCH_ERROR_URL_PARSE},
        {"ftp", "ftp://127.0.0.1/game.zip", target.c_str(), WEBFETCH_ERROR_URL_PARSE},
        {"local file", "file:///etc/passwd", target.c_str(), WEBFETCH_ERROR_URL_PARSE},
        {"no host", "http://", target.c_str(), WEBFETCH_ERROR_URL_PARSE},
        {"blank inside", "http://127.0.0.1/ga me.zip", target.c_str(), WEBFETCH_ERROR_URL_PARSE},
        {"empty path", good.c_str(), "", WEBFETCH_ERROR_SAVE_PATH_EMPTY},
        {"null path", good.c_str(), nullptr, WEBFETCH_ERROR_SAVE_PATH_EMPTY},
        {"path without file name", good.c_str(), folderSlash.c_str(), WEBFETCH_ERROR_SAVE_PATH_EMPTY},
        {"path is a folder", good.c_str(), folder.c_str(), WEBFETCH_ERROR_TEMP_FILE},
        {"missing folder", good.c_str(), missingFolder.c_str(), WEBFETCH_ERROR_TEMP_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events::get().clear();
        int handle = lib().downloadFile(7, c.url, c.path, 0, onProgress, onCompletion);
        ASSERT_NE(handle, 0);
        const std::string key = c.path ? c.path : "";
        Completion done = finish(key);
        EXPECT_FALSE(done.ok);
        EXPECT_EQ(done.code, c.code);
        EXPECT_EQ(done.url, c.url ? c.url : "");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Events::get().completions(key).size(), 1u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path("downloads/7")));
    EXPECT_FALSE(exists(sandbox.path("downloads/7.part")));
    EXPECT_TRUE(server.requests().empty());
}

// Certificates are checked; the usual variable points at another CA.
TEST_F(TransferControl, HttpsVerifiesTheServersCertificate) {
    std::string cert, key;
    ASSERT_TRUE(kivotest::makeLoopbackCertificate(sandbox.root(), cert, key));
    kivotest::ScriptedHttpServer tls(cert, key);
    tls.put("/game.zip", package());
    const std::string url = tls.url("/game.zip");

    // The system's CAs do not know this certificate.
    sandbox.unsetEnv("CURL_CA_BUNDLE");
    sandbox.unsetEnv("SSL_CERT_FILE");
    sandbox.unsetEnv("SSL_CERT_DIR");
    Completion refused = download(url, target);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, WEBFETCH_ERROR_REQUEST);
    EXPECT_FALSE(exists(target));

    Events::get().clear();
    sandbox.setEnv("CURL_CA_BUNDLE", cert);
    Completion done = download(url, target);
    EXPECT_TRUE(done.ok);
    EXPECT_TRUE(kivotest::readFile(target) == package().bytes());
}

class SavingPages : public WebfetchTest {
protected:
    const std::string pagePath = sandbox.path("page.html");
    const char* page = pagePath.c_str();
};

TEST_F(SavingPages, PageSavedWhole) {
    HttpFile html;
    html.block = "<html><body>Zivoruv_full.zip</body></html>";
    server.put("/index.html", html);
    EXPECT_EQ(lib().downloadHtml(server.url("/index.html").c_str(), page, 1), 0);
    EXPECT_EQ(kivotest::readFile(page), html.block);
    EXPECT_FALSE(exists(pagePath + ".part"));
}

TEST_F(SavingPages, FailureLeavesTheOldFileAlone) {
    HttpFile cut;
    cut.block = noise(100000, 5);
    cut.thereafter = HttpFault::cutAt(5000);
    server.put("/cut.html", cut);
    kivotest::writeFile(page, "old");
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"not found", server.url("/missing.html")},
        {"cut short", server.url("/cut.html")},
        {"not http", "file:///etc/passwd"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lib().downloadHtml(c.url.c_str(), page, 1), -1);
        EXPECT_EQ(kivotest::readFile(page), "old");
        EXPECT_FALSE(exists(pagePath + ".part"));
    }
    EXPECT_EQ(lib().downloadHtml(nullptr, page, 1), -1);
    EXPECT_EQ(lib().downloadHtml(server.url("/cut.html").c_str(), nullptr, 1), -1);
}

TEST(WebfetchEntryPoints, DownloadFileExIsReserved) { EXPECT_EQ(lib().downloadFileEx(1, 2, 3), -1); }

}  // namespace
