// The download service: setup packages and client file lists below
// /download/, answered with validators (ETag, Last-Modified) and byte ranges
// (Range, If-Range), as a download server answers them.
//
// Switches, one word a line in "download-switches.txt" in the state folder,
// re-read on every request:
//   norange             Range is ignored: every answer is the whole file
//   changing_validator  every answer carries a new ETag and Last-Modified, as
//                       when the file is replaced between two requests
//   forged_http         someone on the line: a plain-http GET of any path that
//                       "forged/" below the site holds (the same path there) is
//                       answered with that file instead; https is not touched
// The scripted faults (status, drop, truncate, stall) apply here as to every
// answer. Each request is noted as one line in "downloads.log" in the state
// folder: "GET <path> range=<Range> if-range=<If-Range> status=<status>".
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "services.h"

namespace {

namespace fs = std::filesystem;

bool hasSwitch(const fs::path& state, const std::string& name) {
    std::istringstream lines(sampleReadFile(state / "download-switches.txt"));
    std::string word;
    while (lines >> word)
        if (word == name)
            return true;
    return false;
}

std::string httpDate(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

void note(const fs::path& state, const httplib::Request& req, int status) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::ofstream out(state / "downloads.log", std::ios::app | std::ios::binary);
    out << req.method << ' ' << req.path << " range=" << req.get_header_value("Range")
        << " if-range=" << req.get_header_value("If-Range") << " status=" << status << '\n';
}

std::atomic<long> g_validatorChanges{0};

// Registered before the download service, so that it answers first.
const SampleService forger("GET", "/.*", [](const ServiceCall& call) {
    if (call.scheme != "http" || !hasSwitch(call.state, "forged_http"))
        return;
    const std::string rel = call.request.path.substr(1);
    const fs::path file = call.site / "forged" / rel;
    std::error_code ec;
    if (!sampleSafePath(rel) || !fs::is_regular_file(file, ec))
        return;
    call.reply(200, sampleReadFile(file), sampleContentType(file.string()));
    note(call.state, call.request, 200);
});

const SampleService downloads("GET", "/download/.*", [](const ServiceCall& call) {
    const httplib::Request& req = call.request;
    const std::string rel = req.path.substr(1);
    const fs::path file = call.site / rel;
    std::error_code ec;
    struct stat st {};
    if (!sampleSafePath(rel) || !fs::is_regular_file(file, ec) || ::stat(file.c_str(), &st) != 0) {
        call.reply(404, "not found\n");
        note(call.state, req, 404);
        return;
    }
    const long long size = st.st_size;
    long change = 0;
    if (hasSwitch(call.state, "changing_validator"))
        change = ++g_validatorChanges;
    std::ostringstream tag;
    tag << '"' << std::hex << size << '-' << st.st_mtim.tv_sec << '-' << st.st_mtim.tv_nsec << '-' << change << '"';
    const std::string etag = tag.str();
    const std::string lastModified = httpDate(st.st_mtim.tv_sec + change);

    const bool noRange = hasSwitch(call.state, "norange");
    // A part of a file that changed since the part was begun is not sent.
    const std::string ifRange = req.get_header_value("If-Range");
    const bool sameFile = ifRange.empty() || ifRange == etag || ifRange == lastModified;
    const int status = sampleTakeRange(req, size, !noRange && sameFile);
    if (status == 416) {
        call.reply(416, "");
        call.headers.emplace("Content-Range", "bytes */" + std::to_string(size));
        note(call.state, req, 416);
        return;
    }

    call.reply(status, sampleReadFile(file), sampleContentType(file.string()));
    call.headers.emplace("ETag", etag);
    call.headers.emplace("Last-Modified", lastModified);
    if (!noRange)
        call.headers.emplace("Accept-Ranges", "bytes");
    note(call.state, req, call.status);
});

}  // namespace
