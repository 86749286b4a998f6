#pragma once
// What the account session asks of the screens during a login: the message
// box (the real-name check's "838" notice) and the real-name dialogs. The
// login dialog registers one process-wide object unless another is set.
#include "services/accountscreens.h"

class LoginScreens : public IAccountScreens {
public:
    // Registers the process's object when the services have none.
    static void InstallIfNone();

    void ShowMessageBox(const QString& title, const QString& text) override;
    void ShowErrorBox(const QString& title, const QString& text) override;
    // The real-name dialog of that code, modal over parent; 1 when it
    // ended by a successful submit.
    int RunRealNameDialog(RealNameDialog dialog, QWidget* parent, bool closable, const QString& phone) override;
    void SdkLoginFinished(bool loggedIn) override;
};
