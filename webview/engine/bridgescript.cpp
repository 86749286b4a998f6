/*
 * Joins fixed JavaScript bodies with small JSON values to make two self-contained script texts. In
 * the page, a stub posts each call's name and text arguments to the top window under one relay
 * key; the channel script there checks the sender and passes the call to the bridge object's
 * invoke. Both scripts stop at once unless the frame's own origin is in the embedded list, so the
 * strings from originOf must match what originText yields in the browser, character for character.
 */
#include "bridgescript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace kivoweb {
namespace {

// The first call reads the resource and later calls reuse its result, a failed read included: an
// empty text then stays for the life of the process, and channelScript keeps returning an empty
// string.
QString channelLibrary() {
    static const QString text = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

// Both scripts name a frame's origin as originOf does.
const char* const kOriginText = R"JS(
  function originText(w) {
    var l = w.location;
    return l.protocol === 'qrc:' ? 'qrc:' : l.origin;
  }
  var relayKey = '__kivoBridgeCall';
  function text(v) {
    if (v === undefined || v === null) return '';
    try { return String(v); } catch (e) { return ''; }
  }
)JS";

// The page's world: the functions exist in a trusted top page and in its
// frames of the same origin (a frame of another origin cannot read the top
// page's address). Every call is posted to the top page, whose channel
// script takes it; the page's own scripts never see the channel.
const char* const kPageScript = R"JS(
  var own;
  try { own = originText(window); } catch (e) { return; }
  if (origins.indexOf(own) < 0) return;
  var top = window.top;
  if (window !== top) {
    try { if (originText(top) !== own) return; } catch (e) { return; }
  }
  // The engine opens a window only for a document the player has just
  // clicked or typed into; a host page's others the view opens (it gets
  // no handle on them). Another document's window may have used the
  // click up meanwhile: the engine then opens none (a window without an
  // opener never has one to give).
  var nativeOpen = window.open;
  window.open = function (url, target, features) {
    var name = text(target);
    if (name === '_self' || name === '_parent' || name === '_top')
      return nativeOpen.apply(window, arguments);
    if (!navigator.userActivation || navigator.userActivation.isActive) {
      var opened = nativeOpen.apply(window, arguments);
      if (opened !== null || /noopener|noreferrer/i.test(text(features))) return opened;
    }
    var address;
    try { address = new URL(text(url) || 'about:blank', document.baseURI).href; } catch (e) { return null; }
    var m = {};
    m[relayKey] = [openCall, [address, text(features)]];
    top.postMessage(m, '*');
    return null;
  };
  defs.forEach(function (d) {
    var parts = d[0].split('.'), o = window;
    for (var i = 0; i + 1 < parts.length; ++i) {
      var v = o[parts[i]];
      if (v === null || (typeof v !== 'object' && typeof v !== 'function')) {
        v = {};
        o[parts[i]] = v;
      }
      o = v;
    }
    o[parts[parts.length - 1]] = function () {
      var a = [];
      for (var j = 0; j < d[1]; ++j) a.push(text(arguments[j]));
      var m = {};
      m[relayKey] = [d[0], a];
      top.postMessage(m, '*');
      return undefined;
    };
  });
)JS";

