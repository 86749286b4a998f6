#pragma once
// Dynamic services of the sample platform. Each area of the platform (the
// account service, analytics, the publisher's SDK service, ...) lives in its
// own source file and registers its handlers with a static registrar:
//
//   static const SampleService accounts("POST", "/api/login", [](const ServiceCall& call) {
//       call.reply(200, R"({"code":0})", "application/json");
//   });
//
// Handlers run before the static files of the site; request logging and the
// scripted faults apply to them as to every other answer.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

// The merchant id the lobby's account requests carry and the key its
// real-name and phone requests are signed with (never sent themselves).
inline constexpr char kSampleMerId[] = "766819";
inline constexpr char kSampleRealNameKey[] = "Qw7Rt2Zk9LmPx4Vb8Nc3Hs5";
// The SMS code every sample phone receives.
inline constexpr char kSampleSmsCode[] = "246810";

struct ServiceCall {
    ServiceCall(const httplib::Request& req, std::string sch, std::filesystem::path siteDir,
                std::filesystem::path stateDir, const std::map<std::string, std::string>& vals)
        : request(req), scheme(std::move(sch)), site(std::move(siteDir)), state(std::move(stateDir)), values(vals) {}

    const httplib::Request& request;
    std::string scheme;                                // "http" or "https"
    std::filesystem::path site;                        // the prepared site folder (data with ports filled in)
    std::filesystem::path state;                       // the state folder (for files a service keeps)
    const std::map<std::string, std::string>& values;  // HTTP_BASE, HOST, PORT, ...

    // What the handler answers; status 0 means "not mine, go on".
    mutable int status = 0;
    mutable std::string body;
    mutable std::string contentType = "text/plain";
    mutable std::multimap<std::string, std::string> headers;

    void reply(int code, std::string text, std::string type = "text/plain") const {
        status = code;
        body = std::move(text);
        contentType = std::move(type);
    }
    // A form or query value of the request ("" when absent).
    std::string param(const std::string& name) const {
        return request.has_param(name.c_str()) ? request.get_param_value(name.c_str()) : std::string();
    }
};

using ServiceHandler = std::function<void(const ServiceCall&)>;

class SampleService {
public:
    // method: "GET", "POST", ... or "*"; pathPattern: an ECMAScript regex
    // matched against the whole path.
    SampleService(std::string method, const std::string& pathPattern, ServiceHandler handler);
};

// Runs the first registered handler matching the call; false when none
// answered.
bool dispatchService(const ServiceCall& call);

// Escapes a text for a JSON string literal.
std::string sampleJsonEscape(const std::string& s);

// The MD5 digest of a text in lowercase hex, as the services sign.
std::string sampleMd5Hex(const std::string& text);

// A resident identity number with its check character: 18 characters,
// digits then the check digit or an upper-case X.
bool sampleValidIdCard(const std::string& number);

// The whole file ("" when it cannot be read).
std::string sampleReadFile(const std::filesystem::path& file);
// A request path below the site (without its leading '/') that stays there:
// not empty, no ".." step.
bool sampleSafePath(const std::string& rel);
// The Content-Type of a file by its ending.
std::string sampleContentType(const std::string& path);

// How a request's Range is answered for a body of `size` bytes. 206: one
// range the body holds; it stays in the request (its end cut to the body)
// for the server to apply. 416: the range begins past the end (send an
// empty body and "Content-Range: bytes */size"). 200: no range, several
// ranges, or honour false; the ranges are dropped so that the whole body
// goes out.
int sampleTakeRange(const httplib::Request& request, long long size, bool honour = true);
