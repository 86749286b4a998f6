#pragma once
// Paths, the program's own folder, the system's special folders, and
// folder trees.
//
// Two separator forms are in use and every function accepts both: the
// system form with '\' and the slash form made by ToForwardSlashes (every
// '\' after the first character becomes '/'). Paths meet the file system
// through the OS layer, which reads '\' as '/'.
#include <cstdint>
#include <string>

// Full path of the running program.
std::wstring GetModuleFilePath();
// The program's folder in slash form, with its trailing '/'.
std::wstring GetModuleDir();
// The program's folder as narrow (UTF-8) text, with its trailing separator;
// empty when the program path holds no separator.
std::string GetModuleDirA();

// Prefix up to and including the last '\' or '/'; the whole path when it has
// neither.
std::wstring GetFileDir(const std::wstring& path);
// Part after the last '\' or '/'; the whole path when it has neither.
std::wstring GetFileName(const std::wstring& path);
std::string GetFileDirA(const std::string& path);
std::string GetFileNameA(const std::string& path);

// True when a file, folder or link of that name exists.
bool FileExists(const wchar_t* path);
bool FileExists(const std::wstring& path);
// A path made of names taken from data (the catalogue, a launcher's files):
// when nothing exists with its exact case, the path of what matches it
// without regard to case, component by component; else the path itself.
std::wstring DataFilePath(const std::wstring& path);

// Every '\' from the second character on becomes '/'.
std::wstring ToForwardSlashes(const std::wstring& path);
std::string ToForwardSlashesA(const std::string& path);
// Removes each "/.." with the step before it: C:/a/b/../c gives C:/a/c.
std::wstring CollapseDotDot(const std::wstring& path);
// ToForwardSlashes, then CollapseDotDot.
std::wstring NormalizePath(const std::wstring& path);
// The path without one final '/' or '\'.
std::wstring RemoveTrailingSeparator(const std::wstring& path);
// Parent folder in slash form without trailing '/': C:\a\b and C:/a/b/ give
// C:/a; a path without '/' is returned whole.
std::wstring GetParentDir(const std::wstring& path);
// Equal after NormalizePath, letters a-z matching A-Z.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// A folder by kind: 0 program folder (slash form, trailing '/'), 1 program
// path, 2 the program's "cache" folder, 3 empty, 4 system, 5 Windows,
// 6 program files, 7 temp (trailing '/'), 8 roaming application data,
// 9 desktop, 10 start menu, 11 start-up, 12 common application data,
// 13 common desktop, 14 common start menu, 15 common start-up, 16 common
// programs; empty for any other kind. Kinds 2 to 16 carry no trailing
// separator, except temp.
std::wstring GetSpecialPath(int kind);
// The shared INI database "Vavovuz.od" in the common data folder "Kivo.net".
std::wstring GameDatabasePath();

// Creates every missing level. False for an empty path, and when the folder
// does not exist afterwards.
bool CreateDirectories(std::wstring path);
// Kind 12 + "/" + name, created when missing; returned with "/" appended.
std::wstring EnsureCommonDataFolder(std::wstring name);
// Sets the path's permission bits; true when that succeeds.
bool MakeWritable(int mode, std::wstring path);

// Deletes every file and sub-folder below the folder, read-only ones too.
// Links are removed, never followed. Refuses "/", the home folder, the
// program folder and their parents. Failures of single entries are skipped.
void DeleteDirectoryContents(std::wstring folder);
// DeleteDirectoryContents, then the folder itself (given with or without a
// trailing separator).
void DeleteDirectory(std::wstring folder);

// Full path (folder + "\" + name) of a file below the folder whose name,
// without regard to A-Z case, ends with the wanted name; in sub-folders (two
// levels deep at most) only the exact name matches and hidden entries are
// skipped. Empty when none is found. Entries are visited in name order.
std::wstring FindFileInDirectory(std::wstring folder, std::wstring name);
// The recursive worker of FindFileInDirectory; empty at once for depth >= 2.
std::wstring FindFileRecursive(std::wstring folder, std::wstring name, int depth);
// Total size in bytes of every file in the folder and below it; 0 for a
// folder that does not exist. Links count nothing and are not followed.
uint64_t ListFilesRecursive(std::wstring folder);

// True when at least the given number of whole days have passed since the
// time (seconds since the epoch).
bool IsFileTimeOlderThanDays(int64_t time, int days);
