#pragma once
// Why a page did not load, as the names the hosts tell apart (kivoweb.h,
// IWebViewEvents::loadFinished).
#include <QString>

namespace kivoweb {

// The error that the engine's own error page names: "ERR_CONNECTION_REFUSED"
// and the like, or "HTTP_ERROR_404" for a server's error without a page of
// its own; empty when the text shows no such page.
QString failureNameInErrorPage(const QString& pageText);

// The name of a refused certificate by its error number (the network's
// numbers, as QWebEngineCertificateError::Error gives them).
QString certificateFailureName(int error);

}  // namespace kivoweb
