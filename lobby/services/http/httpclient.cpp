#include "httpclient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "libcommon/applog.h"
#include "oslayer/clock.h"
#include "libcommon/textutil.h"

namespace {

// Registered once so that the reply's error signal can travel queued too.
const int kNetworkErrorType = qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");

bool isHttps(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// The system's store and what the usual variables name, as every client of
// the system trusts; the variables are read for each request.
QSslConfiguration trustedTls() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const kos::TlsTrust trust = kos::tlsTrustFromEnvironment();
    if (trust.caFile.empty() && trust.caDir.empty())
        return tls;
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    if (!trust.caFile.empty())
        authorities += QSslCertificate::fromPath(QString::fromStdString(trust.caFile));
    if (!trust.caDir.empty())
        authorities += QSslCertificate::fromPath(QString::fromStdString(trust.caDir) + QStringLiteral("/*"), QSsl::Pem,
                                                 QSslCertificate::PatternSyntax::Wildcard);
    tls.setCaCertificates(authorities);
    return tls;
}

// A blocking fetch of url under the rules.
kos::HttpRequest blockingRequest(const std::string& url, int64_t maxBytes, const kos::Event* cancel) {
    kos::HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = kos::scaledMs(CHttpClient::kFetchConnectTimeoutMs);
    request.stallTimeoutMs = kos::scaledMs(CHttpClient::kFetchStallTimeoutMs);
    request.maxBytes = maxBytes;
    request.cancel = cancel;
    return request;
}

// The log line of a redirect that was refused, wherever the lobby met it.
void logRefusedRedirect(const std::string& from, const std::string& to) {
    WriteAppLog(L"[CHttpClient]%s", kos::refusedRedirectText(from, to));
}

const kos::HttpResult& logged(const kos::HttpResult& result, const std::string& url) {
    if (!result.refusedRedirect.empty())
        logRefusedRedirect(url, result.refusedRedirect);
    return result;
}

// A finished reply that was a redirect from https elsewhere: the log says
// so (no redirect is followed here, that one least of all).
void logRedirect(const QNetworkReply& finished) {
    const QUrl from = finished.request().url();
    const QVariant target = finished.attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!isHttps(from) || !target.isValid())
        return;
    const QUrl to = from.resolved(target.toUrl());
    if (!isHttps(to))
        logRefusedRedirect(from.toString().toStdString(), to.toString().toStdString());
}

// Fewer bytes of the body came than its head announced: the connection
// closed early. The network layer can finish such an answer as complete
// when it reads the close together with the head. (A body it decompresses
// loses its announced length.)
bool endedEarly(const QNetworkReply& finished, qint64 bodyBytes) {
    const int status = finished.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (finished.operation() == QNetworkAccessManager::HeadOperation || status == 204 || status == 304)
        return false;
    bool known = false;
    const qint64 announced = finished.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && bodyBytes < announced;
}

}  // namespace

// ---- results

CHttpResult::CHttpResult(const CHttpClient& client)
    : success(true), httpCode(client.httpCode), url(client.url), body(client.body), error(client.errorText) {
    if (client.hasError) {
        error = client.errorText;
        success = false;
    } else if (client.httpCode != 200) {
        success = false;
        error = QStringLiteral("return http error code: ") + QString::number(client.httpCode);
    }
}

// ---- the watchdog

QReplyTimeout::QReplyTimeout(QNetworkReply* reply, int ms) : QObject(reply) {
    Q_ASSERT(reply);
    if (!reply || !reply->isRunning())
        return;
    // Counted from when the request leaves: the reply sends it on this
    // thread's next turn, which a long job on the thread can hold up.
    QMetaObject::invokeMethod(
        this, [this, ms] { QTimer::singleShot(kos::scaledMs(ms), this, &QReplyTimeout::onTimeout); },
        Qt::QueuedConnection);
}

void QReplyTimeout::onTimeout() {
    auto* reply = qobject_cast<QNetworkReply*>(parent());
    if (!reply || !reply->isRunning())
        return;
    // Aborting finishes the reply at once: the client's callback runs
    // before the time-out is reported.
    reply->abort();
    reply->deleteLater();
    emit timeout();
}

// ---- the client

CHttpClient::CHttpClient(QString address) : url(std::move(address)) {
    (void)kNetworkErrorType;
    sharedManager();
}

CHttpClient::~CHttpClient() = default;

