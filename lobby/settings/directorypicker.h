#pragma once
// The folder picker of the settings screens. Tests put their own picker in
// place of the system's dialog.
#include <QString>

class QWidget;

// Returns the chosen folder, or an empty text when the user cancelled.
using DirectoryPicker = QString (*)(QWidget* parent, const QString& caption, const QString& startFolder);

// Opens the picker in use: folders only, symbolic links left as they are.
QString PickDirectory(QWidget* parent, const QString& caption, const QString& startFolder);
// Replaces the picker (null restores the system's) and returns the former.
DirectoryPicker SetDirectoryPicker(DirectoryPicker picker);

// Whether the player may keep games or their packages below the folder:
// one he makes folders of his own in, which no other user can move away
// (kos::checkHoldingFolder; a shared folder with the sticky bit, as /tmp,
// will do). When not, a message box over parent says which folder and why.
// An empty text passes.
bool AcceptGameFolder(QWidget* parent, const QString& folder);
