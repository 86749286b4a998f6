// The account services' replies. Each parser checks the reply step by step;
// a broken reply or a missing member is reported to the analytics service
// (event 31, with the whole reply) and most problems are logged.
#include <QByteArray>

#include "account.h"
#include "global.h"
#include "httphelper.h"
#include "jsonreply.h"
#include "oslayer/text.h"
#include "utils.h"

namespace {


bool parseReply(rapidjson::Document& doc, const QString& reply) {
    const QByteArray bytes = reply.toUtf8();
    return jsonreply::Parse(doc, bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

// The envelope shared by the phone-login, role and VIP replies: a JSON
// document with RES and ERR. Logs and reports what is missing under tag;
// false when the reply does not get that far.
bool readEnvelope(const QString& reply, const QString& tag, const QString& parseErrorReport, rapidjson::Document& doc,
                  int& res, std::string& err, void (*report)(const QString&, const QString&)) {
    const QString prefix = QLatin1Char('[') + tag + QLatin1Char(']');
    if (!parseReply(doc, reply)) {
        CGlobal::Log(L"%sresponse parse err.", prefix);
        report(parseErrorReport, reply);
        return false;
    }
    if (!jsonreply::Int(doc, "RES", res)) {
        CGlobal::Log(L"%sNo RES.", prefix);
        report(prefix + QStringLiteral("No RES.[%1]"), reply);
        return false;
    }
    if (!jsonreply::Text(doc, "ERR", err)) {
        CGlobal::Log(L"%sNo ERR.", prefix);
        report(prefix + QStringLiteral("No ERR.[%1]"), reply);
        return false;
    }
    return true;
}

}  // namespace

void CKivoAccount::Report(const QString& format, const QString& reply) {
    ReportEvent(ePointAPIErr, format.arg(reply));
}

bool CKivoAccount::ParseLoginResponse(QString reply) {
    ErrorText.clear();
    rapidjson::Document doc;
    if (!parseReply(doc, reply)) {
        Report(QStringLiteral("[ParseLoginResponse]HasParseError.[%1]"), reply);
        return false;
    }
    int res = 0;
    if (!jsonreply::Int(doc, "RES", res)) {
        Report(QStringLiteral("[ParseLoginResponse]no res.[%1]"), reply);
        return false;
    }
    std::string err;
    if (jsonreply::Text(doc, "ERR", err))
        ErrorText = CUtils::LoginErrorText(res, text(err));
    if (res != 0)
        return false;
    const rapidjson::Value* msg = jsonreply::Object(doc, "MSG");
    if (!msg) {
        Report(QStringLiteral("[ParseLoginResponse]no MSG.[%1]"), reply);
        return false;
    }
    std::string token;
    if (!jsonreply::Text(*msg, "Token", token)) {
        Report(QStringLiteral("[ParseLoginResponse]no Token.[%1]"), reply);
        return false;
    }
    Token = text(token);
    const rapidjson::Value* data = jsonreply::Object(*msg, "Data");
    if (!data) {
        Report(QStringLiteral("[ParseLoginResponse]no Data.[%1]"), reply);
        return false;
    }
    int id = 0;
    if (jsonreply::Int(*data, "AccountID", id))
        AccountID = id;
    else
        Report(QStringLiteral("[ParseLoginResponse]no Accountid.[%1]"), reply);
    const struct {
        const char* name;
        QString CKivoAccount::*field;
        const char* report;
    } texts[] = {
        {"Avatar", &CKivoAccount::Avatar, "[ParseLoginResponse]no Avatar.[%1]"},
        {"LoginIP", &CKivoAccount::LoginIP, "[ParseLoginResponse]no LoginIP.[%1]"},
        {"LoginTime", &CKivoAccount::LoginTime, "[ParseLoginResponse]no LoginTime.[%1]"},
        {"RegistTime", &CKivoAccount::RegistTime, "[ParseLoginResponse]no RegistTime.[%1]"},
    };
    for (const auto& t : texts) {
        std::string value;
        if (jsonreply::Text(*data, t.name, value))
            this->*t.field = text(value);
        else
            Report(QString::fromLatin1(t.report), reply);
    }
    MakeNonce();
    return true;
}

bool CKivoAccount::ParsePhoneLoginResponse(QString reply, QString& err, int& code) {
    rapidjson::Document doc;
    int res = 0;
    std::string errText;
    if (!readEnvelope(reply, QStringLiteral("ParsePhoneLoginResponse"),
                      QStringLiteral("[ParsePhoneLoginResponse]HasParseError.[%1]"), doc, res,
                      errText, &CKivoAccount::Report))
        return false;
    if (res != 0) {
        CGlobal::Log(L"[ParsePhoneLoginResponse]Res=%d,Err=%s", res, text(errText));
        err = text(errText);
        code = res;
        return false;
    }
    const rapidjson::Value* msg = jsonreply::Member(doc, "MSG");
    if (!msg) {
        CGlobal::Log(L"[ParsePhoneLoginResponse]No MSG.");
        Report(QStringLiteral("[ParsePhoneLoginResponse]No MSG.[%1]"), reply);
        return false;
    }
    if (!msg->IsObject()) {
        Report(QStringLiteral("[ParsePhoneLoginResponse]Is not object.[%1]"), reply);
        return false;
    }
    std::string token;
    if (!jsonreply::Text(*msg, "AccessToken", token)) {
        Report(QStringLiteral("[ParsePhoneLoginResponse]no AccessToken.[%1]"), reply);
        return false;
    }
    Token = text(token);
    return true;
}

bool CKivoAccount::ParseRoleResponse(QString reply) {
    rapidjson::Document doc;
    int res = 0;
    std::string errText;
    if (!readEnvelope(reply, QStringLiteral("ParseRoleResponse"), QStringLiteral("[ParseRoleResponse]HasParseError[%1]"), doc, res, errText,
                      &CKivoAccount::Report))
        return false;
    if (res != 0) {
        CGlobal::Log(L"[ParseRoleResponse]Res=%d,Err=%s", res, text(errText));
        return false;
    }
    const rapidjson::Value* msg = jsonreply::Member(doc, "MSG");
    if (!msg || !msg->IsArray())
        return false;
    std::vector<RoleInfo> roles;
    bool whole = true;
    for (const rapidjson::Value& element : msg->GetArray()) {
        if (!element.IsObject()) {
            Report(QStringLiteral("[ParseRoleResponse]Is not object.[%1]"), reply);
            whole = false;
            break;
        }
        RoleInfo role;
        int number = 0;
        std::string value;
        if (jsonreply::Int(element, "GUID", number))
            role.GUID = std::to_string(number);
        else
            Report(QStringLiteral("[ParseRoleResponse]no guid.[%1]"), reply);
        if (jsonreply::Text(element, "RoleID", value))
            role.RoleID = value;
        else
            Report(QStringLiteral("[ParseRoleResponse]no roleid.[%1]"), reply);
        if (jsonreply::Text(element, "RoleName", value))
            role.RoleName = kos::wideToAnsi(kos::utf8ToWide(value));
        else
            Report(QStringLiteral("[ParseRoleResponse]no rolename.[%1]"), reply);
        if (jsonreply::Int(element, "RoleLevel", number))
            role.RoleLevel = std::to_string(number);
        else
            Report(QStringLiteral("[ParseRoleResponse]no rolelevel.[%1]"), reply);
        roles.push_back(std::move(role));
    }
    if (!roles.empty())
        OnOwnThread([this, roles = std::move(roles)] { Roles.insert(Roles.end(), roles.begin(), roles.end()); });
    return whole;
}

bool CKivoAccount::ParseVipLevelResponse(QString reply) {
    rapidjson::Document doc;
    int res = 0;
    std::string errText;
    if (!readEnvelope(reply, QStringLiteral("ParseVipLevelResponse"),
                      QStringLiteral("[ParseVipLevelResponse]HasParseError.[%1]"), doc, res, errText,
                      &CKivoAccount::Report))
        return false;
    if (res != 0) {
        CGlobal::Log(L"[ParseVipLevelResponse]Res=%d,Err=%s", res, text(errText));
        return false;
    }
    int level = 0;
    if (!jsonreply::Int(doc, "MSG", level)) {
        CGlobal::Log(L"[ParseVipLevelResponse]No MSG.");
        Report(QStringLiteral("[ParseVipLevelResponse]No MSG.[%1]"), reply);
        return false;
    }
    OnOwnThread([this, level] { VipLevel = level; });
    return true;
}

bool CKivoAccount::ParseWorldWarResponse(QString reply) {
    rapidjson::Document doc;
    if (!parseReply(doc, reply)) {
        CGlobal::Log(L"[ParseWorldWarResponse]response parse err.");
        CGlobal::Log(L"%s", reply);
        Report(QStringLiteral("[ParseWorldWarResponse]HasParseError[%1]"), reply);
        return false;
    }
    int code = 0;
    if (!jsonreply::Int(doc, "code", code)) {
        CGlobal::Log(L"[ParseWorldWarResponse]No code.");
        Report(QStringLiteral("[ParseWorldWarResponse]No code.[%1]"), reply);
        return false;
    }
    std::string msg;
    if (!jsonreply::Text(doc, "msg", msg)) {
        CGlobal::Log(L"[ParseWorldWarResponse]No msg.");
        Report(QStringLiteral("[ParseWorldWarResponse]No msg.[%1]"), reply);
        return false;
    }
    if (code != 1) {
        CGlobal::Log(L"[ParseWorldWarResponse]code=%d,msg=%s", code, text(msg));
        return false;
    }
    OnOwnThread([this] { WarActive = true; });
    return true;
}
