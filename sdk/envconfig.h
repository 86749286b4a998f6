#pragma once
// The environment file "pcQuix_env.ini" beside the host program, section
// [QmEnvironment]. It is read anew for every use and never written, so a
// change takes effect at the next request or log line.
//
// Keys:
//   deployment       sent as the header "deployment: <value>" when not empty
//   logLevel         "DEBUG" (any case) switches the debug log on
//   SdkApiHost       host[:port] of the publisher's SDK web service
//   AntiAddictHost   host[:port] of the anti-addiction service (heartbeat)
//   StatHost         host[:port] of the statistics service
//   CookieRoot       root address of the portal's cookie domain
//   ServiceUrl       the portal's customer-service page
// Every address has a default, so a missing file means the publisher's
// production services.
#include <string>

namespace portalkit {

class EnvConfig {
public:
    // The value of a key, "" when the file or key is missing, cut to 259
    // characters.
    static std::wstring Get(const wchar_t* key);
    // The value as UTF-8 (addresses, header values).
    static std::string GetUtf8(const wchar_t* key);
    // The file's path: the host program's folder + "pcQuix_env.ini".
    static std::string FilePath();

    static std::string SdkApiHost();
    static std::string AntiAddictHost();
    static std::string StatHost();
    static std::string CookieRoot();
    static std::string ServiceUrl();
};

}  // namespace portalkit
