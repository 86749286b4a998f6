#pragma once
// What keeps a host page in its view: a navigation of the top page that a
// document of another site started is sent, before any request leaves, to
// an address of the guard's own, which the page then refuses. A refused
// navigation leaves the page shown as it was, where a blocked request would
// put the engine's error page in its place.
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <deque>

namespace kivoweb {

class Page;

class NavigationGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit NavigationGuard(Page* page);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // address is one the guard sends navigations to.
    static bool isGuardAddress(const QUrl& address);
    // Where the navigation sent to address was going (url) and the origin
    // of the document that started it (by); empty when the guard does not
    // know it.
    void turnedAway(const QUrl& address, QString& url, QString& by);

private:
    struct TurnedAway {
        QString path;
        QString url;
        QString by;
    };

    QPointer<Page> m_page;
    QString m_token;  // this guard's addresses, and no page's
    quint64 m_count = 0;
    std::deque<TurnedAway> m_turned;  // the latest few, on their way to the page's refusal
};

}  // namespace kivoweb
