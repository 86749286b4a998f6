// INI files: every section, every key, and the common library's handle.
#include <cstdint>
#include <string>

#include "fuzzfiles.h"
#include "libcommon/inifile.h"
#include "oslayer/ini.h"
#include "oslayer/text.h"

// Reads every key the section listing yields, as text and as a number, then one fixed key through
// CIniFile whether or not the input has it. Results are dropped; only a crash counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::write("settings.ini", data, size);
    for (const std::wstring& section : kos::iniSectionNames(path))
        for (const auto& [key, value] : kos::iniSection(path, section)) {
            kos::iniGetString(path, section, key, L"", 260);
            kos::iniGetInt(path, section, key, 0);
        }
    CIniFile(kos::utf8ToWide(path)).ReadString(L"Setup", L"InstallPath");
    return 0;
}
