#pragma once
// What the services need of the screens: the message boxes, the four
// real-name dialogs and the end of the publisher SDK's login. The screens
// implement it and register one object; the services never include a
// screen.
#include <QString>

class QWidget;

class IAccountScreens {
public:
    // The real-name dialogs, by the reply code that asks for them.
    enum RealNameDialog {
        Dialog829 = 829,  // RealName829: name and identity number
        Dialog830 = 830,  // RealName830: bind a phone with an SMS code
        Dialog831 = 831,  // RealName831: name, identity number, phone and SMS code
        Dialog832 = 832,  // RealName832: name, identity number, code to the bound phone
    };

    virtual ~IAccountScreens() = default;

    // The modal message box without a parent, Confirm only; returns when
    // the user confirms or closes it.
    virtual void ShowMessageBox(const QString& title, const QString& text) = 0;
    // The system's error box without an owner, OK only; returns when the
    // user closes it.
    virtual void ShowErrorBox(const QString& title, const QString& text) = 0;

    // Runs the dialog modally over parent, its close button shown only when
    // closable; phone (832 only) is the bound phone to show. Returns 1 when
    // the dialog ended by accepting, else 0.
    virtual int RunRealNameDialog(RealNameDialog dialog, QWidget* parent, bool closable, const QString& phone) = 0;

    // The SDK's login has ended: loggedIn with the account fields filled,
    // or not (cancelled, offline, SDK not started). CGlobal's
    // sigQuixLoginSuccess or sigQuixExit follows.
    virtual void SdkLoginFinished(bool loggedIn) = 0;
};

// The screens' object; null until they register one (then dialogs count as
// not accepted and the message box is only logged). Not owned.
void SetAccountScreens(IAccountScreens* screens);
IAccountScreens* AccountScreens();
