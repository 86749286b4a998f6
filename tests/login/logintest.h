#pragma once
// What the login screen tests share: a sandbox with its own program folder
// holding the staged skin images and translations, the sample platform with
// the lobby's addresses pointed at it, unique names for the programs the
// close paths end, a recorder of web pop-ups, an answerer of message boxes,
// and readers of the analytics queue, the log and "Account.db".
#include <gtest/gtest.h>

#include <QDialog>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "login/accountfile.h"
#include "services/global.h"
#include "login/logindialog.h"
#include "sampleplatform.h"
#include "login/webpopup.h"
#include "widgettest.h"
#include "waituntil.h"

namespace logintest {

using kivotest::waitUntil;

using widgettest::BoxAnswerer;

// A named child of a dialog.
template <typename T>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

class LoginTest : public widgettest::WidgetTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static CGlobal& global() { return *CGlobal::instance(); }
    static CKivoAccount& account() { return global().m_account; }

    // Starts the sample platform and points the account addresses at it.
    void startPlatform();
    std::wstring url(const std::string& path) const;
    // The bodies of the platform's requests to path, oldest first.
    std::vector<std::string> requestBodies(const std::string& path) const;

    // Runs dialog.exec() with action started from its loop; a dialog still
    // open after ms is ended with widgettest::kStuck.
    static int run(QDialog& dialog, const std::function<void()>& action, int ms = 20000);
    // Waits (with events) until pred holds or ms pass.

    // Numbers of the analytics events queued so far (taken off the queue).
    static std::vector<int> takeEvents();
    std::string logText() const;

    // "Account.db" in the program folder.
    std::string accountFile() const { return programDir + "Account.db"; }
    // Writes it from (name, password, remember, day) rows.
    struct Row {
        QString name;
        QString password;
        bool remember;
        uint32_t day;
    };
    void writeAccounts(const QString& last, const std::vector<Row>& rows) const;
    accountfile::Contents readAccounts() const;

    std::string programDir;
    kivotest::SamplePlatform platform;
    BoxAnswerer boxes;
    std::vector<WebPopupRequest> popups;
};

}  // namespace logintest
