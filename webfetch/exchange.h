#pragma once
// One HTTP GET over libcurl, watched for stalls and for a stop request.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace webfetch {

// Set when the library is being unloaded: every exchange ends.
std::atomic<bool>& libraryClosing();

// An http or https URL that libcurl can parse, with a host.
bool isHttpUrl(const std::string& url);

// Lets another thread stop an exchange and wake it from its wait.
class StopSignal {
public:
    void request();
    bool requested() const { return m_stop.load() || libraryClosing().load(); }
    // Waits ms (through the time seam) or until a stop request; true when
    // the time passed without one.
    bool pause(int64_t ms);

    void attach(CURLM* multi);
    void detach();

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    CURLM* m_multi = nullptr;
};

// The head of the final response (after redirects).
struct ResponseHead {
    int status = 0;
    int httpMajor = 1;
    int64_t contentLength = -1;
    bool chunked = false;
    bool hasContentRange = false;
    int64_t rangeStart = -1;  // "bytes a-b/T": a, b, T; "bytes */T": only T
    int64_t rangeEnd = -1;
    int64_t rangeTotal = -1;  // -1 for '*'
    std::string etag;
    std::string lastModified;
    std::string location;

    // The body's end can be told from a break: announced length, chunks, or
    // HTTP/2 frames.
    bool framed() const { return contentLength >= 0 || chunked || httpMajor >= 2; }
};

class Exchange {
public:
    enum class End {
        Finished,  // libcurl's own result in code
        Refused,   // onHead or onBody said no
        Stopped,
        Stalled,
    };
    struct Result {
        End end = End::Finished;
        CURLcode code = CURLE_OK;
    };

    // Called once with the final response's head; false ends the exchange.
    std::function<bool(const ResponseHead&)> onHead;
    // Body bytes of the final response; false ends the exchange.
    std::function<bool(const char*, size_t)> onBody;
    // Called again and again while the exchange runs, whether or not bytes
    // arrive: in a pause of the server, each time the wait for it ends
    // (several times a second).
    std::function<void()> onTick;

    // range: "N-" or empty; ifRange: the validator for If-Range or empty.
    Result run(const std::string& url, const std::string& range, const std::string& ifRange, StopSignal& stop);

    // Bytes of the final response's body received in this exchange.
    int64_t bodyBytes() const { return m_bodyBytes; }

private:
    static size_t headerThunk(char* data, size_t size, size_t count, void* self);
    static size_t bodyThunk(char* data, size_t size, size_t count, void* self);
    static int tickThunk(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    bool headerLine(const char* data, size_t length);
    bool body(const char* data, size_t length);

    ResponseHead m_head;
    bool m_final = false;
    bool m_accepted = false;
    bool m_refused = false;
    int64_t m_bodyBytes = 0;
};

}  // namespace webfetch
