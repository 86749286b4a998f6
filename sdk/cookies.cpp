/*
 * Keeps cookies in two places: a list in memory for those without an expiry and a text file for
 * the rest, which is read again when needed and rewritten whole on a change. SetCookie parses a
 * Set-Cookie text into a record for Put; Put and Remove call store, which edits both places under
 * one lock, then tell, which informs the listener once the lock is free. LoginCookie and
 * ExpirePortalLoginCookies work through SetCookie and GetCookie with the cookie root address.
 */
#include "cookies.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "devicefacts.h"
#include "envconfig.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/ini.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {

using Cookie = CookieRecord;

// Guards the session list, the listener and the read-change-write of the file. Like the two
// objects below it is allocated once and not destroyed, so a thread still running at exit can use
// it.
std::mutex& storeLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// Holds the cookies whose expires is 0. Hold storeLock for as long as the reference is used.
std::vector<Cookie>& sessionCookies() {
    static auto* list = new std::vector<Cookie>();
    return *list;
}

CookieStore::Listener& listener() {
    static auto* l = new CookieStore::Listener();
    return *l;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The file's fields are separated by tabs and its lines by line feeds.
bool fitsTheFile(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

// Host and path of an address; false without a host.
bool splitUrl(const std::string& url, std::string& host, std::string& path) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t slash = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos)
        authority = authority.substr(0, colon);
    host = kos::asciiLower(authority);
    path = slash == std::string::npos || url[slash] != '/' ? "/"
                                                           : url.substr(slash, url.find_first_of("?#", slash) - slash);
    return !host.empty();
}

// Zero-based, as tm_mon wants it: "Dec" and "December" both give 11, since three letters are
// compared.
int monthOf(const std::string& m) {
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (kos::equalsNoCase(std::string_view(m).substr(0, 3), names[i]))
            return i;
    return -1;
}

// "Sun, 31-Dec-2017 23:59:59 GMT" or "Sun, 31 Dec 2017 23:59:59 GMT";
// -1 when unreadable.
int64_t parseCookieDate(std::string text) {
    // With dashes and commas turned into spaces, both spellings split into the same words. The
    // zone at the end is not read; timegm takes the time as GMT.
    for (char& c : text)
        if (c == '-' || c == ',')
            c = ' ';
    std::istringstream in(text);
    std::string weekday, month, clock;
    int day = 0, year = 0;
    if (!(in >> weekday >> day >> month >> year >> clock))
        return -1;
    int h = 0, mi = 0, s = 0;
    if (std::sscanf(clock.c_str(), "%d:%d:%d", &h, &mi, &s) != 3 || monthOf(month) < 0)
        return -1;
    std::tm t{};
    // tm_year counts from 1900: 2017 becomes 117, and a two-digit 17 is first read as 2017.
    t.tm_year = (year < 100 ? year + 2000 : year) - 1900;
    t.tm_mon = monthOf(month);
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t));
}

const char kHttpOnly[] = "#HttpOnly_";

std::vector<Cookie> readFileCookies() {
    std::vector<Cookie> out;
    std::string text;
    if (!kos::readWholeFile(CookieStore::FilePath(), text, 1 << 20))
        return out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool httpOnly = false;
        // Must come before the test for "#" below, or an HttpOnly cookie would be dropped as a
        // comment line.
        if (line.compare(0, sizeof kHttpOnly - 1, kHttpOnly) == 0) {
            httpOnly = true;
            line.erase(0, sizeof kHttpOnly - 1);
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            f.push_back(field);
        // getline gives no last field when the line ends in a tab, so a cookie with an empty value
        // yields six fields; the empty seventh is added back.
        if (f.size() == 6)
            f.emplace_back();
        if (f.size() != 7 || f[5].empty())
            continue;
        Cookie c;
        c.domain = f[0];
        c.subdomains = f[1] == "TRUE";
        c.path = f[2];
        c.secure = f[3] == "TRUE";
        c.httpOnly = httpOnly;
        c.expires = std::strtoll(f[4].c_str(), nullptr, 10);
        c.name = f[5];
        c.value = f[6];
        out.push_back(c);
    }
    return out;
}

// Replaces the whole file, so the list must hold all that is to last, not just the changed cookie.
// Mark and field order have to match readFileCookies.
bool writeFileCookies(const std::vector<Cookie>& cookies) {
    std::string text = "# Netscape HTTP Cookie File\n";
    for (const Cookie& c : cookies)
        text += std::string(c.httpOnly ? kHttpOnly : "") + c.domain + "\t" + (c.subdomains ? "TRUE" : "FALSE") + "\t" +
                c.path + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires) + "\t" + c.name +
                "\t" + c.value + "\n";
    // Session cookies are secrets: the file is its owner's alone.
    return kos::makeDirectories(SdkUserFolder()) && kos::writeFileAtomic(CookieStore::FilePath(), text, 0600u);
}

