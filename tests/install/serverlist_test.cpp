/*
 * Checks how the server list files of three games become ServerItem records, and how a CGameObject
 * picks the list to read. The tests write a file into the sandbox, call a reader and compare the
 * records by way of a plainer Server struct. The main game's list may be stored as it is or
 * scrambled and comes with an MD5 digest; game 1002 has a comma list, and game 1005 a transformed
 * UTF-8 one. The readers differ in where a record's index comes from and in what they return for a
 * missing file. The last tests also cover the saved last server, which is kept in the game
 * database.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "libcommon/gameobject.h"
#include "libcommon/inifile.h"
#include "libcommon/pathutil.h"
#include "libcommon/md5checksum.h"
#include "libcommon/serverlist.h"
#include "oslayer/text.h"
#include "gamefixtures.h"
#include "sandbox.h"
#include "gamestateprobe.h"

namespace {

using kivotest::dravoStored;
using kivotest::readFile;
using kivotest::writeFile;

// The main game's and game 1002's lists are in the ANSI code page, so Chinese text has to be
// converted before it is written to a file.
std::string gbk(const std::wstring& text) { return kos::wideToAnsi(text); }

// XOR is its own inverse, so the same call scrambles and restores. The letter k has the value 0x6B
// and becomes a zero byte, which several tests below rely on.
std::string scramble(std::string bytes) {
    for (char& c : bytes)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ 0x6B);
    return bytes;
}

// A ServerItem with its fixed-size texts turned into strings, so that it can be compared and
// printed.
struct Server {
    int index;
    std::wstring name, col1, col2, guid, host;
    int isp;
    bool isNew;
};

// The host is kept in col4 of the record. The values follow the order of Server's members, so a
// change there must be made here too. gameId and latency are not carried over; readList checks
// gameId itself.
Server fromRecord(const ServerItem& item) {
    return {item.index,
            ServerText(item.name),
            ServerText(item.col1),
            ServerText(item.col2),
            ServerText(item.guid),
            ServerText(item.col4),
            item.isp,
            item.isNew};
}

std::vector<Server> servers(const std::vector<ServerItem>& items) {
    std::vector<Server> out;
    for (const ServerItem& item : items)
        out.push_back(fromRecord(item));
    return out;
}

// The defaults for isp and isNew fit a server whose name follows none of the naming rules. The
// trace names the server in a failure, which would otherwise point at this helper.
void expectServer(const Server& s, int index, const std::wstring& name, const std::wstring& col1,
                  const std::wstring& col2, const std::wstring& guid, const std::wstring& host, int isp = 0,
                  bool isNew = false) {
    SCOPED_TRACE(kos::wideToUtf8(name));
    EXPECT_EQ(s.index, index);
    EXPECT_EQ(s.name, name);
    EXPECT_EQ(s.col1, col1);
    EXPECT_EQ(s.col2, col2);
    EXPECT_EQ(s.guid, guid);
    EXPECT_EQ(s.host, host);
    EXPECT_EQ(s.isp, isp);
    EXPECT_EQ(s.isNew, isNew);
}

// Compares every field of Server, the index and the order of the list included.
bool sameServers(const std::vector<Server>& a, const std::vector<Server>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].index != b[i].index || a[i].name != b[i].name || a[i].col1 != b[i].col1 || a[i].col2 != b[i].col2 ||
            a[i].guid != b[i].guid || a[i].host != b[i].host || a[i].isp != b[i].isp || a[i].isNew != b[i].isNew)
            return false;
    return true;
}

// Because the sandbox is the working folder, the tests can pass bare file names to the readers.
class ServerList : public kivotest::SandboxTest {
protected:
    // A file in the sandbox, which is the working folder.
    void put(const std::string& name, const std::string& bytes) { writeFile(sandbox.path(name), bytes); }

    // A list read by a reader that succeeds; every record of the game.
    using Reader = bool (*)(const std::wstring&, std::vector<ServerItem>&);
    // The list starts with two blank records: a reader that merely appended would leave them at
    // the front, and their gameId would give it away.
    std::vector<Server> readList(Reader reader, const std::wstring& path, int gameId) {
        std::vector<ServerItem> items(2);  // emptied first
        EXPECT_TRUE(reader(path, items));
        for (const ServerItem& item : items)
            EXPECT_EQ(item.gameId, gameId);
        return servers(items);
    }
    // Writes the bytes over any earlier list.ini and reads them back, so one test can call it
    // repeatedly. The digest is handed out when the caller asks for it.
    std::vector<Server> readVek(const std::string& bytes, std::string* md5 = nullptr) {
        put("list.ini", bytes);
        std::vector<ServerItem> list;
        std::string digest;
        EXPECT_TRUE(CVekHero::GetServerList(L"list.ini", list, digest));
        if (md5)
            *md5 = digest;
        return servers(list);
    }
};

// ---- the record

TEST(ServerRecord, KeepsItsLayout) {
    // Each of the five texts takes 260 bytes, which is 130 UTF-16 units: name runs from 8 to 268,
    // and guid from 1048 to 1308. From latency at 1316, four bytes lead to the total of 1320.
    EXPECT_EQ(sizeof(ServerItem), 1320u);
    EXPECT_EQ(offsetof(ServerItem, name), 8u);
    EXPECT_EQ(offsetof(ServerItem, col1), 268u);
    EXPECT_EQ(offsetof(ServerItem, col4), 528u);
    // In memory col4 comes before col2, unlike the order in which fromRecord reads them.
    EXPECT_EQ(offsetof(ServerItem, col2), 788u);
    EXPECT_EQ(offsetof(ServerItem, guid), 1048u);
    EXPECT_EQ(offsetof(ServerItem, isp), 1308u);
    EXPECT_EQ(offsetof(ServerItem, isNew), 1312u);
    EXPECT_EQ(offsetof(ServerItem, latency), 1316u);
}

TEST(ServerRecord, TextsFitTheirFieldWithoutSplittingACharacter) {
    ServerItem item;
    const std::wstring fits(129, L'a');
    EXPECT_TRUE(SetServerText(item.name, fits));
    EXPECT_EQ(ServerText(item.name), fits);
    // A field has 130 units, so 129 of text leave the last for the zero.
    EXPECT_EQ(item.name[129], 0);

    // False means that the text was cut, not that nothing was stored: the first 129 of the 200
    // units are in the field.
    EXPECT_FALSE(SetServerText(item.name, std::wstring(200, L'b')));
    EXPECT_EQ(ServerText(item.name), std::wstring(129, L'b'));

    // Unit 129 would be the first half of a pair: the character goes whole.
    EXPECT_FALSE(SetServerText(item.name, std::wstring(128, L'c') + L"\U0001F600"));
    // 128 units and the two of the pair make 130, one more than fits, so the text ends one unit
    // short of the limit.
    EXPECT_EQ(ServerText(item.name), std::wstring(128, L'c'));

    // A field without its zero is read within the field.
    std::fill(std::begin(item.col4), std::end(item.col4), u'9');
    // Reading ends after 130 units and does not run on into col2, which follows col4 directly.
    EXPECT_EQ(ServerText(item.col4), std::wstring(130, L'9'));
}

// ---- the main game's list

TEST_F(ServerList, FieldsOfAMainGameLine) {
    // Split at spaces and counted from 0, field 3 is the name up to its comma, 4 is col1, 5 is
    // col2, 6 the GUID and 7 the host; what follows is ignored. The index 0 is the line's
    // position, not one of the numbers in it.
    auto list = readVek("node 1 2 S1,extra 10.0.0.1 zone g-1 10.0.0.2 more\n");
    ASSERT_EQ(list.size(), 1u);
    expectServer(list[0], 0, L"S1", L"10.0.0.1", L"zone", L"g-1", L"10.0.0.2");
}

// A name with 电信 gives 1 and one with 网通 gives 2, but 苍穹之境-跨服赛 gives 3 even with 网通 before it or
// 电信 after the comma, so it has to be tested first or override the others. 新区 sets the new mark
// for 1 and 2 alike.
TEST_F(ServerList, NameRulesSetTheLineKindAndTheNewMark) {
    struct Case {
        std::wstring field;
        std::wstring name;
        int isp;
        bool isNew;
    };
    const Case cases[] = {
        {L"电信一区", L"电信一区", 1, false},
        {L"电信新区,火爆", L"电信新区", 1, true},
        {L"网通一区", L"网通一区", 2, false},
        {L"网通新区", L"网通新区", 2, true},
        {L"网通苍穹之境-跨服赛", L"网通苍穹之境-跨服赛", 3, false},
        {L"苍穹之境-跨服赛,电信", L"苍穹之境-跨服赛", 3, false},
        {L"双线区", L"双线区", 0, false},
    };
    for (const Case& c : cases) {
        auto list = readVek(gbk(L"node 1 2 " + c.field + L" a b g h\n"));
        ASSERT_EQ(list.size(), 1u) << kos::wideToUtf8(c.field);
        expectServer(list[0], 0, c.name, L"a", L"b", L"g", L"h", c.isp, c.isNew);
    }
}

TEST_F(ServerList, EveryLineTakesAnIndexAndIncompleteLinesAreLeftOut) {
    const std::string text =
        "node 1 2 A a1 a2 ga ha\n"
        "\n"
        "node  1   2 B  b1 b2 gb   hb  \n"  // runs of spaces separate like one
        "node 1 2 C c1 c2\n"                // no GUID
        "node 1 2 D d1 d2 gd\n";            // no host: still a server
    auto list = readVek(text);
    ASSERT_EQ(list.size(), 3u);
    expectServer(list[0], 0, L"A", L"a1", L"a2", L"ga", L"ha");
    expectServer(list[1], 2, L"B", L"b1", L"b2", L"gb", L"hb");
    expectServer(list[2], 4, L"D", L"d1", L"d2", L"gd", L"");
}

TEST_F(ServerList, PlainAndScrambledGiveTheSameRecordsCrLfLinesTheSameFields) {
    const std::string plain =
        gbk(L"node 1 0 电信一区,新服 s1 t1 {GUID-1} 127.0.0.1\n"
            L"node 2 0 网通新区 s2 t2 {GUID-2} 10.1.1.1\n"
            L"node 3 0 kkk s3 t3 {GUID-3} host.k");  // no line feed at the end
    std::string plainMd5, scrambledMd5;
    auto fromPlain = readVek(plain, &plainMd5);
    // The third server is full of the letter k, which is stored as zero bytes. Treating the
    // scrambled file as a zero-terminated string would lose its name and the end of its host.
    auto fromScrambled = readVek(scramble(plain), &scrambledMd5);
    ASSERT_EQ(fromPlain.size(), 3u);
    EXPECT_TRUE(sameServers(fromPlain, fromScrambled));
    expectServer(fromPlain[2], 2, L"kkk", L"s3", L"t3", L"{GUID-3}", L"host.k");
    // The digest is over the bytes as stored.
    EXPECT_EQ(plainMd5, CMD5Checksum::ComputeHex(plain));
    EXPECT_EQ(scrambledMd5, CMD5Checksum::ComputeHex(scramble(plain)));
    EXPECT_NE(plainMd5, scrambledMd5);

    // The last line gets an end here as well. A carriage return left on a line would show up as
    // part of the host, its last field.
    std::string crlf;
    for (char c : plain + "\n")
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(sameServers(readVek(crlf), fromPlain));
    EXPECT_TRUE(sameServers(readVek(scramble(crlf)), fromPlain));
}

TEST_F(ServerList, AListThatDoesNotBeginWithItsMarkIsTakenAsScrambled) {
    // The byte order mark stands where the list's own mark should be, so the text is unscrambled
    // into nonsense and yields no server. The call still succeeds, as readVek expects: an empty
    // list is not a read error.
    EXPECT_TRUE(readVek("\xEF\xBB\xBFnode 1 2 A a b g h\n").empty());
    std::vector<ServerItem> list(1);
    std::string md5 = "kept";
    // The second path is a folder, not a file. For both, the list is emptied while the digest
    // keeps its old value, so a caller has to look at the return value before using the digest.
    for (const wchar_t* unreadable : {L"missing.ini", L"."}) {
        EXPECT_FALSE(CVekHero::GetServerList(unreadable, list, md5));
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(md5, "kept") << "a file that cannot be opened leaves the digest";
        EXPECT_EQ(CVekHero::GetMD5(unreadable), "");
    }
}

// The limit is 129 units. A shortened name still serves for display, so its line stays, but a GUID
// or host of 130 drops the line. D has index 3 because the two refused lines keep their numbers.
TEST_F(ServerList, LongFieldsAreCutOrRefuseTheirLine) {
    const std::string longName(200, 'N'), longGuid(130, 'G'), longHost(130, 'H');
    const std::string fitting(129, 'x');
    auto list = readVek("node 1 2 " + longName + " a b g h\n" +  // name cut
                        "node 1 2 B a b " + longGuid + " h\n" +  // GUID would be wrong: refused
                        "node 1 2 C a b g " + longHost + "\n" +  // so would the host
                        "node 1 2 D " + fitting + " b " + fitting + " " + fitting + "\n");
    ASSERT_EQ(list.size(), 2u);
    expectServer(list[0], 0, std::wstring(129, L'N'), L"a", L"b", L"g", L"h");
    expectServer(list[1], 3, L"D", std::wstring(129, L'x'), L"b", std::wstring(129, L'x'), std::wstring(129, L'x'));
}

TEST_F(ServerList, TheDigestCoversEveryByteReadUpToTheLimit) {
    // Scrambled, every 'k' is stored as a zero byte: the bytes after it
    // count all the same.
    const std::string plain = "node 1 2 kA a b g1 h1\nnode 1 2 B a b g2 h2\n";
    std::string changed = plain;
    // The last byte is the line feed, so this one is the digit of h2, which becomes h3. It lies
    // after the k, and a digest that stopped at the first zero byte would not change.
    changed[changed.size() - 2] = '3';
    std::string before, after;
    readVek(scramble(plain), &before);
    readVek(scramble(changed), &after);
    EXPECT_NE(before, after);
    put("list.ini", scramble(changed));
    // GetMD5 has to agree with the digest GetServerList returned for the same file.
    EXPECT_EQ(CVekHero::GetMD5(L"list.ini"), after);

    // Only the first 40960 bytes are read.
    std::string big = plain + std::string(50000, '#');
    std::string md5;
    readVek(big, &md5);
    // The file has 43 + 50000 bytes, so the last 9083 have no part in the digest.
    EXPECT_EQ(md5, CMD5Checksum::ComputeHex(big.substr(0, 40960)));
    EXPECT_EQ(CVekHero::GetMD5(L"missing.ini"), "");
}

// True stands for scrambled and not for success: a plain file and a missing one both give false.
// The text tells them apart, since a file that was read gives at least a line feed, while a
// missing one gives an empty text.
TEST_F(ServerList, RemoveEncryptSaysWhetherTheFileWasScrambled) {
    std::string text, md5;
    put("plain.ini", "node a");
    EXPECT_FALSE(RemoveEncrypt("plain.ini", text, md5));
    // A line end is added where the last line has none; the scrambled file below already has one
    // and gets no second.
    EXPECT_EQ(text, "node a\n");
    put("scrambled.ini", scramble("node k\n"));
    EXPECT_TRUE(RemoveEncrypt("scrambled.ini", text, md5));
    EXPECT_EQ(text, "node k\n");
    put("empty.ini", "");
    // An empty file does not begin with the mark, so it counts as scrambled.
    EXPECT_TRUE(RemoveEncrypt("empty.ini", text, md5));
    EXPECT_EQ(text, "\n");
    EXPECT_FALSE(RemoveEncrypt("missing.ini", text, md5));
    EXPECT_EQ(text, "");
}

// ---- the list of the game 1002

TEST_F(ServerList, CommaListOfGame1002) {
    // With empty fields dropped, field 0 is the index, 1 the name, 5 is col1, 6 is col2 and 7 the
    // GUID. The header has eight fields too and would pass for a server, so the first line has to
    // be skipped whatever it holds.
    put("bimzo.csv", gbk(L"编号,名称,a,b,c,d,e,f\r\n"
                         L"7,一区,x,y,z,c1,c2,g1\r\n"
                         L"8,,二区,x,y,z,c1,c2,g2,extra\r\n"  // the empty field is dropped
                         L"x9,三区,x,y,z,c1,c2,g3\r\n"        // no number: index 0
                         L"10,四区,x,y,z,c1,c2\r\n"           // no GUID
                         L"11,五区,x,y,z,c1,c2,g5"));         // last line without its end
    auto list = readList(&CBimzo::GetServerList, L"bimzo.csv", 1002);
    ASSERT_EQ(list.size(), 4u);
    // The index is the number written in the row, not the row's position as in the main game's
    // list. This format has no host, so that stays empty.
    expectServer(list[0], 7, L"一区", L"c1", L"c2", L"g1", L"");
    expectServer(list[1], 8, L"二区", L"c1", L"c2", L"g2", L"");
    expectServer(list[2], 0, L"三区", L"c1", L"c2", L"g3", L"");
    expectServer(list[3], 11, L"五区", L"c1", L"c2", L"g5", L"");

    std::vector<ServerItem> items(2);
    EXPECT_FALSE(CBimzo::GetServerList(L"missing.csv", items));
    EXPECT_TRUE(items.empty());
}

TEST_F(ServerList, LongFieldsOfGame1002) {
    put("bimzo.csv",
        "h\n1," + std::string(300, 'n') + ",x,y,z,c1,c2,g1\n2,B,x,y,z,c1,c2," + std::string(130, 'g') + "\n");
    std::vector<ServerItem> items;
    ASSERT_TRUE(CBimzo::GetServerList(L"bimzo.csv", items));
    // The limits are those of the main game: a name of 300 is cut to 129, and a GUID of 130 costs
    // the second row its place.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ServerText(items[0].name), std::wstring(129, L'n'));
}

// ---- the list of the game 1005

TEST_F(ServerList, StoredListOfGame1005GivesTheSameRecordsAsItsText) {
    // The columns begin with the name, followed by col1, col2 and the GUID. The byte order mark
    // must go, or it would become part of the first name. Empty and incomplete lines use up an
    // index here too, which makes the last server number 4.
    const std::string text = kos::wideToUtf8(
        L"\uFEFF一区 c1 c2 {G-1}\r\n"
        L"\n"
        L"二区 d1 d2 {G-2} extra\r\n"
        L"三区 e1 e2\r\n"
        L"四区😀 f1 f2 {G-4}");  // not in the ANSI code page, no line end
    put("dravo.dat", dravoStored(text));
    auto list = readList(&CDravo::GetServerList, L"dravo.dat", 1005);
    ASSERT_EQ(list.size(), 3u);
    expectServer(list[0], 0, L"一区", L"c1", L"c2", L"{G-1}", L"");
    expectServer(list[1], 2, L"二区", L"d1", L"d2", L"{G-2}", L"");
    expectServer(list[2], 4, L"四区😀", L"f1", L"f2", L"{G-4}", L"");

    std::vector<ServerItem> items(2);
    // Unlike the other two readers, this one reports success for a missing file, so the return
    // value does not show whether there was a list.
    EXPECT_TRUE(CDravo::GetServerList(L"missing.dat", items));
    EXPECT_TRUE(items.empty());
}

TEST_F(ServerList, ShortFilesOfGame1005AreNotTransformed) {
    // With unsigned arithmetic n - 4 would wrap and transform far past the
    // bytes read.
    struct Case {
        std::string stored, text;
    };
    // Up to four bytes come back as they were stored; five is the shortest length that is
    // transformed.
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"abcd", "abcd"},
        {dravoStored("abcde"), "abcde"},
        {dravoStored("abcdefghi"), "abcdefghi"},
    };
    for (const Case& c : cases) {
        put("short.dat", c.stored);
        // The old content shows that the text is replaced even when the file is empty.
        std::string text = "old";
        EXPECT_TRUE(CDravo::ReadServerFile("short.dat", text));
        EXPECT_EQ(text, c.text) << c.stored.size() << " bytes";
    }
    // Pins the helper's output to fixed bytes; the cases above would also pass if helper and
    // reader shared the same mistake.
    EXPECT_EQ(dravoStored("abcde").substr(0, 4), std::string("\x9B\x9C\x9D\x9E"));
}

TEST_F(ServerList, AGame1005ListBeyondTheLimitLosesOnlyItsCutLine) {
    std::string text;
    for (int line = 0; text.size() < 41000; ++line)
        text += "S" + std::to_string(line) + " a b {GUID-" + std::to_string(line) + "}\n";
    put("big.dat", dravoStored(text));
    std::vector<ServerItem> items;
    ASSERT_TRUE(CDravo::GetServerList(L"big.dat", items));
    ASSERT_FALSE(items.empty());
    // Here 40959 bytes count, one fewer than the main game's reader takes. The last line feed
    // among them ends the last complete line, and the + 1 below brings that line feed into the
    // count.
    const size_t whole = text.substr(0, 40959).rfind('\n');
    EXPECT_EQ(items.size(), static_cast<size_t>(std::count(text.begin(), text.begin() + whole + 1, '\n')));
    const ServerItem& last = items.back();
    // Each line carries its own number in its GUID, so a GUID cut short would no longer match the
    // index.
    EXPECT_EQ(ServerText(last.guid), L"{GUID-" + std::to_wstring(last.index) + L"}");
}

// ---- dispatch, the game's list and the last server

TEST_F(ServerList, DispatchByGameId) {
    put("list.ini", "node 1 2 A a b g h\n");
    // These three ids share one format, and the records carry 82 whichever id was asked for.
    for (int id : {82, 10011, 10083}) {
        std::vector<ServerItem> items;
        std::string md5;
        EXPECT_TRUE(CGameServerList::GetServerList(id, L"list.ini", items, md5));
        ASSERT_EQ(items.size(), 1u) << id;
        EXPECT_EQ(items[0].gameId, 82);
        EXPECT_FALSE(md5.empty());
    }
    // An id without a list of its own still gives true, but list and digest stay as the caller
    // passed them; the two blank records are not even cleared.
    std::vector<ServerItem> untouched(2);
    std::string md5 = "kept";
    EXPECT_TRUE(CGameServerList::GetServerList(1008, L"list.ini", untouched, md5));
    EXPECT_EQ(untouched.size(), 2u);
    EXPECT_EQ(md5, "kept");
}

// Sets up an installed, up-to-date game in the sandbox. Tests change its ID and status to reach
// the other branches.
class GameServerList : public ServerList {
protected:
    void SetUp() override {
        prog = sandbox.useProgramDir();
        std::filesystem::create_directories(sandbox.path("data/Kivo.net"));
        game.ID = 82;
        game.status = STATUS_VERSION_BE_LATEST;
        game.installRoot.set(kos::utf8ToWide(sandbox.path("Games/Vek")));
        // Relative to the install folder and written with a backslash, yet it has to lead to
        // Games/Vek/config/serverlist.ini.
        game.ServerList.set(L"config\\serverlist.ini");
    }
    // Uses the game's ID at the time of the call as the section, so a test that changes the ID has
    // to do so before saving.
    void setSaved(const std::wstring& key, const std::wstring& value) {
        CIniFile(GameDatabasePath()).WriteString(std::to_wstring(game.ID), key, value);
    }
    std::string prog;
    CGameObject game;
};

TEST_F(GameServerList, ReadsTheInstalledListOrTheDownloadedOne) {
    // Both lists exist and differ in their one server's name, so the name read back tells which
    // file was used.
    writeFile(sandbox.path("Games/Vek/config/serverlist.ini"), "node 1 2 Installed a b g h\n");
    writeFile(prog + "cache/82/serverlist.ini", "node 1 2 Downloaded a b g h\n");
    std::vector<ServerItem> items;
    std::string md5;
    game.GetServerList(items, md5);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ServerText(items[0].name), L"Installed");
    EXPECT_EQ(md5, CMD5Checksum::ComputeHex(readFile(sandbox.path("Games/Vek/config/serverlist.ini"))));

    // The alternative client reads the main game's downloaded copy.
    game.ID = 10083;
    GameStateProbe::serverListDownloaded(game) = true;
    // This path leads to no file: were it used for 10083, the list would come back empty. The copy
    // has to come from cache/82 instead.
    GameStateProbe::serverListPath(game).set(L"elsewhere.ini");
    game.GetServerList(items, md5);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ServerText(items[0].name), L"Downloaded");

    // With these two states nothing is read and the caller's list stays, whereas a failed read of
    // the main game's list empties it.
    for (int status : {STATUS_NO_INSTALL, STATUS_OFFLINE}) {
        game.status = status;
        std::vector<ServerItem> untouched(3);
        std::string kept = "kept";
        game.GetServerList(untouched, kept);
        EXPECT_EQ(untouched.size(), 3u);
        EXPECT_EQ(kept, "kept");
    }
}

TEST_F(GameServerList, LastServerAndItsIndex) {
    // With nothing saved yet, the index is -1 and the name is empty.
    EXPECT_EQ(game.GetServerIndex(), -1);
    EXPECT_EQ(game.GetLastLoginServer(), L"");
    setSaved(L"LastLogin", L"电信一区");
    EXPECT_EQ(game.GetLastLoginServer(), L"电信一区");

    // Blanks before the number and text after it are ignored, so " 12a" gives 12. No digits, or a
    // value outside the range of int, gives -1: 2147483648 is one too many, while -2147483648 just
    // fits. It is written as a subtraction because the literal 2147483648 is no int. A saved -1
    // could not be told from a failure.
    struct Case {
        const wchar_t* value;
        int index;
    };
    // clang-format off
    const Case cases[] = {
        {L"3", 3}, {L"abc", -1}, {L" 12a", 12}, {L"-5", -5}, {L"+7", 7},
        {L"2147483647", 2147483647}, {L"2147483648", -1}, {L"-2147483648", -2147483647 - 1},
        {L"99999999999999999999", -1}, {L"-", -1},
    };
    // clang-format on
    for (const Case& c : cases) {
        setSaved(L"Index", c.value);
        EXPECT_EQ(game.GetServerIndex(), c.index) << kos::wideToUtf8(c.value);
    }

    // The saved values are still there, the last index being "-", which gave -1 above. The 0 and
    // the empty name therefore come from the status, not from the database.
    for (int status : {STATUS_NO_INSTALL, STATUS_OFFLINE}) {
        game.status = status;
        EXPECT_EQ(game.GetServerIndex(), 0);
        EXPECT_EQ(game.GetLastLoginServer(), L"");
    }
}

}  // namespace
