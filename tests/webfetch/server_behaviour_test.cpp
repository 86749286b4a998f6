// How a download ends for each way a server can behave, from a clean start
// or from a part left by an earlier start.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "webfetch_support.h"

namespace {

using kivotest::HttpFault;
using kivotest::HttpFile;
using kivotest::HttpRequestRecord;
using namespace wftest;

// Neither length is a multiple of the 65521-byte noise block: kSize is 15 blocks and 17188 bytes,
// kCut is 4 blocks and 37923 bytes. A resume therefore joins in the middle of a block, where a
// wrong offset changes the bytes.
constexpr int64_t kSize = 1000003;
constexpr int64_t kCut = 300007;  // where earlier starts broke off
const char kDate[] = "Wed, 21 Oct 2015 07:28:00 GMT";

// The file as first published, and a later edition of it.
HttpFile firstEdition() {
    HttpFile f;
    f.block = noise(65521, 1);  // a prime: offsets that are off show up
    f.size = kSize;
    f.etag = "\"v1\"";
    f.lastModified = kDate;
    return f;
}

// Differs from the first edition in bytes, length (999003 against 1000003), ETag and date, so a
// part of the first edition joined to the rest of this one can match neither file.
HttpFile secondEdition() {
    HttpFile f = firstEdition();
    f.block = noise(65521, 2);
    f.size = kSize - 1000;
    f.etag = "\"v2\"";
    f.lastModified = "Thu, 22 Oct 2015 07:28:00 GMT";
    return f;
}

// What lies beside the package before the start under test.
enum class Before {
    Nothing,
    Part,               // kCut bytes of the served file, from a start that stalled there
    PartAsServed,       // the same, from the file as the row serves it
    PartOfOtherUrl,     // the same, fetched from another address
    PartOfOtherScheme,  // the same, fetched from this address over the other scheme
    WholePart,          // every byte, but not yet renamed (a crash at the very end)
    PartOfLargerFile,   // a part whose state announces more bytes than the server now has
};

struct Expected {
    // Not explicit, so the table can write a request as a plain list: {"", 200, kSize} is a
    // request without Range, answered 200 with the whole body. What a row leaves out stays
    // unchecked.
    Expected(std::string rangeHeader, int statusCode, int64_t sentBytes = -1, std::string ifRangeHeader = std::string())
        : range(std::move(rangeHeader)), status(statusCode), sent(sentBytes), ifRange(std::move(ifRangeHeader)) {}
    std::string range;  // Range header, "" for none
    int status;
    int64_t sent;         // body bytes the server sent; -1: not checked
    // The validator the part was fetched with, not the one the server has now. It is the strong
    // ETag when there is one; WeakETagResumesByDate expects kDate here, as HTTP allows no weak
    // ETag in If-Range.
    std::string ifRange;  // If-Range header; not checked when empty
};

struct Row {
    const char* name;
    Before before;
    // Null marks the redirect row, where the test itself moves the package to another path. A row
    // with PartAsServed must set it, since prepare() calls it without asking, and calling an empty
    // std::function throws.
    std::function<void(HttpFile&)> serve;  // the server as the start under test finds it
    bool ok;
    int code;
    // The complete list in order, retries and redirect hops included: one request more or less
    // fails the row.
    std::vector<Expected> requests;
    // Read only when ok is false; a successful row must leave no part at all. It is compared
    // directly with sizeOf(), so -1 here has to be that function's answer for a missing file.
    int64_t partAfter = -1;  // size of the part left on failure, -1: none
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// An open-ended range: from(kCut) is "bytes=300007-". For a whole part from(kSize) asks one byte
// past the end, which is why those rows expect a 416.
std::string from(int64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

// clang-format off
const Row kRows[] = {
    {"FullDownload", Before::Nothing, [](HttpFile&) {}, true, 0, {{"", 200, kSize}}},
    {"CutMidBodyThenResumed", Before::Nothing,
     [](HttpFile& f) { f.faults = {HttpFault::cutAt(kCut)}; }, true, 0,
     {{"", 200, kCut}, {from(kCut), 206, kSize - kCut, "\"v1\""}}},
    {"PartResumedOnlyRestTravels", Before::Part, [](HttpFile&) {}, true, 0,
     {{from(kCut), 206, kSize - kCut, "\"v1\""}}},
    {"RangeIgnoredWith200Restarts", Before::Part, [](HttpFile& f) { f.ranges = false; }, true, 0,
     {{from(kCut), 200, kSize}}},
    {"ChangedFileRestartsThroughIfRange", Before::Part, [](HttpFile& f) { f = secondEdition(); }, true, 0,
     {{from(kCut), 200, kSize - 1000, "\"v1\""}}},
    {"ChangedFileWithIfRangeIgnoredRestarts", Before::Part,
     [](HttpFile& f) {
         // The server sends 206 with bytes of the new edition although If-Range named the old one.
         // The client has to find out from the answer itself (ETag "v2", 999003 bytes in all) and
         // ask again without a Range. The row gives no byte count for the dropped answer.
         f = secondEdition();
         f.ifRange = false;
     },
     true, 0, {{from(kCut), 206}, {"", 200, kSize - 1000}}},
    {"ChangedFileSameSizeNewETagRestarts", Before::Part,
     [](HttpFile& f) {
         // Length and date stay those of the first edition, so the ETag is the one header value
         // that tells the files apart. A client comparing sizes alone would join two different
         // files here.
         f.block = noise(65521, 3);
         f.etag = "\"v3\"";
         f.ifRange = false;
     },
     true, 0, {{from(kCut), 206}, {"", 200, kSize}}},
    {"WholePartFinishedBy416", Before::WholePart, [](HttpFile&) {}, true, 0, {{from(kSize), 416, 0}}},
    {"ShrunkFile416Restarts", Before::PartOfLargerFile, [](HttpFile&) {}, true, 0,
     {{from(kSize), 416}, {"", 200, kSize}}},
    {"PartOfAnotherUrlNotContinued", Before::PartOfOtherUrl, [](HttpFile&) {}, true, 0, {{"", 200, kSize}}},
    // The part is the file's: a cut of the whole answer before it passes
    // the part's end loses nothing, and the retry asks for the rest.
    {"PartOfAnotherUrlKeptThroughACut", Before::PartOfOtherUrl,
     [](HttpFile& f) { f.faults = {HttpFault::cutAt(kCut / 2)}; }, true, 0,
     {{"", 200, kCut / 2}, {from(kCut), 206, kSize - kCut, "\"v1\""}}},
    {"PartOfAnotherSchemeResumed", Before::PartOfOtherScheme, [](HttpFile&) {}, true, 0,
     {{from(kCut), 206, kSize - kCut, "\"v1\""}}},
    {"NoValidatorNoResume", Before::PartAsServed,
     [](HttpFile& f) {
         // PartAsServed runs this for the earlier start too, so the part on disk was fetched
         // without a validator as well. With nothing to prove that the file is unchanged, the
         // 300007 bytes are fetched again.
         f.etag.clear();
         f.lastModified.clear();
     },
     true, 0, {{"", 200, kSize}}},
    {"WeakETagResumesByDate", Before::PartAsServed, [](HttpFile& f) { f.etag = "W/\"v1\""; }, true, 0,
     {{from(kCut), 206, kSize - kCut, kDate}}},
    {"ChunkedBodyWithoutLength", Before::Nothing, [](HttpFile& f) { f.chunked = true; }, true, 0, {{"", 200}}},
    {"RedirectFollowed", Before::Nothing, nullptr, true, 0, {{"", 302}, {"", 200, kSize}}},
    {"BodyShorterThanLengthFails", Before::Nothing,
     [](HttpFile& f) { f.thereafter = HttpFault::cutAt(kCut); }, false, WEBFETCH_ERROR_RETRY_MAX,
     {{"", 200, kCut}, {from(kCut), 206, 0}}, kCut},
    {"CutBeforeFirstByteFails", Before::Nothing, [](HttpFile& f) { f.thereafter = HttpFault::cutAt(0); },
     false, WEBFETCH_ERROR_REQUEST, {{"", 200, 0}}},
    {"StallTimesOut", Before::Nothing, [](HttpFile& f) { f.thereafter = HttpFault::stallAt(kCut); }, false,
     WEBFETCH_ERROR_REQUEST, {{"", 200, kCut}}, kCut},
    {"StallOfResumedPartKeepsIt", Before::Part,
     [](HttpFile& f) { f.thereafter = HttpFault::stallAt(kCut + 5000); }, false, WEBFETCH_ERROR_REQUEST,
     {{from(kCut), 206, 5000}}, kCut + 5000},
    {"NotFoundFailsAtOnce", Before::Nothing, [](HttpFile& f) { f.thereafter = HttpFault::answer(404); }, false,
     WEBFETCH_ERROR_REQUEST, {{"", 404}}},
    {"ServerErrorFailsAtOnce", Before::Nothing, [](HttpFile& f) { f.thereafter = HttpFault::answer(503); },
     false, WEBFETCH_ERROR_REQUEST, {{"", 503}}},
    {"ServerErrorKeepsPart", Before::Part, [](HttpFile& f) { f.thereafter = HttpFault::answer(500); }, false,
     WEBFETCH_ERROR_REQUEST, {{from(kCut), 500}}, kCut},
    {"EmptyFileIsSizeZero", Before::Nothing,
     [](HttpFile& f) {
         // The answer is a proper 200 with no body, yet the start must fail with its own code and
         // leave neither package nor part.
         f.block.clear();
         f.size = 0;
     },
     false, WEBFETCH_ERROR_SIZE_ZERO, {{"", 200, 0}}},
    {"RedirectToLocalFileRefused", Before::Nothing, [](HttpFile& f) { f.redirectTo = "file:///etc/passwd"; },
     false, WEBFETCH_ERROR_REQUEST, {{"", 302}}},
};
// clang-format on

class ServerBehaviour : public WebfetchTest, public ::testing::WithParamInterface<Row> {
protected:
    // Runs an earlier start to its end, then drops its events. Otherwise its completion would be
    // counted with that of the start under test, which must report exactly one.
    Completion fetchBefore(const std::string& url) {
        Completion c = download(url, target);
        Events::get().clear();
        return c;
    }

    // Writes the state by hand, with the validators of firstEdition(), so the part counts as the
    // served file's. The layout must stay the one the library reads; total may differ from the
    // part's real length, as PartOfLargerFile needs.
    void writeState(const std::string& url, int64_t total) {
        kivotest::writeFile(target + ".part.state", "webfetch-part 1\nurl " + url + "\ntotal " + std::to_string(total) +
                                                        "\netag \"v1\"\nlast-modified " + kDate + "\n");
    }

    // Leaves target + ".part" and its state as the row's start will find them, mostly through a
    // real download that breaks off. It returns void because the ASSERT macros need that, so the
    // caller must check for fatal failures itself.
    void prepare(const Row& row) {
        const std::string url = server.url("/game.zip");
        const Before before = row.before;
        switch (before) {
        case Before::Nothing: return;
        case Before::Part:
        case Before::PartAsServed:
        case Before::PartOfOtherUrl:
        case Before::PartOfOtherScheme: {
            HttpFile f = firstEdition();
            if (before == Before::PartAsServed)
                row.serve(f);
            // Set after row.serve, so the row cannot replace it. A stall ends the start after one
            // request, while a cut would be retried within the same download (see
            // CutMidBodyThenResumed).
            f.thereafter = HttpFault::stallAt(kCut);
            // The target is the same for both addresses, so the part lies where the next start
            // looks; only the address in the state differs.
            std::string at = before == Before::PartOfOtherUrl ? "/mirror/game.zip" : "/game.zip";
            server.put(at, f);
            Completion c = fetchBefore(server.url(at));
            ASSERT_FALSE(c.ok);
            ASSERT_EQ(sizeOf(target + ".part"), kCut);
            if (before == Before::PartOfOtherScheme) {
                // As a start over https would have left it.
                std::string state = kivotest::readFile(target + ".part.state");
                state.replace(state.find("url http://"), 11, "url https://");
                kivotest::writeFile(target + ".part.state", state);
            }
            return;
        }
        case Before::WholePart:
            kivotest::writeFile(target + ".part", firstEdition().bytes());
            writeState(url, kSize);
            return;
        case Before::PartOfLargerFile:
            kivotest::writeFile(target + ".part", firstEdition().bytes());
            // The part has 1000003 bytes, the state announces 1004099. The start asks for the rest
            // from 1000003 and gets a 416; as the part is not whole by its own state, that must
            // not finish it, and a full request follows.
            writeState(url, kSize + 4096);
            return;
        }
    }
};

TEST_P(ServerBehaviour, EndsAsExpected) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(row));
    // Counted after prepare(), whose own requests stay in the server's log and are cut off the
    // front below.
    const size_t earlier = server.requests().size();

