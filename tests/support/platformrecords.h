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
