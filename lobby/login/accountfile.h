#pragma once
// The saved accounts file "Account.db": a 130-byte header with the name of
// the last logged-in account (ANSI code page, zero-terminated, zero-padded),
// then 532-byte records, no count, little-endian:
//
//   0   name      130 UTF-16 units, zero-terminated, scrambled
//   260 password  130 UTF-16 units, zero-terminated, scrambled
//   520 reserved  u32, 0
//   524 remember  u32, 1 when "Remember my password" was ticked
//   528 day       u32, day of the year the password was first remembered
//
// Scrambling XORs the low byte of each unit of the text with 0x6B. A 'k'
// scrambles to a zero unit, so the terminator alone cannot tell where a
// text ends: the units after the terminator are written as scrambled zeros
// (0x006B), and a field whose last unit is 0x006B ends at the zero before
// its trailing run of 0x006B. Fields written without that padding are read
// up to their first zero unit after unscrambling. Readers that stop at the
// first zero unit read the same texts as long as they hold no 'k'.
#include <QDate>
#include <QMap>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#pragma pack(push, 1)
// One saved account; held in memory with name and password unscrambled
// and zero-filled after their texts.
struct AccountRecord {
    char16_t name[130];
    char16_t password[130];
    uint32_t reserved;
    uint32_t remember;
    uint32_t day;
};
#pragma pack(pop)
static_assert(sizeof(AccountRecord) == 532, "the file's record size");

namespace accountfile {

constexpr int kHeaderBytes = 130;
constexpr int kRecordBytes = sizeof(AccountRecord);
constexpr int kFieldUnits = 130;
// Room for the text in a field: the terminator and at least one unit of
// padding follow it.
constexpr int kMaxTextUnits = kFieldUnits - 2;
constexpr char16_t kScrambleKey = 0x6B;
// A remembered password is dropped this many days after it was saved.
constexpr int kPasswordDays = 15;

// A zeroed record.
AccountRecord EmptyRecord();
// The text of an unscrambled field, up to its terminator.
QString FieldText(const char16_t (&field)[kFieldUnits]);
// Puts text into an unscrambled field, cut to kMaxTextUnits, zero-filled.
void SetFieldText(char16_t (&field)[kFieldUnits], const QString& text);

// The file's form of a field (scrambled, padded) and back.
void ScrambleField(char16_t (&field)[kFieldUnits]);
void UnscrambleField(char16_t (&field)[kFieldUnits]);

// The header's bytes for name: ANSI code page, cut at a whole character so
// that the terminator fits, zero-padded. And back.
std::string EncodeHeader(const QString& lastAccount);
QString DecodeHeader(const char* bytes);

// Days since a password was saved on day of the year `day`, seen on today.
// A day after today's lies in the previous year. lastWritten, the date the
// file was last written, bounds it from below: no record is younger.
int DaysSinceSaved(uint32_t day, const QDate& today, const QDate& lastWritten = QDate());
// A remembered password saved kPasswordDays or more days ago.
bool PasswordExpired(const AccountRecord& record, const QDate& today, const QDate& lastWritten = QDate());
// Drops the password of an expired record: day and remember 0, password
// cleared. True when it did.
bool ExpirePassword(AccountRecord& record, const QDate& today, const QDate& lastWritten = QDate());

struct Contents {
    QString lastAccount;
    std::vector<AccountRecord> records;  // unscrambled, in file order
    QDate lastWritten;                   // the file's modification date
};
// Reads the file; false when it cannot be opened. A header shorter than
// 130 bytes gives no account; a partial record at the end is ignored.
bool Read(const std::string& path, Contents& out);
// The file's bytes for these accounts, in the map's order.
std::string Encode(const QString& lastAccount, const QMap<QString, AccountRecord>& accounts);
// Writes through a temporary file renamed over the old one, so a failed
// write leaves the old file whole.
// The file is readable by its owner only, always.
bool Write(const std::string& path, const QString& lastAccount, const QMap<QString, AccountRecord>& accounts);

}  // namespace accountfile
