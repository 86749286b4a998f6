/*
 * Turns the account services' calls for message boxes and real-name dialogs into modal windows and
 * returns to the caller when they have closed.
 */
#include "loginscreens.h"

#include "widgets/custommessagebox.h"
#include "services/global.h"
#include "realname.h"

void LoginScreens::InstallIfNone() {
    // Static, because the registered pointer has to stay valid after this call returns.
    static LoginScreens screens;
    if (!AccountScreens())
        SetAccountScreens(&screens);
}

void LoginScreens::ShowMessageBox(const QString& title, const QString& text) {
    CustomMessageBox box(nullptr, title, text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

void LoginScreens::ShowErrorBox(const QString& title, const QString& text) { ShowMessageBox(title, text); }

int LoginScreens::RunRealNameDialog(RealNameDialog dialog, QWidget* parent, bool closable, const QString& phone) {
    return ::RunRealNameDialog(int(dialog), parent, closable, phone);
}

void LoginScreens::SdkLoginFinished(bool) {}
