/*
 * Checks how a catalogue of games, plain or scrambled XML, becomes a map of CGameObject keyed by
 * id. The tests write catalogue bytes into a sandboxed program folder, load them through a
 * CGameLibrary into the fixture's map, and then compare the map and sometimes the log. They pin
 * down which texts count as absent, how flags and ids are read, which of two equal ids stays, and
 * what makes a whole catalogue fail. One test skips the map and looks at the raw text the library
 * reads from a file. The file has to be written before load(), except where its absence is the
 * point.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gamefixtures.h"
#include "libcommon/gamelibrary.h"
#include "libcommon/gameentry.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "sandbox.h"
#include "gamestateprobe.h"

namespace {

using kivotest::catalogueXml;
using kivotest::gameXml;

// Each value here differs from the field's default, for instance "07" against "00" and
// NeedCheckUpdate 0 against true. An element the reader ignored would therefore show up as a wrong
// value.
const std::string kFullGame = gameXml("82",
                                      "<Name>Vek英雄</Name><InstallDir>Vek</InstallDir>"
                                      "<ClientExeName>Vek.exe</ClientExeName>"
                                      "<LauncherExeName>launcher.exe</LauncherExeName>"
                                      "<UninstallExeName>unins000.exe</UninstallExeName>"
                                      "<Parameter>-p 1</Parameter><RegKey>Vek</RegKey><IsOnline>1</IsOnline>"
                                      "<Is64Bit>1</Is64Bit><ServerList>config\\serverlist.ini</ServerList>"
                                      "<ConfigDir>Cfg2</ConfigDir><Cfg>Launcher.xml</Cfg><UDir>u3d</UDir>"
                                      "<UClientExeName>u.exe</UClientExeName><MainWebUrl>http://home</MainWebUrl>"
                                      "<GameForumUrl>http://forum</GameForumUrl>"
                                      "<SetupFileUrl>http://a/1.zip</SetupFileUrl>"
                                      "<GameFileName>Vek.zip</GameFileName>"
                                      "<SetupFileUrl2>http://a/2.zip</SetupFileUrl2>"
                                      "<SetupFileUrl3>http://a/3.zip</SetupFileUrl3><SetupIndex>07</SetupIndex>"
                                      "<DownloadWebPage>http://dl</DownloadWebPage>"
                                      "<NewUpdateUrl>http://up</NewUpdateUrl><NeedCheckUpdate>0</NeedCheckUpdate>"
                                      "<SupportServerSelect>1</SupportServerSelect><NeedMarkNew>1</NeedMarkNew>"
                                      "<NeedMarkHot>1</NeedMarkHot>"
                                      "<RegularExpression>https://[^\\s]*.7z</RegularExpression>");

// The test framework builds a new fixture object for each test, so the map starts empty in each of
// them.
class GameLibrary : public kivotest::SandboxTest {
protected:
    // Runs before the test body, since write() needs the folder's path.
    void SetUp() override { m_prog = sandbox.useProgramDir(); }

    void write(const std::string& bytes) { kivotest::writeCatalogue(m_prog, bytes); }

    // A new library serves each call, so between two loads only the map carries anything over. The
    // loader's result is handed on unchanged, which lets tests expect a failure as well.
    bool load() {
        CGameLibrary library;
        return library.LoadLocalLibrary(games);
    }

    // Loops that load several catalogues clear it at the start of each round; otherwise a game
    // left from the round before could satisfy the checks.
    std::map<int, CGameObject> games;
    std::string m_prog;
};

TEST_F(GameLibrary, EveryElementLandsInItsField) {
    write(catalogueXml({kFullGame}));
    ASSERT_TRUE(load());
    // The map's at() throws for a missing key, so the presence of 82 is settled first.
    ASSERT_EQ(games.count(82), 1u);
    const CGameObject& g = games.at(82);
    EXPECT_EQ(g.ID, 82);
    EXPECT_EQ(g.Name.get(), L"Vek英雄");
    EXPECT_EQ(g.InstallDir.get(), L"Vek");
    EXPECT_EQ(g.ClientExeName.get(), L"Vek.exe");
    EXPECT_EQ(g.LauncherExeName.get(), L"launcher.exe");
    EXPECT_EQ(g.UninstallExeName.get(), L"unins000.exe");
    EXPECT_EQ(g.Parameter.get(), L"-p 1");
    // The element holds just "Vek"; the loader puts the Uninstall registry path in front of it.
    EXPECT_EQ(g.RegKey.get(), L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vek");
    EXPECT_TRUE(g.IsOnline);
    EXPECT_TRUE(g.Is64Bit);
    EXPECT_EQ(g.ServerList.get(), L"config\\serverlist.ini");
    EXPECT_EQ(g.ConfigDir.get(), L"Cfg2");
    EXPECT_EQ(g.Cfg.get(), L"Launcher.xml");
    EXPECT_EQ(g.UDir.get(), L"u3d");
    EXPECT_EQ(g.UClientExeName.get(), L"u.exe");
    EXPECT_EQ(g.MainWebUrl.get(), L"http://home");
    EXPECT_EQ(g.GameForumUrl.get(), L"http://forum");
    EXPECT_EQ(g.SetupFileUrl.get(), L"http://a/1.zip");
    EXPECT_EQ(g.GameFileName.get(), L"Vek.zip");
    EXPECT_EQ(g.SetupFileUrl2.get(), L"http://a/2.zip");
    EXPECT_EQ(g.SetupFileUrl3.get(), L"http://a/3.zip");
    EXPECT_EQ(g.SetupIndex.get(), L"07");
    EXPECT_EQ(g.DownloadWebPage.get(), L"http://dl");
    EXPECT_EQ(g.NewUpdateUrl.get(), L"http://up");
    // This flag starts as true, so only a false proves that the element was read.
    EXPECT_FALSE(g.NeedCheckUpdate);
    EXPECT_TRUE(g.SupportServerSelect);
    EXPECT_TRUE(g.NeedMarkNew);
    EXPECT_TRUE(g.NeedMarkHot);
    EXPECT_EQ(g.RegularExpression.get(), L"https://[^\\s]*.7z");
    // Games in the map start without a command template; a run brings one.
    EXPECT_EQ(GameStateProbe::runTemplate(g).get(), L"");
    EXPECT_EQ(g.clientMode, 0);
}

TEST_F(GameLibrary, AbsentElementsKeepTheirDefaults) {
    // Elements without text count as absent: empty, a comment or a nested
    // element first.
    write(catalogueXml({gameXml("5",
                                "<Cfg></Cfg><UDir><!-- none --></UDir><SetupIndex><x/></SetupIndex>"
                                "<NeedCheckUpdate/>")}));
    ASSERT_TRUE(load());
    const CGameObject& g = games.at(5);
    EXPECT_EQ(g.Name.get(), L"");
    // A missing key stays empty and does not turn into the bare Uninstall path.
    EXPECT_EQ(g.RegKey.get(), L"");
    // ConfigDir has no element at all here, while Cfg has one without text; both end at their
    // defaults.
    EXPECT_EQ(g.ConfigDir.get(), L"LauncherCfg");
    EXPECT_EQ(g.Cfg.get(), L"NewLauncherCfg.xml");
    EXPECT_EQ(g.UDir.get(), L"uVek");
    EXPECT_EQ(g.UClientExeName.get(), L"Vekhero.exe");
    EXPECT_EQ(g.SetupIndex.get(), L"00");
    EXPECT_EQ(g.RegularExpression.get(), L"http://[^\\s]*.zip");
    EXPECT_TRUE(g.NeedCheckUpdate);
    // Joined with "or", so a single flag that came out true fails the check.
    EXPECT_FALSE(g.SupportServerSelect || g.NeedMarkNew || g.NeedMarkHot || g.IsOnline || g.Is64Bit);
    EXPECT_EQ(g.status, STATUS_NO_INSTALL);
}

// The catalogue's table (gameentry.h) drives the reader: each row's element
// lands in its member, an absent one leaves the row's default, and the
// map's copy keeps both. A row added to the table is read and checked here.
TEST_F(GameLibrary, EveryRowOfTheCatalogueTableIsReadOrKeepsItsDefault) {
    // Each text contains its own element name, such as "text of Name", so two rows that swapped
    // their members would be noticed.
    std::string children;
    for (const CatalogueText& row : kCatalogueTexts)
        children += std::string("<") + row.element + ">text of " + row.element + "</" + row.element + ">";
    // Each flag set against its default.
    for (const CatalogueFlag& row : kCatalogueFlags)
        children += std::string("<") + row.element + ">" + (row.fallback ? "0" : "1") + "</" + row.element + ">";
    // The second game has no children and shows the defaults beside the filled game in the same
    // load.
    write(catalogueXml({gameXml("1", children), gameXml("2")}));
    ASSERT_TRUE(load());
    const CGameObject& given = games.at(1);
    const CGameObject& bare = games.at(2);
    for (const CatalogueText& row : kCatalogueTexts) {
        std::wstring expected = L"text of " + kos::utf8ToWide(row.element);
        // RegKey is the one text the loader changes on the way in. The name is wrapped in a string
        // because comparing the bare pointers would compare addresses.
        if (std::string(row.element) == "RegKey")
            expected = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\text of RegKey";
        // The row holds a pointer to member, so the same expression picks the matching field in
        // both games.
        EXPECT_EQ((given.*row.member).get(), expected) << row.element;
        EXPECT_EQ((bare.*row.member).get(), row.fallback) << row.element;
    }
    for (const CatalogueFlag& row : kCatalogueFlags) {
        EXPECT_EQ((given.*row.member).load(), !row.fallback) << row.element;
        EXPECT_EQ((bare.*row.member).load(), row.fallback) << row.element;
    }
}

// For flags with an element the text decides alone: "true" or "2" gives false even for
// NeedCheckUpdate, whose default is true.
TEST_F(GameLibrary, FlagsAreTrueOnlyForTheTextOne) {
    struct Case {
        const char* text;
        bool flag;
    };
    // The XML reader drops blanks around a text, so " 1 " reads as "1".
    const Case cases[] = {{"1", true},    {" 1 ", true}, {"true", false}, {"01", false},
                          {"1.0", false}, {"2", false},  {"0", false}};
    for (const Case& c : cases) {
        games.clear();
        const std::string t = c.text;
        // The RegKey has to be there, because IsOnline stays false without one and the "1" cases
        // would then fail for a different reason.
        write(catalogueXml({gameXml(
            "1", "<RegKey>K</RegKey><IsOnline>" + t + "</IsOnline><Is64Bit>" + t + "</Is64Bit><NeedCheckUpdate>" + t +
                     "</NeedCheckUpdate><SupportServerSelect>" + t + "</SupportServerSelect><NeedMarkNew>" + t +
                     "</NeedMarkNew><NeedMarkHot>" + t + "</NeedMarkHot>")}));
        ASSERT_TRUE(load()) << c.text;
        const CGameObject& g = games.at(1);
        // The flags are atomics, which cannot be copied into a list, so load() takes a plain bool
        // out of each.
        for (bool value : {g.IsOnline.load(), g.Is64Bit.load(), g.NeedCheckUpdate.load(), g.SupportServerSelect.load(),
                           g.NeedMarkNew.load(), g.NeedMarkHot.load()})
            EXPECT_EQ(value, c.flag) << "text '" << c.text << "'";
    }
}

TEST_F(GameLibrary, OnlineNeedsAnUninstallKey) {
    // Game 1 has no RegKey and game 2 an empty one. Both lose their IsOnline although its text is
    // "1".
    write(catalogueXml({gameXml("1", "<IsOnline>1</IsOnline>"), gameXml("2", "<IsOnline>1</IsOnline><RegKey/>"),
                        gameXml("3", "<IsOnline>1</IsOnline><RegKey>Foo</RegKey>")}));
    ASSERT_TRUE(load());
    EXPECT_FALSE(games.at(1).IsOnline);
    EXPECT_FALSE(games.at(2).IsOnline);
    EXPECT_TRUE(games.at(3).IsOnline);
    EXPECT_EQ(games.at(3).RegKey.get(), L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo");
}

TEST_F(GameLibrary, PlainAndScrambledCataloguesLoadTheSameGames) {
    const std::string xml = catalogueXml({kFullGame, gameXml("10011", "<Name>Second</Name>")});
    // Index 0 collects the plain run and index 1 the scrambled one.
    std::map<int, std::wstring> seen[2];
    for (int scrambled = 0; scrambled < 2; ++scrambled) {
        games.clear();
        write(scrambled ? kivotest::scrambleCatalogue(xml) : xml);
        ASSERT_TRUE(load()) << scrambled;
        // Each game is boiled down to one comparable text with a prefixed and a defaulted field in
        // it: id 10011 gives "Second||00", while 82 ends in "Vek|07".
        for (auto& [id, game] : games)
            seen[scrambled][id] = game.Name.get() + L"|" + game.RegKey.get() + L"|" + game.SetupIndex.get();
    }
    // Without the size check, two runs that lost the same game would still compare as equal.
    EXPECT_EQ(seen[0].size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(GameLibrary, FirstGameOfAnIdWinsAndEveryGameIsLogged) {
    write(catalogueXml({gameXml("82", "<Name>First</Name>"), gameXml("82", "<Name>Second</Name>"),
                        gameXml("7", "<Name>Seven</Name>")}));
    ASSERT_TRUE(load());
    EXPECT_EQ(games.size(), 2u);
    EXPECT_EQ(games.at(82).Name.get(), L"First");
    const std::string text = kivotest::logText();
    EXPECT_NE(text.find("Game list Init Begin:"), std::string::npos);
    // The numbers fit the count of games already kept: 0 before First, 1 before Second, and still
    // 1 before Seven, because Second was dropped as a duplicate. The dropped game is logged all
    // the same.
    EXPECT_NE(text.find("\t\t0\t\tGame Name:First"), std::string::npos);
    EXPECT_NE(text.find("\t\t1\t\tGame Name:Second"), std::string::npos);
    EXPECT_NE(text.find("\t\t1\t\tGame Name:Seven"), std::string::npos);
    EXPECT_NE(text.find("Game list Init End."), std::string::npos);
}

TEST_F(GameLibrary, IdsReadAsAtoiAndGamesWithoutAnIdTextAreSkipped) {
    // Six games go in and three ids come out. The empty id and the missing one are skipped, and
    // the number too large for an int gets no entry of its own.
    write(catalogueXml({gameXml("abc", "<Name>Letters</Name>"), gameXml("", "<Name>Empty</Name>"),
                        "<Game><Name>NoId</Name></Game>", gameXml("99999999999", "<Name>Huge</Name>"),
                        gameXml("  12xyz", "<Name>Leading digits</Name>"), gameXml("-3", "<Name>Negative</Name>")}));
    ASSERT_TRUE(load());
    ASSERT_EQ(games.size(), 3u);
    // A text without digits is the id 0.
    EXPECT_EQ(games.at(0).Name.get(), L"Letters");
    EXPECT_EQ(games.at(0).ID, 0);
    // Leading blanks are passed over and reading stops at the first letter, so "  12xyz" gives 12.
    EXPECT_EQ(games.at(12).Name.get(), L"Leading digits");
    EXPECT_EQ(games.at(-3).Name.get(), L"Negative");
}

TEST_F(GameLibrary, AHundredGamesLoad) {
    // The 400 filler characters in each address make 40000 bytes over 100 games; the tags, names
    // and ids carry the file past the size asserted below.
    std::vector<std::string> list;
    for (int id = 1; id <= 100; ++id)
        list.push_back(gameXml(std::to_string(id), "<Name>Game " + std::to_string(id) +
                                                       "</Name><MainWebUrl>http://games.example/" +
                                                       std::string(400, 'x') + "</MainWebUrl>"));
    const std::string xml = catalogueXml(list);
    // Guards the test itself: if the generated catalogue shrank, the loads below would no longer
    // cover a file of this size.
    ASSERT_GT(xml.size(), 40960u);
    for (int scrambled = 0; scrambled < 2; ++scrambled) {
        games.clear();
        write(scrambled ? kivotest::scrambleCatalogue(xml) : xml);
        ASSERT_TRUE(load());
        ASSERT_EQ(games.size(), 100u);
        // The game written last shows that reading went on to the end of the file.
        EXPECT_EQ(games.at(100).Name.get(), L"Game 100");
    }
}

TEST_F(GameLibrary, BrokenCataloguesLoadNothing) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Three of these contain a complete game 1, so the empty map shows that a failing catalogue
    // leaves nothing behind, not even the games that stand before the broken part.
    const Case cases[] = {
        {"empty file", ""},
        {"not XML", "hello"},
        {"other root", "<?xml version=\"1.0\"?><Games>" + gameXml("1") + "</Games>"},
        {"single-quoted declaration is taken as scrambled", "<?xml version='1.0'?><Root>" + gameXml("1") + "</Root>"},
        {"unclosed", "<?xml version=\"1.0\"?><Root>" + gameXml("1")},
    };
    for (const Case& c : cases) {
        games.clear();
        write(c.bytes);
        EXPECT_FALSE(load()) << c.name;
        EXPECT_TRUE(games.empty()) << c.name;
    }
    // Checked once after all the failed loads: the opening log line does not appear for a
    // catalogue that could not be read.
    EXPECT_EQ(kivotest::logText().find("Game list Init Begin:"), std::string::npos);
}

TEST_F(GameLibrary, MissingCatalogueAndRootWithoutGames) {
    // Nothing has been written to the sandbox yet, so this load finds no catalogue.
    EXPECT_FALSE(load());
    write("<?xml version=\"1.0\"?>\n<Root><Other/></Root>");
    // A proper root without a Game child is a success with no games, unlike a missing file; the
    // log then has its begin and end lines with nothing listed between them.
    EXPECT_TRUE(load());
    EXPECT_TRUE(games.empty());
    const std::string text = kivotest::logText();
    EXPECT_NE(text.find("Game list Init Begin:"), std::string::npos);
    EXPECT_NE(text.find("Game list Init End."), std::string::npos);
    EXPECT_EQ(text.find("Game Name:"), std::string::npos);
}

TEST_F(GameLibrary, ConfigTextEndsWithALineFeedAndAtTheFirstZero) {
    CGameLibrary library;
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string plain = "<?xml version=\"1.0\"?><Root/>";
    // A missing final line feed is added, so an empty file reads as "\n", while a text that has
    // one gets no second. The text cut at a zero byte ends there without a line feed. That zero is
    // built as a one-character string because a literal would end at it.
    const Case cases[] = {
        {"", "\n"},
        {plain, plain + "\n"},
        {plain + "\n", plain + "\n"},
        {plain + std::string(1, '\0') + "tail", plain},
        {kivotest::scrambleCatalogue(plain), plain + "\n"},
    };
    for (const Case& c : cases) {
        kivotest::writeFile(sandbox.path("cfg.db"), c.bytes);
        // A new string for each case, so text left from the one before cannot pass for a result.
        std::string text;
        ASSERT_TRUE(library.ReadConfigText("cfg.db", text));
        EXPECT_EQ(text, c.text);
    }
    std::string text;
    // A missing file is a failure, whereas the empty file above succeeds with a lone line feed.
    EXPECT_FALSE(library.ReadConfigText("missing.db", text));
}

}  // namespace
