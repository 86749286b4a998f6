/*
 * Runs the HTTP client against servers on this machine and checks both the result it returns and
 * what it leaves on disk. The fixture writes a data folder, starts a sample platform on it and
 * names the platform's CA in the environment; a test then takes a request, changes what it needs
 * and fetches into memory or into a file. Rules given to setFaults before a fetch make the
 * platform redirect, stall or cut its answer. Other tests cover the variables that name trusted
 * CAs, the check of a certificate chain, and the files left by a killed process, for which the
 * test program starts itself again.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fakechild.h"
#include "oslayer/event.h"
#include "oslayer/files.h"
#include "oslayer/http.h"
#include "oslayer/process.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "silentservice.h"
#include "waituntil.h"

namespace fs = std::filesystem;

namespace {

// The sample platform serving a small data folder of the test's own.
class HttpTest : public kivotest::SandboxTest {
protected:
    // The data is in place before the platform starts on it, and the CA variable is set
    // afterwards, from the platform that is then running. A failed start ends the set-up with a
    // fatal failure, and the test body is not run.
    void SetUp() override {
        kivotest::writeFile(sandbox.path("data/files/a.txt"), "hello from the platform\n");
        std::string big;
        // Byte i is the digit i % 10, so the content at an offset can be worked out and a shifted
        // or missing piece shows in a comparison.
        for (int i = 0; i < 300000; ++i)
            big.push_back(static_cast<char>('0' + i % 10));
        kivotest::writeFile(sandbox.path("data/files/big.bin"), big);
        bigSize = static_cast<int64_t>(big.size());
        kivotest::writeFile(sandbox.path("data/files/new.txt"), "moved here\n");
        ASSERT_TRUE(platform.start(sandbox.path("platform"), {"--data", sandbox.path("data")})) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        fs::create_directories(sandbox.path("out"));
    }

    // Gives each test a request of its own to change. Without a scheme it is plain http, so no
    // certificate is involved.
    kos::HttpRequest request(const std::string& path, const std::string& scheme = "http") {
        kos::HttpRequest r;
        r.url = platform.url(path, scheme);
        // Room for a TLS handshake and a platform that reads its file on a
        // loaded machine.
        r.connectTimeoutMs = 5000 * kivotest::timeLimitStretch();
        r.stallTimeoutMs = 10000 * kivotest::timeLimitStretch();
        return r;
    }

    // Names in the output folder: a failed fetch must leave none behind.
    std::vector<std::string> outFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(sandbox.path("out")))
            names.push_back(e.path().filename().string());
        // A directory iterator promises no order; sorting lets the tests compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    kivotest::SamplePlatform platform;
    int64_t bigSize = 0;
};

TEST_F(HttpTest, FileArrivesWholeWithProgress) {
    for (const char* scheme : {"http", "https"}) {
        auto req = request("/files/big.bin", scheme);
        // -1 lies below every real count, so a first report of 0 bytes passes the check in the
        // callback.
        int64_t lastDone = -1, lastTotal = -1;
        int calls = 0;
        req.progress = [&](int64_t done, int64_t total) {
            // Progress may stand still between two calls but must not go back.
            EXPECT_GE(done, lastDone);
            lastDone = done;
            lastTotal = total;
            ++calls;
            // True lets the transfer go on; false would cancel it.
            return true;
        };
        const std::string target = sandbox.path("out/big.bin");
        auto res = kos::httpFetchToFile(req, target);
        ASSERT_TRUE(res.ok) << scheme << ": " << res.message;
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.bytes, bigSize);
        // The second round fetches onto the file of the first, so replacing an existing target is
        // covered as well.
        EXPECT_EQ(kivotest::readFile(target), kivotest::readFile(sandbox.path("data/files/big.bin")));
        EXPECT_GT(calls, 0);
        EXPECT_EQ(lastDone, bigSize);
        EXPECT_EQ(lastTotal, bigSize);
        // A temporary file left beside the target would show up as a second name.
        EXPECT_EQ(outFiles(), std::vector<std::string>{"big.bin"});
    }
    // One request for each scheme: the client asked once and did not repeat a fetch on its own.
    EXPECT_EQ(platform.countRequests("/files/big.bin"), 2);
}

TEST_F(HttpTest, NotFoundLeavesTheOldFileAlone) {
    const std::string target = sandbox.path("out/a.txt");
    // A client that wrote straight into the target would lose this text before it knew the status.
    kivotest::writeFile(target, "previous");
    auto res = kos::httpFetchToFile(request("/files/missing.txt"), target);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, kos::HttpError::HttpStatus);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(kivotest::readFile(target), "previous");
    EXPECT_EQ(outFiles(), std::vector<std::string>{"a.txt"});

    // In memory, the reply's body still comes back for the log.
    auto mem = kos::httpFetch(request("/files/missing.txt"));
    // The flag follows the status, not the arrival of a body: a 404 that was received in full is
    // still a failure.
    EXPECT_FALSE(mem.ok);
    EXPECT_EQ(mem.body, "not found\n");
}

TEST_F(HttpTest, RedirectIsFollowedToA2xx) {
    // One rule a line: method and path, then the settings. The second rule points back at its own
    // path, so that fetch can end only when the client stops following.
    platform.setFaults(
        "GET /files/old.txt status=302 location=/files/new.txt\n"
        "GET /files/loop.txt status=301 location=/files/loop.txt\n");
    auto res = kos::httpFetchToFile(request("/files/old.txt"), sandbox.path("out/x.txt"));
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(kivotest::readFile(sandbox.path("out/x.txt")), "moved here\n");
    // The rule gave only a path, yet the result names the full address the content came from.
    EXPECT_EQ(res.effectiveUrl, platform.url("/files/new.txt"));
    EXPECT_EQ(platform.countRequests("/files/old.txt"), 1);

    // A redirect that never ends is a failure, with nothing written.
    auto loop = kos::httpFetchToFile(request("/files/loop.txt"), sandbox.path("out/y.txt"));
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(outFiles(), std::vector<std::string>{"x.txt"});
}

TEST_F(HttpTest, WhatStartsOnHttpsIsRedirectedWithinHttpsOnly) {
    const std::string plain = platform.url("/files/new.txt", "http");
    // The scheme setting limits a rule to requests made over it. old.txt leads from https down to
    // http, moved.txt stays within https, and up.txt leads from http up to https.
    platform.setFaults("GET /files/old.txt scheme=https status=302 location=" + plain +
                       "\n"
                       "GET /files/moved.txt scheme=https status=302 location=" +
                       platform.url("/files/new.txt", "https") +
                       "\n"
                       "GET /files/up.txt scheme=http status=302 location=" +
                       platform.url("/files/new.txt", "https") + "\n");
    const auto down = request("/files/old.txt", "https");
    auto res = kos::httpFetchToFile(down, sandbox.path("out/x.txt"));
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, kos::HttpError::BadUrl);
    // The refused address is reported on its own as well as in the message, so a caller need not
    // take the text apart.
    EXPECT_EQ(res.refusedRedirect, plain);
    EXPECT_EQ(res.message, down.url + " was redirected to " + plain +
                               ", which is refused: what starts on https goes on over https only");
    EXPECT_TRUE(outFiles().empty());
    // The client refused before it sent anything to the new address. This has to be counted before
    // the loop below, whose redirects do fetch the same path.
    EXPECT_EQ(platform.countRequests("/files/new.txt"), 0);

    // Within https, and from http up to https, redirects are followed.
    for (const auto& [path, scheme] : {std::pair{"/files/moved.txt", "https"}, std::pair{"/files/up.txt", "http"}}) {
        auto followed = kos::httpFetch(request(path, scheme));
        EXPECT_TRUE(followed.ok) << path << ": " << followed.message;
        EXPECT_EQ(followed.body, "moved here\n");
        EXPECT_EQ(followed.refusedRedirect, "");
    }
}

TEST_F(HttpTest, TlsIsVerifiedAgainstTheGivenCa) {
    // Trusted through CURL_CA_BUNDLE, on the port that speaks both schemes
    // and on the HTTPS-only port.
    auto res = kos::httpFetch(request("/files/a.txt", "https"));
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.body, "hello from the platform\n");
    auto r2 = request("/files/a.txt");
    r2.url = "https://127.0.0.1:" + std::to_string(platform.httpsPort()) + "/files/a.txt";
    EXPECT_TRUE(kos::httpFetch(r2).ok);

    // SSL_CERT_FILE is the second place that names the CA.
    sandbox.unsetEnv("CURL_CA_BUNDLE");
    sandbox.setEnv("SSL_CERT_FILE", platform.caFile());
    EXPECT_TRUE(kos::httpFetch(request("/files/a.txt", "https")).ok);

    // A CA that did not sign the server's certificate: refused.
    kivotest::SamplePlatform other;
    ASSERT_TRUE(other.start(sandbox.path("other"), {"--data", sandbox.path("data")})) << other.error();
    // SSL_CERT_FILE still names the right CA at this point. The refusal therefore also shows that
    // the bundle is used instead of that file, not together with it.
    sandbox.setEnv("CURL_CA_BUNDLE", other.caFile());
    auto bad = kos::httpFetchToFile(request("/files/a.txt", "https"), sandbox.path("out/a.txt"));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, kos::HttpError::Tls);
    EXPECT_TRUE(outFiles().empty());

    // Where errors are to be ignored, the same fetch goes through.
    auto lax = request("/files/a.txt", "https");
    // The wrong CA is still in the environment, so the success comes from this switch alone.
    lax.verifyTls = false;
    EXPECT_TRUE(kos::httpFetch(lax).ok);
}

TEST_F(HttpTest, StallTimesOutAndLeavesNoFile) {
    // Long enough for the first bytes to come on a busy machine, far short of the stall.
    const int limitMs = 2000 * kivotest::timeLimitStretch();
    // The pause is ten times the limit, 20000 ms against 2000 when nothing is stretched, so the
    // platform cannot resume before the client gives up. The first 1000 bytes still go out.
    platform.setFaults("GET /files/big.bin stall=" + std::to_string(10 * limitMs) + " stall_after=1000\n");
    auto req = request("/files/big.bin");
    req.stallTimeoutMs = limitMs;
    auto res = kos::httpFetchToFile(req, sandbox.path("out/big.bin"));
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, kos::HttpError::Timeout);
    // The count tells what had arrived, even though the fetch failed and its file is gone.
    EXPECT_GE(res.bytes, 1000);
    EXPECT_TRUE(outFiles().empty());
}

TEST_F(HttpTest, SlowButMovingTransferIsNoStall) {
    platform.setFaults("GET /files/a.txt delay=400\n");
    auto req = request("/files/a.txt");
    // The platform holds its answer back for 400 ms, well within this limit, so the wait must not
    // be taken for a stall.
    req.stallTimeoutMs = 3000 * kivotest::timeLimitStretch();
    EXPECT_TRUE(kos::httpFetch(req).ok);
}

// A body that ends early must not pass for a whole file: a cut after 5000 bytes, a dropped
// connection and a cut under TLS are all reported as Transfer.
TEST_F(HttpTest, CutConnectionsLeaveNoFile) {
    struct Case {
        const char* rule;
        kos::HttpError error;
    } cases[] = {
        {"GET /files/big.bin truncate=5000", kos::HttpError::Transfer},
        {"GET /files/big.bin drop", kos::HttpError::Transfer},
        {"GET /files/big.bin scheme=https truncate=10", kos::HttpError::Transfer},
    };
    for (const auto& c : cases) {
        platform.setFaults(c.rule);
        // The request has to use the scheme its rule is limited to, or the fault would not apply
        // and the fetch would succeed.
        const char* scheme = std::string(c.rule).find("https") != std::string::npos ? "https" : "http";
        auto res = kos::httpFetchToFile(request("/files/big.bin", scheme), sandbox.path("out/big.bin"));
        EXPECT_FALSE(res.ok) << c.rule;
        EXPECT_EQ(res.error, c.error) << c.rule << ": " << res.message;
        EXPECT_TRUE(outFiles().empty()) << c.rule;
    }
}

TEST_F(HttpTest, FaultsCountDown) {
    platform.setFaults("GET /files/a.txt status=503 times=1\n");
    // The rule is used up by one request. Had the client tried again by itself after the 503, this
    // first fetch would already have come back with the file.
    EXPECT_EQ(kos::httpFetch(request("/files/a.txt")).status, 503);
    EXPECT_TRUE(kos::httpFetch(request("/files/a.txt")).ok);
}

// A Range asks for part of a file; anything that is not a plain file goes
// out whole with its own status.
TEST_F(HttpTest, RangesOfFilesAreAnsweredAsParts) {
    const std::string text = "hello from the platform\n";  // a.txt, 24 bytes
    struct Case {
        const char* path;
        const char* range;
        int status;
        std::string body;
    };
    // Both ends of a range count: 6-9 is four bytes, the word after "hello ". With 24 bytes, the
    // last four start at 20, so "20-" and "-4" give the same part. The last byte is number 23, so
    // a range from 24 has nothing to give and is answered with 416.
    const Case cases[] = {
        {"/files/a.txt", "bytes=6-9", 206, "from"},
        {"/files/a.txt", "bytes=20-", 206, "orm\n"},
        {"/files/a.txt", "bytes=-4", 206, "orm\n"},
        {"/files/a.txt", "bytes=20-999", 206, "orm\n"},  // the end is cut to the file
        {"/files/a.txt", "bytes=0-0", 206, "h"},
        {"/files/a.txt", "bytes=24-", 416, ""},
        {"/files/a.txt", "bytes=0-1,4-5", 200, text},  // several parts: the whole file
        {"/files/a.txt", "", 200, text},
        {"/files/missing.txt", "bytes=0-3", 404, "not found\n"},
        {"/__gen/bytes?size=30", "bytes=26-27", 206, "ab"},
        // A service's answer is never cut.
        {"/api/index?ts=1", "bytes=0-3", 200, R"({"code":1001,"msg":"sign error"})"},
    };
    for (const Case& c : cases) {
        for (const char* scheme : {"http", "https"}) {
            auto req = request(c.path, scheme);
            // An empty range in the table means a request with no Range header at all, not one
            // with an empty value.
            if (*c.range)
                req.headers.push_back(std::string("Range: ") + c.range);
            auto res = kos::httpFetch(req);
            EXPECT_EQ(res.status, c.status) << c.path << " " << c.range << " " << scheme;
            EXPECT_EQ(res.body, c.body) << c.path << " " << c.range << " " << scheme;
        }
    }

    // The same far into a large file: 100000 is a multiple of ten, so the part expected is
    // 0123456789.
    auto part = request("/files/big.bin");
    part.headers.push_back("Range: bytes=100000-100009");
    auto res = kos::httpFetch(part);
    EXPECT_EQ(res.status, 206);
    EXPECT_EQ(res.body, kivotest::readFile(sandbox.path("data/files/big.bin")).substr(100000, 10));
}

TEST_F(HttpTest, CancelAndSizeLimit) {
    auto req = request("/files/big.bin");
    // Goes on while nothing has arrived and cancels at the first report of received bytes, so a
    // transfer under way is stopped.
    req.progress = [](int64_t done, int64_t) { return done == 0; };
    auto res = kos::httpFetchToFile(req, sandbox.path("out/big.bin"));
    EXPECT_EQ(res.error, kos::HttpError::Cancelled);

    kos::Event stop;
    // Set before the fetch starts: a cancel that is already there must count, not only one that
    // comes during the wait.
    stop.set();
    auto pre = request("/files/big.bin");
    pre.cancel = &stop;
    EXPECT_EQ(kos::httpFetchToFile(pre, sandbox.path("out/big.bin")).error, kos::HttpError::Cancelled);
    // Covers both cancelled fetches above, which had the same target.
    EXPECT_TRUE(outFiles().empty());

    auto small = request("/files/big.bin");
    small.maxBytes = 1000;
    auto mem = kos::httpFetch(small);
    EXPECT_EQ(mem.error, kos::HttpError::TooLarge);
    // The body may keep what came before the limit was reached, but nothing beyond it.
    EXPECT_LE(mem.body.size(), 1000u);
}

// The event reaches a transfer wherever it waits: on a host that accepts
// and never answers, and on a body that has gone silent. Either wait would
// otherwise last its full time-out.
TEST_F(HttpTest, CancelEventEndsASilentTransferAtOnce) {
    kivotest::SilentService silent;
    platform.setFaults("GET /files/big.bin stall=600000 stall_after=1000\n");

    struct Case {
        std::string url;
        // 0 stands for the host that never answers, where the wait below looks for a connection
        // instead of bytes.
        int64_t bytesBefore;  // what must have come before the cancel
    } cases[] = {
        {silent.url("/report"), 0},
        {platform.url("/files/big.bin"), 1000},
    };
    for (const Case& c : cases) {
        kos::Event stop;
        kos::HttpRequest req;
        req.url = c.url;
        // Ten minutes for either wait, so that a quick end can come only from the event and not
        // from a time-out.
        req.connectTimeoutMs = 600000;
        req.stallTimeoutMs = 600000;
        req.cancel = &stop;
        // Written by the progress callback while the fetch runs on its own thread, and read by the
        // waiting test, hence atomic.
        std::atomic<int64_t> seen{0};
        req.progress = [&](int64_t done, int64_t) {
            seen = done;
            return true;
        };
        kos::HttpResult res;
        // The thread fills res, which may be read only after the join.
        std::thread fetch([&] { res = kos::httpFetchToFile(req, sandbox.path("out/big.bin")); });
        // The request has gone out (and the first bytes have come back).
        const bool waiting =
            kivotest::waitUntil([&] { return c.bytesBefore > 0 ? seen >= c.bytesBefore : silent.takeConnection(); });
        // The event is set and the thread joined before anything is asserted: a failed assertion
        // returns from the test, and destroying a thread that is still joinable ends the program.
        stop.set();
        fetch.join();
        ASSERT_TRUE(waiting) << c.url;
        EXPECT_EQ(res.error, kos::HttpError::Cancelled) << c.url << ": " << res.message;
        EXPECT_TRUE(outFiles().empty());
    }
}

TEST_F(HttpTest, NewFileInAFolder) {
    std::string path;
    // The folder does not exist yet, so the fetch has to create it. The backslash ends up as a
    // separator, as the check of the parent folder shows.
    auto res = kos::httpFetchToNewFile(request("/files/a.txt"), sandbox.path("cache\\sub"), path);
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(sandbox.path("cache/sub")));
    EXPECT_EQ(kivotest::readFile(path), "hello from the platform\n");

    // On failure the caller's path keeps the value it had, so it cannot be taken for the name of a
    // new file.
    std::string none = "unchanged";
    auto fail = kos::httpFetchToNewFile(request("/files/missing.txt"), sandbox.path("cache/sub"), none);
    EXPECT_FALSE(fail.ok);
    EXPECT_EQ(none, "unchanged");
    // The one entry is the file of the first fetch; the failed one added neither a file nor a
    // temporary one.
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.path("cache/sub")), fs::directory_iterator()), 1);
}

// The fetches KilledMidFetchLeaveOnlyWhatTheStartUpTidyRemoves kills: this
// test program started afresh, so that what is killed is a whole process.
constexpr const char kChildUrl[] = "KIVO_TEST_HTTP_CHILD_URL";
constexpr const char kChildCache[] = "KIVO_TEST_HTTP_CHILD_CACHE";

// Fetches in both ways at once, into a new file in the cache and onto a named file below it, so
// that the kill meets a temporary file of each. In an ordinary run the variables are not set and
// the test is skipped.
TEST(HttpChild, FetchesIntoTheCache) {
    const char* url = std::getenv(kChildUrl);
    const char* cache = std::getenv(kChildCache);
    if (!url || !*url || !cache || !*cache)
        GTEST_SKIP() << "run by KilledMidFetchLeaveOnlyWhatTheStartUpTidyRemoves only";
    kos::HttpRequest req;
    req.url = url;
    // Long enough that the child does not time out and clean up by itself before it is killed.
    req.stallTimeoutMs = 600000;
    // The two fetches need a thread each, since both stall. They share the request and do not
    // change it.
    std::thread newFile([&] {
        std::string path;
        kos::httpFetchToNewFile(req, cache, path);
    });
    kos::httpFetchToFile(req, std::string(cache) + "/82/newupdatecfg.xml");
    newFile.join();
}

// A lobby killed while it fetches into its cache leaves temporary files the
// next start's tidy knows as those of a writer that has ended.
TEST_F(HttpTest, KilledMidFetchLeaveOnlyWhatTheStartUpTidyRemoves) {
    platform.setFaults("GET /files/big.bin stall=600000 stall_after=1000\n");
    const std::string cache = sandbox.path("prog/cache");
    fs::create_directories(cache + "/82");
    // The child takes the address and the folder from its environment, so both are set before the
    // spawn and removed right after it, to keep them from whatever is started later.
    sandbox.setEnv(kChildUrl, platform.url("/files/big.bin"));
    sandbox.setEnv(kChildCache, cache);
    // The link leads to the running test program, and the filter picks the one test that does the
    // fetching.
    kos::SpawnResult child =
        kos::spawn(fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HttpChild.FetchesIntoTheCache");
    sandbox.unsetEnv(kChildUrl);
    sandbox.unsetEnv(kChildCache);
    ASSERT_TRUE(child.ok());
    // Both bodies have begun to arrive.
    auto filled = [](const std::string& folder) {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file() && e.file_size() >= 1000)
                return true;
        return false;
    };
    const bool fetching = kivotest::waitUntil([&] { return filled(cache) && filled(cache + "/82"); });
    // The child is killed and waited for before the other results are asserted, so that a failure
    // does not leave it running. The wait also matters for the tidy below: the files count as left
    // over only once their writer has ended.
    const bool wasRunning = child.process.kill();
    ASSERT_TRUE(child.process.wait(30000));
    ASSERT_TRUE(fetching) << "the child's fetches never got under way";
    ASSERT_TRUE(wasRunning) << "the child ended by itself";

    // Two files, one from each fetch. The tidy takes away files only, so the subfolder is all that
    // remains.
    EXPECT_EQ(kos::tidyFilesAtStart({cache, cache + "/82"}, {}), 2);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(cache))
        left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{cache + "/82"});
}

TEST_F(HttpTest, UnusableAddresses) {
    // A port nobody listens on: take one, then close it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes the system pick a free one. getsockname then reads it back, in
    // network byte order, before the socket is closed.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);

    // The first address is well formed and fails only when the client connects. The others are
    // turned down for the address itself, even the file address, whose target usually exists.
    struct Case {
        std::string url;
        kos::HttpError error;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x", kos::HttpError::Connect},
        {"ftp://127.0.0.1/x", kos::HttpError::BadUrl},
        {"file:///etc/passwd", kos::HttpError::BadUrl},
        {"not a url", kos::HttpError::BadUrl},
    };
    for (const auto& c : cases) {
        kos::HttpRequest r;
        r.url = c.url;
        auto res = kos::httpFetchToFile(r, sandbox.path("out/x"));
        EXPECT_FALSE(res.ok) << c.url;
        EXPECT_EQ(res.error, c.error) << c.url << ": " << res.message;
    }
    EXPECT_TRUE(outFiles().empty());
}

class TlsTrustTest : public kivotest::SandboxTest {};

TEST_F(TlsTrustTest, TheUsualVariablesNameTheTrustedCas) {
    struct Case {
        const char* curlBundle;  // nullptr: unset
        const char* certFile;
        const char* certDir;
        const char* file;
        const char* dir;
    };
    // The bundle is preferred to the certificate file when both are set, and the folder is taken
    // on its own: the second row gives /a/ca.pem together with /c.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "", ""},
        {"/a/ca.pem", "/b/ca.pem", "/c", "/a/ca.pem", "/c"},
        {"", "/b/ca.pem", nullptr, "/b/ca.pem", ""},  // an empty one counts as unset
        {nullptr, "/b/ca.pem", "", "/b/ca.pem", ""},
    };
    for (const Case& c : cases) {
        const std::pair<const char*, const char*> vars[] = {
            {"CURL_CA_BUNDLE", c.curlBundle}, {"SSL_CERT_FILE", c.certFile}, {"SSL_CERT_DIR", c.certDir}};
        // Each round sets or removes all three variables, so nothing carries over from the round
        // before or from the environment the tests were started in.
        for (const auto& [name, value] : vars) {
            if (value)
                sandbox.setEnv(name, value);
            else
                sandbox.unsetEnv(name);
        }
        const kos::TlsTrust trust = kos::tlsTrustFromEnvironment();
        EXPECT_EQ(trust.caFile, c.file);
        EXPECT_EQ(trust.caDir, c.dir);
    }
}

// The server's certificate as a page's engine hands it over: DER bytes.
std::string derOf(kivotest::Sandbox& sandbox, const std::string& pem) {
    const std::string der = sandbox.path("server.der");
    kos::SpawnResult r =
        kos::spawn("openssl", kos::joinCommandLine({"x509", "-in", pem, "-outform", "der", "-out", der}));
    EXPECT_TRUE(r.ok());
    // The file is complete only once the program has ended, so reading has to wait for it.
    r.process.wait(-1);
    return kivotest::readFile(der);
}

TEST_F(HttpTest, ACertificateChainIsTrustedAsTheHttpClientsTrustIt) {
    const std::vector<std::string> chain = {derOf(sandbox, platform.stateDir() + "/server.pem")};
    // An empty text would mean that the conversion failed, and the refusals below would then prove
    // nothing about trust.
    ASSERT_FALSE(chain[0].empty());
    kivotest::SamplePlatform other;
    ASSERT_TRUE(other.start(sandbox.path("other"), {"--data", sandbox.path("data")})) << other.error();
    struct Case {
        const char* what;
        std::string bundle;  // CURL_CA_BUNDLE; empty: unset
        std::string host;
        bool trusted;
    };
    // Trust needs both halves: a CA in use that signed the certificate, and a host the certificate
    // names. Each refused row breaks just one of them.
    const Case cases[] = {
        {"the bundle's CA signed it", platform.caFile(), "127.0.0.1", true},
        {"a name it carries", platform.caFile(), "localhost", true},
        {"an address it does not carry", platform.caFile(), "10.0.0.1", false},
        {"a name it does not carry", platform.caFile(), "portal.example.com", false},
        {"the system's store alone", "", "127.0.0.1", false},
        {"another CA", other.caFile(), "127.0.0.1", false},
    };
    // Left set, these could name a CA of their own in the row that removes the bundle and is meant
    // to test the system's store alone.
    sandbox.unsetEnv("SSL_CERT_FILE");
    sandbox.unsetEnv("SSL_CERT_DIR");
    for (const Case& c : cases) {
        if (c.bundle.empty())
            sandbox.unsetEnv("CURL_CA_BUNDLE");
        else
            sandbox.setEnv("CURL_CA_BUNDLE", c.bundle);
        EXPECT_EQ(kos::tlsChainTrusted(chain, c.host), c.trusted) << c.what;
    }
    // The loop ends with the other platform's CA. With the right one back in place, the refusals
    // below come from the chain itself.
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    EXPECT_FALSE(kos::tlsChainTrusted({}, "127.0.0.1"));
    EXPECT_FALSE(kos::tlsChainTrusted({"not a certificate"}, "127.0.0.1"));
    // The same certificate was trusted above; extra bytes after it make it unusable.
    EXPECT_FALSE(kos::tlsChainTrusted({chain[0] + "trailing"}, "127.0.0.1"));
}

TEST_F(HttpTest, TheSampleGameIsServed) {
    // Without --data, the platform serves its own sample services.
    kivotest::SamplePlatform sample;
    ASSERT_TRUE(sample.start(sandbox.path("sample"))) << sample.error();
    auto list = request("/download/kivonet/00_clientfile.ini");
    list.url = sample.url("/download/kivonet/00_clientfile.ini", "https");
    // The fixture had named the CA of its own platform, which did not sign this one's certificate,
    // and the first fetch goes over https.
    sandbox.setEnv("CURL_CA_BUNDLE", sample.caFile());
    auto res = kos::httpFetch(list);
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.body, "Zivoruv_full.zip\r\n");

    // The copies keep the time-outs of the first request and change only the address, which is
    // plain http from here on.
    auto cfg = list;
    cfg.url = sample.url("/update/vek/xclient_unpack/bin/launchercfg/newupdatecfg.xml?1700000000");
    res = kos::httpFetch(cfg);
    ASSERT_TRUE(res.ok) << res.message;
    // The service names itself with the port it listens on.
    EXPECT_NE(res.body.find("<UpdateInfoURL>" + sample.url("/update/vek") + "</UpdateInfoURL>"), std::string::npos);

    auto zip = list;
    zip.url = sample.url("/download/Zivoruv_full.zip");
    res = kos::httpFetch(zip);
    ASSERT_TRUE(res.ok) << res.message;
    // A zip archive with entries begins with these two letters, which is enough to tell it from an
    // error page.
    EXPECT_EQ(res.body.substr(0, 2), "PK");
}

}  // namespace
