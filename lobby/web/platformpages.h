#pragma once
// The platform's own pages, which alone get the lobby's page functions
// (miniblink.h), and the addresses the lobby loads or opens when a page
// names one.
#include <QStringList>
#include <QUrl>

// Addresses of the pages the platform serves the lobby: the pages of
// linknode.cfg, the games' pages of the catalogue and the channel's pages of
// source.cfg. Their origins (scheme, host and port) are the lobby's
// trusted ones: a page of any other origin, or reached over another scheme,
// gets no page function.
QStringList PlatformPageAddresses();

// An http or https address with a host: the only kind the lobby loads or
// opens when a page asks for it (never a file, a script or a data address).
bool IsWebAddress(const QUrl& url);
