// The HTTP clients of the system share one transfer policy: the OS layer's
// fetch, the SDK's transport and the download library each meet the same
// table of servers (redirects, other protocols, certificates, stalls,
// refused connections, a proxy) and must end the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>

#include "oslayer/clock.h"
#include "oslayer/http.h"
#include "oslayer/text.h"
#include "webfetch_support.h"
#include "sdk/winhttpclient.h"

namespace {

using kivotest::HttpFault;
using kivotest::HttpFile;
using namespace wftest;

// The stall limit the clients are given: the download library's own limit
// (60 s) at the time scale its tests load it with.
int stallMs() {
    lib();
    return kos::scaledMs(60000);
}
// Slower than a normal server, well within any stall limit above.
constexpr int kPaceMs = 200;
constexpr int kConnectMs = 5000;

// How a transfer ended, in terms every client can be read in.
enum class Kind { Ok, Scheme, Tls, Connect, Timeout, Failed };

const char* kindName(Kind k) {
    switch (k) {
    case Kind::Ok: return "ok";
    case Kind::Scheme: return "scheme";
    case Kind::Tls: return "tls";
    case Kind::Connect: return "connect";
    case Kind::Timeout: return "timeout";
    case Kind::Failed: return "failed";
    }
    return "?";
}

struct Outcome {
    Kind kind = Kind::Failed;
    bool tellsKinds = true;  // false: the client reports only success or failure
};

enum class Client { OsLayer, Sdk, Webfetch };

// The servers of one case.
struct Servers {
    kivotest::ScriptedHttpServer& plain;
    kivotest::ScriptedHttpServer& tls;
    std::string cert;    // the TLS server's certificate (PEM)
    int closedPort = 0;  // nothing listens there
};

struct Case {
    const char* name;
    // Sets the servers and the environment up; returns the address to fetch.
    std::function<std::string(Servers&, kivotest::Sandbox&)> arrange;
    Kind expected;
};

// Test names show the case and the client, not their bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(Client c, std::ostream* os) {
    const char* names[] = {"OsLayer", "Sdk", "Webfetch"};
    *os << names[static_cast<int>(c)];
}

HttpFile smallFile() {
    HttpFile f;
    f.block = noise(20000, 5);
    f.contentType = "text/plain";
    return f;
}

HttpFile redirectTo(const std::string& where) {
    HttpFile f;
    f.redirectTo = where;
    return f;
}

// /hop1 -> /hop2 -> ... -> /hopN -> /file
std::string redirectChain(kivotest::ScriptedHttpServer& server, int hops) {
    server.put("/file", smallFile());
    for (int i = 1; i <= hops; ++i)
        server.put("/hop" + std::to_string(i), redirectTo(i == hops ? "/file" : "/hop" + std::to_string(i + 1)));
    return server.url("/hop1");
}

