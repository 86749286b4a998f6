#pragma once
// A web request the GUI thread waits for, through a network manager of its
// own, in a nested event loop that ends when the reply finishes or the wait
// is over. Other events (timers, game messages, clicks) are handled while
// it waits, so a caller may be entered again meanwhile.
#include <QByteArray>
#include <QString>

// POST of body (form content type) to url; the body that arrived within
// waitMs (through the time seam), possibly partial or empty. A reply still
// running then is aborted. Empty without an application object.
QByteArray SyncPost(const QString& url, const QByteArray& body, int waitMs);
// The same for a GET.
QByteArray SyncGet(const QString& url, int waitMs);
