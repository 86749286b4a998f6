// The client file list, the URL-cache fetch and the package address of a
// download page, against a scripted server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "httpfixture.h"
#include "libcommon/gameobject.h"
#include "libcommon/setupdownload.h"
#include "libcommon/urlcache.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "sandbox.h"

namespace {

using kivotest::HttpFile;

// Runs the code under test against a scripted loopback server or a page saved in the sandbox, and
// checks both the answer and what is left on disk. A list test puts a body on the server with
// serve(), hands the address from base() to the fetch, and then looks at the answer, the requests
// the server saw and the cache folder. DownloadPage adds a game object whose page address points
// at the same server, so its tests go through fetch, saved file and pattern search in one call.
// The regex tests at the end need no server and call the search directly.
class ClientFileList : public kivotest::SandboxTest {
protected:
    void SetUp() override { sandbox.useProgramDir(); }

    // A path that no test has put on the server stands for a missing file.
    void serve(const std::string& path, const std::string& body) {
        HttpFile file;
        file.block = body;
        server.put(path, file);
    }
    // The folder has to end in a slash, because the package name is joined to the base with
    // nothing between.
    std::wstring base(const std::string& folder = "/") { return kos::utf8ToWide(server.url(folder)); }
    // The program's cache folder holds nothing once a fetch is over.
    bool cacheIsEmpty() {
        std::vector<kos::DirEntry> entries;
        kos::listDirectory(sandbox.path("prog/cache"), entries);
        return entries.empty();
    }