namespace {

QPointer<QNetworkAccessManager>& sharedManagerSlot() {
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// Called by the application's destructor before it lets go of the
// application instance; deleting the manager ends its network thread.
void endSharedManager() { delete sharedManagerSlot().data(); }

}  // namespace

QNetworkAccessManager* CHttpClient::sharedManager() {
    // A child of the application object: it ends with the application, and
    // its network thread with it, before the process's own exit begins. A
    // thread left running into the exit wakes when a connection closes (the
    // server ends it) and works among objects the exit is tearing down.
    // Its replies go with it; a client only keeps a guarded pointer to one.
    // It is deleted while the application object still stands: the
    // application's destructor drops its instance before it deletes its
    // children, and the network thread delivers its events through that
    // instance (it crashed on it when a connection woke it in between).
    // Under test every case has an application of its own, and so its own
    // manager.
    QPointer<QNetworkAccessManager>& manager = sharedManagerSlot();
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        qAddPostRoutine(endSharedManager);
    }
    return manager;
}

void CHttpClient::setUrl(QString address) { url = std::move(address); }

void CHttpClient::setHeader(QString name, QString value) { headers.insert(name, value); }

void CHttpClient::setTimeLimit(int ms) { m_timeLimitMs = ms; }

QNetworkRequest CHttpClient::makeRequest(const std::function<void(QNetworkRequest&)>& verbHeaders) const {
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A reply that stops moving ends instead of holding its client forever.
    request.setTransferTimeout(kos::scaledMs(kStallTimeoutMs));
    // The redirect is the answer; where it points is never asked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (isHttps(request.url()))
        request.setSslConfiguration(trustedTls());
    if (verbHeaders)
        verbHeaders(request);
    // The caller's headers last: they replace the verb's.
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        request.setRawHeader(it.key().toLocal8Bit(), it.value().toUtf8());
    return request;
}

QReplyTimeout* CHttpClient::connectReply(QNetworkReply* started) {
    connect(started, &QNetworkReply::finished, this, &CHttpClient::httpFinished);
    connect(started, &QNetworkReply::readyRead, this, &CHttpClient::httpReadyRead);
    connect(started, &QNetworkReply::errorOccurred, this, &CHttpClient::httpError);
    connect(started, &QNetworkReply::downloadProgress, this, &CHttpClient::httpDownloadProgress);
    reply = started;
    return m_timeLimitMs > 0 ? new QReplyTimeout(started, m_timeLimitMs) : nullptr;
}

void CHttpClient::get() { connectReply(sharedManager()->get(makeRequest())); }

void CHttpClient::post(QString form) {
    const bool ownLimit = m_timeLimitMs <= 0;
    if (ownLimit)
        m_timeLimitMs = kPostTimeoutMs;
    QNetworkReply* started = sharedManager()->post(makeRequest([](QNetworkRequest& r) {
                                                       r.setHeader(QNetworkRequest::ContentTypeHeader,
                                                                   QStringLiteral("application/x-www-form-urlencoded"));
                                                   }),
                                                   form.toUtf8());
    QReplyTimeout* watchdog = connectReply(started);
    if (!ownLimit || !watchdog)
        return;
    connect(
        watchdog, &QReplyTimeout::timeout, watchdog,
        [] {
            qDebug() << "Network replay timeout.";
            WriteAppLog(L"[CHttpClient::post]Network replay timeout.");
        },
        Qt::DirectConnection);
}

void CHttpClient::postMultiPart(QHttpMultiPart* multiPart) {
    QNetworkReply* started = multiPart ? sharedManager()->post(makeRequest(), multiPart)
                                       : sharedManager()->post(makeRequest(), QByteArray());
    if (multiPart)
        multiPart->setParent(started);
    connectReply(started);
}

void CHttpClient::put(QString json) {
    connectReply(sharedManager()->put(
        makeRequest([](QNetworkRequest& r) { r.setRawHeader("Content-Type", "application/json"); }), json.toUtf8()));
}

void CHttpClient::deleteResource() { connectReply(sharedManager()->deleteResource(makeRequest())); }

void CHttpClient::abort() {
    if (reply)
        reply->abort();
}

