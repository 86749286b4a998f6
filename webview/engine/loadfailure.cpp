/*
 * Maps what is known of a failed load, either the error page's text or a certificate error number,
 * to a fixed error name.
 */
#include "loadfailure.h"

#include <QRegularExpression>

namespace kivoweb {

// Multiline matching ties ^ and $ to single lines, so a name inside a sentence does not count.
// "NET::ERR_CERT_DATE_INVALID" loses its prefix.
QString failureNameInErrorPage(const QString& pageText) {
    // The error page shows the error's name on a line of its own.
    static const QRegularExpression network(QStringLiteral("^(?:NET::)?(ERR_[A-Z0-9_]+)$"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression http(QStringLiteral("^HTTP ERROR ([0-9]{3})$"),
                                         QRegularExpression::MultilineOption);
    QRegularExpressionMatch match = network.match(pageText);
    if (match.hasMatch())
        return match.captured(1);
    // Tried only when no network error was found; "HTTP ERROR 404" gives "HTTP_ERROR_404".
    match = http.match(pageText);
    if (match.hasMatch())
        return QStringLiteral("HTTP_ERROR_") + match.captured(1);
    return QString();
}

QString certificateFailureName(int error) {
    switch (error) {
    case -200: return QStringLiteral("ERR_CERT_COMMON_NAME_INVALID");
    case -201: return QStringLiteral("ERR_CERT_DATE_INVALID");
    case -202: return QStringLiteral("ERR_CERT_AUTHORITY_INVALID");
    case -206: return QStringLiteral("ERR_CERT_REVOKED");
    // Numbers without a case share this general name, so the result is never empty.
    default: return QStringLiteral("ERR_CERT_INVALID");
    }
}

}  // namespace kivoweb
