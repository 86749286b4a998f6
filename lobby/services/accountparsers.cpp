// The account services' replies, read by accountreply: the account takes
// the values, logs what the reader noted and reports a broken reply or a
// missing member to the analytics service (event 31, with the whole reply).
#include "account.h"
#include "accountreplies.h"
#include "global.h"
#include "httphelper.h"
#include "utils.h"

namespace {

QString text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

}  // namespace

void CKivoAccount::Report(const QString& format, const QString& reply) { ReportEvent(ePointAPIErr, format.arg(reply)); }

// Passes the notes on in the order the reader made them. A Report note's text is a format whose %1
// Report fills with the whole reply.
void CKivoAccount::Tell(const accountreply::Notes& notes, const QString& reply) {
    for (const accountreply::Note& note : notes) {
        if (note.kind == accountreply::Note::Log)
            CGlobal::Log(L"%s", note.text);
        else
            Report(note.text, reply);
    }
}

bool CKivoAccount::ParseLoginResponse(QString reply) {
    ErrorText.clear();
    const accountreply::Login r = accountreply::ReadLogin(reply);
    // Runs for RES 0 too when ERR is there, so ErrorText then holds what LoginErrorText gives for
    // 0, even after a good login.
    if (r.res && r.err)
        ErrorText = CUtils::LoginErrorText(*r.res, text(*r.err));
    if (r.token)
        Token = *r.token;
    if (r.accountId)
        AccountID = *r.accountId;
    // Pairs of references: the loop below reads from r and writes straight into the account's
    // members. A value the reply lacked leaves its member as it was.
    const std::pair<const std::optional<QString>&, QString&> texts[] = {
        {r.avatar, Avatar}, {r.loginIP, LoginIP}, {r.loginTime, LoginTime}, {r.registTime, RegistTime}};
    for (const auto& [value, field] : texts)
        if (value)
            field = *value;
    Tell(r.notes, reply);
    if (!r.ok)
        return false;
    // Reached only once MSG, its token and Data were read. Token may already be replaced when a
    // reply without Data returns above.
    MakeNonce();
    return true;
}

bool CKivoAccount::ParsePhoneLoginResponse(QString reply, QString& err, int& code) {
    const accountreply::PhoneLogin r = accountreply::ReadPhoneLogin(reply);
    Tell(r.notes, reply);
    // err and code change only on a refusal; after a broken reply the caller still has the values
    // it passed in.
    if (r.refused) {
        err = r.err;
        code = r.code;
    }
    if (r.token)
        Token = *r.token;
    return r.ok;
}

bool CKivoAccount::ParseRoleResponse(QString reply) {
    accountreply::Roles r = accountreply::ReadRoles(reply);
    Tell(r.notes, reply);
    // Roles read before a broken element are added too, although the return value is then false.
    // They go behind those already in Roles.
    if (!r.roles.empty())
        OnOwnThread([this, roles = std::move(r.roles)] { Roles.insert(Roles.end(), roles.begin(), roles.end()); });
    return r.ok;
}

bool CKivoAccount::ParseVipLevelResponse(QString reply) {
    const accountreply::VipLevel r = accountreply::ReadVipLevel(reply);
    Tell(r.notes, reply);
    if (!r.ok)
        return false;
    const int level = r.level;
    OnOwnThread([this, level] { VipLevel = level; });
    return true;
}

bool CKivoAccount::ParseWorldWarResponse(QString reply) {
    const accountreply::WorldWar r = accountreply::ReadWorldWar(reply);
    Tell(r.notes, reply);
    if (!r.ok)
        return false;
    OnOwnThread([this] { WarActive = true; });
    return true;
}
