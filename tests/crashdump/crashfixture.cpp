/*
 * Sets a program up in the sandbox, runs it until its crash ends it, and takes apart the files
 * left behind. A test installs first, then runs, then reads; the steps share no fields, only paths
 * in the sandbox, so facts() and onlyDump() show what the latest run left there. The dump's bytes
 * go on to CoreFile::parse, which keeps them beside the segment headers and notes it finds, and
 * the report's text to reportLine and reportFrames.
 */
#include "crashfixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "oslayer/process.h"

namespace fs = std::filesystem;

namespace crashtest {

CoreFile CoreFile::parse(std::string bytes) {
    CoreFile c;
    c.bytes = std::move(bytes);
    const std::string& b = c.bytes;
    // Each early return leaves valid false, while segments and notes may already hold what was
    // read up to there, so callers check valid first.
    if (b.size() < sizeof(Elf64_Ehdr) || b.compare(0, SELFMAG, ELFMAG) != 0)
        return c;
    std::memcpy(&c.header, b.data(), sizeof c.header);
    if (c.header.e_phoff + uint64_t(c.header.e_phnum) * sizeof(Elf64_Phdr) > b.size())
        return c;
    for (size_t i = 0; i < c.header.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, b.data() + c.header.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_offset + ph.p_filesz > b.size())
            return c;
        c.segments.push_back(ph);
    }
    for (const Elf64_Phdr& ph : c.segments) {
        if (ph.p_type != PT_NOTE)
            continue;
        size_t at = ph.p_offset;
        const size_t end = ph.p_offset + ph.p_filesz;
        auto align4 = [](size_t v) { return (v + 3) & ~size_t(3); };
        while (at + sizeof(Elf64_Nhdr) <= end) {
            Elf64_Nhdr nh;
            std::memcpy(&nh, b.data() + at, sizeof nh);
            at += sizeof nh;
            const size_t nameAt = at;
            at += align4(nh.n_namesz);
            const size_t descAt = at;
            at += align4(nh.n_descsz);
            // n_namesz counts the closing NUL: "CORE" has 5, takes 8 bytes after align4, and gives
            // an owner of 4 characters. A size of 0 is refused, since 0 - 1 would wrap and reach
            // far past the name.
            if (at > end || nh.n_namesz == 0)
                return c;
            c.notes.push_back({b.substr(nameAt, nh.n_namesz - 1), nh.n_type, b.substr(descAt, nh.n_descsz)});
        }
    }
    c.valid = true;
    return c;
}

// Returns the first match; the pointer leads into notes and holds only while that vector is
// unchanged.
const CoreFile::Note* CoreFile::note(const std::string& owner, uint32_t type) const {
    for (const Note& n : notes) {
        if (n.owner == owner && n.type == type)
            return &n;
    }
    return nullptr;
}

const Elf64_Phdr* CoreFile::segmentAt(uint64_t address) const {
    for (const Elf64_Phdr& ph : segments) {
        // Tests p_memsz, not p_filesz, so the segment found may have fewer bytes in the file than
        // the address range it covers.
        if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address < ph.p_vaddr + ph.p_memsz)
            return &ph;
    }
    return nullptr;
}

std::string CoreFile::contents(const Elf64_Phdr& segment) const {
    return bytes.substr(segment.p_offset, segment.p_filesz);
}

std::string CrashTest::installProgram(const std::string& builtPath, bool withWriter) {
    fs::create_directories(prog());
    const std::string target = prog() + fs::path(builtPath).filename().string();
    fs::copy_file(builtPath, target, fs::copy_options::overwrite_existing);
    if (withWriter) {
        const char* dist = std::getenv("KIVO_DIST_DIR");
        EXPECT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
        fs::copy_file(std::string(dist ? dist : "") + "/libcrashsnap.so", prog() + "libcrashsnap.so",
                      fs::copy_options::overwrite_existing);
    }
    return target;
}

std::string CrashTest::installCrasher(bool withWriter) { return installProgram(KIVO_CRASHER_PATH, withWriter); }

std::optional<int> CrashTest::runCrasher(const std::string& how) {
    kos::SpawnResult r =
        kos::spawn(prog() + "kivo-crasher", how + " " + sandbox.path("facts.txt"), prog(), kos::ShowWindow::Hidden);
    if (!r.ok())
        return std::nullopt;
    if (!r.process.wait(60000))
        return std::nullopt;
    return r.process.exitCode();
}

CrasherFacts CrashTest::facts() const {
    CrasherFacts f;
    std::istringstream in(kivotest::readFile(sandbox.path("facts.txt")));
    in >> f.threadId >> std::hex >> f.functionOffset >> f.marker;
    return f;
}

std::vector<std::string> CrashTest::dumpFolder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(prog() + "Dump", ec))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; onlyDump() relies on the sorted order, in which a crash's
    // .dmp comes before its .txt.
    std::sort(names.begin(), names.end());
    return names;
}

DumpFiles CrashTest::onlyDump() const {
    DumpFiles d;
    const std::vector<std::string> names = dumpFolder();
    EXPECT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    // The EXPECT above does not stop the function, so this guard keeps the indexing and the - 4 in
    // range; callers see the failure as an empty base.
    if (names.size() != 2 || names[0].size() < 4)
        return d;
    const std::string stem = names[0].substr(0, names[0].size() - 4);
    EXPECT_EQ(names[0], stem + ".dmp");
    EXPECT_EQ(names[1], stem + ".txt");
    d.base = prog() + "Dump/" + stem;
    d.report = kivotest::readFile(d.base + ".txt");
    d.dump = kivotest::readFile(d.base + ".dmp");
    return d;
}

std::string reportLine(const std::string& report, const std::string& prefix) {
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return "<no line " + prefix + ">";
}

std::vector<std::string> reportFrames(const std::string& report) {
    std::vector<std::string> frames;
    const size_t at = report.find("\nStack:\n");
    if (at == std::string::npos)
        return frames;
    // 8 is the length of "\nStack:\n". The stack is taken to be the report's last section: each
    // line after the heading counts as a frame.
    std::istringstream in(report.substr(at + 8));
    std::string line;
    while (std::getline(in, line))
        frames.push_back(line);
    return frames;
}

}  // namespace crashtest
