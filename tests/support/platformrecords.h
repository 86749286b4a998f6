#pragma once
// What the sample platform's analytics, usage-report and role services
// received (DIR/analytics.jsonl), read back with Qt's JSON reader; for test
// programs that link Qt Core.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kivotest {

struct PlatformRecord {
    std::string service;  // "event", "usage", "report", "record", "cancelLog", "role", "vip", "activity", "cclog"
    std::string method;
    std::string path;
    std::map<std::string, std::string> params;  // decoded
    std::string token;
    bool signOk = false;

    std::string param(const std::string& name) const {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

// "name: got X, want Y" for every expected value the record does not
// carry; empty when all match.
inline std::string paramMismatches(const PlatformRecord& r, const std::map<std::string, std::string>& expected) {
    std::string out;
    for (const auto& [name, want] : expected) {
        const std::string got = r.param(name);
        if (got != want || (want.empty() && r.params.count(name) == 0))
            out += name + ": got \"" + got + "\", want \"" + want + "\"\n";
    }
    return out;
}

// Names and values of a URL's query in their order, decoded as the
// platform decodes them ('+' is a blank, "%XX" a byte).
inline std::vector<std::pair<std::string, std::string>> queryPairs(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> out;
    const size_t q = url.find('?');
    if (q == std::string::npos)
        return out;
    auto decode = [](const std::string& text) {
        QByteArray bytes = QByteArray::fromStdString(text);
        bytes.replace('+', ' ');
        return QByteArray::fromPercentEncoding(bytes).toStdString();
    };
    const QList<QByteArray> parts = QByteArray::fromStdString(url.substr(q + 1)).split('&');
    for (const QByteArray& part : parts) {
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        out.emplace_back(decode(part.left(eq).toStdString()), eq < 0 ? "" : decode(part.mid(eq + 1).toStdString()));
    }
    return out;
}

// The same as a map.
inline std::map<std::string, std::string> queryMap(const std::string& url) {
    std::map<std::string, std::string> out;
    for (auto& [name, value] : queryPairs(url))
        out[name] = value;
    return out;
}

// The records in arrival order; only those of `service` when it is given.
inline std::vector<PlatformRecord> platformRecords(const std::string& stateDir, const std::string& service = {}) {
    std::vector<PlatformRecord> out;
    std::ifstream in(stateDir + "/analytics.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        PlatformRecord r;
        r.service = o.value(QStringLiteral("service")).toString().toStdString();
        if (!service.empty() && r.service != service)
            continue;
        r.method = o.value(QStringLiteral("method")).toString().toStdString();
        r.path = o.value(QStringLiteral("path")).toString().toStdString();
        r.token = o.value(QStringLiteral("token")).toString().toStdString();
        r.signOk = o.value(QStringLiteral("signOk")).toBool();
        const QJsonObject params = o.value(QStringLiteral("params")).toObject();
        for (auto it = params.begin(); it != params.end(); ++it)
            r.params[it.key().toStdString()] = it.value().toString().toStdString();
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace kivotest
