#pragma once
// Catalogues and launcher records for tests of the game service.
#include <cstring>
#include <string>
#include <vector>

#include "protocol/launcherrecords.h"
#include "oslayer/files.h"
#include "sandbox.h"

namespace kivotest {

// One <Game> element: the ID text and further children given as
// "<Name>..</Name>" text.
inline std::string gameXml(const std::string& id, const std::string& children = "") {
    return "  <Game>\n    <ID>" + id + "</ID>\n    " + children + "\n  </Game>\n";
}

inline std::string catalogueXml(const std::vector<std::string>& games) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n";
    for (const std::string& g : games)
        xml += g;
    return xml + "</Root>\n";
}

inline std::string scrambleCatalogue(std::string bytes) {
    for (char& c : bytes)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ 0x6B);
    return bytes;
}

// The stored form of the game 1005's server list, built from the format's
// description: the first groups of four bytes reversed and complemented.
inline std::string dravoStored(std::string text) {
    const int n = static_cast<int>(text.size());
    const int limit = n - 4 < 1024 ? n - 4 : 1024;
    for (int p = 0; p < limit; p += 4) {
        const std::string group = text.substr(static_cast<size_t>(p), 4);
        for (int k = 0; k < 4; ++k)
            text[static_cast<size_t>(p + k)] = static_cast<char>(~static_cast<unsigned char>(group[3 - k]));
    }
    return text;
}

// Writes "Config/GameInfo.db" into the program folder (a trailing '/').
inline void writeCatalogue(const std::string& programDir, const std::string& bytes) {
    writeFile(programDir + "Config/GameInfo.db", bytes);
}

// The text of the application log below the working directory (the log
// opens where the process first writes to it).
inline std::string logText() {
    std::vector<kos::DirEntry> entries;
    if (!kos::listDirectory("Log", entries) || entries.empty())
        return {};
    return readFile("Log/" + entries[0].name);
}

// Copies text into a record's field; longer texts fill the field without a
// terminating zero.
inline void putField(char (&field)[LAUNCHER_TEXT_SIZE], const std::string& text) {
    std::memset(field, 0, LAUNCHER_TEXT_SIZE);
    std::memcpy(field, text.data(), text.size() < LAUNCHER_TEXT_SIZE ? text.size() : LAUNCHER_TEXT_SIZE);
}

inline LauncherVersionInfo versionRecord(int id, const std::string& local, const std::string& server,
                                         const std::string& windowClass = "", const std::string& title = "") {
    LauncherVersionInfo r;
    std::memset(&r, 0, sizeof r);
    r.gameId = id;
    putField(r.localVersion, local);
    putField(r.serverVersion, server);
    putField(r.launcherWindowClass, windowClass);
    putField(r.launcherWindowTitle, title);
    return r;
}

inline LauncherUpdateResult updateRecord(int id, int result, const std::string& info, const std::string& local,
                                         const std::string& server) {
    LauncherUpdateResult r;
    std::memset(&r, 0, sizeof r);
    r.gameId = id;
    r.result = result;
    putField(r.info, info);
    putField(r.localVersion, local);
    putField(r.serverVersion, server);
    return r;
}

}  // namespace kivotest
