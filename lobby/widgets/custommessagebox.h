#pragma once
// The lobby's message box: title bar "提示", one message, Confirm and, for
// questions, Cancel. Built on the caller's stack and run with exec():
//   CustomMessageBox box(this, QApplication::tr("Hint"), text, CustomMessageBox::ConfirmCancel);
//   if (box.exec() == QDialog::Accepted) ...
//
// The box grows with its text: as wide as its longest line (up to most of
// the screen's width, beyond which lines wrap) and as high as the wrapped
// text needs.
//
// A box keeps its hands off a modal dialog it was not opened for. A notice
// (Confirm only) of a window that is not shown (a game page of the main
// window, which stays hidden while the login dialog is up) while a modal
// dialog of another window is up is held: exec() returns Accepted at once,
// and the notice shows over its window once that window has been shown and
// drawn, after the notices held before it, each on the window's own event
// loop (none inside the dialog's). Once a window holds notices, its later
// ones are held too until it has been drawn. So the keys typed in the
// dialog stay there, and the dialog ends whatever the notices. A held notice whose
// window goes before it is shown (the lobby ends first) is logged with its
// text. A question of such a
// window waits in exec() until that dialog has gone. A box opened for the
// dialog (its parent is the dialog or inside it), a box of a shown window
// and a box without a parent show at once.
#include "cdialogex.h"

namespace Ui {
class CustomMessageBox;
}

class CustomMessageBox : public CDialogEx {
    Q_OBJECT
public:
    enum Mode {
        ConfirmOnly = 0,    // notices and errors
        ConfirmCancel = 1,  // yes/no questions
    };

    // The title is accepted for the callers' sake; the bar always reads "提示".
    CustomMessageBox(QWidget* parent, const QString& title, const QString& text, int mode);
    // The bare box: form texts, both buttons.
    explicit CustomMessageBox(QWidget* parent = nullptr);
    ~CustomMessageBox() override;

    // Sets the button texts again and shows the buttons of mode (any mode
    // other than ConfirmOnly shows both).
    void setMode(int mode);

    // Holds a notice or waits (see above), then runs the box; Rejected when
    // the box went while it waited.
    int exec() override;

    // The modal dialog a box with this parent must wait for: the active
    // modal window when the parent's window is hidden and the parent is
    // not inside the modal one; null when there is none or the parent is
    // null.
    static QWidget* OtherModalDialog(const QWidget* parent);

    // From now until window (hidden) has been shown and drawn, its notices
    // are held as above whatever dialog is up or has just ended: the main
    // window's while the login dialog is up and while its loop winds down.
    static void HoldNoticesOf(QWidget* window);

private slots:
    void on_btnConfirm_clicked();
    void on_btnCancel_clicked();

private:
    void buildForm();
    // Sizes the box for its text and buttons.
    void FitText();

    Ui::CustomMessageBox* ui;
    QString m_title;  // as the caller gave it, for a held notice
    int m_mode = ConfirmCancel;
};
