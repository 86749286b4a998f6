#include "directorypicker.h"

#include <QFileDialog>

namespace {

QString SystemPicker(QWidget* parent, const QString& caption, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, caption, startFolder,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

DirectoryPicker g_picker = SystemPicker;

}  // namespace

QString PickDirectory(QWidget* parent, const QString& caption, const QString& startFolder) {
    return g_picker(parent, caption, startFolder);
}

DirectoryPicker SetDirectoryPicker(DirectoryPicker picker) {
    DirectoryPicker former = g_picker;
    g_picker = picker ? picker : SystemPicker;
    return former;
}
