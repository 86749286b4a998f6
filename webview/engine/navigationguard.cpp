#include "navigationguard.h"

#include <QRandomGenerator>
#include <QWebEngineUrlRequestInfo>

#include "bridgescript.h"
#include "webview.h"

namespace kivoweb {
namespace {

// No host of this name exists: nothing is ever asked of it.
const char* const kGuardHost = "refused.kivoweb.invalid";
// Turned-away navigations kept for their refusal, which comes at once.
constexpr size_t kKeptTurnedAway = 16;

}  // namespace

NavigationGuard::NavigationGuard(Page* page)
    : QWebEngineUrlRequestInterceptor(page),
      m_page(page),
      m_token(QString::number(QRandomGenerator::global()->generate64(), 16)) {}

void NavigationGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    // The host's own loads (an address, the history, a reload) go where
    // the host sends them; every other move of a host page's top frame is
    // its own document's, or another's.
    if (!m_page || info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        return;
    switch (info.navigationType()) {
    case QWebEngineUrlRequestInfo::NavigationTypeTyped:
    case QWebEngineUrlRequestInfo::NavigationTypeBackForward:
    case QWebEngineUrlRequestInfo::NavigationTypeReload: return;
    default: break;
    }
    if (!m_page->guarded())
        return;
    const QString by = originOf(info.initiator());
    if (m_page->trustsOrigin(by))
        return;
    TurnedAway turned{QStringLiteral("/%1/%2").arg(m_token).arg(++m_count), info.requestUrl().toString(), by};
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(QLatin1String(kGuardHost));
    address.setPath(turned.path);
    m_turned.push_back(std::move(turned));
    if (m_turned.size() > kKeptTurnedAway)
        m_turned.pop_front();
    info.redirect(address);
}

bool NavigationGuard::isGuardAddress(const QUrl& address) {
    return address.host().compare(QLatin1String(kGuardHost), Qt::CaseInsensitive) == 0;
}

void NavigationGuard::turnedAway(const QUrl& address, QString& url, QString& by) {
    for (auto it = m_turned.begin(); it != m_turned.end(); ++it) {
        if (it->path == address.path()) {
            url = it->url;
            by = it->by;
            m_turned.erase(it);
            return;
        }
    }
    url = address.toString();
    by.clear();
}

}  // namespace kivoweb
