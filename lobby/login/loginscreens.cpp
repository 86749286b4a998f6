#include "loginscreens.h"

#include "custommessagebox.h"
#include "global.h"

void LoginScreens::InstallIfNone() {
    static LoginScreens screens;
    if (!AccountScreens())
        SetAccountScreens(&screens);
}

void LoginScreens::ShowMessageBox(const QString& title, const QString& text) {
    CustomMessageBox box(nullptr, title, text, CustomMessageBox::ConfirmOnly);
    box.exec();
}

int LoginScreens::RunRealNameDialog(RealNameDialog dialog, QWidget*, bool, const QString&) {
    CGlobal::Log(L"[LoginScreens]No real-name dialog %d in this build.", int(dialog));
    return 0;
}

void LoginScreens::SdkLoginFinished(bool) {}
