// The download service: setup packages and client file lists below
// /download/, answered with validators (ETag, Last-Modified) and byte ranges
// (Range, If-Range), as a download server answers them.
//
// Switches, one word a line in "download-switches.txt" in the state folder,
// re-read on every request:
//   norange             Range is ignored: every answer is the whole file
//   changing_validator  every answer carries a new ETag and Last-Modified, as
//                       when the file is replaced between two requests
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

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool hasSwitch(const fs::path& state, const std::string& name) {
    std::istringstream lines(readAll(state / "download-switches.txt"));
    std::string word;
    while (lines >> word)
        if (word == name)
            return true;
    return false;
}

bool safeRelative(const std::string& rel) {
    std::istringstream parts(rel);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..")
            return false;
    return !rel.empty();
}

std::string httpDate(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string contentTypeOf(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".zip")
        return "application/zip";
    if (ext == ".ini" || ext == ".txt")
        return "text/plain";
    return "application/octet-stream";
}

void note(const fs::path& state, const httplib::Request& req, int status) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::ofstream out(state / "downloads.log", std::ios::app | std::ios::binary);
    out << req.method << ' ' << req.path << " range=" << req.get_header_value("Range")
        << " if-range=" << req.get_header_value("If-Range") << " status=" << status << '\n';
}

std::atomic<long> g_validatorChanges{0};

const SampleService downloads("GET", "/download/.*", [](const ServiceCall& call) {
    const httplib::Request& req = call.request;
    const std::string rel = req.path.substr(1);
    const fs::path file = call.site / rel;
    std::error_code ec;
    struct stat st {};
    if (!safeRelative(rel) || !fs::is_regular_file(file, ec) || ::stat(file.c_str(), &st) != 0) {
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

    // The ranges are applied by the server after this handler; clearing
    // them sends the whole file.
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    const bool noRange = hasSwitch(call.state, "norange");
    bool partial = !ranges.empty() && !noRange && ranges.size() == 1;
    const std::string ifRange = req.get_header_value("If-Range");
    if (partial && !ifRange.empty() && ifRange != etag && ifRange != lastModified)
        partial = false;  // the file changed since the part was begun
    if (partial && ranges[0].first >= 0 && ranges[0].first >= size) {
        ranges.clear();
        call.reply(416, "");
        call.headers.emplace("Content-Range", "bytes */" + std::to_string(size));
        note(call.state, req, 416);
        return;
    }
    if (!partial)
        ranges.clear();

    call.reply(partial ? 206 : 200, readAll(file), contentTypeOf(file));
    call.headers.emplace("ETag", etag);
    call.headers.emplace("Last-Modified", lastModified);
    if (!noRange)
        call.headers.emplace("Accept-Ranges", "bytes");
    note(call.state, req, call.status);
});

}  // namespace
