#pragma once
// The modal window in which the user logs in before the main window shows.
// The login step builds it on its stack and runs exec(): Accepted only when
// a login path accepted it; the exit button, the publisher SDK's exit and a
// window close leave Rejected. Esc does nothing here: a rejected login
// dialog ends the lobby, which a key pressed by mistake must not do.
//
//   LoginDialog dialog(switchUser, nullptr);
//   if (dialog.exec() != QDialog::Accepted) ... the start ends
//
// Pages of its stacked widget: 0 the account form, 1 loading, 2 a
// registration form nothing shows, 3 the phone form. The last account used
// is filled in from "Account.db" beside the program.
#include <QDialog>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "accountfile.h"
#include "widgets/cdialogex.h"

class QListWidget;
class QPixmap;
class QTimer;
struct CHttpResult;

namespace Ui {
class LoginDialog;
}

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // switchUser: the lobby was started again by a user switch (kept, not
    // used). parent: none from the login step.
    explicit LoginDialog(bool switchUser, QWidget* parent = nullptr);
    ~LoginDialog() override;

    // The programs both close paths end when they run: the platform's
    // daemon, the game launcher, the game client (only looked for while the
    // launcher runs) and the external login program (close event only).
    struct ExitPrograms {
        std::string daemon = "KivoDaemon.exe.1008.run";
        std::string launcher = "launcher.exe";
        std::string game = "Vek.exe";
        std::string loginProgram = "KivoLogin.exe";
    };
    static ExitPrograms& exitPrograms();

    // ---- saved accounts ("Account.db")

    // Reads the file, builds the rows and fills the last account's fields.
    void LoadAccounts();
    // Stores the typed account after a successful account login.
    void SaveCurrentAccount();
    // Rewrites the file from the saved accounts; the old file stays whole
    // when the new one cannot be written.
    bool SaveAccounts();
    // Name, the remember box and, when it is ticked, the password.
    void FillAccountFields(QString name, QString password, bool remember, bool reserved);
    // Empties the saved accounts and reads the file again into a new row list.
    void ReloadAccounts();

    // ---- login results (each holds the dialog through a guarded pointer)

    void OnLoginResult(CHttpResult& result);
    void OnRegLoginResult(CHttpResult& result);

    // ---- queries nothing calls; each waits up to 2000 ms for its reply

    void GetUserRoleNameSync();
    void GetVipLevelSync();
    void GetWorldWarStatusSync();

    // ---- methods nothing calls

    void HideLoginPage();
    void SetCustomerServiceAnimation();
    // The dialog's size for the screen that holds the focus widget, as a
    // drag across screens resizes it.
    void ResizeForScreen();

signals:
    void LoginSuccess();

public slots:
    void on_btnLoginExit_clicked();
    void on_btnLoginMini_clicked();
    void on_btnLogin_clicked();
    void on_btnPhoneLogin_clicked();
    void on_btnLoginCancel_clicked();
    void on_btnForgetPsw_clicked();
    void on_btnCreateAccount_clicked();
    void on_btnVisitorLogin_clicked();
    void on_btnLeftAD_clicked();
    void on_btnFeedback_clicked();
    void on_timerout_updatePixmap();
    void on_timerout_sendYzNo();
    void on_account_choosen(qlonglong id, QString text);
    void on_account_delete(qlonglong id, QWidget* widget, QString text);
    void on_reg_autologin(QString acc, QString psw);
    void on_customsvr_clicked();
    void on_thirdparty_login();
    void on_btnQQ_clicked();
    void on_btnWeChat_clicked();
    void on_btnPhone_clicked();
    void on_btnStartAccount_clicked();
    void on_btnStartPhone_clicked();
    void on_btnSendYz_clicked();
    void on_QQWX_Login(QString reply);
    void on_Quix_Show();
    void on_QuixLoginSuccess();
    void on_delay_showevent();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void InitControls();
    void InitBackground();
    void InitLoadingPicture();
    void CentreOnPrimaryScreen();
    void InitWindowMask();
    void RestoreWindowMask();
    // The account login's common end: success goes on to the real-name
    // check and accepts; failure shows box text and returns to page 0.
    void FinishLogin(CHttpResult& result, const QString& transportFailureText, bool saveAccount, bool checkNetbar,
                     int attempt);
    // Starts a login attempt and returns its number; a cancel, a newer
    // attempt or the dialog's exit make an earlier attempt stale.
    int BeginLoginAttempt() { return ++m_loginAttempt; }
    // The attempt is still the one the dialog waits for (checked after every
    // wait in which the user or another login may have acted).
    bool IsCurrentAttempt(int attempt) const { return attempt == m_loginAttempt && !m_exiting; }
    void ShowError(const QString& text);
    // Ends the programs of one close path, in the order of that path.
    void EndDaemon();
    void EndLauncherAndGame();
    void EndLoginProgram();
    // The screen index (0 or 1) a global x lies on, with two or more screens.
    static int ScreenIndexAt(int globalX);
    void ShowLoadingPicture();

    Ui::LoginDialog* ui;
    std::shared_ptr<QPixmap> m_bgPixmap;
    std::shared_ptr<QPixmap> m_rightPixmap;
    QString m_lastAccount;
    std::unique_ptr<QListWidget> m_accountList;
    QMap<QString, AccountRecord> m_accounts;
    int m_loginAttempt = 0;
    bool m_switchUser = false;
    bool m_unused = false;
    bool m_exiting = false;
    bool m_firstShown = false;
    int m_picIndex = 1;
    QTimer* m_picTimer = nullptr;
    QTimer* m_smsTimer = nullptr;
    QTimer* m_delayShowTimer = nullptr;
    int m_smsCountdown = 0;
    int m_pressScreen = 0;
    int m_releaseScreen = 0;
    FramelessDrag m_drag;

    // The loading pictures 1 to 8, read once.
    std::vector<QPixmap> m_loadingPictures;
    // The window mask as it was before this dialog set it up.
    struct MaskState {
        QPointer<QWidget> mainWidget;
        QStringList dialogNames;
        int toolbarH = 0;
        int controlbarH = 0;
        int listW = 0;
    } m_savedMask;
    bool m_maskApplied = false;  // the background picture's mask is set
};
