// What ships leaves the tests' options out. Every program and library of a
// build configured without the test hooks (scripts/test builds one beside
// the test tree and names its program folder in KIVO_SHIPPED_DIR), and the
// lobby and the SDK library as the test tree builds them for shipping
// (build/asshipped), carry none of the variables and options the tests
// drive the programs with; the clock and program folder of such a build
// ignore the environment.
//
// The names looked for come from the code: every "KIVO_..." and
// "--kivo-..." text in the folders that ship, except the few that the
// shipped programs use on purpose (kShippedNames). A new seam is looked for
// as soon as it is written; a new name that is meant to ship fails here
// until it joins that list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fakechild.h"
#include "oslayer/process.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// The names the shipped programs carry on purpose.
// clang-format off
const char* const kShippedNames[] = {
    "KIVO_CMDLINE", "KIVO_SHOW",  // what a started program is told of its start (oslayer/process.cpp)
    "KIVO_PLATFORM_CORE",         // the relay window's class (protocol/relaydefs.h)
    "KIVO_LAUNCHER_VEKHERO",      // the main game launcher's window class
    "KIVO_BUS_DIR",               // the window bus's folder (oslayer/winbus.cpp)
    "--kivo-after-crash",         // the lobby's crash helper (lobby/services/crashfilter.h)
};
// clang-format on
// The game service's log names its error codes.
const char kShippedPrefix[] = "KIVO_ERROR_";
// Never in what ships, whatever follows them.
const char* const kSeamPrefixes[] = {"KIVO_TEST_", "--kivo-test-"};

// What ships from a build configured without the test hooks.
const char* const kShippedFiles[] = {"kivolobby",      "KivoNetRender",   "libportalkit.so", "portalkit-windows",
                                     "libwebfetch.so", "libcrashsnap.so", "libkivoweb.so"};

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The folders the top-level CMakeLists.txt adds whatever the options: the
// ones inside an if() (the tests, the benches, the fuzz targets) are built
// only on request.
std::vector<std::string> shippedFolders(const std::string& source) {
    std::ifstream in(source + "/CMakeLists.txt");
    std::vector<std::string> folders;
    int depth = 0;
    std::string line;
    static const std::regex kAdd(R"(add_subdirectory\(\s*([^\s)]+)\s*\))");
    while (std::getline(in, line)) {
        const std::string t = trimmed(line);
        if (t.rfind("if(", 0) == 0 || t.rfind("if (", 0) == 0)
            ++depth;
        else if (t.rfind("endif(", 0) == 0 || t.rfind("endif (", 0) == 0)
            --depth;
        std::smatch m;
        if (depth == 0 && std::regex_search(t, m, kAdd))
            folders.push_back(m[1]);
    }
    return folders;
}

bool isShippedName(const std::string& name) {
    for (const char* shipped : kShippedNames)
        if (name == shipped)
            return true;
    return name.rfind(kShippedPrefix, 0) == 0;
}

// The test seams' names: every quoted "KIVO_..." and "--kivo-..." text in
// the sources of the folders that ship, but for those shipped on purpose.
std::set<std::string> seamNames(const std::string& source) {
    static const std::regex kName(R"re("(KIVO_[A-Z0-9_]+|--kivo-[a-z0-9-]+))re");
    std::set<std::string> names;
    for (const std::string& folder : shippedFolders(source)) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(source + "/" + folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c"))
                continue;
            const std::string text = kivotest::readFile(it->path().string());
            for (std::sregex_iterator m(text.begin(), text.end(), kName), mend; m != mend; ++m)
                if (!isShippedName((*m)[1]))
                    names.insert((*m)[1]);
        }
    }
    for (const char* prefix : kSeamPrefixes)
        names.insert(prefix);
    return names;
}

// A text as a binary holds it: plain, or in UTF-16 (QStringLiteral) or
// UTF-32 (wide literals), little-endian.
std::string encoded(const std::string& ascii, size_t width) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out.append(width - 1, '\0');
    }
    return out;
}

// The seam names a file holds, in any of the three encodings.
std::vector<std::string> seamsIn(const std::string& bytes, const std::set<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names)
        for (size_t width : {1, 2, 4})
            if (bytes.find(encoded(name, width)) != std::string::npos) {
                found.push_back(name);
                break;
            }
    return found;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

class ShippingCheck : public kivotest::SandboxTest {
protected:
    const std::set<std::string> seams = seamNames(KIVO_SOURCE_DIR);
};

