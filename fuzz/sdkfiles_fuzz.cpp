// The SDK's files: the cookie file (and Set-Cookie texts: whatever comes,
// the file keeps one cookie a line) and the environment file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzfiles.h"
#include "oslayer/files.h"
#include "sdk/cookies.h"
#include "sdk/envconfig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzfiles::homeInFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string cookies = portalkit::CookieStore::FilePath();
    kos::makeDirectories(cookies.substr(0, cookies.rfind('/')));
    fuzzfiles::writeAt(cookies, bytes);
    portalkit::CookieStore::All();
    portalkit::CookieStore::GetCookie("http://portal.example.com/a", "Pauth");

    fuzzfiles::writeAt(cookies, "");
    const std::string text = bytes.substr(0, bytes.find('\0'));
    portalkit::CookieStore::SetCookie("http://portal.example.com/", text + "; expires=Sun, 27-Dec-2099 14:00:00 GMT");
    std::string file;
    kos::readWholeFile(cookies, file);
    size_t lines = 0;
    for (char c : file)
        lines += c == '\n';
    // A header line and at most the one cookie.
    if (lines > 2)
        std::abort();

    fuzzfiles::writeAt(portalkit::EnvConfig::FilePath(), bytes);
    portalkit::EnvConfig::SdkApiHost();
    portalkit::EnvConfig::CookieRoot();
    return 0;
}
