// Each reader checks the reply step by step; a broken reply or a missing
// member is noted for the analytics service (with the whole reply) and most
// problems for the log.
#include "accountreplies.h"

#include <QByteArray>

#include "jsonreply.h"
#include "oslayer/text.h"

namespace accountreply {

namespace {

// The size comes from the converted bytes, not from the QString, because a character outside ASCII
// takes more than one byte in UTF-8.
bool parseReply(rapidjson::Document& doc, const QString& reply) {
    const QByteArray bytes = reply.toUtf8();
    return jsonreply::Parse(doc, bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

void log(Notes& notes, const QString& line) { notes.push_back({Note::Log, line}); }
void report(Notes& notes, const QString& format) { notes.push_back({Note::Report, format}); }

// The envelope shared by the phone-login, role and VIP replies: a JSON
// document with RES and ERR. Notes what is missing under tag; false when
// the reply does not get that far.
bool readEnvelope(const QString& reply, const QString& tag, const QString& parseErrorReport, rapidjson::Document& doc,
                  int& res, std::string& err, Notes& notes) {
    // The tag comes without brackets: "ParseRoleResponse" gives "[ParseRoleResponse]". The parse
    // error report is passed in whole instead, as its wording is not the same for each caller.
    const QString prefix = QLatin1Char('[') + tag + QLatin1Char(']');
    if (!parseReply(doc, reply)) {
        log(notes, prefix + QStringLiteral("response parse err."));
        report(notes, parseErrorReport);
        return false;
    }
    if (!jsonreply::Int(doc, "RES", res)) {
        log(notes, prefix + QStringLiteral("No RES."));
        report(notes, prefix + QStringLiteral("No RES.[%1]"));
        return false;
    }
    // ERR is needed even when RES is 0: a reply with RES and MSG but no ERR counts as broken.
    if (!jsonreply::Text(doc, "ERR", err)) {
        log(notes, prefix + QStringLiteral("No ERR."));
        report(notes, prefix + QStringLiteral("No ERR.[%1]"));
        return false;
    }
    return true;
}

// Refused is kept apart from Broken because the phone login hands the server's code and text to
// its caller; the role and VIP readers only ask whether the reply was Accepted.
enum class Envelope { Broken, Refused, Accepted };

// The envelope as above; a RES other than 0 (the server refused) is logged
// with its ERR under tag.
Envelope readAccepted(const QString& reply, const QString& tag, const QString& parseErrorReport,
                      rapidjson::Document& doc, int& res, std::string& err, Notes& notes) {
    if (!readEnvelope(reply, tag, parseErrorReport, doc, res, err, notes))
        return Envelope::Broken;
    if (res != 0) {
        // Both values go in with one arg call, so a "%1" inside the server's text is not replaced.
        // RES 5 with ERR "busy" under ParseRoleResponse gives "[ParseRoleResponse]Res=5,Err=busy".
        // A refusal is logged but not reported.
        log(notes, QLatin1Char('[') + tag + QStringLiteral("]Res=%1,Err=%2").arg(QString::number(res), text(err)));
        return Envelope::Refused;
    }
    return Envelope::Accepted;
}

// How a login reply's MSG object and the token in it are read: the login
// reply notes a missing MSG and one of another kind alike, for the report
// only; the phone login's, read like the envelope, logs a missing MSG too
// and names one of another kind apart.
struct TokenReading {
    const char* tag;
    const char* tokenName;
    // True for the phone login: the two stricter checks in readToken then run before the common
    // one.
    bool envelopeNotes;
};

// MSG of an accepted login reply and its token (a text); null when either
// is missing, noted under the reading's tag.
const rapidjson::Value* readToken(const rapidjson::Value& doc, const TokenReading& how, std::optional<QString>& token,
                                  Notes& notes) {
    const QString prefix = QLatin1Char('[') + QLatin1String(how.tag) + QLatin1Char(']');
    const rapidjson::Value* msg = jsonreply::Member(doc, "MSG");
    // Must come before the IsObject check below, which uses msg without testing it for null again.
    if (how.envelopeNotes && !msg) {
        log(notes, prefix + QStringLiteral("No MSG."));
        report(notes, prefix + QStringLiteral("No MSG.[%1]"));
        return nullptr;
    }
    if (how.envelopeNotes && !msg->IsObject()) {
        report(notes, prefix + QStringLiteral("Is not object.[%1]"));
        return nullptr;
    }
    // With envelopeNotes set, both cases have already returned, so this catches a missing or wrong
    // MSG for the login reply alone.
    if (!msg || !msg->IsObject()) {
        report(notes, prefix + QStringLiteral("no MSG.[%1]"));
        return nullptr;
    }
    std::string value;
    if (!jsonreply::Text(*msg, how.tokenName, value)) {
        report(notes, prefix + QStringLiteral("no ") + QLatin1String(how.tokenName) + QStringLiteral(".[%1]"));
        return nullptr;
    }
    // Set only when the member was read, so an empty optional means no token. The returned pointer
    // leads into doc and is valid only as long as the caller keeps doc alive and unchanged.
    token = text(value);
    return msg;
}

}  // namespace

// Fills r step by step and returns it as it stands at the first problem that ends the reading, so
// the caller can get res, err or even the token together with ok false.
Login ReadLogin(const QString& reply) {
    Login r;
    rapidjson::Document doc;
    if (!parseReply(doc, reply)) {
        report(r.notes, QStringLiteral("[ParseLoginResponse]HasParseError.[%1]"));
        return r;
    }
    int res = 0;
    if (!jsonreply::Int(doc, "RES", res)) {
        report(r.notes, QStringLiteral("[ParseLoginResponse]no res.[%1]"));
        return r;
    }
    // Stored before RES is judged, so that the account can make an error text from a refusal as
    // well.
    r.res = res;
    std::string err;
    // Unlike in readEnvelope, a missing ERR is neither noted nor a reason to stop; err just stays
    // empty.
    if (jsonreply::Text(doc, "ERR", err))
        r.err = err;
    // A refusal leaves no note here; the caller learns of it from res and ok.
    if (res != 0)
        return r;
    const rapidjson::Value* msg = readToken(doc, {"ParseLoginResponse", "Token", false}, r.token, r.notes);
    if (!msg)
        return r;
    // The token is already in r at this point, so a reply without Data returns a token with ok
    // false.
    const rapidjson::Value* data = jsonreply::Object(*msg, "Data");
    if (!data) {
        report(r.notes, QStringLiteral("[ParseLoginResponse]no Data.[%1]"));
        return r;
    }
    int id = 0;
    // A missing AccountID is reported, but the reading goes on and can still end with ok true.
    if (jsonreply::Int(*data, "AccountID", id))
        r.accountId = id;
    else
        report(r.notes, QStringLiteral("[ParseLoginResponse]no Accountid.[%1]"));
    // Each row ties a member of Data to the Login field it fills and to the report for its
    // absence. The pointer to member lets one loop fill all the fields; a new text member needs a
    // field in Login and a row here.
    const struct {
        const char* name;
        std::optional<QString> Login::*field;
        const char* report;
    } texts[] = {
        {"Avatar", &Login::avatar, "[ParseLoginResponse]no Avatar.[%1]"},
        {"LoginIP", &Login::loginIP, "[ParseLoginResponse]no LoginIP.[%1]"},
        {"LoginTime", &Login::loginTime, "[ParseLoginResponse]no LoginTime.[%1]"},
        {"RegistTime", &Login::registTime, "[ParseLoginResponse]no RegistTime.[%1]"},
    };
    for (const auto& t : texts) {
        std::string value;
        if (jsonreply::Text(*data, t.name, value))
            r.*t.field = text(value);
        else
            report(r.notes, QString::fromLatin1(t.report));
    }
    // Means that MSG, the token and Data were found. The account id and the four texts may still
    // be missing, so each has to be tested on its own.
    r.ok = true;
    return r;
}

PhoneLogin ReadPhoneLogin(const QString& reply) {
    PhoneLogin r;
    rapidjson::Document doc;
    int res = 0;
    std::string errText;
    const Envelope envelope =
        readAccepted(reply, QStringLiteral("ParsePhoneLoginResponse"),
                     QStringLiteral("[ParsePhoneLoginResponse]HasParseError.[%1]"), doc, res, errText, r.notes);
    // For a broken reply refused stays false and err and code keep their defaults; the caller can
    // tell the two failures apart by that.
    if (envelope == Envelope::Refused) {
        r.refused = true;
        r.err = text(errText);
        r.code = res;
    }
    if (envelope != Envelope::Accepted)
        return r;
    // Only whether MSG came back matters here: readToken has already put the token into r, and
    // nothing else in MSG is read.
    r.ok = readToken(doc, {"ParsePhoneLoginResponse", "AccessToken", true}, r.token, r.notes) != nullptr;
    return r;
}

Roles ReadRoles(const QString& reply) {
    Roles r;
    rapidjson::Document doc;
    int res = 0;
    std::string errText;
    if (readAccepted(reply, QStringLiteral("ParseRoleResponse"), QStringLiteral("[ParseRoleResponse]HasParseError[%1]"),
                     doc, res, errText, r.notes) != Envelope::Accepted)
        return r;
    // A missing MSG or one that is no array gives ok false without a note. An empty array gives ok
    // true and no roles.
    const rapidjson::Value* msg = jsonreply::Member(doc, "MSG");
    if (!msg || !msg->IsArray())
        return r;
    bool whole = true;
    for (const rapidjson::Value& element : msg->GetArray()) {
        // Ends the reading at the first element that is no object but keeps the roles before it:
        // [{..}, 5, {..}] gives one role and ok false, and the third element is not looked at.
        if (!element.IsObject()) {
            report(r.notes, QStringLiteral("[ParseRoleResponse]Is not object.[%1]"));
            whole = false;
            break;
        }
        // Made anew for each element, so a member that is missing stays an empty string and does
        // not carry over from the role before. number and value are shared by the members below
        // but used only after a successful read.
        RoleInfo role;
        int number = 0;
        std::string value;
        if (jsonreply::Int(element, "GUID", number))
            role.GUID = std::to_string(number);
        else
            report(r.notes, QStringLiteral("[ParseRoleResponse]no guid.[%1]"));
        if (jsonreply::Text(element, "RoleID", value))
            role.RoleID = value;
        else
            report(r.notes, QStringLiteral("[ParseRoleResponse]no roleid.[%1]"));
        // The name alone changes its encoding, from UTF-8 through wide text to the ANSI code page;
        // RoleID keeps the bytes of the reply.
        if (jsonreply::Text(element, "RoleName", value))
            role.RoleName = kos::wideToAnsi(kos::utf8ToWide(value));
        else
            report(r.notes, QStringLiteral("[ParseRoleResponse]no rolename.[%1]"));
        if (jsonreply::Int(element, "RoleLevel", number))
            role.RoleLevel = std::to_string(number);
        else
            report(r.notes, QStringLiteral("[ParseRoleResponse]no rolelevel.[%1]"));
        // A role with missing members is kept as well; their absence is reported but does not make
        // ok false.
        r.roles.push_back(std::move(role));
    }
    r.ok = whole;
    return r;
}

VipLevel ReadVipLevel(const QString& reply) {
    VipLevel r;
    rapidjson::Document doc;
    int res = 0;
    std::string errText;
    if (readAccepted(reply, QStringLiteral("ParseVipLevelResponse"),
                     QStringLiteral("[ParseVipLevelResponse]HasParseError.[%1]"), doc, res, errText,
                     r.notes) != Envelope::Accepted)
        return r;
    // MSG is the level itself here, a number and not an object as in the login replies.
    if (!jsonreply::Int(doc, "MSG", r.level)) {
        log(r.notes, QStringLiteral("[ParseVipLevelResponse]No MSG."));
        report(r.notes, QStringLiteral("[ParseVipLevelResponse]No MSG.[%1]"));
        return r;
    }
    r.ok = true;
    return r;
}

// This service has an envelope of its own, with lower-case code and msg and 1 for success instead
// of 0, so readEnvelope and readAccepted do not fit.
WorldWar ReadWorldWar(const QString& reply) {
    WorldWar r;
    rapidjson::Document doc;
    if (!parseReply(doc, reply)) {
        log(r.notes, QStringLiteral("[ParseWorldWarResponse]response parse err."));
        // The reply gets a log line of its own, as the line above does not contain it.
        log(r.notes, reply);
        report(r.notes, QStringLiteral("[ParseWorldWarResponse]HasParseError[%1]"));
        return r;
    }
    int code = 0;
    if (!jsonreply::Int(doc, "code", code)) {
        log(r.notes, QStringLiteral("[ParseWorldWarResponse]No code."));
        report(r.notes, QStringLiteral("[ParseWorldWarResponse]No code.[%1]"));
        return r;
    }
    std::string msg;
    // msg is needed even with code 1, although its text is used only for the log line of another
    // code.
    if (!jsonreply::Text(doc, "msg", msg)) {
        log(r.notes, QStringLiteral("[ParseWorldWarResponse]No msg."));
        report(r.notes, QStringLiteral("[ParseWorldWarResponse]No msg.[%1]"));
        return r;
    }
    // Any other code, such as 0, is logged and gives ok false but no analytics report, since the
    // reply itself was well formed.
    if (code != 1) {
        log(r.notes, QStringLiteral("[ParseWorldWarResponse]code=%1,msg=%2").arg(QString::number(code), text(msg)));
        return r;
    }
    r.ok = true;
    return r;
}

RealNameCheck ReadRealNameCheck(const QString& reply) {
    RealNameCheck r;
    // Changes r and also returns a copy of it, so that a failing step can be written as one
    // return. The last use, after the switch, ignores the copy and goes on with r.
    auto fail = [&r](const QString& err) {
        r.outcome = RealNameCheck::Fail;
        r.err = err;
        return r;
    };
    // Only an empty text passes this way; one that cannot be parsed fails below.
    if (reply.isEmpty()) {
        r.logs.push_back(QStringLiteral("[ParseRealName]rsp is null"));
        r.outcome = RealNameCheck::Pass;
        return r;
    }
    const QByteArray bytes = reply.toUtf8();
    rapidjson::Document doc;
    if (!jsonreply::Parse(doc, bytes.constData(), static_cast<size_t>(bytes.size())))
        return fail(QStringLiteral("[ParseRealName]Rsp Parse Error!"));
    int res = 0;
    if (!jsonreply::Int(doc, "RES", res))
        return fail(QStringLiteral("[ParseRealName]No RES!"));
    r.res = res;
    // Stands in for a missing MSG, so that the lookups below work on an object without members and
    // find nothing. It is static because msg refers to it, and one constant object serves every
    // call.
    static const rapidjson::Value kNoMembers(rapidjson::kObjectType);
    const rapidjson::Value* found = jsonreply::Object(doc, "MSG");
    const rapidjson::Value& msg = found ? *found : kNoMembers;
    const rapidjson::Value* closableValue = jsonreply::Member(msg, "Closable");
    // Only a JSON true makes the dialog closable. A Closable of 1 or "true" counts as present, so
    // the checks below pass, but closable stays false.
    r.closable = closableValue && closableValue->IsTrue();
    auto noClosable = [&](const char* tag) { return fail(QStringLiteral("[%1]No Closable!").arg(QLatin1String(tag))); };
    const QString resLine = QStringLiteral("RES:%1").arg(res);

    switch (res) {
    case 0:
    case 828:
        r.logs.push_back(resLine);
        r.outcome = RealNameCheck::Pass;
        return r;
    case 829:
        // Read before the RES line is logged, so a reply without ResultId fails with no log line;
        // the other dialog codes log first and check afterwards.
        if (!jsonreply::Int(msg, "ResultId", r.resultId))
            return fail(QStringLiteral("[ParseRealName829]No ResultId!"));
        r.logs.push_back(resLine);
        if (!closableValue)
            return noClosable("ParseRealName829");
        r.outcome = RealNameCheck::Dialog;
        return r;
    case 830:
    case 831:
        r.logs.push_back(resLine);
        if (!closableValue)
            return noClosable(res == 830 ? "ParseRealName830" : "ParseRealName831");
        r.outcome = RealNameCheck::Dialog;
        return r;
    // The braces give phone a scope of its own; without them the labels that follow would jump
    // past its initialization, which does not compile.
    case 832: {
        r.logs.push_back(resLine);
        std::string phone;
        if (!jsonreply::Text(msg, "Phone", phone))
            return fail(QStringLiteral("[ParseRealName832]No Phone!"));
        if (!closableValue)
            return noClosable("ParseRealName832");
        // Taken over only after both checks, so a failed 832 reply leaves phone empty.
        r.phone = QString::fromStdString(phone);
        r.outcome = RealNameCheck::Dialog;
        return r;
    }
    case 838:
        r.logs.push_back(resLine);
        r.outcome = RealNameCheck::InReview;
        return r;
    // Every code without a case goes on to the ERR text below and ends as Fail.
    default: break;
    }
    std::string errText;
    if (!jsonreply::Text(doc, "ERR", errText))
        return fail(QStringLiteral("[ParseRealName]No ERR!"));
    // 403004 fails with an empty err, yet its reply must still contain ERR to get here. The line
    // logged next is then empty too.
    fail(res == 403004 ? QString() : QString::fromStdString(errText));
    r.logs.push_back(r.err);
    return r;
}

// error is written only on failure; with RES 0 the caller's text stays as it was.
bool ReadRealNameSubmit(const QString& tag, const QString& reply, QString& error) {
    const QByteArray bytes = reply.toUtf8();
    rapidjson::Document doc;
    if (!jsonreply::Parse(doc, bytes.constData(), static_cast<size_t>(bytes.size()))) {
        error = tag + QStringLiteral("Rsp Parse Error!");
        return false;
    }
    int res = 0;
    if (!jsonreply::Int(doc, "RES", res)) {
        error = tag + QStringLiteral("No RES!");
        return false;
    }
    if (res == 0)
        return true;
    // ERR only has to be present. The message shows the RES number and not the server's text: RES
    // 7 ends in "[7]".
    if (!jsonreply::Member(doc, "ERR")) {
        error = tag + QStringLiteral("No ERR!");
        return false;
    }
    error = QStringLiteral("实名认证失败[%1]").arg(res);
    return false;
}

std::optional<ThirdPartyLogin> ReadThirdPartyLogin(const QString& data) {
    // Empty parts are kept so that the count tells the form: "5||" has three parts and is
    // accepted, "5" has one and "a|b|c|d" four, and both give nothing. A name containing '|' is
    // therefore turned down.
    const QStringList parts = data.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    return ThirdPartyLogin{parts[0], parts[1], parts.size() == 3 ? parts[2] : QString()};
}

QStringList ReadSdkLoginText(const QString& text) {
    constexpr int kLoginFields = 5;
    const QStringList sections = text.split(QLatin1Char('&'));
    QStringList values;
    // The list has five values whatever the text holds, so a caller may index 0 to 4 without
    // checking. Sections after the fifth are ignored. "token=ab=cd" gives "ab", and a section
    // without '=' gives an empty value.
    for (int i = 0; i < kLoginFields; ++i) {
        const QString section = i < sections.size() ? sections[i] : QString();
        // Between the first and the second '='.
        values.push_back(section.section(QLatin1Char('='), 1, 1));
    }
    return values;
}

}  // namespace accountreply
