#pragma once
// Version records of our binaries: the ELF section ".kivo_version", the
// stand-in for a Windows version resource. Its text is
//   KIVOVER1
//   ProductVersion=a,b,c,d
//   FileVersion=<text>
// optionally with FixedFileVersion=a,b,c,d when the file's version numbers
// are not those of its FileVersion text. A file without the section has no
// version, as a file without a resource.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kos {

inline constexpr const char* kVersionSection = ".kivo_version";

struct VersionInfo {
    std::array<uint16_t, 4> productVersion{};
    std::array<uint16_t, 4> fileVersion{};  // major, minor, build, revision
    std::string fileVersionText;            // the FileVersion text, as written
};

// The record's text, and back. Parsing fails without the "KIVOVER1" line.
std::string formatVersionRecord(const VersionInfo& info);
bool parseVersionRecord(std::string_view text, VersionInfo& out);

// Reads the section of an ELF file. False when the file is not ELF, has no
// such section, or its record does not parse.
bool readVersionInfo(std::string_view path, VersionInfo& out);
// The raw bytes of a named section; false when absent.
bool readElfSection(std::string_view path, std::string_view section, std::string& out);

// Stamps an ELF file with a version record, replacing one it has (the file
// is rewritten safely and keeps its mode). A record built into a loaded
// segment can only be replaced by one that fits in its room.
bool writeVersionInfo(std::string_view path, const VersionInfo& info);

// "a.b.c.d"
std::string versionString(const std::array<uint16_t, 4>& v);
// Up to four numbers separated by '.' or ','; false when there is none or
// one is out of range.
bool parseVersionNumbers(std::string_view text, std::array<uint16_t, 4>& out);

}  // namespace kos
