#pragma once
// Small helpers the sources of the game page and its server dialog share;
// not for other screens.
#include <QPointer>
#include <QString>

#include <string>

#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "libcommon/serverlist.h"

namespace gamedetail {

inline std::wstring IdTag(int id) { return L"[" + std::to_wstring(id) + L"]"; }

inline CGlobal& Global() { return *CGlobal::instance(); }

// A text field of a server record.
inline QString FieldText(const char16_t (&field)[SERVER_TEXT_SIZE]) {
    return QString::fromStdWString(ServerText(field));
}

// Shows the lobby's message box with Confirm only. The box is the page's
// child as the lobby's boxes are; it may go with the page while it runs.
inline void ShowBox(QWidget* parent, const QString& title, const QString& text) {
    QPointer<CustomMessageBox> box = new CustomMessageBox(parent, title, text, CustomMessageBox::ConfirmOnly);
    box->exec();
    delete box.data();
}

}  // namespace gamedetail
