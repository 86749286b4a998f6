#pragma once
// Shared pieces of the install tests: a program folder whose "7z/7z" is the
// system's 7-Zip (or a stand-in), zip archives built entry by entry, the
// shared INI database, and a game with a listener.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakechild.h"
#include "libcommon/gameobject.h"
#include "libcommon/inifile.h"
#include "libcommon/pathutil.h"
#include "libcommon/serverlist.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "sandbox.h"
#include "testlistener.h"

namespace installtest {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned mode = 0644;  // Unix permission bits
    bool link = false;     // a symbolic link whose target is content
};

// A zip archive holding the entries as given, names unchecked. Stored
// (not compressed) so that tests can find and damage an entry's bytes.
inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    fs::create_directories(fs::path(path).parent_path());
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr) << path;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        unsigned type = e.link ? 0120000u : (!e.name.empty() && e.name.back() == '/' ? 0040000u : 0100000u);
        info.external_fa = static_cast<uLong>(type | e.mode) << 16;
        // Made by Unix (host 3), so that the mode and the link type count.
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                          -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0x0314, 0, 0),
                  ZIP_OK)
            << e.name;
        ASSERT_EQ(zipWriteInFileInZip(zf, e.content.data(), static_cast<unsigned>(e.content.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Flips one byte of the first occurrence of text in the file.
inline void damage(const std::string& path, const std::string& text) {
    std::string bytes = kivotest::readFile(path);
    size_t at = bytes.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    kivotest::writeFile(path, bytes);
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

inline bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::wstring wide(const std::string& utf8) { return kos::utf8ToWide(utf8); }

class InstallTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        // The game's waits at a twentieth, stretched on a loaded machine.
        kos::setTimeScale(kivotest::stretchedScale(0.05));
        prog = sandbox.useProgramDir();
        fs::create_directories(prog + "7z");
        std::string sevenZip = kos::resolveProgram("7zz");
        ASSERT_FALSE(sevenZip.empty()) << "the system's 7zz";
        fs::create_symlink(sevenZip, prog + "7z/7z");
        // The shared database's folder exists once the lobby has run.
        fs::create_directories(sandbox.path("data/Kivo.net"));
        game.ID = 82;
        game.Name.set(L"Vek");
        game.AddListener(&listener);
    }
    void TearDown() override { kos::setTimeScale(1.0); }

    // Puts a stand-in in place of 7-Zip: a shell script.
    void useSevenZipScript(const std::string& script) {
        fs::remove(prog + "7z/7z");
        kivotest::writeFile(prog + "7z/7z", "#!/bin/sh\n" + script);
        ::chmod((prog + "7z/7z").c_str(), 0755);
    }

    std::wstring savedInstallPath() {
        return CIniFile(GameDatabasePath()).ReadString(std::to_wstring(game.ID), L"InstallPath");
    }

    // The events that arrive until (and with) the first event of the type.
    std::vector<kivotest::GameCall> eventsUntil(int type, int64_t ms = 20000) {
        std::vector<kivotest::GameCall> events;
        while (std::optional<kivotest::GameCall> call = listener.nextEvent(ms)) {
            events.push_back(*call);
            if (call->type == type)
                break;
        }
        return events;
    }

    std::string prog;
    kivotest::TestListener listener;  // outlives the game
    CGameObject game;
};

}  // namespace installtest