TEST_F(ShippingCheck, TheSeamNamesComeFromTheCodeThatShips) {
    for (const char* name : {"KIVO_TIME_SCALE", "KIVO_PROGRAM_DIR", "KIVO_KILL_AT", "KIVO_TEST_LOGIN",
                             "KIVO_TEST_SCREENSHOTS", "--kivo-test-crash", "--kivo-test-switch-user"})
        EXPECT_EQ(seams.count(name), 1u) << name;
    for (const char* name : {"KIVO_CMDLINE", "--kivo-after-crash", "KIVO_ERROR_INVALID_PATH"})
        EXPECT_EQ(seams.count(name), 0u) << name;

    // A seam written into a folder that ships is looked for; a name in a
    // folder built only for the tests is not.
    const std::string tree = sandbox.path("tree");
    kivotest::writeFile(tree + "/CMakeLists.txt",
                        "project(x)\nadd_subdirectory(part)\n"
                        "if(KIVO_TEST_HOOKS)\n  add_subdirectory(tests)\nendif()\n");
    kivotest::writeFile(tree + "/part/deep/reader.cpp",
                        "const char* v = std::getenv(\"KIVO_NEW_SEAM\");\n"
                        "auto o = QStringLiteral(\"--kivo-new-option\");\n");
    kivotest::writeFile(tree + "/tests/t.cpp", "setenv(\"KIVO_ONLY_IN_TESTS\", \"1\", 1);\n");
    const std::set<std::string> planted = seamNames(tree);
    EXPECT_EQ(planted, (std::set<std::string>{"KIVO_NEW_SEAM", "--kivo-new-option", "KIVO_TEST_", "--kivo-test-"}));
}

TEST_F(ShippingCheck, FindsASeamPlantedInAShippedFile) {
    const std::string shipped = kivotest::readFile(std::string(KIVO_ASSHIPPED_DIR) + "/kivolobby");
    ASSERT_GT(shipped.size(), 100000u);
    ASSERT_EQ(seamsIn(shipped, seams), std::vector<std::string>());
    // A name under a seam prefix is found by the prefix too.
    struct Case {
        const char* name;
        size_t width;
        std::vector<std::string> found;
    } cases[] = {{"KIVO_KILL_AT", 1, {"KIVO_KILL_AT"}},
                 {"--kivo-test-crash", 2, {"--kivo-test-", "--kivo-test-crash"}},
                 {"KIVO_TIME_SCALE", 4, {"KIVO_TIME_SCALE"}},
                 {"KIVO_TEST_LATER", 1, {"KIVO_TEST_"}}};
    for (const Case& c : cases) {
        std::string planted = shipped;
        planted.insert(planted.size() / 2, encoded(c.name, c.width));
        EXPECT_EQ(seamsIn(planted, seams), c.found) << c.name << " in width " << c.width;
    }
}

// The names are found where they are built in: every seam is in some
// program or library of the test tree.
TEST_F(ShippingCheck, TheTestTreeCarriesEverySeam) {
    std::set<std::string> found;
    for (const char* file : kShippedFiles)
        for (const std::string& name : seamsIn(kivotest::readFile(std::string(KIVO_DIST_DIR_PATH) + "/" + file), seams))
            found.insert(name);
    EXPECT_EQ(found, seams);
}

TEST_F(ShippingCheck, TheShippedKindOfTheTestTreeCarriesNoSeam) {
    for (const char* file : {"kivolobby", "libportalkit.so", "portalkit-windows"}) {
        const std::string shipped = kivotest::readFile(std::string(KIVO_ASSHIPPED_DIR) + "/" + file);
        ASSERT_GT(shipped.size(), 100000u) << file;
        EXPECT_EQ(joined(seamsIn(shipped, seams)), "") << file;
    }
}

TEST_F(ShippingCheck, NothingTheDefaultBuildShipsCarriesASeam) {
    const char* dir = std::getenv("KIVO_SHIPPED_DIR");
    if (!dir || !*dir)
        GTEST_SKIP() << "KIVO_SHIPPED_DIR names no program folder of a default build (scripts/test builds one)";
    for (const char* file : kShippedFiles) {
        const std::string path = std::string(dir) + "/" + file;
        const std::string shipped = kivotest::readFile(path);
        ASSERT_GT(shipped.size(), 10000u) << path;
        EXPECT_EQ(joined(seamsIn(shipped, seams)), "") << path;
    }
    // The bus folder's override is an option of what ships (README), not
    // one of the tests' seams.
    EXPECT_NE(kivotest::readFile(std::string(KIVO_ASSHIPPED_DIR) + "/kivolobby").find("KIVO_BUS_DIR"),
              std::string::npos);
}

class SeamsTest : public kivotest::SandboxTest {
protected:
    // What the probe of a build says under the tests' variables.
    std::string probe(const std::string& program) {
        sandbox.setEnv("KIVO_TIME_SCALE", "0.001");
        sandbox.setEnv("KIVO_PROGRAM_DIR", sandbox.path("elsewhere"));
        const std::string out = sandbox.path("probe.txt");
        kos::SpawnResult r = kos::spawn("/bin/sh", kos::joinCommandLine({"-c", "exec \"$0\" >\"$1\"", program, out}));
        EXPECT_TRUE(r.ok());
        r.process.wait(-1);
        std::string text = kivotest::readFile(out);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

TEST_F(SeamsTest, TheClockAndTheProgramFolderOfWhatShipsIgnoreTheEnvironment) {
    const std::string shipped = std::string(KIVO_ASSHIPPED_DIR) + "/kivo-seams-probe";
    EXPECT_EQ(probe(shipped), "1 " + std::string(KIVO_ASSHIPPED_DIR) + "/ 1000");
    EXPECT_EQ(probe(KIVO_TEST_PROBE), "0.001 " + sandbox.path("elsewhere") + "/ 1");
}

}  // namespace
