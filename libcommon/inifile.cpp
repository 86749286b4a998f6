/*
 * Reads and writes single string values of one INI file, converting the path on each call and
 * keeping no file contents in the object.
 */
#include "inifile.h"

#include "oslayer/ini.h"
#include "oslayer/paths.h"

namespace {
// Values are read into 260 characters, so they come back cut to 259.
constexpr size_t kValueBufferChars = 260;
}  // namespace

CIniFile::CIniFile(const std::wstring& path) : m_path(path) {}

CIniFile::~CIniFile() = default;

// The fallback is an empty string, so a missing key and a key stored empty look the same to the
// caller.
std::wstring CIniFile::ReadString(const std::wstring& section, const std::wstring& key) const {
    return kos::iniGetString(kos::nativePath(m_path), section, key, L"", kValueBufferChars);
}

bool CIniFile::WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value) const {
    return kos::iniWriteString(kos::nativePath(m_path), section, key, std::wstring_view(value));
}

void CIniFile::WriteIniString(const std::wstring& section, const std::wstring& key, int value) const {
    WriteString(section, key, std::to_wstring(value));
}
