// How a download ends for each way a server can behave, from a clean start
// or from a part left by an earlier start.
#include <gtest/gtest.h>

#include <functional>

#include "webfetch_support.h"

namespace {

using kivotest::HttpFault;
using kivotest::HttpFile;
using kivotest::HttpRequestRecord;
using namespace wftest;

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
    Part,              // kCut bytes of the served file, from a start that stalled there
    PartAsServed,      // the same, from the file as the row serves it
    PartOfOtherUrl,    // the same, fetched from another address
    WholePart,         // every byte, but not yet renamed (a crash at the very end)
    PartOfLargerFile,  // a part whose state announces more bytes than the server now has
};

struct Expected {
    Expected(std::string rangeHeader, int statusCode, int64_t sentBytes = -1, std::string ifRangeHeader = std::string())
        : range(std::move(rangeHeader)), status(statusCode), sent(sentBytes), ifRange(std::move(ifRangeHeader)) {}
    std::string range;  // Range header, "" for none
    int status;
    int64_t sent;         // body bytes the server sent; -1: not checked
    std::string ifRange;  // If-Range header; not checked when empty
};

struct Row {
    const char* name;
    Before before;
    std::function<void(HttpFile&)> serve;  // the server as the start under test finds it
    bool ok;
    int code;
    std::vector<Expected> requests;
    int64_t partAfter = -1;  // size of the part left on failure, -1: none
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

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
         f = secondEdition();
         f.ifRange = false;
     },
     true, 0, {{from(kCut), 206}, {"", 200, kSize - 1000}}},
    {"ChangedFileSameSizeNewETagRestarts", Before::Part,
     [](HttpFile& f) {
         f.block = noise(65521, 3);
         f.etag = "\"v3\"";
         f.ifRange = false;
     },
     true, 0, {{from(kCut), 206}, {"", 200, kSize}}},
    {"WholePartFinishedBy416", Before::WholePart, [](HttpFile&) {}, true, 0, {{from(kSize), 416, 0}}},
    {"ShrunkFile416Restarts", Before::PartOfLargerFile, [](HttpFile&) {}, true, 0,
     {{from(kSize), 416}, {"", 200, kSize}}},
    {"PartOfAnotherUrlNotContinued", Before::PartOfOtherUrl, [](HttpFile&) {}, true, 0, {{"", 200, kSize}}},
    {"NoValidatorNoResume", Before::PartAsServed,
     [](HttpFile& f) {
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
    Completion fetchBefore(const std::string& url) {
        Completion c = download(url, target);
        Events::get().clear();
        return c;
    }

    void writeState(const std::string& url, int64_t total) {
        kivotest::writeFile(target + ".part.state", "webfetch-part 1\nurl " + url + "\ntotal " + std::to_string(total) +
                                                        "\netag \"v1\"\nlast-modified " + kDate + "\n");
    }

    void prepare(const Row& row) {
        const std::string url = server.url("/game.zip");
        const Before before = row.before;
        switch (before) {
        case Before::Nothing: return;
        case Before::Part:
        case Before::PartAsServed:
        case Before::PartOfOtherUrl: {
            HttpFile f = firstEdition();
            if (before == Before::PartAsServed)
                row.serve(f);
            f.thereafter = HttpFault::stallAt(kCut);
            std::string at = before == Before::PartOfOtherUrl ? "/mirror/game.zip" : "/game.zip";
            server.put(at, f);
            Completion c = fetchBefore(server.url(at));
            ASSERT_FALSE(c.ok);
            ASSERT_EQ(sizeOf(target + ".part"), kCut);
            return;
        }
        case Before::WholePart:
            kivotest::writeFile(target + ".part", firstEdition().bytes());
            writeState(url, kSize);
            return;
        case Before::PartOfLargerFile:
            kivotest::writeFile(target + ".part", firstEdition().bytes());
            writeState(url, kSize + 4096);
            return;
        }
    }
};

TEST_P(ServerBehaviour, EndsAsExpected) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(row));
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
    server.put(path, file);
    const std::string url = server.url("/game.zip");

    ASSERT_NE(start(url, target), 0);
    Completion done = finish(target);
    EXPECT_EQ(done.ok, row.ok);
    EXPECT_EQ(done.code, row.code);
    EXPECT_EQ(done.url, url);

    std::vector<HttpRequestRecord> log = server.requests();
    log.erase(log.begin(), log.begin() + static_cast<long>(earlier));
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
        HttpFile expected = firstEdition();
        if (row.serve)
            row.serve(expected);
        EXPECT_TRUE(kivotest::readFile(target) == expected.bytes()) << "the package differs from the server's file";
        EXPECT_FALSE(exists(target + ".part"));
        EXPECT_FALSE(exists(target + ".part.state"));
        std::vector<Progress> progress = Events::get().progress(target);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().done, expected.length());
        EXPECT_EQ(progress.back().total, expected.length());
    } else {
        EXPECT_FALSE(exists(target)) << "a failed download left a package";
        EXPECT_EQ(sizeOf(target + ".part"), row.partAfter);
    }
    EXPECT_EQ(Events::get().completions(target).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Webfetch, ServerBehaviour, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
