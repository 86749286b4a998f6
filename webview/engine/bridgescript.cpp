#include "bridgescript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace kivoweb {
namespace {

QString channelLibrary() {
    static const QString text = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

// Every call made before the channel is up waits in a queue and goes out,
// in order, once it is. The channel library stays private to this script.
// The bound functions are global for every frame, so a frame's call carries
// the same weight as the top page's: the top page relays what its frames
// post to it.
const char* const kBootstrap = R"JS(
  var pending = [], bridge = null;
  function send(name, args) {
    if (bridge) bridge.invoke(name, args); else pending.push([name, args]);
  }
  function text(v) {
    if (v === undefined || v === null) return '';
    try { return String(v); } catch (e) { return ''; }
  }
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
      send(d[0], a);
      return undefined;
    };
  });
  // The channel serves the top frame; sub-frames hand their calls to it.
  var relayKey = '__kivoBridgeCall';
  if (window !== window.top) {
    bridge = {
      invoke: function (name, args) {
        var m = {};
        m[relayKey] = [name, args];
        window.top.postMessage(m, '*');
      }
    };
    return;
  }
  window.addEventListener('message', function (e) {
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

}  // namespace

bool isBindableName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    return re.match(name).hasMatch();
}

QString bridgeScript(const QVector<std::pair<QString, int>>& functions) {
    const QString library = channelLibrary();
    if (library.isEmpty())
        return QString();
    QJsonArray defs;
    for (const auto& f : functions)
        defs.append(QJsonArray{f.first, f.second});
    const QString defsText = QString::fromUtf8(QJsonDocument(defs).toJson(QJsonDocument::Compact));
    return QStringLiteral("(function () {\n") + library + QStringLiteral("\n;var defs = ") + defsText +
           QStringLiteral(";\nvar bridgeName = '") + QLatin1String(kBridgeObjectName) + QStringLiteral("';\n") +
           QLatin1String(kBootstrap) + QStringLiteral("})();\n");
}

}  // namespace kivoweb