// The channel's world of the top frame. A call counts when the page posted
// it itself or a frame inside the page of the page's origin did: never a
// frame of another origin, an opener or a pop-up. Every call made before
// the channel is up waits in a queue and goes out, in order, once it is.
const char* const kChannelScript = R"JS(
  if (origins.indexOf(originText(window)) < 0) return;
  var pending = [], bridge = null;
  function send(name, args) {
    if (bridge) bridge.invoke(name, args); else pending.push([name, args]);
  }
  function fromPage(e) {
    if (e.source === window) return true;
    if (location.origin === 'null' || e.origin !== location.origin) return false;
    try { return e.source !== null && e.source.top === window; } catch (err) { return false; }
  }
  window.addEventListener('message', function (e) {
    if (!fromPage(e)) return;
    var c = e.data && e.data[relayKey];
    if (c instanceof Array && typeof c[0] === 'string' && c[1] instanceof Array)
      send(c[0], c[1].map(text));
  });
  // The channel's "idle" message (type 4) starts the host's property
  // update timer, which then wakes the host 20 times a second for good; the
  // bridge has no properties, so the message is never sent.
  function quiet(transport) {
    var q = {
      send: function (data) {
        var m = typeof data === 'string' ? JSON.parse(data) : data;
        if (m && m.type === 4) return;
        transport.send(typeof data === 'string' ? data : JSON.stringify(data));
      }
    };
    Object.defineProperty(q, 'onmessage', {
      get: function () { return transport.onmessage; },
      set: function (f) { transport.onmessage = f; }
    });
    return q;
  }
  function connect(tries) {
    if (window.qt && window.qt.webChannelTransport) {
      new QWebChannel(quiet(window.qt.webChannelTransport), function (channel) {
        bridge = channel.objects[bridgeName];
        var queued = pending;
        pending = [];
        queued.forEach(function (c) { bridge.invoke(c[0], c[1]); });
      });
    } else if (tries < 500) {
      setTimeout(function () { connect(tries + 1); }, 10);
    }
  }
  connect(0);
)JS";

// JSON array text is also a JavaScript array literal, so it can be pasted straight into a script;
// quotes and backslashes inside a value come out escaped and cannot end the literal early.
QString json(const QJsonArray& array) { return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)); }

// An empty list gives [], in which indexOf finds nothing, so both scripts then do nothing in any
// page.
QString originsText(const QStringList& origins) { return json(QJsonArray::fromStringList(origins)); }

}  // namespace

// The page script splits the name at its dots and creates the objects missing on the way, so each
// part has to be an identifier: "a..b", "1a" and an empty name are refused, and so is
// kOpenCallName, for its colon.
bool isBindableName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    return re.match(name).hasMatch();
}

QString originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc"))
        return QStringLiteral("qrc:");
    // Addresses such as file:, data: and about: end here with an empty origin.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QString();
    // The encoded form turns an international name into its ASCII spelling, which is how
    // location.origin shows it.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return QString();
    QString text = scheme + QStringLiteral("://") + (host.contains(QLatin1Char(':')) ? '[' + host + ']' : host);
    const int port = url.port();
    if (port >= 0 && port != (scheme == QLatin1String("https") ? 443 : 80))
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

// The enclosing function lets the body leave early with return and keeps its variables out of the
// page's globals. The values come before the body because its first check already reads origins. A
// stub fills missing arguments with '' and drops extra ones, and it returns undefined, so a page
// gets no result from a call.
QString pageScript(const QVector<std::pair<QString, int>>& functions, const QStringList& origins) {
    QJsonArray defs;
    // A pair such as showMsg with 2 becomes ["showMsg",2], which the script reads as d[0] and
    // d[1].
    for (const auto& f : functions)
        defs.append(QJsonArray{f.first, f.second});
    return QStringLiteral("(function () {\nvar defs = ") + json(defs) + QStringLiteral(", origins = ") +
           originsText(origins) + QStringLiteral(", openCall = '") + QLatin1String(kOpenCallName) +
           QStringLiteral("';\n") + QLatin1String(kOriginText) + QLatin1String(kPageScript) + QStringLiteral("})();\n");
}

QString channelScript(const QStringList& origins) {
    const QString library = channelLibrary();
    // Without the library the script would have no QWebChannel to construct once the transport is
    // found.
    if (library.isEmpty())
        return QString();
    // The library goes inside the same function, so its QWebChannel is in scope for connect. The
    // line break and semicolon after it close a last line that ends in a comment or lacks its own
    // semicolon.
    return QStringLiteral("(function () {\n") + library + QStringLiteral("\n;var origins = ") + originsText(origins) +
           QStringLiteral(", bridgeName = '") + QLatin1String(kBridgeObjectName) + QStringLiteral("';\n") +
           QLatin1String(kOriginText) + QLatin1String(kChannelScript) + QStringLiteral("})();\n");
}

}  // namespace kivoweb
