/*
 * Checks INI reading, writing, deleting and listing through real files, comparing either the value
 * returned or the exact bytes left on disk. Most tests put raw bytes down with writeFile, call one
 * kos::ini function, then read back through the API or readFile, so that both the meaning and the
 * layout are pinned. Text starts as wide strings and is turned into GBK or UTF-16LE by gbk and
 * utf16File. The last tests also cover what surrounds the bytes: file mode, links, refused writes
 * and several processes sharing one file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/ini.h"
#include "oslayer/text.h"
#include "sandbox.h"

namespace {

using kivotest::readFile;
namespace fs = std::filesystem;

// Files sit in the sandbox, which is the working directory.
void writeFile(const std::string& name, const std::string& bytes) {
    // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
    // statement, so the bytes are on file before the next call reads them.
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string gbk(const std::wstring& text) { return kos::wideToAnsi(text); }

// Builds the expected bytes of a UTF-16LE file: the mark FF FE, then the text in two-byte units,
// low byte first.
std::string utf16File(const std::wstring& text) {
    return "\xFF\xFE" + kos::wideToCodePage(text, kos::kCodePageUtf16LE);
}

// Temporary files a write may have left beside its INI file.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    // The iterator itself leaves out "." and "..", so a name with a leading dot is a real entry.
    // The tests' own files have no such names.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().front() == '.')
            names.push_back(e.path().filename().string());
    return names;
}

class Ini : public kivotest::SandboxTest {};

// One lookup: the file's bytes, the names asked for and the value expected. Name is only the label
// printed on failure.
struct ReadCase {
    const char* name;
    std::string file;
    std::wstring section;
    std::wstring key;
    std::wstring expected;
};

TEST_F(Ini, ReadsAsTheProfileFunctions) {
    // Section and key names are repeated in other letter case and with other values, so a wrong
    // choice between duplicates shows: Skin must give blue and not other.
    const std::string sample =
        gbk(L"; leading comment\r\n"
            L"[General]\r\n"
            L"Skin = blue  \r\n"
            L"Quoted=\"  padded  \"\r\n"
            L"Single='x'\r\n"
            L"Doubled=\"\"inner\"\"\r\n"
            L"HalfQuote=\"abc\r\n"
            L"LoneQuote=\"\r\n"
            L"Mixed=\"abc'\r\n"
            L"Empty=\r\n"
            L"Dup=first\r\n"
            L"Dup=second\r\n"
            L";Hidden=1\r\n"
            L"NoEquals\r\n"
            L"Eq=a=b\r\n"
            L"  Indented  =  value with  inner  blanks \r\n"
            L"[general]\r\n"
            L"Skin=other\r\n"
            L"Later=yes\r\n"
            L"[ Spaced ]\r\n"
            L"K=v\r\n"
            L"[中文]\r\n"
            L"名字=秋天\r\n");
    // The default "dflt" tells an absent key from an empty value. Only one matching pair of quotes
    // goes: ""inner"" gives "inner" with its quotes. A lone quote is both first and last
    // character, so it must be kept by its length. The later rows use files of their own to vary
    // line ends and encoding.
    const ReadCase cases[] = {
        {"exact names", sample, L"General", L"Skin", L"blue"},
        {"names ignore case", sample, L"GENERAL", L"skin", L"blue"},
        {"first section wins", sample, L"general", L"Skin", L"blue"},
        {"first key wins", sample, L"General", L"Dup", L"first"},
        {"quotes dropped, blanks inside kept", sample, L"General", L"Quoted", L"  padded  "},
        {"single quotes", sample, L"General", L"Single", L"x"},
        {"one pair only", sample, L"General", L"Doubled", L"\"inner\""},
        {"unmatched quote kept", sample, L"General", L"HalfQuote", L"\"abc"},
        {"lone quote kept", sample, L"General", L"LoneQuote", L"\""},
        {"different quotes kept", sample, L"General", L"Mixed", L"\"abc'"},
        {"empty value", sample, L"General", L"Empty", L""},
        {"comment is no key", sample, L"General", L";Hidden", L"dflt"},
        {"line without = is no key", sample, L"General", L"NoEquals", L"dflt"},
        {"value may hold =", sample, L"General", L"Eq", L"a=b"},
        {"blanks around names", sample, L"General", L"Indented", L"value with  inner  blanks"},
        {"caller's blanks around names", sample, L" General ", L" Indented", L"value with  inner  blanks"},
        {"section name trimmed", sample, L"Spaced", L"K", L"v"},
        {"GBK names and values", sample, L"中文", L"名字", L"秋天"},
        {"absent key", sample, L"General", L"Nope", L"dflt"},
        {"absent section", sample, L"Nope", L"Skin", L"dflt"},
        {"LF line ends", "[S]\nk=v\nj=w\n", L"S", L"j", L"w"},
        {"CR line ends", "[S]\rk=v\rj=w\r", L"S", L"j", L"w"},
        {"mixed line ends, no final end", "[S]\r\nk=v\nj=w", L"S", L"j", L"w"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[S]\r\nk=\xE7\xA7\x8B\r\n", L"S", L"k", L"秋"},
        {"UTF-16LE", utf16File(L"[S]\r\nk=秋天\r\n"), L"S", L"k", L"秋天"},
        {"UTF-16LE with LF", utf16File(L"[S]\nj=1\nk=2\n"), L"S", L"k", L"2"},
        {"non-ASCII names ignore case", gbk(L"[Раздел]\r\nКлюч=1\r\n"), L"РАЗДЕЛ", L"ключ", L"1"},
    };
    for (const auto& c : cases) {
        // The same file name is rewritten for each case, so a result remembered from the case
        // before would fail here.
        writeFile("a.ini", c.file);
        EXPECT_EQ(kos::iniGetString("a.ini", c.section, c.key, L"dflt"), c.expected) << c.name;
    }
}

TEST_F(Ini, AbsentFileGivesTheDefaultWithoutTrailingBlanks) {
    // Blanks at the end of the default are cut, while those in front stay.
    EXPECT_EQ(kos::iniGetString("missing.ini", L"S", L"k", L"  dflt  "), L"  dflt");
    EXPECT_EQ(kos::iniGetString("no/such/folder/x.ini", L"S", L"k"), L"");
    // Starts non-empty to show that the output is overwritten even when nothing is found.
    std::wstring out = L"junk";
    EXPECT_EQ(kos::iniReadString("missing.ini", L"S", L"k", L"", out), 0u);
    EXPECT_EQ(out, L"");
}

TEST_F(Ini, BufferSizeCutsTheValue) {
    // Characters of two GBK bytes alternate with those of one, so a cut counted in bytes would
    // give a different length from one counted in characters.
    std::wstring longValue;
    for (int i = 0; i < 400; ++i)
        longValue.push_back(i % 2 ? L'秋' : static_cast<wchar_t>(L'a' + i % 26));
    writeFile("a.ini", "[S]\r\nk=" + gbk(longValue) + "\r\n");
    std::wstring out;
    // The size includes a terminator, as in the Windows profile functions: 260 leaves 259
    // characters.
    EXPECT_EQ(kos::iniReadString("a.ini", L"S", L"k", L"", out, 260), 259u);
    EXPECT_EQ(out, longValue.substr(0, 259));
    // Size 0 means no limit, and all 400 characters come back.
    EXPECT_EQ(kos::iniGetString("a.ini", L"S", L"k", L"", 0), longValue);
    // Size 1 has room for the terminator alone, so the value is empty.
    EXPECT_EQ(kos::iniGetString("a.ini", L"S", L"k", L"", 1), L"");
    // The default is cut by the same rule as a stored value: 300 characters become 259.
    EXPECT_EQ(kos::iniGetString("a.ini", L"S", L"nope", std::wstring(300, L'd'), 260), std::wstring(259, L'd'));
}

TEST_F(Ini, GetIntReadsTheLeadingNumber) {
    writeFile("a.ini",
              "[S]\r\nplain=42\r\nneg=-7\r\nplus=+5\r\ntrail=12abc\r\nwords=abc\r\nempty=\r\n"
              "big=99999999999\r\nsmall=-99999999999\r\nquoted=\"8\"\r\n");
    // An empty value counts as missing and gives the default 99, but text without a leading number
    // gives 0. Numbers out of range stop at the limits of int, so 99999999999 gives 2147483647.
    // Quotes are removed before the number is read. The lowest int is written as a subtraction
    // because 2147483648 does not fit an int literal.
    const struct {
        const char* key;
        int expected;
    } cases[] = {
        {"plain", 42},   {"neg", -7},         {"plus", 5},
        {"trail", 12},   {"words", 0},        {"empty", 99},
        {"missing", 99}, {"big", 2147483647}, {"small", -2147483647 - 1},
        {"quoted", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kos::iniGetInt("a.ini", L"S", kos::utf8ToWide(c.key), 99), c.expected) << c.key;
}

TEST_F(Ini, WriteCreatesFileSectionAndKey) {
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"General", L"Skin", L"blue"));
    EXPECT_EQ(readFile("a.ini"), "[General]\r\nSkin=blue\r\n");
    // A new key goes to the end of its section, a new section to the end of the file.
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"General", L"Font", L"12"));
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"Launcher", L"RunTime", L"0"));
    // Names match without regard to case, and the line keeps the spelling and the place it had:
    // only blue becomes gray.
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"general", L"SKIN", L"gray"));
    EXPECT_EQ(readFile("a.ini"), "[General]\r\nSkin=gray\r\nFont=12\r\n[Launcher]\r\nRunTime=0\r\n");
    EXPECT_EQ(kos::iniGetString("a.ini", L"GENERAL", L"skin"), L"gray");
    EXPECT_TRUE(leftovers(".").empty());
}

TEST_F(Ini, WriteKeepsOtherLinesAsTheyWere) {
    // LF line ends, odd spacing, a line without "=", a comment ahead of [B] and no final line end:
    // each is something a rewrite could easily disturb.
    const std::string original = std::string("; top comment\n") +
                                 "[A]\n"
                                 "  Key = old value\n"
                                 "unknown line\n"
                                 "raw=\xFF\xFE bytes\n"  // not valid GBK: must survive untouched
                                 "\n"
                                 "; about B\n"
                                 "[B]\n"
                                 "x=1";
    writeFile("a.ini", original);
    // Only the text after "= " is replaced; the indent and the blanks around "=" stay.
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"a", L"key", L"new"));
    // The new line goes after the last non-blank line of [A], ahead of the empty line, so the
    // comment about B stays next to [B].
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"A", L"Added", L"2"));
    // A write that changes something gives each line CR LF, the last one included. Other than
    // that, the lines not written to keep their bytes.
    EXPECT_EQ(readFile("a.ini"), std::string("; top comment\r\n") +
                                     "[A]\r\n"
                                     "  Key = new\r\n"
                                     "unknown line\r\n"
                                     "raw=\xFF\xFE bytes\r\n"
                                     "Added=2\r\n"
                                     "\r\n"
                                     "; about B\r\n"
                                     "[B]\r\n"
                                     "x=1\r\n");
}

TEST_F(Ini, WriteOfTheSameValueLeavesTheFileAlone) {
    writeFile("a.ini", "[S]\nk=v\n");
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"S", L"k", L"v"));
    // The LF ends prove that nothing was rewritten, since a rewrite would have made them CR LF.
    EXPECT_EQ(readFile("a.ini"), "[S]\nk=v\n");
}

TEST_F(Ini, WriteFailsWhenTheFolderIsMissing) {
    // The write fails rather than making the folder.
    EXPECT_FALSE(kos::iniWriteString("nofolder/a.ini", L"S", L"k", L"v"));
    EXPECT_FALSE(fs::exists("nofolder"));
    // The backslash has to be taken as a separator here too. As an ordinary Linux name character
    // it would let the write succeed with a file called "nofolder\a.ini".
    EXPECT_FALSE(kos::iniWriteString("nofolder\\a.ini", L"S", L"k", L"v"));
}

TEST_F(Ini, LongestFileNameCanBeWritten) {
    // 255 bytes is the usual limit for a name on Linux file systems. A temporary name made by
    // adding to this one would be too long.
    const std::string name(255, 'n');
    ASSERT_TRUE(kos::iniWriteString(name, L"S", L"k", L"v"));
    // The second write covers replacing an existing file, the first one creating it.
    ASSERT_TRUE(kos::iniWriteString(name, L"S", L"k", L"w"));
    EXPECT_EQ(kos::iniGetString(name, L"S", L"k"), L"w");
}

TEST_F(Ini, BackslashPathsNameTheSameFile) {
    fs::create_directories("Config");
    ASSERT_TRUE(kos::iniWriteString("Config\\a.ini", L"S", L"k", L"v"));
    // Read with a slash after a write with a backslash, so the value is found only if both
    // spellings lead to one file.
    EXPECT_EQ(kos::iniGetString("Config/a.ini", L"S", L"k"), L"v");
}

// One write of a table of cases.
struct WriteCase {
    const char* name;
    std::wstring section, key, value;
};

TEST_F(Ini, WritesThatWouldNotReadBackAreRefused) {
    writeFile("a.ini", "[S]\r\nk=v\r\n");
    // Each text would change meaning once in the file. The first value would open a section [T] of
    // its own; key "a=b" with value v would read back as key a with value "b=v"; ";k" would be a
    // comment. The last value is built with a length of 3, because a plain literal would end at
    // the NUL.
    const WriteCase cases[] = {
        {"line break in value", L"S", L"k", L"a\r\n[T]\r\nx=1"},
        {"LF in value", L"S", L"k", L"a\nb"},
        {"line break in key", L"S", L"a\nb", L"v"},
        {"line break in section", L"S\r\nT", L"k", L"v"},
        {"= in key", L"S", L"a=b", L"v"},
        {"comment key", L"S", L";k", L"v"},
        {"section-like key", L"S", L"[k]", L"v"},
        {"NUL in value", L"S", L"k", std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(kos::iniWriteString("a.ini", c.section, std::wstring_view(c.key), std::wstring_view(c.value)))
            << c.name;
        // A refusal must come before the file is touched, so the bytes are compared after each
        // case.
        EXPECT_EQ(readFile("a.ini"), "[S]\r\nk=v\r\n") << c.name;
    }
}

TEST_F(Ini, NullValueDeletesTheKeyNullKeyTheSection) {
    // [A] holds k twice in different case and returns later as [a], so each delete has more than
    // one candidate.
    writeFile("a.ini", "[A]\r\nk=1\r\nK=2\r\nj=3\r\n[B]\r\nk=4\r\n; B's note\r\n[a]\r\nk=5\r\n[C]\r\nz=1\r\n");
    // Both k=1 and K=2 must go: with only the first removed, the lookup below would find 2.
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"a", L"K", std::nullopt));
    EXPECT_EQ(kos::iniGetString("a.ini", L"A", L"k", L"gone"), L"gone");
    EXPECT_EQ(kos::iniGetString("a.ini", L"A", L"j"), L"3");
    // A delete stays within the named section, though [B] has a key of the same name.
    EXPECT_EQ(kos::iniGetString("a.ini", L"B", L"k"), L"4");

    // No key means the whole section, and each section of that name goes, [A] and [a] alike.
    // Otherwise the later one would come to light as the first.
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"a", std::nullopt, std::nullopt));
    EXPECT_EQ(kos::iniGetString("a.ini", L"A", L"j", L"gone"), L"gone");
    EXPECT_EQ(readFile("a.ini"), "[B]\r\nk=4\r\n; B's note\r\n[C]\r\nz=1\r\n");

    // A comment after the header belongs to the section and is deleted with it.
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"B", std::nullopt, std::nullopt));
    EXPECT_EQ(readFile("a.ini"), "[C]\r\nz=1\r\n");
    EXPECT_EQ(kos::iniSectionNames("a.ini"), std::vector<std::wstring>{L"C"});
}

TEST_F(Ini, DeletingFromAMissingFileCreatesNothing) {
    // Nothing to delete counts as success, and no empty file is made for it.
    EXPECT_TRUE(kos::iniWriteString("a.ini", L"S", L"k", std::nullopt));
    EXPECT_TRUE(kos::iniWriteString("a.ini", L"S", std::nullopt, std::nullopt));
    EXPECT_FALSE(fs::exists("a.ini"));
}

TEST_F(Ini, SectionNamesAndSectionLines) {
    // x=0 stands before any header and so belongs to no section. The second [one] tests that a
    // repeated name is neither listed again nor merged.
    writeFile("a.ini", "x=0\r\n[One]\r\na=1\r\n;c=2\r\nb = \"2\" \r\n[Two]\r\n[one]\r\nc=3\r\n");
    EXPECT_EQ(kos::iniSectionNames("a.ini"), (std::vector<std::wstring>{L"One", L"Two"}));
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    // Values are cleaned as in a single lookup: the quotes and blanks around 2 are gone. The
    // commented line is left out, and so is c=3 from the second [one].
    EXPECT_EQ(kos::iniSection("a.ini", L"ONE"), (Pairs{{L"a", L"1"}, {L"b", L"2"}}));
    // An empty section and an absent one both give an empty list, so this call cannot tell them
    // apart.
    EXPECT_EQ(kos::iniSection("a.ini", L"Two"), Pairs{});
    EXPECT_EQ(kos::iniSection("a.ini", L"Three"), Pairs{});
    EXPECT_TRUE(kos::iniSectionNames("missing.ini").empty());
}

TEST_F(Ini, GbkFileRoundTrips) {
    writeFile("a.ini", gbk(L"[游戏]\r\n路径=D:\\游戏\r\n"));
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"游戏", L"名字", L"秋天山顶"));
    // The old lines must keep their GBK bytes and the new one must be encoded the same way, or one
    // file would hold two encodings.
    EXPECT_EQ(readFile("a.ini"), gbk(L"[游戏]\r\n路径=D:\\游戏\r\n名字=秋天山顶\r\n"));
    EXPECT_EQ(kos::iniGetString("a.ini", L"游戏", L"名字"), L"秋天山顶");
    // A new file is GBK too.
    ASSERT_TRUE(kos::iniWriteString("b.ini", L"中", L"文", L"字"));
    EXPECT_EQ(readFile("b.ini"), gbk(L"[中]\r\n文=字\r\n"));
}

TEST_F(Ini, Utf16FileStaysUtf16) {
    writeFile("a.ini", utf16File(L"[S]\nold=秋\n"));
    // U+1F600 lies beyond 16 bits. It is one wchar_t on Linux but a surrogate pair in the file, so
    // both directions of the conversion are tested.
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"S", L"new", L"云飞\U0001F600"));
    // The line ends must grow as two-byte units as well; a single CR byte would shift all the text
    // after it.
    EXPECT_EQ(readFile("a.ini"), utf16File(L"[S]\r\nold=秋\r\nnew=云飞\U0001F600\r\n"));
    EXPECT_EQ(kos::iniGetString("a.ini", L"s", L"NEW"), L"云飞\U0001F600");
    // A file of nothing but the mark keeps it.
    writeFile("b.ini", "\xFF\xFE");
    // Starting from two bytes and no lines, the mark alone decides the encoding of what is added.
    ASSERT_TRUE(kos::iniWriteString("b.ini", L"S", L"k", L"v"));
    EXPECT_EQ(readFile("b.ini"), utf16File(L"[S]\r\nk=v\r\n"));
}

// Texts GBK cannot hold are never written as '?': the file becomes
// UTF-16LE, with every old line read back as it was.
TEST_F(Ini, TextGbkCannotCarryTurnsTheFileIntoUtf16) {
    // The character GBK lacks appears in values, in a section name and in a key name, since any of
    // the three has to cause the change.
    const WriteCase cases[] = {
        {"a path with c-cedilla", L"1001", L"InstallPath", L"/home/françois/Games"},
        {"a name with diaeresis", L"KivoNet", L"LastName", L"Zoë"},
        {"Hangul", L"KivoNet", L"Name", L"한국어"},
        {"an emoji", L"KivoNet", L"Name", L"Kivo🎮"},
        {"a section name", L"Zoë", L"k", L"v"},
        {"a key name", L"S", L"Zoë", L"v"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content has Chinese text in a comment and in a value, so a conversion that
        // merely widened bytes would garble it.
        const std::string old = gbk(L"; 共享\r\n[KivoNet]\r\nGUID=游戏\r\nraw=1\r\n");
        writeFile("a.ini", old);
        ASSERT_TRUE(kos::iniWriteString("a.ini", c.section, c.key, c.value));
        const std::string bytes = readFile("a.ini");
        ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
        // The search runs over raw bytes, where a substituted character would show as 3F in either
        // encoding.
        EXPECT_EQ(bytes.find('?'), std::string::npos);
        EXPECT_EQ(kos::iniGetString("a.ini", c.section, c.key), c.value);
        EXPECT_EQ(kos::iniGetString("a.ini", L"KivoNet", L"GUID"), L"游戏");
        EXPECT_EQ(kos::iniGetString("a.ini", L"KivoNet", L"raw"), L"1");
        // The first lines are compared as bytes, because a comment cannot be read back through a
        // key.
        EXPECT_EQ(bytes.substr(0, utf16File(L"; 共享\r\n[KivoNet]\r\n").size()), utf16File(L"; 共享\r\n[KivoNet]\r\n"));
        // And it stays UTF-16LE.
        ASSERT_TRUE(kos::iniWriteString("a.ini", L"KivoNet", L"raw", L"2"));
        EXPECT_EQ(readFile("a.ini").substr(0, 2), "\xFF\xFE");
        // The second write parses the UTF-16LE file and saves it again; the special text must
        // survive that too.
        EXPECT_EQ(kos::iniGetString("a.ini", c.section, c.key), c.value);
    }
    // What GBK holds keeps the file GBK.
    writeFile("b.ini", "[S]\r\n");
    // GBK has these accented letters, and the question mark is part of the value. A check that
    // took any '?' in the encoded text for a lost character would convert this file needlessly.
    ASSERT_TRUE(kos::iniWriteString("b.ini", L"S", L"k", L"秋天 ü é à ?"));
    EXPECT_EQ(readFile("b.ini"), gbk(L"[S]\r\nk=秋天 ü é à ?\r\n"));
}

TEST_F(Ini, Utf8FileWithMarkStaysUtf8) {
    writeFile("a.ini", "\xEF\xBB\xBF[S]\n");
    ASSERT_TRUE(kos::iniWriteString("a.ini", L"S", L"k", L"秋"));
    // The mark selects UTF-8, so 秋 takes three bytes and not its two in GBK.
    EXPECT_EQ(readFile("a.ini"), "\xEF\xBB\xBF[S]\r\nk=\xE7\xA7\x8B\r\n");
}

TEST_F(Ini, WriteKeepsModeAndLink) {
    writeFile("real.ini", "[S]\r\nk=1\r\n");
    ::chmod("real.ini", 0640);
    fs::create_symlink("real.ini", "link.ini");
    // Writing through the link must change its target. A temporary file renamed over link.ini
    // would replace the link and leave real.ini with its old value.
    ASSERT_TRUE(kos::iniWriteString("link.ini", L"S", L"k", L"2"));
    EXPECT_TRUE(fs::is_symlink("link.ini"));
    EXPECT_EQ(readFile("real.ini"), "[S]\r\nk=2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat("real.ini", &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits. A replacement file
    // made with default rights would not have 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A file that holds a secret is written with the mode asked for: made with
// it, narrowed when found wider (also by a write that changes no value, and
// by a delete), its bytes otherwise as before; a file already owner-only
// that no write changes is left alone.
TEST_F(Ini, WriteWithAModeMakesAndKeepsTheFileWithIt) {
    struct Case {
        const char* what;
        unsigned oldMode;  // 0: no file yet
        // An empty optional as value asks for a delete. The strings are views of literals, so they
        // outlive the table.
        std::optional<std::wstring_view> key, value;
        const char* bytesAfter;
    } cases[] = {
        {"made anew", 0, L"k", L"v", "[S]\r\nk=v\r\n"},
        {"a changed value over 0644", 0644u, L"k", L"w", "[S]\r\nk=w\r\n"},
        {"the same value over 0664", 0664u, L"k", L"v", "[S]\r\nk=v\r\n"},
        {"a delete of an absent key over 0644", 0644u, L"none", std::nullopt, "[S]\r\nk=v\r\n"},
        {"the same value over 0600", 0600u, L"k", L"v", "[S]\r\nk=v\r\n"},
    };
    // A fixed mask makes the starting point the same on each machine; the old one is put back
    // after the loop.
    const mode_t oldMask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink("s.ini");
        if (c.oldMode) {
            writeFile("s.ini", "[S]\r\nk=v\r\n");
            ASSERT_EQ(::chmod("s.ini", c.oldMode), 0);
        }
        // Stays all zero in the case without a file, where stat fails.
        struct stat before {};
        ::stat("s.ini", &before);
        // The mode is the last argument, and success is expected even where no value changes.
        EXPECT_TRUE(kos::iniWriteString("s.ini", L"S", c.key, c.value, 0600u));
        struct stat st {};
        ASSERT_EQ(::stat("s.ini", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile("s.ini"), c.bytesAfter);
        // A file swapped in by rename has a new inode number. The same number shows that this
        // file, already 0600 and unchanged in value, was not replaced.
        if (c.oldMode == 0600u) {
            EXPECT_EQ(st.st_ino, before.st_ino) << "an unchanged file was replaced";
        }
        EXPECT_TRUE(leftovers(".").empty());
    }
    ::umask(oldMask);
}

// The folder is writable, so only the file's own mode can refuse the write.
TEST_F(Ini, ReadOnlyFileIsNotWritten) {
    const std::string path = sandbox.path("a.ini");
    writeFile(path, "[S]\r\nk=1\r\n");
    ::chmod(path.c_str(), 0444);
    // Root passes permission checks, so without a change of user the write could succeed despite
    // mode 0444.
    const bool root = ::geteuid() == 0;
    if (root) {
        // Root writes any file: the write runs as another user who owns it.
        ASSERT_EQ(::chmod(sandbox.root().c_str(), 0777), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 2 keeps a failed switch apart from a write that succeeded, which gives 1.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(kos::iniWriteString(path, L"S", L"k", L"2") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child exits with 0 only when the write was refused.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "write of a read-only file succeeded";
    EXPECT_EQ(readFile(path), "[S]\r\nk=1\r\n");
}

// Two writers and a reader share one file, as the lobby, the relay and a
// game's launcher share "Vavovuz.od": no update is lost and a reader never
// sees a partial file.
TEST_F(Ini, ConcurrentProcessesLeaveAWholeFile) {
    const std::string path = sandbox.path("Vavovuz.od");
    // Written before any child starts, so a reader that misses it has seen a partial or missing
    // file and not merely an early one.
    ASSERT_TRUE(kos::iniWriteString(path, L"KivoNet", L"Sentinel", L"here"));
    constexpr int kWrites = 150;

    // Each writer adds keys under its own prefix, which must all survive, and overwrites one
    // common key. A lost update from an unguarded read and rewrite would drop keys of the other
    // writer. Failures are counted and not asserted, since this runs in a child.
    auto writer = [&](const wchar_t* prefix) {
        int failures = 0;
        for (int i = 0; i < kWrites; ++i) {
            std::wstring key = prefix + std::to_wstring(i);
            failures += !kos::iniWriteString(path, L"KivoNet", key, L"value-" + key);
            failures += !kos::iniWriteString(path, L"Shared", L"Last", key);
        }
        return failures;
    };
    // Makes 600 lookups, to overlap with the 300 writes of each writer. The names are in lower
    // case, so matching without case is tested under load too.
    auto reader = [&]() {
        int failures = 0;
        for (int i = 0; i < 4 * kWrites; ++i)
            failures += kos::iniGetString(path, L"kivonet", L"sentinel") != L"here";
        return failures;
    };
    std::vector<pid_t> children;
    // All three are forked before any is waited for, so that they run at the same time.
    for (int role = 0; role < 3; ++role) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A failed check in a child would not reach the parent's test result, so the exit code
            // carries it. _exit also keeps the child from running the fixture's cleanup on the
            // shared sandbox.
            int failures = role == 0 ? writer(L"A") : role == 1 ? writer(L"B") : reader();
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    auto lines = kos::iniSection(path, L"KivoNet");
    // The sentinel and 150 keys from each writer: 301 lines. Fewer means a lost update, more a
    // duplicated key.
    EXPECT_EQ(lines.size(), 1u + 2 * kWrites);
    for (const wchar_t* prefix : {L"A", L"B"})
        for (int i = 0; i < kWrites; ++i) {
            std::wstring key = prefix + std::to_wstring(i);
            EXPECT_EQ(kos::iniGetString(path, L"KivoNet", key), L"value-" + key);
        }
    std::wstring last = kos::iniGetString(path, L"Shared", L"Last");
    // Either writer may finish last, but its final write is number 149, so only A149 and B149 are
    // possible.
    EXPECT_TRUE(last == L"A" + std::to_wstring(kWrites - 1) || last == L"B" + std::to_wstring(kWrites - 1))
        << last.size();
    EXPECT_TRUE(leftovers(sandbox.root()).empty());
}

}  // namespace
