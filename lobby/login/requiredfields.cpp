/*
 * Checks a form's fields in the order given and stops at the first empty one, so the user gets one
 * message at a time.
 */
#include "requiredfields.h"

#include <QCoreApplication>
#include <QLineEdit>

#include "widgets/custommessagebox.h"

bool CheckFilled(QWidget* parent, std::initializer_list<RequiredField> fields) {
    for (const RequiredField& field : fields) {
        if (!field.edit->text().isEmpty())
            continue;
        CustomMessageBox box(parent, QCoreApplication::translate("QCoreApplication", "Error"), field.message,
                             CustomMessageBox::ConfirmOnly);
        box.exec();
        // Set after the box has closed, so the user can type at once.
        field.edit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}
