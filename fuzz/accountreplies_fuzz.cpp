// The lobby's readers of the account services' replies (login, phone login,
// roles, VIP level, activity, the real-name check and submissions), of the
// publisher's real-name replies that the bridge answers the game with, and
// of the login texts others hand over (QQ and WeChat pages, the SDK).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "services/accountreplies.h"
#include "services/bridge/gamemessages.h"

namespace {

// What is noted about a reply goes to the log and the analytics report as
// it is: a report's format takes the reply once.
void checkNotes(const accountreply::Notes& notes, const QString& reply) {
    for (const accountreply::Note& note : notes)
        if (note.kind == accountreply::Note::Report && !note.text.contains(QStringLiteral("%1")))
            std::abort();
    (void)reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString reply = QString::fromUtf8(bytes);

    const accountreply::Login login = accountreply::ReadLogin(reply);
    checkNotes(login.notes, reply);
    if (login.ok && !login.token)
        std::abort();
    checkNotes(accountreply::ReadPhoneLogin(reply).notes, reply);
    checkNotes(accountreply::ReadRoles(reply).notes, reply);
    checkNotes(accountreply::ReadVipLevel(reply).notes, reply);
    checkNotes(accountreply::ReadWorldWar(reply).notes, reply);
    accountreply::ReadRealNameCheck(reply);
    QString error;
    accountreply::ReadRealNameSubmit(QStringLiteral("[Fuzz]"), reply, error);
    accountreply::ReadThirdPartyLogin(reply);
    if (accountreply::ReadSdkLoginText(reply).size() != 5)
        std::abort();

    bool parsed = false;
    gamemessages::AnswerRealNameStatus(bytes, parsed);
    gamemessages::AnswerRealNameSubmit(bytes);
    return 0;
}
