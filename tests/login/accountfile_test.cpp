// "Account.db": its byte layout, the scrambled texts, the header, the
// 15-day rule for remembered passwords, partial files and safe writes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "casename.h"
#include "login/accountfile.h"
#include "oslayer/files.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "sandbox.h"

namespace {

using namespace accountfile;

AccountRecord makeRecord(const QString& name, const QString& password, bool remember, uint32_t day) {
    AccountRecord r = EmptyRecord();
    SetFieldText(r.name, name);
    SetFieldText(r.password, password);
    r.remember = remember ? 1 : 0;
    r.day = day;
    return r;
}

QMap<QString, AccountRecord> accountsOf(const std::vector<AccountRecord>& records) {
    QMap<QString, AccountRecord> map;
    for (const AccountRecord& r : records)
        map.insert(FieldText(r.name), r);
    return map;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<kos::DirEntry> entries;
    std::vector<std::string> names;
    if (kos::listDirectory(folder, entries))
        for (const kos::DirEntry& e : entries)
            names.push_back(e.name);
    return names;
}

uint16_t unitAt(const std::string& bytes, size_t offset) {
    return uint16_t(uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8);
}

uint32_t u32At(const std::string& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

class AccountFile : public kivotest::SandboxTest {
protected:
    std::string path() const { return sandbox.path("Account.db"); }
};

TEST_F(AccountFile, LayoutOfHeaderAndRecords) {
    const QMap<QString, AccountRecord> accounts =
        accountsOf({makeRecord("zeta", "pw", true, 40), makeRecord("abc", "", false, 0)});
    const std::string bytes = Encode("zeta", accounts);
    ASSERT_EQ(bytes.size(), 130u + 2 * 532u);
    EXPECT_EQ(std::string(bytes.data(), 5), std::string("zeta\0", 5));
    EXPECT_EQ(bytes.find_first_not_of('\0', 4), 130u) << "header zero-padded to 130 bytes";

    // Records in the names' order: "abc" first.
    const size_t abc = 130, zeta = 130 + 532;
    EXPECT_EQ(unitAt(bytes, abc), 'a' ^ 0x6B);
    EXPECT_EQ(unitAt(bytes, abc + 2), 'b' ^ 0x6B);
    EXPECT_EQ(unitAt(bytes, abc + 4), 'c' ^ 0x6B);
    EXPECT_EQ(unitAt(bytes, abc + 6), 0) << "terminator";
    EXPECT_EQ(unitAt(bytes, abc + 8), 0x6B) << "scrambled padding";
    EXPECT_EQ(unitAt(bytes, abc + 258), 0x6B);
    EXPECT_EQ(unitAt(bytes, zeta + 260), 'p' ^ 0x6B);
    EXPECT_EQ(u32At(bytes, zeta + 520), 0u);
    EXPECT_EQ(u32At(bytes, zeta + 524), 1u);
    EXPECT_EQ(u32At(bytes, zeta + 528), 40u);
    EXPECT_EQ(u32At(bytes, abc + 524), 0u);
}

TEST_F(AccountFile, EmptyMapIsHeaderOnly) { EXPECT_EQ(Encode("kivo01", {}).size(), 130u); }

// Texts with 'k' (which scrambles to a zero unit) and other awkward ones
// come back whole.
TEST_F(AccountFile, TextsSurviveWriteAndRead) {
    const QString longest(kMaxTextUnits, QChar('k'));
    const std::vector<std::pair<QString, QString>> cases = {
        {"kivo01", "kivo123"}, {"k", "k"},   {"kkk", "akb"}, {"玩家k", "密码kk"}, {"x", ""},
        {longest, longest},    {"😀k", "k😀"}, {"a b", " "},
    };
    std::vector<AccountRecord> records;
    for (const auto& [name, password] : cases)
        records.push_back(makeRecord(name, password, true, 100));
    ASSERT_TRUE(Write(path(), "kivo01", accountsOf(records)));
    Contents read;
    ASSERT_TRUE(Read(path(), read));
    EXPECT_EQ(read.lastAccount, "kivo01");
    QMap<QString, QString> passwords;
    for (const AccountRecord& r : read.records)
        passwords.insert(FieldText(r.name), FieldText(r.password));
    ASSERT_EQ(passwords.size(), int(cases.size()));
    for (const auto& [name, password] : cases)
        EXPECT_EQ(passwords.value(name), password) << name.toStdString();
}

TEST_F(AccountFile, ReadersStoppingAtFirstZeroReadTextsWithoutK) {
    // The padding after the terminator does not disturb a reader that ends
    // a text at its first zero unit.
    AccountRecord r = makeRecord("player", "secret", true, 1);
    ScrambleField(r.name);
    int n = 0;
    while (r.name[n] != 0)
        ++n;
    EXPECT_EQ(n, 6);
    for (int i = 0; i < n; ++i)
        r.name[i] ^= 0x6B;
    EXPECT_EQ(QString::fromUtf16(r.name, n), "player");
}

TEST_F(AccountFile, FieldsWrittenWithoutPaddingEndAtFirstZero) {
    // Zero after the terminator: the text ends at the first zero unit, so
    // there a 'k' cuts the text.
    AccountRecord r = EmptyRecord();
    const std::u16string plain = u"ab";
    const std::u16string withK = u"okay";
    for (size_t i = 0; i < plain.size(); ++i)
        r.name[i] = plain[i] ^ 0x6B;
    for (size_t i = 0; i < withK.size(); ++i)
        r.password[i] = withK[i] ^ 0x6B;
    UnscrambleField(r.name);
    UnscrambleField(r.password);
    EXPECT_EQ(FieldText(r.name), "ab");
    EXPECT_EQ(FieldText(r.password), "o");
}

TEST_F(AccountFile, LongTextsAreCutWithoutSplittingACharacter) {
    AccountRecord r = EmptyRecord();
    SetFieldText(r.name, QString(200, QChar('n')));
    EXPECT_EQ(FieldText(r.name).size(), kMaxTextUnits);
    // A surrogate pair across the limit is left out whole.
    SetFieldText(r.name, QString(kMaxTextUnits - 1, QChar('n')) + QString::fromUtf8("😀"));
    EXPECT_EQ(FieldText(r.name), QString(kMaxTextUnits - 1, QChar('n')));
}

TEST_F(AccountFile, HeaderInAnsiCodePageCutAtWholeCharacters) {
    const std::string header = EncodeHeader(QString::fromUtf8("玩家kivo"));
    ASSERT_EQ(header.size(), 130u);
    EXPECT_EQ(header.substr(0, 8), kos::wideToAnsi(L"玩家kivo"));
    EXPECT_EQ(DecodeHeader(header.data()), QString::fromUtf8("玩家kivo"));

    // 70 two-byte characters: 64 fit before the terminator.
    const QString many(70, QChar(0x73A9));
    const std::string cut = EncodeHeader(many);
    EXPECT_EQ(DecodeHeader(cut.data()), QString(64, QChar(0x73A9)));
    EXPECT_EQ(cut[128], '\0');
    EXPECT_EQ(cut[129], '\0');

    // A header without terminator is read to its end.
    const std::string full(130, 'a');
    EXPECT_EQ(DecodeHeader(full.data()), QString(130, QChar('a')));
}

struct ExpiryCase {
    const char* what;
    friend void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.what; }
    QDate today;
    uint32_t day;
    bool remember;
    bool expired;
};

class PasswordAge : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(PasswordAge, FifteenDaysAfterSaving) {
    const ExpiryCase& c = GetParam();
    AccountRecord r = makeRecord("kivo01", "kivo123", c.remember, c.day);
    EXPECT_EQ(ExpirePassword(r, c.today), c.expired);
    if (c.expired) {
        EXPECT_EQ(r.remember, 0u);
        EXPECT_EQ(r.day, 0u);
        EXPECT_EQ(FieldText(r.password), "");
    } else {
        EXPECT_EQ(FieldText(r.password), "kivo123");
        EXPECT_EQ(r.day, c.day);
    }
}

// Day numbers: 2024-03-10 is day 70; 2023-12-22 day 356; 2024-12-20 day
// 355 of a leap year.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordAge,
    ::testing::Values(ExpiryCase{"saved today", QDate(2024, 3, 10), 70, true, false},
                      ExpiryCase{"14 days ago", QDate(2024, 3, 10), 56, true, false},
                      ExpiryCase{"15 days ago", QDate(2024, 3, 10), 55, true, true},
                      ExpiryCase{"14 days ago across New Year", QDate(2024, 1, 5), 356, true, false},
                      ExpiryCase{"15 days ago across New Year", QDate(2024, 1, 5), 355, true, true},
                      ExpiryCase{"14 days ago across a leap New Year", QDate(2025, 1, 3), 355, true, false},
                      ExpiryCase{"15 days ago across a leap New Year", QDate(2025, 1, 3), 354, true, true},
                      ExpiryCase{"not remembered", QDate(2024, 3, 10), 0, false, false},
                      ExpiryCase{"remembered without a day", QDate(2024, 3, 10), 0, true, true},
                      ExpiryCase{"day out of range", QDate(2024, 3, 10), 400, true, true}),
    [](const ::testing::TestParamInfo<ExpiryCase>& row) { return kivotest::caseName(row.param.what); });