    HttpFile file = firstEdition();
    std::string path = "/game.zip";
    if (row.serve) {
        row.serve(file);
    } else {  // the redirect row: the package lives elsewhere
        HttpFile moved;
        moved.redirectTo = "/files/game.zip";
        server.put(path, moved);
        path = "/files/game.zip";
    }
    // At "/game.zip" this replaces the stalling file that prepare() may have put there; in the
    // redirect row it goes to the new path, and "/game.zip" keeps the redirect.
    server.put(path, file);
    const std::string url = server.url("/game.zip");

    ASSERT_NE(start(url, target), 0);
    Completion done = finish(target);
    EXPECT_EQ(done.ok, row.ok);
    EXPECT_EQ(done.code, row.code);
    // The completion names the address the caller gave, also after a redirect to
    // "/files/game.zip".
    EXPECT_EQ(done.url, url);

    std::vector<HttpRequestRecord> log = server.requests();
    log.erase(log.begin(), log.begin() + static_cast<long>(earlier));
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(log.size(), row.requests.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(log[i].range, row.requests[i].range);
        EXPECT_EQ(log[i].status, row.requests[i].status);
        if (row.requests[i].sent >= 0) {
            EXPECT_EQ(log[i].sent, row.requests[i].sent);
        }
        if (!row.requests[i].ifRange.empty()) {
            EXPECT_EQ(log[i].ifRange, row.requests[i].ifRange);
        }
    }

