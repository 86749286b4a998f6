#pragma once
// One HTTP request of the lobby, on the Qt network module. A caller makes a
// client with new, sets onFinished (and, if wanted, headers, the download
// mode or onProgress), then starts one verb. When the reply has finished the
// client hands a CHttpResult to onFinished and deletes itself later on.
//
// Clients live on the GUI thread: all of them share one network manager
// that belongs to the thread of the first client.
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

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
    // ms passes through the time seam, counted from when the request
    // leaves (the thread's next turn); no timer when reply has finished.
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

    void get();
    // A URL-encoded form body ("application/x-www-form-urlencoded"); the
    // reply is aborted when it still runs after kPostTimeoutMs.
    void post(QString form);
    // The multipart object becomes the reply's child.
    void postMultiPart(QHttpMultiPart* multiPart);
    // A JSON body.
    void put(QString json);
    void deleteResource();
    // Aborts the running reply, which then finishes as failed (the callback
    // runs); nothing when no verb has been started.
    void abort();

    // The manager all clients share, made on first use.
    static QNetworkAccessManager* sharedManager();

    // The file name a Content-Disposition value gives: the text after
    // "filename" and one further character, without double quotes, and of
    // that only its last path component. Empty when "filename" is missing
    // or opens the value, and for a name that is empty, "." or "..".
    static QString FileNameFromDisposition(const QString& value);

    static constexpr int kPostTimeoutMs = 5000;
    // Every verb ends when no byte has moved for this long.
    static constexpr int kStallTimeoutMs = 30000;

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
    // The request on url: the verb's own headers, then the caller's.
    QNetworkRequest makeRequest(const std::function<void(QNetworkRequest&)>& verbHeaders = {}) const;
    // Connects the reply's signals and keeps it in reply.
    void connectReply(QNetworkReply* started);
    void prepareDownloadFile();
    void appendText(const QByteArray& bytes);

    std::unique_ptr<QTextDecoder> m_decoder;
};

// A form or query value, percent-encoded from its UTF-8 bytes: letters,
// digits and "-_.~" stay, a blank becomes '+', every other byte "%XX".
QString HttpFormValue(const QString& value);
// "name=value&name=value" with every value percent-encoded (names are the
// caller's own, plain ASCII).
QString HttpForm(std::initializer_list<std::pair<QString, QString>> fields);

// How long the lobby waits for an answer of the SDK's real-name service: the
// account's check after a log-in and a game's real-name requests on the
// bridge. Waited through the time seam.
constexpr int kRealNameWaitMs = 2000;
