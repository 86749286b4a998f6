#pragma once
// The frameless modal dialog that shows one web page of the platform:
// registration, password recovery, customer service, the QQ and WeChat
// login pages, the game page's notice box. A title bar over a browser view;
// it closes itself when the page reports a finished registration or a
// third-party login, and shows the failure when the page reports a failed
// one.
#include <QDialog>
#include <QSize>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

#include "widgets/cdialogex.h"

class Miniblink;
class TitleBarEx;
class Ui_NormalDlg;

class NormalDlg : public QDialog {
    Q_OBJECT
public:
    explicit NormalDlg(QWidget* parent = nullptr);
    ~NormalDlg() override;

    void LoadUrl(QUrl url);
    void SetTitle(QString text);
    void SetIcon(QString path, QSize size);
    // "QQ" or "WX" name the account after a finished login; others do not.
    void SetType(QString type);
    // The page may report a registration or a login.
    void TakeLoginReports();
    void hideTitleSpacer();
    // Kept for the callers that set it; nothing reads it.
    void SetText(const QString& text) { m_text = text; }

    TitleBarEx* titleBar() const;
    Miniblink* webView() const;
    QString type() const { return m_type; }

public slots:
    void on_btnTitleExit_clicked();
    void on_KivoReg_callback(QString account, QString password);
    void on_KivoQQWX_callback(QString data);
    void on_KivoQQWX_msg_callback(QString message);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    std::unique_ptr<Ui_NormalDlg> ui;
    FramelessDrag m_drag;
    QString m_text;
    QString m_type;
};

// The failure text of a third-party login: the page's message is
// URL-encoded UTF-8.
QString ThirdPartyLoginFailureText(const QString& message);

// One pop-up, run modally over parent, as the callers of the login dialog
// and the game page ask for it.
struct NormalDlgRequest {
    NormalDlgRequest(QString titleText, QUrl page) : title(std::move(titleText)), url(std::move(page)) {}

    QString title;
    QUrl url;
    QString type;     // "QQ", "WX" or empty
    QSize fixedSize;  // invalid: the form's own size
    bool hideTitleSpacer = false;
    // The page may report a registration or a login (the login dialog's
    // own pop-ups): its view gets the login functions.
    bool loginReports = false;
};
int RunNormalDlg(QWidget* parent, const NormalDlgRequest& request);
