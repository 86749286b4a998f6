#include "signedrequest.h"

#include <QJsonDocument>

#include "services/syncrequest.h"
#include "services/utils.h"

namespace signedrequest {

namespace {
const QString kMerId = QStringLiteral("766819");
const QString kSignKey = QStringLiteral("Qw7Rt2Zk9LmPx4Vb8Nc3Hs5");
constexpr int kWaitMs = 2000;
}  // namespace

QString MerId() { return kMerId; }

QString Sign(const QString& parts) { return CUtils::Md5Hex(parts + kSignKey); }

QByteArray Body(const QJsonObject& members) {
    // QJsonObject keeps its members ordered by name, by character code.
    return QJsonDocument(members).toJson(QJsonDocument::Indented);
}

QString Post(const QString& url, const QByteArray& body) { return QString::fromUtf8(SyncPost(url, body, kWaitMs)); }

}  // namespace signedrequest