// clang-format off
const Case kCases[] = {
    {"PlainAnswer", [](Servers& s, kivotest::Sandbox&) {
         s.plain.put("/file", smallFile());
         return s.plain.url("/file");
     }, Kind::Ok},
    {"TenRedirectsAreFollowed", [](Servers& s, kivotest::Sandbox&) { return redirectChain(s.plain, 10); }, Kind::Ok},
    {"AnEleventhRedirectIsRefused", [](Servers& s, kivotest::Sandbox&) { return redirectChain(s.plain, 11); },
     Kind::Failed},
    {"RedirectToAnotherProtocolIsRefused", [](Servers& s, kivotest::Sandbox&) {
         s.plain.put("/file", smallFile());
         s.plain.put("/away", redirectTo("ftp://127.0.0.1:" + std::to_string(s.plain.port()) + "/file"));
         return s.plain.url("/away");
     }, Kind::Scheme},
    {"AddressOfAnotherProtocolIsRefused", [](Servers& s, kivotest::Sandbox&) {
         s.plain.put("/file", smallFile());
         return "ftp://127.0.0.1:" + std::to_string(s.plain.port()) + "/file";
     }, Kind::Scheme},
    {"UntrustedCertificateIsRefused", [](Servers& s, kivotest::Sandbox&) {
         s.tls.put("/file", smallFile());
         return s.tls.url("/file");
     }, Kind::Tls},
    {"CertificateTrustedThroughTheVariable", [](Servers& s, kivotest::Sandbox& box) {
         box.setEnv("CURL_CA_BUNDLE", s.cert);
         s.tls.put("/file", smallFile());
         return s.tls.url("/file");
     }, Kind::Ok},
    {"CertificateOfAnotherHostIsRefused", [](Servers& s, kivotest::Sandbox& box) {
         box.setEnv("CURL_CA_BUNDLE", s.cert);
         s.tls.put("/file", smallFile());
         return "https://localhost:" + std::to_string(s.tls.port()) + "/file";
     }, Kind::Tls},
    {"RedirectToAnUntrustedServerIsRefused", [](Servers& s, kivotest::Sandbox&) {
         s.tls.put("/file", smallFile());
         s.plain.put("/away", redirectTo(s.tls.url("/file")));
         return s.plain.url("/away");
     }, Kind::Tls},
    // What starts on https stays on https: a redirect to plain http is
    // refused, at once or after a hop within https, and one that stays on
    // https is followed.
    {"RedirectFromHttpsToPlainHttpIsRefused", [](Servers& s, kivotest::Sandbox& box) {
         box.setEnv("CURL_CA_BUNDLE", s.cert);
         s.plain.put("/file", smallFile());
         s.tls.put("/away", redirectTo(s.plain.url("/file")));
         return s.tls.url("/away");
     }, Kind::Scheme},
    {"RedirectToPlainHttpAfterAnHttpsHopIsRefused", [](Servers& s, kivotest::Sandbox& box) {
         box.setEnv("CURL_CA_BUNDLE", s.cert);
         s.plain.put("/file", smallFile());
         s.tls.put("/away", redirectTo(s.plain.url("/file")));
         s.tls.put("/hop", redirectTo("/away"));
         return s.tls.url("/hop");
     }, Kind::Scheme},
    {"RedirectWithinHttpsIsFollowed", [](Servers& s, kivotest::Sandbox& box) {
         box.setEnv("CURL_CA_BUNDLE", s.cert);
         s.tls.put("/file", smallFile());
         s.tls.put("/away", redirectTo("/file"));
         return s.tls.url("/away");
     }, Kind::Ok},
    {"SilentServerEndsAtTheStallLimit", [](Servers& s, kivotest::Sandbox&) {
         HttpFile f = smallFile();
         f.thereafter = HttpFault::stallAt(1000);
         s.plain.put("/file", f);
         return s.plain.url("/file");
     }, Kind::Timeout},
    {"SlowButMovingAnswerIsNoStall", [](Servers& s, kivotest::Sandbox&) {
         HttpFile f = smallFile();
         f.thereafter = HttpFault::pace(4000, kPaceMs);
         s.plain.put("/file", f);
         return s.plain.url("/file");
     }, Kind::Ok},
    {"RefusedConnection", [](Servers& s, kivotest::Sandbox&) {
         return "http://127.0.0.1:" + std::to_string(s.closedPort) + "/file";
     }, Kind::Connect},
    {"LoopbackIsReachedWithoutTheProxy", [](Servers& s, kivotest::Sandbox& box) {
         const std::string proxy = "http://127.0.0.1:" + std::to_string(s.closedPort);
         box.setEnv("http_proxy", proxy);
         box.setEnv("https_proxy", proxy);
         box.setEnv("all_proxy", proxy);
         s.plain.put("/file", smallFile());
         return s.plain.url("/file");
     }, Kind::Ok},
};
// clang-format on

// A port that refuses: the port of a server that has stopped.
int closedPort() {
    kivotest::ScriptedHttpServer gone;
    return gone.port();
}

