#include "signedrequest.h"

#include <QJsonDocument>

#include "services/merchant.h"
#include "services/http/httpclient.h"
#include "services/utils.h"

namespace signedrequest {

QString MerId() { return QLatin1String(kAccountMerchantId); }

QString Sign(const QString& parts) { return CUtils::Md5Hex(parts + QLatin1String(kAccountSigningKey)); }

QByteArray Body(const QJsonObject& members) {
    // QJsonObject keeps its members ordered by name, by character code.
    return QJsonDocument(members).toJson(QJsonDocument::Indented);
}

QString Post(const QString& url, const QByteArray& body) { return SyncPost(url, body); }

}  // namespace signedrequest
