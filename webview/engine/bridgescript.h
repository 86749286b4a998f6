#pragma once
// The script every page of a view runs before its own: the bound page
// functions, which reach the view through the page's web channel.
#include <QString>
#include <QVector>

#include <utility>

namespace kivoweb {

// Object name of the view's side of the channel.
constexpr const char* kBridgeObjectName = "kivoBridge";
// Name of the script in a page's script collection.
constexpr const char* kBridgeScriptName = "kivo-bridge";

// A dotted list of script identifiers ("showMsg", "external.fnCloseWnd").
bool isBindableName(const QString& name);

// The script defining each (name, argument count); empty when the channel
// library cannot be read.
QString bridgeScript(const QVector<std::pair<QString, int>>& functions);

}  // namespace kivoweb
