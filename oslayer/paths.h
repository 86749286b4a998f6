#pragma once
// Paths and the system's special folders.
//
// The system builds paths with '\'; nativePath turns every '\' into '/'
// wherever a path meets the file system, so both forms name one file.
// Paths are UTF-8 bytes; wide forms are converted with wideToUtf8.
#include <string>
#include <string_view>

namespace kos {

// Every '\' becomes '/'.
std::string nativePath(std::string_view path);
std::string nativePath(std::wstring_view path);

// Full path of the running program (/proc/self/exe), or the one a process
// that acts for another program took on.
std::string programFilePath();
// From now on this process acts for the program at path (its folder, its
// files): the SDK's windows process for its game.
void actForProgram(const std::string& path);

// Folder of the running program, with a trailing '/'. Under test, a case
// may name another (seams.h).
std::string programDir();

// "X.dll" names the shared library libX.so; other names stay as they are.
std::string libraryFileName(std::string_view dllName);

enum class SpecialFolder {
    System,           // /usr/lib
    Windows,          // /usr
    ProgramFiles,     // $HOME/Games
    Temp,             // $TMPDIR or /tmp, with a trailing '/'
    RoamingAppData,   // $XDG_CONFIG_HOME or ~/.config
    Desktop,          // XDG desktop folder or ~/Desktop
    StartMenu,        // $XDG_DATA_HOME/applications
    Startup,          // $XDG_CONFIG_HOME/autostart
    CommonAppData,    // $XDG_DATA_HOME or ~/.local/share
    CommonDesktop,    // as Desktop
    CommonStartMenu,  // as StartMenu
    CommonStartup,    // as Startup
    CommonPrograms,   // as StartMenu
    Home,             // $HOME
    Cache,            // $XDG_CACHE_HOME or ~/.cache
    Runtime,          // $XDG_RUNTIME_DIR, empty when unset
};

// The folder, without trailing '/' (Temp keeps its trailing '/').
std::string specialFolder(SpecialFolder kind);

// Name of the user running the process.
std::string userName();

// A path taken from data that does not exist with its exact case is looked
// up component by component without regard to case; the first match found
// is returned. The path is returned unchanged when no match exists.
std::string resolveCase(std::string_view path);

}  // namespace kos
