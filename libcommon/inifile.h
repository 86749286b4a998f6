#pragma once
// A handle on one INI file that reads string values.
#include <string>

class CIniFile {
public:
    explicit CIniFile(const std::wstring& path);
    virtual ~CIniFile();

    // The value of [section] key, at most 259 characters; empty when the
    // file, the section or the key does not exist.
    std::wstring ReadString(const std::wstring& section, const std::wstring& key) const;

    // The file this handle reads; writers of integer values use it.
    const std::wstring& GetPath() const { return m_path; }

private:
    std::wstring m_path;
};
