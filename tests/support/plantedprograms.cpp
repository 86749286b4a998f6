/*
 * Plants shell scripts that stand in for real programs and leave a trace in a file when run, so
 * that a test can tell from the file whether, and with what, they were started.
 */
#include "plantedprograms.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "sandbox.h"
#include "waituntil.h"

namespace kivotest {

void writeScript(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

void plantMarker(const std::string& path, const std::string& markerFile) {
    writeScript(path, "echo \"$0\" >> '" + markerFile + "'");
}

RecordingOpener::RecordingOpener(Sandbox& sandbox, const std::string& folder) : m_record(folder + "/xdg-open.record") {
    // One run with the address a:b appends "1", then "a:b", each on its own line, which is the
    // text run() builds; further runs add to the end.
    writeScript(folder + "/xdg-open", "printf '%s\\n' \"$#\" \"$@\" >> '" + m_record + "'");
    const char* path = std::getenv("PATH");
    sandbox.setEnv("PATH", folder + ":" + (path ? path : "/usr/bin:/bin"));
}

std::string RecordingOpener::record() const { return readFile(m_record); }

bool RecordingOpener::waitFor(const std::string& expected, int ms) const {
    return waitUntil([&] { return record() == expected; }, ms);
}

}  // namespace kivotest
