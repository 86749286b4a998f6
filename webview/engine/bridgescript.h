#pragma once
// The scripts every page of a view runs before its own: the bound page
// functions in the page's world, and, in a world of its own that no page
// script reaches, the top frame's end of the web channel that takes their
// calls to the view. Both act only in a page whose origin the host trusts.
#include <QString>
#include <QStringList>
#include <QVector>

#include <utility>

class QUrl;

namespace kivoweb {

// Object name of the view's side of the channel.
constexpr const char* kBridgeObjectName = "kivoBridge";
// The relayed call by which a host page asks for a window that the engine
// did not open (window.open without a click): the address and the features.
// No bound function can have this name.
constexpr const char* kOpenCallName = "kivo:window.open";
// Names of the scripts in a page's script collection.
constexpr const char* kBridgeScriptName = "kivo-bridge";
constexpr const char* kChannelScriptName = "kivo-bridge-channel";

// A dotted list of script identifiers ("showMsg", "external.fnCloseWnd").
bool isBindableName(const QString& name);

// An address's origin as the scripts compare it: "scheme://host[:port]"
// for http and https (the port only when not the scheme's own), "qrc:" for
// every qrc address; empty for any other address, which is never trusted.
QString originOf(const QUrl& url);

// The page world's script, in every frame: defines each (name, argument
// count) in a frame whose origin is one of origins and, for a sub-frame,
// the top page's; each call is posted to the top page. There, too,
// window.open asks the view for the window the engine would not open
// without the player's click.
QString pageScript(const QVector<std::pair<QString, int>>& functions, const QStringList& origins);

// The channel's world script, in the top frame: when the page's origin is
// one of origins, takes the calls posted by the page itself and by its
// frames of its own origin and hands them to the view. Empty when the
// channel library cannot be read.
QString channelScript(const QStringList& origins);

}  // namespace kivoweb
