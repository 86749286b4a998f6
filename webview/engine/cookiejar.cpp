#include "cookiejar.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include "webview.h"

namespace kivoweb {

namespace {

bool sameContent(const Cookie& a, const Cookie& b) {
    return a.value == b.value && a.subdomains == b.subdomains && a.secure == b.secure && a.httpOnly == b.httpOnly &&
           a.expires == b.expires;
}

// The address a cookie belongs to, as the engine wants it with the cookie.
QUrl cookieOrigin(const Cookie& c) {
    QUrl url;
    url.setScheme(c.secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(c.domain);
    url.setPath(c.path.isEmpty() ? QStringLiteral("/") : c.path);
    return url;
}

QNetworkCookie toEngine(const Cookie& c) {
    QNetworkCookie cookie(c.name, c.value);
    // Without a domain the cookie is its origin host's own.
    if (c.subdomains)
        cookie.setDomain(QLatin1Char('.') + c.domain);
    cookie.setPath(c.path.isEmpty() ? QStringLiteral("/") : c.path);
    cookie.setSecure(c.secure);
    cookie.setHttpOnly(c.httpOnly);
    if (c.expires > 0)
        cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(c.expires, Qt::UTC));
    return cookie;
}

}  // namespace

Cookie fromEngine(const QNetworkCookie& cookie) {
    Cookie c;
    c.name = cookie.name();
    c.value = cookie.value();
    c.domain = cookie.domain();
    if (c.domain.startsWith(QLatin1Char('.'))) {
        c.domain.remove(0, 1);
        c.subdomains = true;
    }
    c.domain = c.domain.toLower();
    c.path = cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path();
    c.secure = cookie.isSecure();
    c.httpOnly = cookie.isHttpOnly();
    c.expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    return c;
}

CookieJar::CookieJar(QObject* parent) : QObject(parent), m_profile(new QWebEngineProfile()) {
    // Off the record: nothing of it reaches the disk. Never deleted, as
    // pages must go before their profile.
    QWebEngineCookieStore* store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &CookieJar::pageAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &CookieJar::pageRemoved);
}

CookieJar::Key CookieJar::keyOf(const Cookie& c) { return {c.name, c.domain.toLower(), c.path}; }

void CookieJar::setCookie(const Cookie& cookie) {
    auto it = m_held.find(keyOf(cookie));
    // Setting it again would come back as the page replacing it.
    if (it != m_held.end() && sameContent(it->second, cookie))
        return;
    m_held[keyOf(cookie)] = cookie;
    m_profile->cookieStore()->setCookie(toEngine(cookie), cookieOrigin(cookie));
}

void CookieJar::deleteCookie(const Cookie& cookie) {
    m_held.erase(keyOf(cookie));
    m_profile->cookieStore()->deleteCookie(toEngine(cookie), cookieOrigin(cookie));
}

IWebView* CookieJar::createView(QWidget* parent) { return parent ? new WebView(parent, m_profile) : nullptr; }

void CookieJar::pageAdded(const QNetworkCookie& engineCookie) {
    const Cookie c = fromEngine(engineCookie);
    auto it = m_held.find(keyOf(c));
    if (it != m_held.end() && sameContent(it->second, c))
        return;  // what the jar holds already (the host put it in)
    m_held[keyOf(c)] = c;
    if (m_events)
        m_events->cookieAdded(c);
}

void CookieJar::pageRemoved(const QNetworkCookie& engineCookie) {
    const Cookie c = fromEngine(engineCookie);
    auto it = m_held.find(keyOf(c));
    // Only the cookie the jar holds can go; anything else was replaced or
    // taken out by the host already.
    if (it == m_held.end() || !sameContent(it->second, c))
        return;
    m_held.erase(it);
    if (m_events)
        m_events->cookieRemoved(c);
}

}  // namespace kivoweb
