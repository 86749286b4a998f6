#include "loginscreens.h"

#include "custommessagebox.h"
#include "global.h"
#include "realname.h"

void LoginScreens::InstallIfNone() {
    static LoginScreens screens;
    if (!AccountScreens())
        SetAccountScreens(&screens);
}

void LoginScreens::ShowMessageBox(const QString& title, const QString& text) {
    CustomMessageBox box(nullptr, title, text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

int LoginScreens::RunRealNameDialog(RealNameDialog dialog, QWidget* parent, bool closable, const QString& phone) {
    return ::RunRealNameDialog(int(dialog), parent, closable, phone);
}

void LoginScreens::SdkLoginFinished(bool) {}
