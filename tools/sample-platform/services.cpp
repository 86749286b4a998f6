#include "services.h"

#include <mutex>
#include <vector>

namespace {

struct Entry {
    std::string method;
    std::regex path;
    ServiceHandler handler;
};

std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

}  // namespace

SampleService::SampleService(std::string method, const std::string& pathPattern, ServiceHandler handler) {
    registry().push_back({std::move(method), std::regex(pathPattern), std::move(handler)});
}

bool dispatchService(const ServiceCall& call) {
    for (const Entry& e : registry()) {
        if (e.method != "*" && e.method != call.request.method)
            continue;
        if (!std::regex_match(call.request.path, e.path))
            continue;
        e.handler(call);
        if (call.status != 0)
            return true;
    }
    return false;
}

std::string sampleJsonEscape(const std::string& s) {
    std::string out;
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
