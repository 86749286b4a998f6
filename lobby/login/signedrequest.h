#pragma once
// The signed JSON requests of the login screens: the phone code and phone
// login of the login dialog and the requests of the real-name dialogs. The
// body is indented JSON text (members in ascending order of their names),
// posted without a header of its own; the screen waits for the reply in a
// nested event loop for at most 2000 ms.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace signedrequest {

// The merchant id every request carries as "MerId".
QString MerId();
// "Sign": the MD5 hex text of the parts, joined without separators, with
// the signing key appended. The key itself is never sent.
QString Sign(const QString& parts);
// The body's bytes: UTF-8 of the indented JSON text, four blanks of
// indentation, one member per line, a line break at the end.
QByteArray Body(const QJsonObject& members);
// Posts body to url and returns what arrived within the wait, as UTF-8
// text; empty when nothing did. A reply after the wait is ignored.
QString Post(const QString& url, const QByteArray& body);

}  // namespace signedrequest