Outcome viaOsLayer(const std::string& url) {
    kos::HttpRequest r;
    r.url = url;
    r.connectTimeoutMs = kConnectMs;
    r.stallTimeoutMs = stallMs();
    const kos::HttpResult res = kos::httpFetch(r);
    switch (res.error) {
    case kos::HttpError::None: return {res.body == smallFile().bytes() ? Kind::Ok : Kind::Failed};
    case kos::HttpError::BadUrl: return {Kind::Scheme};
    case kos::HttpError::Tls: return {Kind::Tls};
    case kos::HttpError::Connect: return {Kind::Connect};
    case kos::HttpError::Timeout: return {Kind::Timeout};
    default: return {Kind::Failed};
    }
}

Outcome viaSdk(const std::string& url) {
    portalkit::WinHttpClient client(kos::utf8ToWide(url));
    // The SDK stretches its limits by this program's time scale, which the
    // download library's loading sets for the whole program (1/100) once a
    // case has used it: given these, it waits the same as the others.
    const auto unscaled = [](int ms) { return static_cast<int>(ms / kos::timeScale()); };
    client.SetTimeouts(0, unscaled(kConnectMs), unscaled(stallMs()), unscaled(stallMs()));
    if (client.SendHttpRequest(L"GET")) {
        const bool whole =
            client.GetResponseStatusCode() == L"200" && client.GetRawResponseContent() == smallFile().bytes();
        return {whole ? Kind::Ok : Kind::Failed};
    }
    switch (client.GetLastError()) {
    case portalkit::kErrUnrecognizedScheme: return {Kind::Scheme};
    case portalkit::kErrSecureFailure: return {Kind::Tls};
    case portalkit::kErrCannotConnect: return {Kind::Connect};
    case portalkit::kErrTimeout: return {Kind::Timeout};
    default: return {Kind::Failed};
    }
}

class ClientPolicy : public WebfetchTest, public ::testing::WithParamInterface<std::tuple<Case, Client>> {
protected:
    void SetUp() override {
        WebfetchTest::SetUp();
        for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "https_proxy",
                                 "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            sandbox.unsetEnv(name);
        std::string key;
        ASSERT_TRUE(kivotest::makeLoopbackCertificate(sandbox.root(), cert, key));
        tls = std::make_unique<kivotest::ScriptedHttpServer>(cert, key);
    }

    Outcome viaWebfetch(const std::string& url) {
        const Completion done = download(url, target);
        if (done.ok)
            return {kivotest::readFile(target) == smallFile().bytes() ? Kind::Ok : Kind::Failed, false};
        EXPECT_FALSE(exists(target)) << "a failed download leaves no file";
        return {done.code == WEBFETCH_ERROR_URL_PARSE ? Kind::Scheme : Kind::Failed, false};
    }

    std::string cert;
    std::unique_ptr<kivotest::ScriptedHttpServer> tls;
};

TEST_P(ClientPolicy, EndsAsThePolicySays) {
    const auto& [c, client] = GetParam();
    Servers servers{server, *tls, cert, closedPort()};
    const std::string url = c.arrange(servers, sandbox);

    Outcome got;
    switch (client) {
    case Client::OsLayer: got = viaOsLayer(url); break;
    case Client::Sdk: got = viaSdk(url); break;
    case Client::Webfetch: got = viaWebfetch(url); break;
    }

    if (c.expected == Kind::Ok || got.tellsKinds) {
        EXPECT_EQ(kindName(got.kind), std::string(kindName(c.expected)));
    } else {
        EXPECT_NE(got.kind, Kind::Ok) << "expected a failure (" << kindName(c.expected) << ")";
    }
    // What another protocol would have fetched never reaches the server.
    if (c.expected == Kind::Scheme) {
        EXPECT_TRUE(server.requests("/file").empty());
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, Client>>& info) {
    std::ostringstream client;
    PrintTo(std::get<1>(info.param), &client);
    return std::string(std::get<0>(info.param).name) + "_" + client.str();
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientPolicy,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Client::OsLayer, Client::Sdk, Client::Webfetch)),
                         caseName);

}  // namespace
