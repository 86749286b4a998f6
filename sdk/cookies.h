#pragma once
// The portal's cookies: one store for the SDK and for the pages of its
// windows. The SDK keeps its cookies in a cookie file of its own,
// "cookies.txt" in the SDK's user folder (devicefacts.h), in the Netscape
// cookie-file layout that browser engines and HTTP clients import: one line
// per cookie, "domain TAB subdomains TAB path TAB secure TAB expires TAB name
// TAB value" ("#HttpOnly_" before the domain of a cookie that scripts may
// not read). Cookies without an expiry live in memory for the process only,
// as session cookies do. The pages' browser engine holds a copy: what the
// pages set comes in (Put, Remove) and every change of the store goes out
// to it (the listener).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace portalkit {

struct CookieRecord {
    std::string domain;  // the host, or a domain whose subdomains share it
    bool subdomains = false;
    std::string path = "/";
    bool secure = false;
    bool httpOnly = false;
    int64_t expires = 0;  // seconds since 1970; 0: for this process only
    std::string name;
    std::string value;

    bool sameCookie(const CookieRecord& other) const;  // name, domain and path
    bool operator==(const CookieRecord& other) const;
};

class CookieStore {
public:
    // Sets a cookie for the address from a Set-Cookie text: "name=value"
    // followed by "; attribute=value" parts (expires, path, domain, secure,
    // httponly). An expiry in the past deletes the cookie. False for a text
    // without a name or an address without a host, and for a name or value
    // holding a tab, a carriage return or a line feed (the file could not
    // keep it).
    static bool SetCookie(const std::string& url, const std::string& cookie);
    // "name=value" of the first live cookie of that name for the address,
    // "" when none.
    static std::string GetCookie(const std::string& url, const std::string& name);
    static std::string FilePath();

    // A cookie as a page set it (an expiry in the past removes it); false
    // for one the store refuses (as SetCookie).
    static bool Put(const CookieRecord& cookie);
    // Removes the cookie of that name, domain and path.
    static void Remove(const CookieRecord& cookie);
    // Every live cookie.
    static std::vector<CookieRecord> All();

    // Told of every change, after it is made, on the thread that made it:
    // the cookie as it is now, or as it was when removed.
    using Listener = std::function<void(const CookieRecord& cookie, bool removed)>;
    static void SetListener(Listener listener);
};

class LoginCookie {
public:
    // The portal's "Pauth" cookie of the cookie domain root, "Pauth=...".
    static std::string GetPauth();
    // Keeps the login: the value under [Quix] Pauth of the SDK's INI file
    // (when its folder exists), and "Pauth" and "WDauth" as cookies that
    // last. False for an empty text.
    static bool Persist(const std::string& cookie);
    // The two files that keep it, the INI file and the cookie file, made
    // their owner's alone (0600) when found otherwise, and the temporary
    // files of their cut-off writes removed; at start-up.
    static void ProtectFiles();
};

// Expires the portal's two login cookies, "WDauth" then "Pauth".
void ExpirePortalLoginCookies();

}  // namespace portalkit
