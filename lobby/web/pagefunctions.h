#pragma once
// The functions through which the lobby's pages reach it, one object per
// kind of view: each public slot is the page function of its name, taking
// as many texts as the slot has parameters, and turns the call into the
// matching CGlobal signal. A new page function is one slot here; Miniblink
// binds them in the platform's own pages (platformpages.h) and their frames
// of the same origin.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "services/global.h"

namespace kivoweb {
class IWebView;
}

// Every view's.
class PageFunctions : public QObject {
    Q_OBJECT
public slots:
    void KivoClick(QString type, QString value) { emit CGlobal::instance()->sigKivoClick(type, value); }
};

// The login dialog's own pop-ups' besides: a registration, a page's own
// login, a third-party login and its failure.
class LoginPageFunctions : public PageFunctions {
    Q_OBJECT
public slots:
    void callback2platform(QString account, QString password) {
        emit CGlobal::instance()->sigKivoReg(account, password);
    }
    void KivoLogin(QString, QString) { emit CGlobal::instance()->sigKivoLogin(); }
    void sendToken(QString token) { emit CGlobal::instance()->sigKivoQQAndWeChatLogin(token); }
    void showMsg(QString message) { emit CGlobal::instance()->sigKivoQQAndWeChatMsg(message); }
};

// The page functions kind declares itself (not those of its base).
QStringList PageFunctionNames(const QMetaObject& kind);

// Binds in view the page functions kind declares itself; a call runs the
// slot on what target gives at that time (nothing when it gives null).
void BindPageFunctions(kivoweb::IWebView* view, const QMetaObject& kind, std::function<QObject*()> target);
