/*
 * Converts between the bytes of the accounts file and unscrambled records in memory. Read takes
 * the bytes apart into the header's account and the fixed-size records, and unscrambles both text
 * fields of each; Encode goes the other way, and Write puts its result on disk. Expiry is a
 * separate step: Read only reports the file's date, and a caller passes it on to PasswordExpired
 * or ExpirePassword. Nothing is kept between calls.
 */
#include "accountfile.h"

#include <QDateTime>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <limits>

#include "oslayer/files.h"
#include "oslayer/text.h"

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "records are copied as they lie in memory");

namespace accountfile {

namespace {

// A file larger than this is not an accounts file.
constexpr unsigned kOwnerOnly = 0600;
constexpr uint64_t kMaxFileBytes = 16u * 1024 * 1024;

// Gives kFieldUnits when the field has no zero unit, so the result may not be used as an index
// without a bound.
int TextLength(const char16_t (&field)[kFieldUnits]) {
    int n = 0;
    while (n < kFieldUnits && field[n] != 0)
        ++n;
    return n;
}

void ZeroFrom(char16_t (&field)[kFieldUnits], int from) { std::fill(field + from, field + kFieldUnits, char16_t(0)); }

}  // namespace

AccountRecord EmptyRecord() {
    AccountRecord record;
    std::memset(&record, 0, sizeof record);
    return record;
}

QString FieldText(const char16_t (&field)[kFieldUnits]) { return QString::fromUtf16(field, TextLength(field)); }

void SetFieldText(char16_t (&field)[kFieldUnits], const QString& text) {
    // With 200 units of text n starts at 128; if unit 127 is a high surrogate, its partner would
    // be cut off and n drops to 127.
    int n = std::min<int>(text.size(), kMaxTextUnits);
    // Never keep half of a surrogate pair.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    // Clearing first provides the terminator and removes the tail of a longer former text.
    ZeroFrom(field, 0);
    std::copy(text.utf16(), text.utf16() + n, field);
}

void ScrambleField(char16_t (&field)[kFieldUnits]) {
    // At most 129 text units, so that a terminator always follows.
    const int n = std::min(TextLength(field), kFieldUnits - 1);
    for (int i = 0; i < n; ++i)
        field[i] ^= kScrambleKey;
    // A field without a terminator gives n = 129, so its last unit is given up for the zero and no
    // padding follows.
    field[n] = 0;
    for (int i = n + 1; i < kFieldUnits; ++i)
        field[i] = kScrambleKey;
}

void UnscrambleField(char16_t (&field)[kFieldUnits]) {
    // Example: "ok" is stored as 0x04, 0, 0, then 0x6B to the end. Walking back over the padding
    // stops at index 2, the real terminator, so the zero at index 1 is turned back into 'k'. A
    // field of nothing but 0x6B has no such zero; it falls through to the loop below and comes out
    // empty.
    if (field[kFieldUnits - 1] == kScrambleKey) {
        int end = kFieldUnits - 1;
        while (end >= 0 && field[end] == kScrambleKey)
            --end;
        if (end >= 0 && field[end] == 0) {
            for (int i = 0; i < end; ++i)
                field[i] ^= kScrambleKey;
            ZeroFrom(field, end);
            return;
        }
    }
    // Written without padding: the text ends at the first zero unit.
    int i = 0;
    while (i < kFieldUnits && field[i] != 0) {
        field[i] ^= kScrambleKey;
        if (field[i] == 0)
            break;
        ++i;
    }
    if (i < kFieldUnits)
        ZeroFrom(field, i);
}

std::string EncodeHeader(const QString& lastAccount) {
    std::string bytes;
    const std::wstring wide = lastAccount.toStdWString();
    for (wchar_t c : wide) {
        // Converting one character at a time means a multi-byte one is added whole or not at all:
        // with 128 bytes used, a two-byte character would make 130 and ends the loop.
        const std::string one = kos::wideToAnsi(std::wstring_view(&c, 1));
        if (bytes.size() + one.size() > size_t(kHeaderBytes - 1))
            break;
        bytes += one;
    }
    bytes.resize(kHeaderBytes, '\0');
    return bytes;
}

QString DecodeHeader(const char* bytes) {
    const size_t n = strnlen(bytes, kHeaderBytes);
    return QString::fromStdWString(kos::ansiToWide(std::string_view(bytes, n)));
}

int DaysSinceSaved(uint32_t day, const QDate& today, const QDate& lastWritten) {
    // Day 360 seen on day 10 of 2024 gives -350; the 365 days of 2023 make it 15.
    int days = today.dayOfYear() - int(day);
    if (days < 0)
        days += QDate(today.year() - 1, 1, 1).daysInYear();
    if (lastWritten.isValid()) {
        // Clamped, so that a date far back cannot wrap around.
        const qint64 sinceWritten = std::min<qint64>(lastWritten.daysTo(today), std::numeric_limits<int>::max());
        days = std::max(days, static_cast<int>(sinceWritten));
    }
    return days;
}

bool PasswordExpired(const AccountRecord& record, const QDate& today, const QDate& lastWritten) {
    if (record.remember == 0)
        return false;
    // A remembered password without a valid day has no known age.
    if (record.day == 0 || record.day > 366)
        return true;
    return DaysSinceSaved(record.day, today, lastWritten) >= kPasswordDays;
}

bool ExpirePassword(AccountRecord& record, const QDate& today, const QDate& lastWritten) {
    if (!PasswordExpired(record, today, lastWritten))
        return false;
    // Only the record in memory changes, and its name stays; the caller has to write the file to
    // make this last.
    record.day = 0;
    record.remember = 0;
    ZeroFrom(record.password, 0);
    return true;
}

bool Read(const std::string& path, Contents& out) {
    out = Contents();
    std::string bytes;
    if (!kos::isRegularFile(path) || !kos::readWholeFile(path, bytes, kMaxFileBytes))
        return false;
    const int64_t modified = kos::fileModifiedTime(path);
    if (modified > 0)
        out.lastWritten = QDateTime::fromSecsSinceEpoch(modified).date();
    // The zeroed buffer makes a short file look like a header padded with zeros.
    char header[kHeaderBytes] = {};
    std::memcpy(header, bytes.data(), std::min<size_t>(bytes.size(), kHeaderBytes));
    out.lastAccount = DecodeHeader(header);
    for (size_t at = kHeaderBytes; at + kRecordBytes <= bytes.size(); at += kRecordBytes) {
        AccountRecord record;
        std::memcpy(&record, bytes.data() + at, kRecordBytes);
        UnscrambleField(record.name);
        UnscrambleField(record.password);
        out.records.push_back(record);
    }
    return true;
}

std::string Encode(const QString& lastAccount, const QMap<QString, AccountRecord>& accounts) {
    std::string bytes = EncodeHeader(lastAccount);
    bytes.reserve(bytes.size() + size_t(accounts.size()) * kRecordBytes);
    for (const AccountRecord& held : accounts) {
        // Scrambling works in place, so it is done on a copy and the caller's map stays readable.
        AccountRecord record = held;
        ScrambleField(record.name);
        ScrambleField(record.password);
        bytes.append(reinterpret_cast<const char*>(&record), kRecordBytes);
    }
    return bytes;
}

bool Write(const std::string& path, const QString& lastAccount, const QMap<QString, AccountRecord>& accounts) {
    // Passwords live here: the file is its owner's alone, from the first
    // byte of its temporary file on, whatever mode the old one had.
    return kos::writeFileAtomic(path, Encode(lastAccount, accounts), kOwnerOnly);
}

}  // namespace accountfile
