#pragma once
// The fields a login screen's form needs before it is sent: the login
// dialog's pages and the real-name dialogs check them alike.
#include <QString>

#include <initializer_list>

class QLineEdit;
class QWidget;

struct RequiredField {
    QLineEdit* edit;
    QString message;  // told when the field is empty
};

// The first empty field (as typed, no trimming) is told in a message box
// over parent and gets the focus: false. True when none is empty.
bool CheckFilled(QWidget* parent, std::initializer_list<RequiredField> fields);