// With subdomains set, "example.com" matches "a.example.com" because a dot stands before the
// shared ending; "badexample.com" fails that test. The host is expected in lower case, as splitUrl
// gives it.
bool matches(const Cookie& c, const std::string& host, const std::string& path) {
    const std::string domain = kos::asciiLower(c.domain);
    bool hostOk = host == domain || (c.subdomains && host.size() > domain.size() &&
                                     host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                     host[host.size() - domain.size() - 1] == '.');
    return hostOk && path.compare(0, c.path.size(), c.path) == 0;
}

// Takes the cookie of the same name, domain and path out of list.
std::optional<Cookie> takeOut(std::vector<Cookie>& list, const Cookie& c) {
    std::optional<Cookie> old;
    for (auto it = list.begin(); it != list.end();) {
        if (it->sameCookie(c)) {
            old = *it;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return old;
}

struct Change {
    Cookie cookie;
    bool removed = false;
};

// Puts c in its place (remove: takes it out) in the session list and the
// file; the change, when there is one.
std::optional<Change> store(const Cookie& c, bool remove) {
    std::lock_guard<std::mutex> hold(storeLock());
    // Taken out of both places first, so a cookie that changes between session and lasting leaves
    // no second copy behind.
    std::optional<Cookie> old = takeOut(sessionCookies(), c);
    std::vector<Cookie> lasting = readFileCookies();
    if (std::optional<Cookie> kept = takeOut(lasting, c))
        old = kept;
    // Session cookies have expires 0, so a nonzero value shows that old came from the file, which
    // must then be rewritten to lose it.
    const bool fileHadIt = old && old->expires != 0;
    if (remove) {
        if (fileHadIt)
            writeFileCookies(lasting);
        if (!old)
            return std::nullopt;
        return Change{*old, true};
    }
    if (c.expires == 0) {
        sessionCookies().push_back(c);
        if (fileHadIt)
            writeFileCookies(lasting);
    } else {
        lasting.push_back(c);
        if (!writeFileCookies(lasting))
            return std::nullopt;
    }
    // Setting an identical cookie is no change. This keeps a cookie that the listener passes on
    // and gets back through Put from going round endlessly.
    if (old && *old == c)
        return std::nullopt;
    return Change{c, false};
}

// Call it after store has returned: std::mutex is not recursive, so the listener is copied under
// the lock and called without it. That lets the listener use the store itself, for example All.
void tell(const std::optional<Change>& change) {
    if (!change)
        return;
    CookieStore::Listener l;
    {
        std::lock_guard<std::mutex> hold(storeLock());
        l = listener();
    }
    if (l)
        l(change->cookie, change->removed);
}

}  // namespace

bool CookieRecord::sameCookie(const CookieRecord& o) const {
    return name == o.name && kos::equalsNoCase(domain, o.domain) && path == o.path;
}

// sameCookie decides whether two records take the same place; store uses this stricter test to see
// whether the contents differ too.
bool CookieRecord::operator==(const CookieRecord& o) const {
    return sameCookie(o) && subdomains == o.subdomains && secure == o.secure && httpOnly == o.httpOnly &&
           expires == o.expires && value == o.value;
}

std::string CookieStore::FilePath() { return SdkUserFolder() + "/cookies.txt"; }

bool CookieStore::SetCookie(const std::string& url, const std::string& text) {
    std::string host, path;
    if (!splitUrl(url, host, path))
        return false;
    Cookie c;
    c.domain = host;
    std::istringstream parts(text);
    std::string part;
    bool first = true;
    while (std::getline(parts, part, ';')) {
        const size_t eq = part.find('=');
        const std::string name = trim(part.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : trim(part.substr(eq + 1));
        if (first) {
            first = false;
            // The first part needs its "=": "Pauth=" is valid with an empty value, a bare "Pauth"
            // is refused.
            if (name.empty() || eq == std::string::npos)
                return false;
            c.name = name;
            c.value = value;
        } else if (kos::equalsNoCase(name, std::string_view("expires"))) {
            const int64_t when = parseCookieDate(value);
            // An unreadable date leaves expires at 0, which makes a session cookie.
            if (when >= 0)
                c.expires = when;
        } else if (kos::equalsNoCase(name, std::string_view("path")) && !value.empty() && value[0] == '/') {
            c.path = value;
        } else if (kos::equalsNoCase(name, std::string_view("domain")) && !value.empty()) {
            // For host "a.example.com", ".example.com" loses its dot and is accepted. A domain
            // that does not fit is ignored rather than refused, so the cookie is still set.
            std::string d = kos::asciiLower(value[0] == '.' ? value.substr(1) : value);
            // Only the address's own domain or a parent of it.
            if (host == d || (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                              host[host.size() - d.size() - 1] == '.')) {
                c.domain = d;
                c.subdomains = true;
            }
        } else if (kos::equalsNoCase(name, std::string_view("secure"))) {
            c.secure = true;
        } else if (kos::equalsNoCase(name, std::string_view("httponly"))) {
            c.httpOnly = true;
        }
    }
    return Put(c);
}

bool CookieStore::Put(const CookieRecord& c) {
    // A tab in a value would make an eighth field and a line feed would break the line, so
    // readFileCookies could not give the cookie back.
    if (c.name.empty() || c.domain.empty() || !fitsTheFile(c.name) || !fitsTheFile(c.value) || !fitsTheFile(c.domain) ||
        !fitsTheFile(c.path))
        return false;
    // 0 means no expiry, not 1970, so it is left out of the test. An expired cookie becomes a
    // removal, which also takes out a session cookie in the same place.
    const bool expired = c.expires != 0 && c.expires <= kos::unixTime();
    tell(store(c, expired));
    return true;
}

void CookieStore::Remove(const CookieRecord& c) { tell(store(c, true)); }

std::vector<CookieRecord> CookieStore::All() {
    std::lock_guard<std::mutex> hold(storeLock());
    std::vector<CookieRecord> all = sessionCookies();
    const int64_t now = kos::unixTime();
    for (const Cookie& c : readFileCookies())
        if (c.expires > now)
            all.push_back(c);
    return all;
}

void CookieStore::SetListener(Listener l) {
    std::lock_guard<std::mutex> hold(storeLock());
    listener() = std::move(l);
}

std::string CookieStore::GetCookie(const std::string& url, const std::string& name) {
    std::string host, path;
    if (!splitUrl(url, host, path))
        return std::string();
    std::lock_guard<std::mutex> hold(storeLock());
    const int64_t now = kos::unixTime();
    // Searched first, so a session cookie wins over a lasting one of that name that also matches.
    for (const Cookie& c : sessionCookies())
        if (c.name == name && matches(c, host, path))
            return c.name + "=" + c.value;
    for (const Cookie& c : readFileCookies())
        if (c.name == name && c.expires > now && matches(c, host, path))
            return c.name + "=" + c.value;
    return std::string();
}

void LoginCookie::ProtectFiles() {
    kos::tidyFilesAtStart({}, {SdkUserIniPath(), CookieStore::FilePath()}, kSdkUserIniMode);
}

std::string LoginCookie::GetPauth() { return CookieStore::GetCookie(EnvConfig::CookieRoot(), "Pauth"); }

bool LoginCookie::Persist(const std::string& cookie) {
    if (cookie.empty())
        return false;
    // The INI file gets the bare value: "Pauth=abc" is stored as "abc".
    std::string value = cookie;
    for (size_t at; (at = value.find("Pauth=")) != std::string::npos;)
        value.erase(at, 6);
    // Written only where the SDK's folder exists already.
    kos::iniWriteString(SdkUserIniPath(), L"Quix", std::wstring(L"Pauth"), kos::ansiToWide(value), kSdkUserIniMode);
    // The far date gives a nonzero expires and so sends both cookies to the file. SetCookie trims
    // the spaces around "=".
    const std::string lasting = ";expires = Sun, 27-Dec-2099 14:00:00 GMT;path=/";
    CookieStore::SetCookie(EnvConfig::CookieRoot(), cookie + lasting);
    std::string wd = cookie;
    if (wd.compare(0, 5, "Pauth") == 0)
        wd = "WDauth" + wd.substr(5);
    CookieStore::SetCookie(EnvConfig::CookieRoot(), wd + lasting);
    return true;
}

// The past date makes Put remove the cookies. Root address and path "/" are those Persist uses, as
// store finds a cookie by name, domain and path.
void ExpirePortalLoginCookies() {
    const std::string root = EnvConfig::CookieRoot();
    CookieStore::SetCookie(root, "WDauth=; expires=Sun, 31-Dec-2017 23:59:59 GMT; path=/");
    CookieStore::SetCookie(root, "Pauth=; expires=Sun, 31-Dec-2017 23:59:59 GMT; path=/");
}

}  // namespace portalkit
