#pragma once
// The SDK's debug log: "Log/<year>-<month>-<day>.log" in the host program's
// folder, written only while the environment file's logLevel is "DEBUG".
// The file is named by the date of the first line of the process and keeps
// that name; it is made 0600 whatever the umask, and no link is followed
// to it. When the file cannot be written, the standard error says so
// once and the lines are dropped. Texts are UTF-8; the SDK's own texts in
// the ANSI code page go through ansiForLog first.
#include <array>
#include <string>
#include <string_view>

#include "oslayer/format.h"

namespace portalkit {

class CLogFile {
public:
    // One record; "(null)" for a null text.
    static void WriteDebugLog(const char* text);
};

// The environment file switches the log on.
bool debugLogEnabled();

void debugLog(std::string_view text);

// A printf-style line; arguments are typed, and the format is one of the
// SDK's own texts.
template <typename... Args>
void debugLogf(std::string_view fmt, const Args&... args) {
    if (!debugLogEnabled())
        return;
    const std::array<kos::FormatArg, sizeof...(Args)> packed{kos::makeFormatArg(args)...};
    std::string line;
    kos::formatArgs(kos::FormatMode::Lenient, line, fmt, packed.data(), packed.size());
    debugLog(line);
}

// A text of the ANSI code page as UTF-8, for the log.
std::string ansiForLog(std::string_view ansi);

}  // namespace portalkit