TEST(PasswordAgeBound, FileOlderThanTheDayTellsTheRealAge) {
    // Day 65 looks 5 days old on 2025-03-10, but the file was last written
    // a year before: no record in it is younger than that.
    AccountRecord r = makeRecord("kivo01", "kivo123", true, 65);
    EXPECT_FALSE(PasswordExpired(r, QDate(2025, 3, 10), QDate(2025, 3, 6)));
    EXPECT_TRUE(PasswordExpired(r, QDate(2025, 3, 10), QDate(2024, 3, 5)));
    EXPECT_EQ(DaysSinceSaved(65, QDate(2025, 3, 10), QDate(2024, 3, 5)), 370);
}

TEST_F(AccountFile, PartialRecordAtTheEndIsIgnored) {
    const QMap<QString, AccountRecord> accounts =
        accountsOf({makeRecord("kivo01", "a", true, 5), makeRecord("kivo02", "b", true, 5)});
    const std::string whole = Encode("kivo02", accounts);
    for (size_t extra : {1u, 300u, 531u}) {
        kivotest::writeFile(path(), whole + std::string(extra, '\x6B'));
        Contents read;
        ASSERT_TRUE(Read(path(), read));
        ASSERT_EQ(read.records.size(), 2u) << extra;
        EXPECT_EQ(FieldText(read.records[1].name), "kivo02");
        EXPECT_EQ(FieldText(read.records[1].password), "b");
    }
    // A cut header: the name as far as it goes, no records.
    kivotest::writeFile(path(), whole.substr(0, 4));
    Contents read;
    ASSERT_TRUE(Read(path(), read));
    EXPECT_EQ(read.lastAccount, "kivo");
    EXPECT_TRUE(read.records.empty());
}