QString CHttpClient::FileNameFromDisposition(const QString& value) {
    const int at = value.indexOf(QLatin1String("filename"));
    if (at <= 0)
        return QString();
    QString name = value.mid(at + 9);
    name.remove(QLatin1Char('"'));
    // Only the last path component: a reply must not write outside the
    // download folder.
    const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

void CHttpClient::prepareDownloadFile() {
    if (file || !reply)
        return;
    QString name;
    if (reply->hasRawHeader("Content-Disposition"))
        name = FileNameFromDisposition(QString::fromUtf8(reply->rawHeader("Content-Disposition")));
    if (name.isEmpty())
        name = QString::fromStdString(RandomText(12));
    // Written beside its final name and renamed over it when complete, so
    // an old file is replaced only by a whole new one.
    file = new QSaveFile(saveDir + QLatin1Char('/') + name, this);
    if (!file->open(QIODevice::WriteOnly))
        qDebug() << "[CHttpClient]cannot write" << file->fileName();
    else  // made with what the umask lets through: never others' to write
        file->setPermissions(file->permissions() & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

void CHttpClient::httpReadyRead() {
    if (!reply)
        return;
    const QByteArray bytes = reply->readAll();
    m_bodyBytes += bytes.size();
    if (!isDownload) {
        appendText(bytes);
        return;
    }
    prepareDownloadFile();
    if (file && file->isOpen())
        file->write(bytes);
}

void CHttpClient::appendText(const QByteArray& bytes) {
    // One decoder for the whole reply: a character may be split between two
    // reads.
    if (!m_decoder)
        m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    body += m_decoder->toUnicode(bytes);
}

void CHttpClient::httpDownloadProgress(qint64 received, qint64 total) {
    if (onProgress)
        onProgress(url, received, total);
}

void CHttpClient::httpError(QNetworkReply::NetworkError) {
    auto* failed = qobject_cast<QNetworkReply*>(sender());
    errorText = failed ? failed->errorString() : QStringLiteral("network error");
    hasError = true;
}

void CHttpClient::httpFinished() {
    auto* finished = qobject_cast<QNetworkReply*>(sender());
    if (!finished)
        finished = reply;
    if (finished) {
        httpCode = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        logRedirect(*finished);
        // An error that arrives only with the finish (some aborts) still counts.
        if (!hasError && finished->error() != QNetworkReply::NoError) {
            hasError = true;
            errorText = finished->errorString();
        }
        finished->deleteLater();
    }
    const QByteArray rest = finished ? finished->readAll() : QByteArray();
    m_bodyBytes += rest.size();
    if (!hasError && finished && endedEarly(*finished, m_bodyBytes)) {
        hasError = true;
        errorText = QStringLiteral("the connection closed before the whole answer came");
    }
    if (!isDownload && !rest.isEmpty())
        appendText(rest);
    if (isDownload) {
        // A whole, empty answer still makes its file.
        if (!hasError && finished) {
            prepareDownloadFile();
            if (file && file->isOpen())
                file->write(rest);
        }
        if (file && file->isOpen()) {
            body = file->fileName();
            if (hasError) {
                file->cancelWriting();
                file->commit();  // discards the partial file
            } else if (!file->commit())
                qDebug() << "[CHttpClient]cannot save" << file->fileName();
        }
    }
    if (onFinished) {
        CHttpResult result(*this);
        onFinished(result);
        deleteLater();
    }
}

// ---- blocking fetches

kos::HttpResult CHttpClient::FetchBlocking(const std::string& address, int64_t maxBytes, const kos::Event* cancel) {
    return logged(kos::httpFetch(blockingRequest(address, maxBytes, cancel)), address);
}

kos::HttpResult CHttpClient::FetchBlockingToNewFile(const std::string& address, const std::string& folder,
                                                    std::string& path) {
    return logged(kos::httpFetchToNewFile(blockingRequest(address, -1, nullptr), folder, path), address);
}

// ---- waiting on the GUI thread

namespace {

// Starts the request with start and runs a nested event loop until it has
// finished or its time limit has ended it; the text that arrived.
QString waitForClient(const QString& url, int waitMs, const std::function<void(CHttpClient&)>& start) {
    if (!QCoreApplication::instance())
        return QString();
    // Shared with the callback, which may outlive this call when the loop
    // is left early (the application quits).
    struct Wait {
        QEventLoop loop;
        bool done = false;
        QString text;
    };
    auto wait = std::make_shared<Wait>();
    auto* client = new CHttpClient(url);
    client->setTimeLimit(waitMs);
    client->onFinished = [wait](CHttpResult& result) {
        wait->text = result.body;
        wait->done = true;
        wait->loop.quit();
    };
    QPointer<CHttpClient> running = client;
    start(*client);
    if (!wait->done)
        wait->loop.exec();
    if (!wait->done && running)
        running->abort();
    return wait->text;
}

}  // namespace

QString SyncPost(const QString& url, const QByteArray& body, int waitMs) {
    return waitForClient(url, waitMs, [&body](CHttpClient& client) { client.post(QString::fromUtf8(body)); });
}

QString SyncGet(const QString& url, int waitMs) {
    return waitForClient(url, waitMs, [](CHttpClient& client) { client.get(); });
}

// ---- form values

QString HttpFormValue(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    return QString::fromLatin1(QByteArray::fromStdString(UrlEncode(bytes.toStdString())));
}

QString HttpForm(std::initializer_list<std::pair<QString, QString>> fields) {
    QString form;
    for (const auto& [name, value] : fields) {
        if (!form.isEmpty())
            form += QLatin1Char('&');
        form += name + QLatin1Char('=') + HttpFormValue(value);
    }
    return form;
}
