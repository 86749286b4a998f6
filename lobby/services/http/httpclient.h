#pragma once
// The lobby's one way to make an HTTP request, and the rules every request
// goes by: its time limits, its TLS and redirect rules and its log line.
//
// One request is a CHttpClient on the Qt network module. A caller makes a
// client with new, sets onFinished (and, if wanted, headers, a time limit,
// the download mode or onProgress), then starts one verb. When the reply has
// finished the client hands a CHttpResult to onFinished and deletes itself
// later on. SyncPost and SyncGet wait for one on the GUI thread; a thread of
// its own (the analytics sender) fetches with FetchBlocking, on the OS
// layer's transport under the same rules.
//
// The rules:
// - Time limits are given in the system's own terms and waited through the
//   time seam here, once; nobody else scales a request's limit.
// - TLS is verified against the system's store and the bundle the usual
//   variables name (CURL_CA_BUNDLE, else SSL_CERT_FILE; SSL_CERT_DIR), as
//   every other client of the system verifies it.
// - A redirect is never followed on the Qt network module (the reply is the
//   redirect, a failure); the blocking fetch follows one only where it
//   stays on https when it began there. A redirect from https elsewhere is
//   logged with both addresses.
//
// Clients live on the GUI thread: all of them share one network manager
// that belongs to the thread of the first client and ends with the
// application object.
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "oslayer/http.h"
#include "oslayer/httplimits.h"

class CHttpClient;
class QHttpMultiPart;
class QNetworkAccessManager;
class QSaveFile;
class QTextDecoder;

// What every request callback receives.
struct CHttpResult {
    CHttpResult() = default;
    // success only without a network error and with status 200; error is
    // the reply's error text, else "return http error code: " + status.
    explicit CHttpResult(const CHttpClient& client);

    bool success = false;
    int httpCode = 0;
    QString url;
    QString body;   // the text, or in download mode the saved file's path
    QString error;  // empty on success
};

// Watchdog of a running reply (its parent): aborts the reply when it still
// runs after the time given, then emits timeout().
class QReplyTimeout : public QObject {
    Q_OBJECT
public:
    // ms (the system's own terms) passes through the time seam, counted
    // from when the request leaves (the thread's next turn); no timer when
    // reply has finished.
    QReplyTimeout(QNetworkReply* reply, int ms);

signals:
    void timeout();

private slots:
    void onTimeout();
};

class CHttpClient : public QObject {
    Q_OBJECT
public:
    explicit CHttpClient(QString url);
    // Frees the client's own members; a running reply is left alone.
    ~CHttpClient() override;

    void setUrl(QString url);
    // Inserts or replaces an extra request header; sent after the verb's own
    // headers, so "Content-Type" here replaces the verb's.
    void setHeader(QString name, QString value);
    // The longest the reply may run, in ms of the system's own terms; set
    // before the verb. A reply still running then is aborted: it finishes
    // as failed, with the text that had arrived. Without one, post has
    // kPostTimeoutMs (and logs when it strikes), the other verbs none.
    void setTimeLimit(int ms);

    void get();
    // A URL-encoded form body ("application/x-www-form-urlencoded"); the
    // reply is aborted when it still runs after its time limit.
    void post(QString form);
    // The multipart object becomes the reply's child.
    void postMultiPart(QHttpMultiPart* multiPart);
    // A JSON body.
    void put(QString json);
    void deleteResource();
    // Aborts the running reply, which then finishes as failed (the callback
    // runs); nothing when no verb has been started.
    void abort();

    // The manager all clients share, made on first use as a child of the
    // application object: its replies and its network thread end with the
    // application, and the next application has a manager of its own.
    static QNetworkAccessManager* sharedManager();

    // The file name a Content-Disposition value gives: the text after
    // "filename" and one further character, without double quotes, and of
    // that only its last path component. Empty when "filename" is missing
    // or opens the value, and for a name that is empty, "." or "..".
    static QString FileNameFromDisposition(const QString& value);

    // ---- the time limits of the lobby's requests (oslayer/httplimits.h)

    static constexpr int kPostTimeoutMs = kos::httplimits::kPostMs;
    static constexpr int kStallTimeoutMs = kos::httplimits::kStallMs;
    static constexpr int kWaitMs = kos::httplimits::kAnswerWaitMs;
    static constexpr int kFetchConnectTimeoutMs = kos::httplimits::kFetch.connectMs;
    static constexpr int kFetchStallTimeoutMs = kos::httplimits::kFetch.stallMs;

    // ---- blocking fetches, for a thread of its own

    // url fetched on the calling thread with the limits above, verified TLS
    // and redirects kept on https; a refused redirect is logged. The body in
    // memory, at most maxBytes (-1: any); a set cancel event ends it.
    static kos::HttpResult FetchBlocking(const std::string& url, int64_t maxBytes = -1,
                                         const kos::Event* cancel = nullptr);
    // The same into a new file of folder, whose name path receives.
    static kos::HttpResult FetchBlockingToNewFile(const std::string& url, const std::string& folder, std::string& path);

    int httpCode = 0;         // status of the finished reply; 0 before or without one
    bool hasError = false;    // the reply reported an error
    bool isDownload = false;  // download mode; set before the verb
    QString body;             // the text, or after a download the file's path
    QString errorText;        // the reply's error text when hasError
    QString url;
    QString saveDir;                // download mode: the folder that receives the file
    QPointer<QNetworkReply> reply;  // the running reply; not owned
    QSaveFile* file = nullptr;      // download mode: the file being written (child)
    QMap<QString, QString> headers;
    std::function<void(CHttpResult&)> onFinished;
    std::function<void(QString url, qint64 received, qint64 total)> onProgress;

public slots:
    void httpFinished();
    void httpReadyRead();
    void httpError(QNetworkReply::NetworkError code);
    void httpDownloadProgress(qint64 received, qint64 total);

private:
    // The request on url under the rules: the verb's own headers, then the
    // caller's.
    QNetworkRequest makeRequest(const std::function<void(QNetworkRequest&)>& verbHeaders = {}) const;
    // Connects the reply's signals, keeps it in reply and arms its time
    // limit; the watchdog, or null without a limit.
    QReplyTimeout* connectReply(QNetworkReply* started);
    void prepareDownloadFile();
    void appendText(const QByteArray& bytes);

    std::unique_ptr<QTextDecoder> m_decoder;
    int m_timeLimitMs = 0;   // the system's own terms; 0: none
    qint64 m_bodyBytes = 0;  // of the reply's body, as read
};

// A request the GUI thread waits for, in a nested event loop that ends when
// the reply finishes or waitMs (the system's own terms) have passed. Other
// events (timers, game messages, clicks) are handled while it waits, so a
// caller may be entered again meanwhile. The text that arrived by then
// (UTF-8), possibly partial or empty; a reply still running is aborted.
// Empty without an application object.
//
// POST of body with the form content type.
QString SyncPost(const QString& url, const QByteArray& body, int waitMs = CHttpClient::kWaitMs);
// The same for a GET.
QString SyncGet(const QString& url, int waitMs = CHttpClient::kWaitMs);

// A form or query value, percent-encoded from its UTF-8 bytes: letters,
// digits and "-_.~" stay, a blank becomes '+', every other byte "%XX".
QString HttpFormValue(const QString& value);
// "name=value&name=value" with every value percent-encoded (names are the
// caller's own, plain ASCII).
QString HttpForm(std::initializer_list<std::pair<QString, QString>> fields);
