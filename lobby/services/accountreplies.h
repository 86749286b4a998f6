#pragma once
// Reading the account services' replies (login, phone login, roles, VIP
// level, activity, the real-name check and the real-name submissions) and
// the login texts that others hand over (the QQ and WeChat pages, the
// publisher SDK). Each reader takes the text and returns what it found,
// with what is to be logged and reported about it; the account applies the
// values and sends the reports (CKivoAccount).
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

// One game role of the account.
struct RoleInfo {
    std::string GUID;       // the role's server id, decimal
    std::string RoleID;     // UTF-8, as the reply gave it
    std::string RoleName;   // in the ANSI code page
    std::string RoleLevel;  // decimal

    bool operator==(const RoleInfo& o) const {
        return GUID == o.GUID && RoleID == o.RoleID && RoleName == o.RoleName && RoleLevel == o.RoleLevel;
    }
};

namespace accountreply {

// One thing to say about a reply, in the order found: a line for the log,
// or an analytics report whose format takes the whole reply as %1.
struct Note {
    enum Kind { Log, Report } kind;
    QString text;
};
using Notes = std::vector<Note>;

struct Login {
    bool ok = false;
    std::optional<int> res;          // RES
    std::optional<std::string> err;  // ERR, UTF-8
    std::optional<QString> token;    // MSG.Token
    std::optional<int> accountId;    // MSG.Data.AccountID
    std::optional<QString> avatar, loginIP, loginTime, registTime;
    Notes notes;
};
// Login reply: {"RES":0,"ERR":"","MSG":{"Token":..,"Data":{..}}}.
Login ReadLogin(const QString& reply);

struct PhoneLogin {
    bool ok = false;
    bool refused = false;  // RES not 0: err and code say why
    QString err;
    int code = 0;
    std::optional<QString> token;  // MSG.AccessToken
    Notes notes;
};
PhoneLogin ReadPhoneLogin(const QString& reply);

struct Roles {
    bool ok = false;  // every element of MSG read
    std::vector<RoleInfo> roles;
    Notes notes;
};
Roles ReadRoles(const QString& reply);

struct VipLevel {
    bool ok = false;
    int level = 0;
    Notes notes;
};
VipLevel ReadVipLevel(const QString& reply);

struct WorldWar {
    bool ok = false;  // code 1: the activity is open
    Notes notes;
};
WorldWar ReadWorldWar(const QString& reply);

// The real-name check after a login.
struct RealNameCheck {
    enum Outcome {
        Pass,      // the login may go on
        Fail,      // err says why
        Dialog,    // the real-name dialog res decides (closable, phone)
        InReview,  // 838: the check is still running
    } outcome = Fail;
    int res = 0;
    bool closable = false;
    int resultId = 0;  // 829: the account's id from now on
    QString phone;     // 832
    QString err;
    std::vector<QString> logs;  // for the log, in order
};
RealNameCheck ReadRealNameCheck(const QString& reply);

// A real-name dialog's submission reply: true for RES 0; else error says
// why, each text starting with tag.
bool ReadRealNameSubmit(const QString& tag, const QString& reply, QString& error);

// The text the QQ and WeChat login pages hand over: "code|token" or
// "code|token|name" (a field may be empty); nothing for another form.
struct ThirdPartyLogin {
    QString code;
    QString token;
    QString name;
};
std::optional<ThirdPartyLogin> ReadThirdPartyLogin(const QString& data);

// The publisher SDK's login text, "key=value&key=value...": the values of
// its first five sections (each between its first and second '='), empty
// where a section is missing.
QStringList ReadSdkLoginText(const QString& text);

}  // namespace accountreply
