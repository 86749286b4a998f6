/*
 * Turns Qt's asynchronous requests into blocking calls. SyncPost and SyncGet each give
 * waitForReply a function that starts their request, and it runs a local event loop until the
 * reply finishes or the timer fires. Manager, reply and timer serve one call only, so a call made
 * from inside another's loop shares nothing with it.
 */
#include "syncrequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "oslayer/clock.h"

namespace {

QByteArray waitForReply(const std::function<QNetworkReply*(QNetworkAccessManager&)>& start, int waitMs) {
    if (!QCoreApplication::instance())
        return QByteArray();
    QNetworkAccessManager manager;
    QNetworkReply* reply = start(manager);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(kos::scaledMs(waitMs));
    // A reply finished before the signals were connected would never quit the loop, and the whole
    // wait would pass.
    if (!reply->isFinished())
        loop.exec();
    // Read before abort(), which closes the reply and would drop what had arrived.
    QByteArray body = reply->readAll();
    if (!reply->isFinished())
        reply->abort();
    return body;
}

QNetworkRequest makeRequest(const QString& url) {
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    return request;
}

}  // namespace

QByteArray SyncPost(const QString& url, const QByteArray& body, int waitMs) {
    return waitForReply(
        [&](QNetworkAccessManager& manager) {
            QNetworkRequest request = makeRequest(url);
            // What the network module would choose itself, without its warning.
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
            return manager.post(request, body);
        },
        waitMs);
}

QByteArray SyncGet(const QString& url, int waitMs) {
    return waitForReply([&](QNetworkAccessManager& manager) { return manager.get(makeRequest(url)); }, waitMs);
}
