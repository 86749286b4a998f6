#pragma once
// The portal's login cookies. The SDK keeps its cookies in a cookie file of
// its own, "cookies.txt" in the SDK's user folder (devicefacts.h), in the
// Netscape cookie-file layout that browser engines and HTTP clients import:
// one line per cookie, "domain TAB subdomains TAB path TAB secure TAB
// expires TAB name TAB value". Cookies without an expiry live in memory for
// the process only, as session cookies do.
#include <string>

namespace portalkit {

class CookieStore {
public:
    // Sets a cookie for the address from a Set-Cookie text: "name=value"
    // followed by "; attribute=value" parts (expires, path, domain, secure).
    // An expiry in the past deletes the cookie. False for a text without a
    // name or an address without a host.
    static bool SetCookie(const std::string& url, const std::string& cookie);
    // "name=value" of the first live cookie of that name for the address,
    // "" when none.
    static std::string GetCookie(const std::string& url, const std::string& name);
    static std::string FilePath();
};

class LoginCookie {
public:
    // The portal's "Pauth" cookie of the cookie domain root, "Pauth=...".
    static std::string GetPauth();
    // Keeps the login: the value under [Quix] Pauth of the SDK's INI file
    // (when its folder exists), and "Pauth" and "WDauth" as cookies that
    // last. False for an empty text.
    static bool Persist(const std::string& cookie);
};

// Expires the portal's two login cookies, "WDauth" then "Pauth".
void ExpirePortalLoginCookies();

}  // namespace portalkit
