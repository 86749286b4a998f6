// The saved accounts file: read, each record's fields and dates, and the
// bytes it would be written back as, read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QDate>
#include <QMap>

#include "fuzzfiles.h"
#include "login/accountfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::write("Account.db", data, size);
    accountfile::Contents contents;
    if (!accountfile::Read(path, contents))
        return 0;
    QMap<QString, AccountRecord> accounts;
    const QDate today(2026, 12, 12);
    for (AccountRecord record : contents.records) {
        accountfile::PasswordExpired(record, today, contents.lastWritten);
        accountfile::ExpirePassword(record, today, contents.lastWritten);
        accounts.insert(accountfile::FieldText(record.name), record);
    }
    const std::string again = fuzzfiles::folder() + "/Again.db";
    fuzzfiles::writeAt(again, accountfile::Encode(contents.lastAccount, accounts));
    accountfile::Contents reread;
    if (!accountfile::Read(again, reread))
        std::abort();
    return 0;
}