    kivotest::ScriptedHttpServer server;
};

struct FirstLine {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string body;
    std::string entry;  // what follows the base in the answer; empty: no answer
};

// GoogleTest finds this by argument lookup; without it a failing row would be printed as raw
// bytes.
void PrintTo(const FirstLine& c, std::ostream* os) { *os << c.name; }

// Prefix and ending are compared with case, a byte order mark is dropped, and a refused first line
// is not made up for by a good second one. The rows under four characters are shorter than ".zip"
// itself. The last two rows stand on either side of the line buffer: 8 + 247 + 4 = 259 characters
// leave one of the 260 bytes for the terminator, while 8 + 260 + 4 = 272 lose their ending.
const FirstLine kFirstLines[] = {
    {"CrLf", "Zivoruv_full.zip\r\nZivoruv_other.zip\r\n", "Zivoruv_full.zip"},
    {"NoLineEnd", "Zivoruv_a.zip", "Zivoruv_a.zip"},
    {"LfOnly", "Zivoruv_b.zip\nrest", "Zivoruv_b.zip"},
    {"ByteOrderMark", "\xEF\xBB\xBFZivoruv_full.zip\r\n", "Zivoruv_full.zip"},
    {"NonAsciiName", "Zivoruv_\xE6\xB8\xB8\xE6\x88\x8F.zip\r\n", "Zivoruv_\xE6\xB8\xB8\xE6\x88\x8F.zip"},
    {"OtherPrefix", "Setup_full.zip\r\n", ""},
    {"PrefixCase", "zivoruv_full.zip\r\n", ""},
    {"NotZip", "Zivoruv_full.zip.txt\r\n", ""},
    {"UpperCaseZip", "Zivoruv_full.ZIP\r\n", ""},
    {"ThreeCharacters", "zip\r\n", ""},
    {"TwoCharacters", "zi\r\n", ""},
    {"OneCharacter", "z", ""},
    {"EmptyFirstLine", "\r\nZivoruv_full.zip\r\n", ""},
    {"EmptyFile", "", ""},
    {"InvalidUtf8", "Zivoruv_\xFF\xFE.zip\r\n", ""},
    // Read into 260 bytes: the end of a longer line is never seen.
    {"LongerThanTheLineBuffer", "Zivoruv_" + std::string(260, 'a') + ".zip\r\n", ""},
    {"JustFitsTheLineBuffer", "Zivoruv_" + std::string(247, 'a') + ".zip\r\n",
     "Zivoruv_" + std::string(247, 'a') + ".zip"},
};

class FirstLineCase : public ClientFileList, public testing::WithParamInterface<FirstLine> {};

TEST_P(FirstLineCase, NamesThePackageOnlyWhenItIsAZivoruvZip) {
    const FirstLine& c = GetParam();
    serve("/kivonet/00_clientfile.ini", c.body);
    // A refused line must give an empty string, not the bare base address.
    const std::string expected = c.entry.empty() ? std::string() : server.url("/") + c.entry;
    EXPECT_EQ(FetchClientFileEntry(base(), L"00"), expected);
    // One request even for a refused line: there is no second try.
    EXPECT_EQ(server.requests("/kivonet/00_clientfile.ini").size(), 1u);
    EXPECT_TRUE(cacheIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lines, FirstLineCase, testing::ValuesIn(kFirstLines),
                         [](const testing::TestParamInfo<FirstLine>& row) { return row.param.name; });

// The index picks the list's file name, but the package is joined to the base and not to the
// kivonet folder the list came from.
TEST_F(ClientFileList, TheIndexNamesTheList) {
    serve("/games/kivonet/07_clientfile.ini", "Zivoruv_seven.zip\r\n");
    EXPECT_EQ(FetchClientFileEntry(base("/games/"), L"07"), server.url("/games/Zivoruv_seven.zip"));
    EXPECT_EQ(FetchClientFileEntry(base("/games/"), L"00"), "");
}

TEST_F(ClientFileList, BaseLongerThanAHundredCharactersGivesNothing) {
    // "http://127.0.0.1:PORT" + folder, cut so that the base has 100 or 101
    // characters.
    const std::string root = server.url("");
    // The port's length varies, so the filler is computed. With a root of 22 characters it is 76
    // letters, and 22 + 1 + 76 + 1 gives 100.
    const std::string at100 = "/" + std::string(100 - root.size() - 2, 'd') + "/";
    const std::string at101 = "/" + std::string(101 - root.size() - 2, 'd') + "/";
    serve(at100 + "kivonet/00_clientfile.ini", "Zivoruv_full.zip\r\n");
    // The list exists for the longer base too, so the empty answer there comes from the length and
    // not from a missing file.
    serve(at101 + "kivonet/00_clientfile.ini", "Zivoruv_full.zip\r\n");
    ASSERT_EQ(base(at100).size(), 100u);
    EXPECT_EQ(FetchClientFileEntry(base(at100), L"00"), root + at100 + "Zivoruv_full.zip");
    EXPECT_EQ(FetchClientFileEntry(base(at101), L"00"), "");
}

// Three different failures give the same empty answer: a file the server lacks, a port where no
// server is expected, and an address without a scheme.
TEST_F(ClientFileList, MissingListOrServerGivesNothing) {
    EXPECT_EQ(FetchClientFileEntry(base(), L"00"), "");
    EXPECT_EQ(FetchClientFileEntry(L"http://127.0.0.1:1/", L"00"), "");
    EXPECT_EQ(FetchClientFileEntry(L"no scheme/", L"00"), "");
    EXPECT_TRUE(cacheIsEmpty());
}

TEST_F(ClientFileList, DownloadToCacheReportsWhetherTheWholeReplyArrived) {
    serve("/report", "ok");
    EXPECT_TRUE(DownloadToCacheA(server.url("/report")));
    EXPECT_FALSE(DownloadToCacheA(server.url("/absent")));
    // Holds after the successful fetch as well: the reply is not kept in the cache.
    EXPECT_TRUE(cacheIsEmpty());
}

// ---- the package address in a download page

class DownloadPage : public ClientFileList {
protected:
    void SetUp() override {
        ClientFileList::SetUp();
        const char* dist = std::getenv("KIVO_DIST_DIR");
        // A fatal failure here keeps the test body from running, and stops a null pointer from
        // reaching std::string below.
        ASSERT_TRUE(dist);
        std::filesystem::copy_file(std::string(dist) + "/libwebfetch.so", sandbox.path("prog/libwebfetch.so"));
        game.Name.set(L"Vek");
        // The trailing blanks must not become part of the request, or the page would not be found.
        game.DownloadWebPage.set(kos::utf8ToWide(server.url("/setup.html")) + L"  ");
    }
    // Holds only for the name given in SetUp; a test that changes the name has to build its own
    // path.
    std::string pageFile() const { return kos::specialFolder(kos::SpecialFolder::Temp) + "Kivo/Vek/HtmlFile"; }

    CGameObject game;
};

// No pattern is set, so this runs with the game object's own default. The page stays on disk after
// the call.
TEST_F(DownloadPage, FirstPackageAddressOfThePageIsFound) {
    serve("/setup.html",
          "<p>游戏</p>\n<a href=\"http://cdn.example/full/Zivoruv_full.zip\">下载</a>\n"
          "<a href=\"http://cdn.example/other.zip\">");
    EXPECT_EQ(game.GetSetupDownloadUrl(), "http://cdn.example/full/Zivoruv_full.zip");
    EXPECT_TRUE(kos::isRegularFile(pageFile()));
}

// The catalogue's address comes back unchanged, even without a scheme, and the page saved by an
// earlier call is removed all the same.
TEST_F(DownloadPage, CatalogueAddressComesFirstAndNoPageIsFetched) {
    std::filesystem::create_directories(kos::parentOf(pageFile()));
    kivotest::writeFile(pageFile(), "a page of an earlier call");
    game.SetupFileUrl.set(L"cdn.example/setup/");
    EXPECT_EQ(game.GetSetupDownloadUrl(), "cdn.example/setup/");
    EXPECT_TRUE(server.requests("/setup.html").empty());
    EXPECT_FALSE(kos::pathExists(pageFile()));
}

struct PageCase {
    const char* name;
    std::string page;  // empty: the server has none
    std::wstring pattern;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Each row stops at another stage. The pages of the second and last rows hold an address of the
// usual form, so it is the unclosed bracket or the invalid bytes that leave the answer empty.
const PageCase kPagesWithoutAddress[] = {
    {"NoMatch", "<a href=\"ftp://cdn.example/a.rar\">", L"http://[^\\s]*.zip"},
    {"PatternDoesNotCompile", "http://cdn.example/a.zip", L"http://[^\\s*.zip("},
    {"NoPage", "", L"http://[^\\s]*.zip"},
    {"NotUtf8", "http://cdn.example/\xFF\xFE.zip", L"http://[^\\s]*.zip"},
};

class PageWithoutAddress : public DownloadPage, public testing::WithParamInterface<PageCase> {};

TEST_P(PageWithoutAddress, GivesNothing) {
    if (!GetParam().page.empty())
        serve("/setup.html", GetParam().page);
    game.RegularExpression.set(GetParam().pattern);
    EXPECT_EQ(game.GetSetupDownloadUrl(), "");
}

INSTANTIATE_TEST_SUITE_P(Pages, PageWithoutAddress, testing::ValuesIn(kPagesWithoutAddress),
                         [](const testing::TestParamInfo<PageCase>& row) { return row.param.name; });

// Each slash of the name becomes an underscore while the dots stay, so "../../escape" turns into
// the single folder ".._.._escape" below Kivo.
TEST_F(DownloadPage, NameFromTheCatalogueStaysOneFolder) {
    serve("/setup.html", "http://cdn.example/a.zip");
    game.Name.set(L"../../escape");
    EXPECT_EQ(game.GetSetupDownloadUrl(), "http://cdn.example/a.zip");
    EXPECT_TRUE(kos::isRegularFile(kos::specialFolder(kos::SpecialFolder::Temp) + "Kivo/.._.._escape/HtmlFile"));
}

// ---- the search of a saved page

struct RegexCase {
    const char* name;
    // A pointer rather than a string, so that a missing file (null) and an empty one ("") remain
    // separate cases.
    const char* page;  // null: no file at the path
    const char* pattern;
    std::string found;
    const char* printed;  // the line on the standard output
};

void PrintTo(const RegexCase& c, std::ostream* os) { *os << c.name; }

// In the first row the match cannot run on to two.zip, since the class excludes the blank between
// the addresses. In the second it ends before the Chinese letters, which the class lacks. A
// pattern that does not compile prints the same line as one without a match; empty, invalid and
// missing pages share another.
const RegexCase kRegexCases[] = {
    {"FirstMatchOfMany", "x http://a.example/one.zip y http://a.example/two.zip", "http://[^\\s]*.zip",
     "http://a.example/one.zip", "正则表达式:http://[^\\s]*.zip匹配:成功.\n"},
    {"ChinesePageAsciiAddress", "<p>下载</p> https://b.example/游戏.zip", "https://[a-z./]*", "https://b.example/",
     "正则表达式:https://[a-z./]*匹配:成功.\n"},
    {"NoMatch", "ftp://a.example/one.rar", "http://[^\\s]*.zip", "", "正则表达式:http://[^\\s]*.zip匹配:失败.\n"},
    {"PatternDoesNotCompile", "http://a.example/a.zip", "(", "", "正则表达式:(匹配:失败.\n"},
    {"EmptyPage", "", "http", "", "transfer utf8 to gbk error\n"},
    {"NotUtf8", "http://a.example/\xFF.zip", "http", "", "transfer utf8 to gbk error\n"},
    {"NoFile", nullptr, "http", "", "transfer utf8 to gbk error\n"},
};

class RegexOfAPage : public kivotest::SandboxTest, public testing::WithParamInterface<RegexCase> {};

TEST_P(RegexOfAPage, FindsTheFirstMatchAndSaysSo) {
    const RegexCase& c = GetParam();
    const std::string path = sandbox.path("page.html");
    if (c.page)
        kivotest::writeFile(path, c.page);
    testing::internal::CaptureStdout();
    // Kept in a variable so that the capture is ended before the result is checked.
    const std::string found = ExtractUrlByRegex(path, c.pattern);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(found, c.found);
}

INSTANTIATE_TEST_SUITE_P(Pages, RegexOfAPage, testing::ValuesIn(kRegexCases),
                         [](const testing::TestParamInfo<RegexCase>& row) { return row.param.name; });

// Unlike a path with no file behind it, an empty path prints no error line.
TEST(RegexOfNoPage, EmptyPathGivesNothingAndSaysNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExtractUrlByRegex("", "http"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