TEST_F(AccountFile, MissingFileReadsNothing) {
    Contents read;
    EXPECT_FALSE(Read(path(), read));
    EXPECT_TRUE(read.records.empty());
    EXPECT_TRUE(read.lastAccount.isEmpty());
}

TEST_F(AccountFile, FileIsOwnersOnlyWhateverModeItWasLeftIn) {
    auto modeOf = [](const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    const auto accounts = accountsOf({makeRecord("kivo01", "kivo123", true, 1)});
    ASSERT_TRUE(Write(path(), "kivo01", accounts));
    EXPECT_EQ(modeOf(path()), 0600u);

    // A kill between a rename and a change of mode, as older versions wrote.
    for (unsigned left : {0644u, 0666u, 0400u}) {
        ASSERT_EQ(::chmod(path().c_str(), left), 0);
        ASSERT_TRUE(Write(path(), "kivo01", accounts));
        EXPECT_EQ(modeOf(path()), 0600u) << std::oct << left;
    }

    // At start-up: the file made private again, and the temporary files of
    // writes that were killed (with the accounts in them) gone.
    const int dead = kivotest::endedProcessId();
    const std::string stale = sandbox.path(".Account.db." + std::to_string(dead) + ".0.42.tmp");
    kivotest::writeFile(stale, kivotest::readFile(path()));
    ASSERT_EQ(::chmod(stale.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
    kos::tidyFilesAtStart({}, {path()});
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_FALSE(kos::pathExists(stale));
    Contents read;
    ASSERT_TRUE(Read(path(), read));
    EXPECT_EQ(read.lastAccount, "kivo01");

    kos::tidyFilesAtStart({}, {sandbox.path("none.db")});  // nothing to protect, nothing made
    EXPECT_FALSE(kos::pathExists(sandbox.path("none.db")));
}

// In a program folder others could write (as an older lobby under umask
// 000 left it), another user's link where the accounts belong: neither the
// start-up tidy nor the save reaches the file it names; the save puts the
// accounts in the link's place.
TEST_F(AccountFile, ALinkPlantedWhereTheAccountsBelongLeadsNowhere) {
    const std::string precious = sandbox.path("victim/precious");
    kivotest::writeFile(precious, "keep me");
    ASSERT_EQ(::chmod(precious.c_str(), 0644), 0);
    const std::string file = sandbox.path("prog/Account.db");
    std::filesystem::create_directories(sandbox.path("prog"));
    ASSERT_EQ(::chmod(sandbox.path("prog").c_str(), 0777), 0);
    ASSERT_TRUE(sandbox.asOtherUser([&] { return ::symlink(precious.c_str(), file.c_str()) == 0; }));

    kos::tidyFilesAtStart({}, {file});
    ASSERT_TRUE(Write(file, "kivo01", accountsOf({makeRecord("kivo01", "kivo123", true, 1)})));
    EXPECT_EQ(kivotest::readFile(precious), "keep me");
    struct stat st {};
    ASSERT_EQ(::stat(precious.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Contents read;
    ASSERT_TRUE(Read(file, read));
    EXPECT_EQ(read.lastAccount, "kivo01");
}

// A save killed at each of its steps: a child process of this program
// writes the accounts and dies at the step. The file then holds the old
// accounts or the new ones, whole, never readable by others, and nothing
// that is left holds them readable either.
TEST(AccountFileKillChild, Save) {
    const char* path = std::getenv("KIVO_KILLTEST_ACCOUNTS");
    if (!path || !*path)
        GTEST_SKIP() << "run by AccountFile.SaveKilledAtEachStepLeavesOneWholePrivateFile only";
    ASSERT_TRUE(Write(path, "kivo02",
                      accountsOf({makeRecord("kivo01", "old", true, 7), makeRecord("kivo02", "new", true, 8)})));
}

TEST_F(AccountFile, SaveKilledAtEachStepLeavesOneWholePrivateFile) {
    struct Step {
        const char* killAt;
        const char* lastAccount;  // in the file afterwards
    };
    const Step steps[] = {{"written:Account.db", "kivo01"}, {"renamed:Account.db", "kivo02"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.killAt);
        ASSERT_TRUE(Write(path(), "kivo01", accountsOf({makeRecord("kivo01", "old", true, 7)})));
        ASSERT_EQ(::chmod(path().c_str(), 0644), 0);  // as an older version left it
        sandbox.setEnv("KIVO_KILLTEST_ACCOUNTS", path());
        sandbox.setEnv("KIVO_KILL_AT", step.killAt);
        kos::SpawnResult child = kos::spawn(std::filesystem::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=AccountFileKillChild.Save");
        sandbox.unsetEnv("KIVO_KILL_AT");
        sandbox.unsetEnv("KIVO_KILLTEST_ACCOUNTS");
        ASSERT_TRUE(child.ok());
        ASSERT_TRUE(child.process.wait(60000));
        EXPECT_EQ(child.process.exitCode(), 128 + SIGKILL);

        Contents read;
        ASSERT_TRUE(Read(path(), read));
        EXPECT_EQ(read.lastAccount, step.lastAccount);
        for (const std::string& name : namesIn(sandbox.root())) {
            struct stat st {};
            ASSERT_EQ(::stat(sandbox.path(name).c_str(), &st), 0);
            if (name == "Account.db" || kos::isOwnTempFileName(name)) {
                EXPECT_EQ(st.st_mode & 07777,
                          name == "Account.db" && step.lastAccount == std::string("kivo01") ? 0644u : 0600u)
                    << name;
            }
        }
        // The next start puts right what the kill left.
        kos::tidyFilesAtStart({}, {path()});
        for (const std::string& name : namesIn(sandbox.root()))
            EXPECT_FALSE(kos::isOwnTempFileName(name)) << name;
        struct stat st {};
        ASSERT_EQ(::stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(AccountFile, FailedWriteKeepsTheOldFile) {
    const QMap<QString, AccountRecord> old = accountsOf({makeRecord("kivo01", "kivo123", true, 7)});
    ASSERT_TRUE(Write(path(), "kivo01", old));
    const std::string before = kivotest::readFile(path());

    // Files may grow no larger than the old one (root ignores permissions,
    // so the write is made to fail by size).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = before.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QMap<QString, AccountRecord> grown =
        accountsOf({makeRecord("kivo01", "kivo123", true, 7), makeRecord("kivo02", "x", true, 8)});
    const bool written = Write(path(), "kivo02", grown);
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(written);
    EXPECT_EQ(kivotest::readFile(path()), before);
}

}  // namespace
