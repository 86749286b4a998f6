/*
 * Checks how XML files are loaded from disk, either plain or from a twin scrambled by XOR with a
 * repeating 20-byte key. Tests write small files under relative names, load them, and then look at
 * the root element and the error state to see which file was used. Much of the stored data is
 * scrambled by a separate implementation here, so that a mistake in the loader's key cannot cancel
 * itself out. The later tests send one text through four loading routes, to show that limits on
 * depth and reads at the end of the text hold on each.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libcommon/inifile.h"
#include "libcommon/xmlload.h"
#include "oslayer/text.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and scrambled bytes exactly as given. The temporary stream closes at
// the end of the statement, so the file is complete when put returns. The directory must already
// exist.
void put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// The key written out independently of the loader: GBK of the ten
// characters, as stored scrambled files were made with it.
const unsigned char kKey[20] = {0xc7, 0xef, 0xcc, 0xec, 0xc9, 0xbd, 0xb6, 0xa5, 0xbf, 0xb4,
                                0xd4, 0xc6, 0xb7, 0xc9, 0xb9, 0xfd, 0xc8, 0xa5, 0xb0, 0xc9};

// XOR undoes itself, so the same call scrambles and restores. The first byte of "<Cfg", 0x3c, is
// stored as 0x3c ^ 0xc7 = 0xfb; byte 20 meets key byte 0 again.
std::string scrambleByHand(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ kKey[i % 20]);
    return out;
}

// Gives an empty string both without a root and without the attribute, so a null pointer never
// reaches std::string.
std::string rootFrom(const TiXmlDocument& doc) {
    const TiXmlElement* root = doc.RootElement();
    const char* from = root ? root->Attribute("from") : nullptr;
    return from ? from : "";
}

// The two texts differ in the from attribute, which tells a test which file was really read.
const std::string kPlain = "<Cfg from=\"plain\"><Version>1.0.2</Version></Cfg>";
const std::string kTwin = "<Cfg from=\"twin\"><Version>1.0.3</Version></Cfg>";
// The missing </Version> makes the parser fail at </Cfg>, after the root and its attribute have
// been read.
const std::string kMalformed = "<Cfg from=\"plain\"><Version>1.0.2</Cfg>";

class XmlLoad : public kivotest::SandboxTest {};

TEST_F(XmlLoad, KeyIsTheGbkOfTheText) {
    // The length is passed because the array has no terminating zero.
    std::string key(reinterpret_cast<const char*>(kKey), 20);
    EXPECT_EQ(kos::wideToAnsi(L"秋天山顶看云飞过去吧"), key);
    // Zero XOR a key byte is that key byte, so scrambling twenty zero bytes lays the loader's own
    // key open.
    EXPECT_EQ(ScrambleXmlBytes(std::string(20, '\0')), key);
}

// An empty string creates an empty file, which is a different case from nullptr.
struct LoadCase {
    const char* name;
    const char* plain;  // nullptr: no such file
    const char* twin;   // stored scrambled; nullptr: no such file
    bool loads;
    const char* from;  // root attribute of what loaded
};

TEST_F(XmlLoad, PlainFileFirstThenScrambledTwin) {
    const std::string plain = kPlain, twin = kTwin, malformed = kMalformed;
    const LoadCase cases[] = {
        {"plain wins over twin", plain.c_str(), twin.c_str(), true, "plain"},
        {"plain alone", plain.c_str(), nullptr, true, "plain"},
        {"malformed plain falls back", malformed.c_str(), twin.c_str(), true, "twin"},
        {"empty plain falls back", "", twin.c_str(), true, "twin"},
        {"missing plain falls back", nullptr, twin.c_str(), true, "twin"},
        {"neither", nullptr, nullptr, false, ""},
        {"malformed plain, no twin", malformed.c_str(), nullptr, false, ""},
        {"malformed twin", nullptr, malformed.c_str(), false, ""},
    };
    for (const auto& c : cases) {
        // Both files go before each row, since a row writes only the ones it names. A twin left
        // from the row before would make "neither" load.
        fs::remove("NewUpdateCfg.xml");
        fs::remove("NewUpdateCfg.eml");
        if (c.plain)
            put("NewUpdateCfg.xml", c.plain);
        if (c.twin)
            put("NewUpdateCfg.eml", scrambleByHand(c.twin));
        TiXmlDocument doc;
        EXPECT_EQ(LoadFile(doc, "NewUpdateCfg.xml"), c.loads) << c.name;
        // After a successful fallback the error of the plain attempt must be gone, so Error() is
        // the exact opposite of the result in every row.
        EXPECT_EQ(doc.Error(), !c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(rootFrom(doc), c.from) << c.name;
        }
    }
}

TEST_F(XmlLoad, FallbackLeavesNothingOfThePlainAttempt) {
    // The plain file parses up to its error; those nodes must not stay.
    put("a.xml", "<First/><Second>");
    put("a.eml", scrambleByHand(kTwin));
    TiXmlDocument doc;
    ASSERT_TRUE(LoadFile(doc, "a.xml"));
    ASSERT_NE(doc.RootElement(), nullptr);
    // If the failed attempt left its nodes behind, First would be the root here.
    EXPECT_STREQ(doc.RootElement()->Value(), "Cfg");
    EXPECT_EQ(doc.RootElement()->NextSiblingElement(), nullptr);
    // The document carries the name of the file that supplied its text, not the name asked for.
    EXPECT_STREQ(doc.Value(), "a.eml");
}

TEST_F(XmlLoad, ErrorsTellWhatFailed) {
    {
        TiXmlDocument doc;
        EXPECT_FALSE(LoadFile(doc, "missing.xml"));
        EXPECT_STREQ(doc.ErrorDesc(), "Failed to open file");
    }
    {
        // The plain file's parse error is the one kept.
        put("bad.xml", kMalformed);
        TiXmlDocument doc;
        EXPECT_FALSE(LoadFile(doc, "bad.xml"));
        EXPECT_TRUE(doc.Error());
        // There is no bad.eml either, but failing to open it must not replace the more useful
        // parse error.
        EXPECT_NE(doc.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
    }
    {
        // An empty twin adds no error of its own.
        put("empty.eml", "");
        TiXmlDocument doc;
        // False comes back here without an error set, so a caller has to test the result and not
        // Error() alone.
        EXPECT_FALSE(LoadScrambledFile(doc, "empty.eml"));
        EXPECT_FALSE(doc.Error());
        // No empty.xml exists, so the message comes from the plain attempt and survives the empty
        // twin.
        EXPECT_FALSE(LoadFile(doc, "empty.xml"));
        EXPECT_STREQ(doc.ErrorDesc(), "Failed to open file");
    }
    {
        TiXmlDocument doc;
        EXPECT_FALSE(LoadScrambledFile(doc, "missing.eml"));
        EXPECT_STREQ(doc.ErrorDesc(), "Failed to open file");
        EXPECT_FALSE(LoadFile(doc, nullptr));
    }
}

// With "a.ml" the plain attempt fails on scrambled bytes, then the same file is read again and
// unscrambled. With "b.xml" the 'x' is replaced, giving "b.eml".
TEST_F(XmlLoad, ShortNamesKeepTheirForm) {
    // A name of four bytes or fewer has no twin name: the fallback reads the
    // same name as a scrambled file.
    put("a.ml", scrambleByHand(kTwin));
    TiXmlDocument doc;
    ASSERT_TRUE(LoadFile(doc, "a.ml"));
    EXPECT_EQ(rootFrom(doc), "twin");
    // Five bytes: the third-last character becomes 'e'.
    put("b.eml", scrambleByHand(kTwin));
    ASSERT_TRUE(LoadFile(doc, "b.xml"));
    EXPECT_EQ(rootFrom(doc), "twin");
}

TEST_F(XmlLoad, KeyRepeatsEveryTwentyBytes) {
    // 45 bytes make two full rounds of the key and five bytes of a third, so a key that failed to
    // restart would show.
    const std::string text = "<a b=\"01234567890123456789012345678901234\"/>\n";
    ASSERT_EQ(text.size(), 45u);
    const std::string stored = scrambleByHand(text);
    // Bytes 40..44 use key bytes 0..4 again.
    for (size_t i = 40; i < 45; ++i)
        EXPECT_EQ(static_cast<unsigned char>(stored[i]), static_cast<unsigned char>(text[i]) ^ kKey[i - 40]);
    EXPECT_EQ(ScrambleXmlBytes(text), stored);
    EXPECT_EQ(ScrambleXmlBytes(stored), text);
    put("k.eml", stored);
    TiXmlDocument doc;
    ASSERT_TRUE(LoadFile(doc, "k.xml"));
    EXPECT_STREQ(doc.RootElement()->Attribute("b"), "01234567890123456789012345678901234");
}

// LF, CRLF and lone CR must give the same rows and text. Two stands on row 4, after Cfg, One and a
// blank line; a CRLF counted twice or a CR ignored would move it.
TEST_F(XmlLoad, LineEndsReadAsLf) {
    const std::string lf = "<Cfg>\n<One/>\n\n<Two><![CDATA[a\nb]]></Two>\n</Cfg>\n";
    struct Seen {
        // Stays -1 if the load fails or Two is missing, so the row check fails instead of a null
        // pointer being followed.
        int row = -1;
        std::string text;
    };
    auto load = [](const std::string& text) {
        put("r.eml", ScrambleXmlBytes(text));
        TiXmlDocument doc;
        Seen seen;
        if (!LoadScrambledFile(doc, "r.eml"))
            return seen;
        const TiXmlElement* two = doc.RootElement()->FirstChildElement("Two");
        if (two) {
            seen.row = two->Row();
            seen.text = two->GetText() ? two->GetText() : "";
        }
        return seen;
    };
    std::string crlf, cr;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    for (const std::string& text : {lf, crlf, cr}) {
        Seen seen = load(text);
        EXPECT_EQ(seen.row, 4);
        EXPECT_EQ(seen.text, "a\nb");  // a CDATA section keeps its line ends as read
    }
}

// The mark is scrambled with the rest and appears only after unscrambling, so it has to be
// accepted at that point.
TEST_F(XmlLoad, ScrambledByteOrderMarkIsPartOfTheText) {
    put("m.eml", ScrambleXmlBytes("\xEF\xBB\xBF<Cfg from=\"bom\"/>"));
    TiXmlDocument doc;
    ASSERT_TRUE(LoadFile(doc, "m.xml"));
    EXPECT_EQ(rootFrom(doc), "bom");
}

TEST_F(XmlLoad, NamesTakeBackslashesAndAnyCase) {
    fs::create_directories("Game/Config");
    put("Game/Config/NewLauncherCfg.eml", ScrambleXmlBytes(kTwin));
    TiXmlDocument doc;
    // No plain file exists here, so the twin's name must be derived from a path with backslashes
    // and still be found.
    ASSERT_TRUE(LoadFile(doc, "Game\\Config\\NewLauncherCfg.xml"));
    EXPECT_EQ(rootFrom(doc), "twin");
    put("Game/Config/Plain.xml", kPlain);
    ASSERT_TRUE(LoadFile(doc, "game\\config\\plain.XML"));
    EXPECT_EQ(rootFrom(doc), "plain");
}

TEST_F(XmlLoad, IniFileReadsCutValues) {
    fs::create_directories("Config");
    put("Config/settings.cfg", "[General]\r\nLong=" + std::string(400, 'x') + "\r\nSkin=blue\r\n");
    CIniFile ini(L"Config\\settings.cfg");
    // The value is cut to 259 of its 400 characters. Skin on the following line must still be
    // found, so the cut may not disturb later lines.
    EXPECT_EQ(ini.ReadString(L"General", L"Long"), std::wstring(259, L'x'));
    EXPECT_EQ(ini.ReadString(L"general", L"SKIN"), L"blue");
    EXPECT_EQ(ini.ReadString(L"General", L"Missing"), L"");
    EXPECT_EQ(ini.ReadString(L"Missing", L"Skin"), L"");
    // A missing file reads like a missing key: an empty string.
    EXPECT_EQ(CIniFile(L"nowhere.cfg").ReadString(L"General", L"Skin"), L"");
    EXPECT_EQ(ini.GetPath(), L"Config\\settings.cfg");
}

}  // namespace

// Every way a file of outside XML is read: the plain file with its twin, the
// plain file alone, the scrambled file alone.
struct Loader {
    const char* name;
    // Takes readable text, stores it in the form its route needs and loads it back. The lambdas
    // capture nothing, which lets them convert to a plain function pointer.
    bool (*load)(TiXmlDocument&, const std::string& stored);
};

const Loader kLoaders[] = {
    {"plain through LoadFile",
     [](TiXmlDocument& doc, const std::string& text) {
         // No c.eml is written, so a failure of the plain file cannot be hidden by a twin.
         put("c.xml", text);
         return LoadFile(doc, "c.xml");
     }},
    {"twin through LoadFile",
     [](TiXmlDocument& doc, const std::string& text) {
         // No t.xml is written, which forces the fallback.
         put("t.eml", scrambleByHand(text));
         return LoadFile(doc, "t.xml");
     }},
    {"LoadPlainFile",
     [](TiXmlDocument& doc, const std::string& text) {
         put("p.xml", text);
         return LoadPlainFile(doc, "p.xml");
     }},
    {"LoadScrambledFile",
     [](TiXmlDocument& doc, const std::string& text) {
         put("s.eml", scrambleByHand(text));
         return LoadScrambledFile(doc, "s.eml");
     }},
};

std::string nested(size_t depth) {
    std::string text;
    // Each level takes seven bytes, three for the start tag and four for the end tag.
    text.reserve(depth * 7);
    for (size_t i = 0; i < depth; ++i)
        text += "<a>";
    for (size_t i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

TEST_F(XmlLoad, DeepNestingIsRefusedBeforeParsing) {
    // A version file of 200,000 levels (1.4 MB) took the parser's recursion
    // through the stack.
    const std::string deep = nested(200000);
    for (const Loader& loader : kLoaders) {
        TiXmlDocument doc;
        EXPECT_FALSE(loader.load(doc, deep)) << loader.name;
        EXPECT_TRUE(doc.Error()) << loader.name;
        // No root at all shows that the text was refused before any node was built.
        EXPECT_EQ(doc.RootElement(), nullptr) << loader.name;
    }
    // The limit itself still loads; one level more does not.
    for (const Loader& loader : kLoaders) {
        TiXmlDocument doc;
        EXPECT_TRUE(loader.load(doc, nested(256))) << loader.name;
        EXPECT_FALSE(loader.load(doc, nested(257))) << loader.name;
        // On the twin route t.xml is missing, yet the twin's parse error is reported in place of
        // the failed opening.
        EXPECT_STREQ(doc.ErrorDesc(), "Error parsing Element.") << loader.name;
    }
}

TEST_F(XmlLoad, TextEndingInALeadByteIsReadWithinItsBuffer) {
    // An XML declaration, "<a>x" and a UTF-8 lead byte announcing four bytes:
    // the parser stepped over the end of the text (the address sanitizer
    // build shows any read past it).
    const std::string reproducer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>x\xf2";
    ASSERT_EQ(reproducer.size(), 43u);
    // The lead bytes end the input in text, an attribute value, a comment and a declaration. 0xe3
    // announces three bytes, the others four.
    const std::string endings[] = {reproducer, reproducer.substr(0, 42) + "\xe3", "<a b=\"\xf0", "<a><!-- \xf4",
                                   "<?xml version=\"\xf1"};
    for (const Loader& loader : kLoaders)
        for (const std::string& text : endings) {
            TiXmlDocument doc;
            // The result is left unchecked because these inputs test where reading stops; only the
            // reproducer must also report an error.
            loader.load(doc, text);
            if (text == reproducer) {
                EXPECT_TRUE(doc.Error()) << loader.name;
            }
        }
}