    if (row.ok) {
        // Built afresh through the row's own change, so a changed file is compared with the new
        // edition. The redirect row has no change and expects the first edition.
        HttpFile expected = firstEdition();
        if (row.serve)
            row.serve(expected);
        EXPECT_TRUE(kivotest::readFile(target) == expected.bytes()) << "the package differs from the server's file";
        EXPECT_FALSE(exists(target + ".part"));
        EXPECT_FALSE(exists(target + ".part.state"));
        std::vector<Progress> progress = Events::get().progress(target);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().done, expected.length());
        // Holds for the chunked row too: no length was announced there, yet the last report must
        // give the full total.
        EXPECT_EQ(progress.back().total, expected.length());
    } else {
        EXPECT_FALSE(exists(target)) << "a failed download left a package";
        EXPECT_EQ(sizeOf(target + ".part"), row.partAfter);
    }
    // One completion per start, on success or failure, however many requests it took.
    EXPECT_EQ(Events::get().completions(target).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Webfetch, ServerBehaviour, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// ---- what a failure tells when the caller asks for its cause

struct CauseRow {
    const char* name;
    std::function<void(HttpFile&)> serve;
    int code;
    // An HTTP status where the server answered with an error, a WEBFETCH_CAUSE_ value for a broken
    // transfer, 0 where the code already says it all.
    int cause;
};

void PrintTo(const CauseRow& row, std::ostream* os) { *os << row.name; }

// clang-format off
const CauseRow kCauses[] = {
    {"NotFound", [](HttpFile& f) { f.thereafter = HttpFault::answer(404); }, WEBFETCH_ERROR_REQUEST, 404},
    {"ServerError", [](HttpFile& f) { f.thereafter = HttpFault::answer(503); }, WEBFETCH_ERROR_REQUEST, 503},
    {"CutBeforeTheFirstByte", [](HttpFile& f) { f.thereafter = HttpFault::cutAt(0); }, WEBFETCH_ERROR_REQUEST,
     WEBFETCH_CAUSE_CUT},
    {"CutAgainAfterResuming", [](HttpFile& f) { f.thereafter = HttpFault::cutAt(kCut); }, WEBFETCH_ERROR_RETRY_MAX,
     WEBFETCH_CAUSE_CUT},
    {"Stall", [](HttpFile& f) { f.thereafter = HttpFault::stallAt(kCut); }, WEBFETCH_ERROR_REQUEST,
     WEBFETCH_CAUSE_STALLED},
    {"EmptyFile", [](HttpFile& f) { f.block.clear(); f.size = 0; }, WEBFETCH_ERROR_SIZE_ZERO, 0},
};
// clang-format on

class FailureCause : public WebfetchTest, public ::testing::WithParamInterface<CauseRow> {};

TEST_P(FailureCause, CompletionTellsItAboveTheCode) {
    const CauseRow& row = GetParam();
    HttpFile file = firstEdition();
    row.serve(file);
    server.put("/game.zip", file);
    const Completion done = download(server.url("/game.zip"), target, 7, WEBFETCH_DETAILED_ERRORS);
    EXPECT_FALSE(done.ok);
    // With WEBFETCH_DETAILED_ERRORS the low byte holds the plain code and the bits above it the
    // cause: a 404 arrives as WEBFETCH_ERROR_REQUEST | 404 << 8.
    EXPECT_EQ(done.code & 0xFF, row.code);
    EXPECT_EQ(done.code >> 8, row.cause);
    // No error body is ever progress.
    for (const Progress& p : Events::get().progress(target))
        EXPECT_FALSE(p.total > 0 && p.done >= p.total) << "reported as complete: " << p.done << " / " << p.total;
}

INSTANTIATE_TEST_SUITE_P(Webfetch, FailureCause, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<CauseRow>& row) { return std::string(row.param.name); });

TEST_F(WebfetchTest, RefusedConnectionIsNoConnection) {
    std::string url;
    {
        // The inner scope stops the server before the download begins, so its port refuses the
        // connection.
        kivotest::ScriptedHttpServer gone;
        url = gone.url("/game.zip");
    }
    const Completion done = download(url, target, 7, WEBFETCH_DETAILED_ERRORS);
    EXPECT_EQ(done.code, WEBFETCH_ERROR_REQUEST | WEBFETCH_CAUSE_NO_CONNECTION << 8);
}

TEST_F(WebfetchTest, FailureWithoutTheAskingHasThePlainCode) {
    HttpFile file = firstEdition();
    file.thereafter = HttpFault::answer(404);
    server.put("/game.zip", file);
    // The same 404 as in the NotFound row above, but without the flag the whole value equals the
    // plain code, with no cause bits set.
    EXPECT_EQ(download(server.url("/game.zip"), target).code, WEBFETCH_ERROR_REQUEST);
}

// A start that resumes a part reports the part's bytes while the server
// has not answered yet: a hung line shows what is on disk, not nothing.
TEST_F(WebfetchTest, ResumeWaitingForAnAnswerReportsThePart) {
    HttpFile file = firstEdition();
    file.thereafter = HttpFault::stallAt(kCut);
    server.put("/game.zip", file);
    ASSERT_FALSE(download(server.url("/game.zip"), target).ok);
    ASSERT_EQ(sizeOf(target + ".part"), kCut);
    // Without this the first start's reports would satisfy the wait below, and front() would be
    // one of them.
    Events::get().clear();

    // A server that takes the connection and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever calls accept(): the kernel completes the connection from the backlog, so the
    // client connects, sends its request and waits.
    ASSERT_EQ(::listen(silent, 4), 0);
    // The port was left 0 for the system to choose; this reads back which one it took.
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/game.zip";
    std::string state = kivotest::readFile(target + ".part.state");
    const std::string served = server.url("");
    // The state must name the silent server's address, or the part would count as another
    // address's and not be continued.
    state.replace(state.find(served), served.size(), "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    kivotest::writeFile(target + ".part.state", state);

    ASSERT_NE(start(url, target, 7, WEBFETCH_DETAILED_ERRORS), 0);
    ASSERT_TRUE(Events::get().waitProgress(target, kCut));
    const std::vector<Progress> waiting = Events::get().progress(target);
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.front().done, kCut);
    // The total can only come from the state file, as this server has said nothing.
    EXPECT_EQ(waiting.front().total, kSize);
    const Completion done = finish(target);
    // Stalled, not refused: the connection was made and only the answer is missing.
    EXPECT_EQ(done.code, WEBFETCH_ERROR_REQUEST | WEBFETCH_CAUSE_STALLED << 8);
    EXPECT_EQ(sizeOf(target + ".part"), kCut) << "the part stays for the next start";
    ::close(silent);
}

}  // namespace
