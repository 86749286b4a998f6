#pragma once
// A handle on one INI file that reads and writes string values.
#include <string>

class CIniFile {
public:
    explicit CIniFile(const std::wstring& path);
    virtual ~CIniFile();

    // The value of [section] key, at most 259 characters; empty when the
    // file, the section or the key does not exist.
    std::wstring ReadString(const std::wstring& section, const std::wstring& key) const;

    // Writes [section] key = value; false when the file cannot be written
    // (its folder is missing, or it is read-only).
    bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value) const;
    // Writes the integer as decimal text. The result is not reported: the
    // settings store writes its flags through it as "1" or "0".
    void WriteIniString(const std::wstring& section, const std::wstring& key, int value) const;

    // The file this handle reads and writes.
    const std::wstring& GetPath() const { return m_path; }

private:
    std::wstring m_path;
};
