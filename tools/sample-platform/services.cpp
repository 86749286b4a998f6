/*
 * Holds the shared handler table and the helpers that handlers build answers with. Registrars
 * append entries to the table, and dispatchService walks it in that order until a handler sets a
 * non-zero status. The table has no lock of its own. Of the helpers, only sampleTakeRange changes
 * its input: it rewrites the request's ranges.
 */
#include "services.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

struct Entry {
    std::string method;
    std::regex path;
    ServiceHandler handler;
};

std::vector<Entry>& registry() {
    // Built on first use, so registrars that are static objects in other source files can run
    // before this file's own statics are set up.
    static std::vector<Entry> entries;
    return entries;
}

}  // namespace

SampleService::SampleService(std::string method, const std::string& pathPattern, ServiceHandler handler) {
    // A malformed pattern throws std::regex_error here, at registration, not at the first request.
    registry().push_back({std::move(method), std::regex(pathPattern), std::move(handler)});
}

bool dispatchService(const ServiceCall& call) {
    for (const Entry& e : registry()) {
        if (e.method != "*" && e.method != call.request.method)
            continue;
        if (!std::regex_match(call.request.path, e.path))
            continue;
        e.handler(call);
        // A handler that leaves status at 0 passes the call on, so a later entry with an
        // overlapping pattern can still answer.
        if (call.status != 0)
            return true;
    }
    return false;
}

std::string sampleJsonEscape(const std::string& s) {
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall into the
    // control character branch.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out;
}

bool sampleValidIdCard(const std::string& n) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char checks[] = "10X98765432";
    if (n.size() != 18)
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        if (n[i] < '0' || n[i] > '9')
            return false;
        sum += (n[i] - '0') * weights[i];
    }
    // Sixteen zeros and a 1 give the sum 2, and checks[2] asks for 'X'.
    return n[17] == checks[sum % 11];
}

std::string sampleMd5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, and a leading zero is kept: byte 0x0a gives "0a".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string sampleReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool sampleSafePath(const std::string& rel) {
    std::istringstream parts(rel);
    std::string part;
    // Whole steps are compared, so "a..b/c" passes and "a/../c" does not.
    while (std::getline(parts, part, '/'))
        if (part == "..")
            return false;
    return !rel.empty();
}

std::string sampleContentType(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {".xml", "text/xml"},
        {".ini", "text/plain"},
        {".txt", "text/plain"},
        {".json", "application/json"},
        {".html", "text/html; charset=utf-8"},
        {".js", "application/javascript"},
        {".zip", "application/zip"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
    };
    auto dot = path.rfind('.');
    if (dot != std::string::npos) {
        // The lookup is case-sensitive: ".PNG" gets the fallback type.
        auto it = types.find(path.substr(dot));
        if (it != types.end())
            return it->second;
    }
    return "application/octet-stream";
}

int sampleTakeRange(const httplib::Request& request, long long size, bool honour) {
    // The server cuts the body by these after the handler has answered.
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    if (!honour || ranges.size() != 1) {
        ranges.clear();
        return 200;
    }
    auto& [first, last] = ranges[0];
    if (first < 0) {
        // The last `last` bytes.
        if (last <= 0) {
            ranges.clear();
            return 416;
        }
        // Uses last as a count before it is overwritten: for size 1000, -1 and 200 become 800 and
        // 999. A count above size starts at 0.
        first = std::max(0LL, size - static_cast<long long>(last));
        last = size - 1;
    } else if (first >= size) {
        ranges.clear();
        return 416;
    } else if (last < 0 || last >= size) {
        last = size - 1;
    }
    // Also catches a suffix range on an empty body, where first is 0 and last is -1.
    if (last < first) {
        ranges.clear();
        return 416;
    }
    return 206;
}
