#pragma once
// A jar of cookies that a host keeps: an off-the-record profile of the
// engine whose pages' cookie changes go to the host, and into which the
// host puts its own.
#include <QObject>

#include <map>
#include <tuple>

#include "webview/kivoweb.h"

class QNetworkCookie;
class QWebEngineProfile;

namespace kivoweb {

class CookieJar : public QObject, public ICookieJar {
    Q_OBJECT
public:
    explicit CookieJar(QObject* parent);

    void setEvents(ICookieJarEvents* events) override { m_events = events; }
    void setCookie(const Cookie& cookie) override;
    void deleteCookie(const Cookie& cookie) override;
    IWebView* createView(QWidget* parent) override;

    QWebEngineProfile* profile() const { return m_profile; }

private:
    using Key = std::tuple<QByteArray, QString, QString>;  // name, domain, path
    static Key keyOf(const Cookie& c);
    void pageAdded(const QNetworkCookie& cookie);
    void pageRemoved(const QNetworkCookie& cookie);

    QWebEngineProfile* m_profile;
    ICookieJarEvents* m_events = nullptr;
    // What the jar holds, as far as its events have told: the host's own
    // changes come back as events too, and are recognised here.
    std::map<Key, Cookie> m_held;
};

// The engine's cookie and ours.
Cookie fromEngine(const QNetworkCookie& cookie);

}  // namespace kivoweb
