// The client file list and the URL-cache fetch, against a scripted server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "httpfixture.h"
#include "libcommon/urlcache.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "sandbox.h"

namespace {

using kivotest::HttpFile;

class ClientFileList : public kivotest::SandboxTest {
protected:
    void SetUp() override { sandbox.useProgramDir(); }

    void serve(const std::string& path, const std::string& body) {
        HttpFile file;
        file.block = body;
        server.put(path, file);
    }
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
    const char* name;
    std::string body;
    std::string entry;  // what follows the base in the answer; empty: no answer
};

void PrintTo(const FirstLine& c, std::ostream* os) { *os << c.name; }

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
    const std::string expected = c.entry.empty() ? std::string() : server.url("/") + c.entry;
    EXPECT_EQ(FetchClientFileEntry(base(), L"00"), expected);
    EXPECT_EQ(server.requests("/kivonet/00_clientfile.ini").size(), 1u);
    EXPECT_TRUE(cacheIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lines, FirstLineCase, testing::ValuesIn(kFirstLines),
                         [](const testing::TestParamInfo<FirstLine>& row) { return row.param.name; });

TEST_F(ClientFileList, TheIndexNamesTheList) {
    serve("/games/kivonet/07_clientfile.ini", "Zivoruv_seven.zip\r\n");
    EXPECT_EQ(FetchClientFileEntry(base("/games/"), L"07"), server.url("/games/Zivoruv_seven.zip"));
    EXPECT_EQ(FetchClientFileEntry(base("/games/"), L"00"), "");
}

TEST_F(ClientFileList, BaseLongerThanAHundredCharactersGivesNothing) {
    // "http://127.0.0.1:PORT" + folder, cut so that the base has 100 or 101
    // characters.
    const std::string root = server.url("");
    const std::string at100 = "/" + std::string(100 - root.size() - 2, 'd') + "/";
    const std::string at101 = "/" + std::string(101 - root.size() - 2, 'd') + "/";
    serve(at100 + "kivonet/00_clientfile.ini", "Zivoruv_full.zip\r\n");
    serve(at101 + "kivonet/00_clientfile.ini", "Zivoruv_full.zip\r\n");
    ASSERT_EQ(base(at100).size(), 100u);
    EXPECT_EQ(FetchClientFileEntry(base(at100), L"00"), root + at100 + "Zivoruv_full.zip");
    EXPECT_EQ(FetchClientFileEntry(base(at101), L"00"), "");
}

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
    EXPECT_TRUE(cacheIsEmpty());
}

}  // namespace
