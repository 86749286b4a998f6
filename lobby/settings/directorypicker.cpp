/*
 * Puts folder choice behind a replaceable function pointer, and checks a chosen folder before
 * games may go there. The two steps are separate: PickDirectory does not check what it returns, so
 * callers pass the result to AcceptGameFolder themselves.
 */
#include "directorypicker.h"

#include <QFileDialog>

#include "widgets/custommessagebox.h"
#include "libcommon/gameinstaller.h"
#include "oslayer/files.h"

namespace {

QString SystemPicker(QWidget* parent, const QString& caption, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, caption, startFolder,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// Shared by all callers in the process; a replacement stays until SetDirectoryPicker is called
// again, so keep the returned former picker to put it back.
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

bool AcceptGameFolder(QWidget* parent, const QString& folder) {
    // An empty text is a cancelled pick or an emptied field, so it passes without a message.
    if (folder.isEmpty())
        return true;
    const kos::FolderCheck check =
        kos::checkHoldingFolder(QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/')).toStdString());
    if (check.ok())
        return true;
    CustomMessageBox box(parent, QStringLiteral("提示"), QString::fromStdString(FolderRefusalText(check)),
                         CustomMessageBox::ConfirmOnly);
    box.exec();
    return false;
}
