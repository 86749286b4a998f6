#pragma once
// The per-user start-with-the-desktop entry, shortcuts, and the launcher
// run-time mark that decides when a game page runs an update check first.
#include <string>

// Start with the desktop session: the entry named `name` is the autostart
// file "<name>.desktop" in the user's autostart folder; it counts as enabled
// when it holds a non-empty command.
bool IsAutoRunEnabled(const std::wstring& name);
// Writes (enable) or removes (disable) that entry; false on failure.
bool SetAutoRun(const std::wstring& name, const std::wstring& command, bool enable);

// A desktop shortcut to a program: a ".desktop" file at linkPath (a ".lnk"
// ending becomes ".desktop"), starting the target in its own folder.
bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath);
// The same without a working folder.
bool CreateShortcutNoWorkDir(const std::wstring& target, const std::wstring& linkPath);

// Stores the lobby's run time (ms since it started) as [Launcher] RunTime of
// "settings.cfg" in the program folder.
void WriteLauncherRunTime();
// True when at least 301000 ms of the lobby's run time have passed since the
// stored mark (an absent mark counts as 0).
bool IsLauncherRunTimeElapsed();
