/*
 * Prepares and inspects the surroundings of a login dialog under test. SetUp builds the folders,
 * program names and pop-up recorder; startPlatform is a separate step for tests that need replies,
 * and turns the process-wide settings to the sample server. run then drives a modal dialog from
 * inside its own event loop. Afterwards requestBodies, takeEvents, logText and readAccounts read
 * back what the dialog left in the server's request list, the analytics queue, the log and the
 * account file.
 */
#include "logintest.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "libcommon/applog.h"
#include "widgets/custommessagebox.h"
#include "fakechild.h"
#include "services/httphelper.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "waituntil.h"

namespace logintest {

void LoginTest::SetUp() {
    programDir = sandbox.useProgramDir();
    // The dialog finds its background through the program folder and its
    // other pictures and the translations through the working folder.
    const char* dist = std::getenv("KIVO_DIST_DIR");
    // A failed ASSERT returns from SetUp, so a null pointer never reaches the std::string built
    // from it below.
    ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
    namespace fs = std::filesystem;
    // programDir is joined without a slash here and in accountFile(), so it has to end in one.
    fs::create_directory_symlink(std::string(dist) + "/ui", programDir + "ui");
    fs::create_directory_symlink(std::string(dist) + "/ui", sandbox.path("ui"));
    fs::create_directory_symlink(std::string(dist) + "/Locales", sandbox.path("Locales"));

    // Only programs of this test are ever found by name.
    LoginDialog::ExitPrograms& programs = LoginDialog::exitPrograms();
    programs.daemon = kivotest::uniqueProgramName("KivoDaemon.exe.1008.run");
    programs.launcher = kivotest::uniqueProgramName("launcher.exe");
    programs.game = kivotest::uniqueProgramName("Vek.exe");
    programs.loginProgram = kivotest::uniqueProgramName("KivoLogin.exe");

    // The runner is process-wide and captures this fixture, so TearDown must remove it before
    // popups goes away.
    SetWebPopupRunner([this](QWidget*, const WebPopupRequest& request) { popups.push_back(request); });
    // The queue belongs to a singleton and outlives a test; events left by an earlier one would be
    // counted in this one.
    takeEvents();
}

void LoginTest::TearDown() {
    SetWebPopupRunner(nullptr);
    kos::setTimeScale(1.0);
}

void LoginTest::startPlatform() {
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    WebUrlSetting& w = global().m_settings.m_webUrl;
    w.LoginAPI = url("/sdk/Rv7Hn4W.lg");
    w.PayLimit = url("/sdk/checkoutpaylimit");
    w.RoleService = url("");
    w.ActivityHost = url("");
    w.DataUpUrl = url("/api/index?serviceCode=30003");
    w.Captcha = url("/sdk/Kt3Wz8d");
    w.CaptchaLogin = url("/sdk/v2/captcha.login");
    w.WxQQLogin = url("/sdk/snsLogin");
    w.BUid = url("/sdk/binduseridentity");
    w.Bm = url("/sdk/bindmobile.kivo");
    w.Cm = url("/sdk/chkmobile.kivo");
    w.Bip = url("/sdk/bindidentityphone");
    w.BUid2 = url("/sdk/binduseridentityv2");
    w.SBIM = url("/sdk/sendbindidentitymsg");
}

std::vector<std::string> LoginTest::requestBodies(const std::string& path) const {
    std::vector<std::string> bodies;
    for (const std::string& line : platform.requests()) {
        const QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (entry.value(QStringLiteral("path")).toString().toStdString() == path)
            bodies.push_back(entry.value(QStringLiteral("body")).toString().toStdString());
    }
    return bodies;
}

std::wstring LoginTest::url(const std::string& path) const { return kos::utf8ToWide(platform.url(path)); }

int LoginTest::run(QDialog& dialog, const std::function<void()>& action, int ms) {
    // The zero timer fires once exec() runs its loop. The deadline is armed only after action
    // returns, so time spent inside action does not count against ms.
    QTimer::singleShot(0, &dialog, [&dialog, action, ms] {
        action();
        if (dialog.isVisible())
            QTimer::singleShot(static_cast<int>(kivotest::stretchedMs(ms)), &dialog,
                               [&dialog] { dialog.done(widgettest::kStuck); });
    });
    return dialog.exec();
}

std::vector<int> LoginTest::takeEvents() {
    std::vector<int> events;
    for (;;) {
        const CHttpHelper::LogPair pair = CHttpHelper::GetInstance().PopFirstLog();
        // An empty text marks the drained queue.
        if (pair.second.empty())
            return events;
        if (pair.first != "Log")
            continue;
        const size_t at = pair.second.find("&dataType=");
        // 10 is the length of "&dataType="; atoi stops at the first non-digit, so
        // "&dataType=12&x=1" gives 12.
        if (at != std::string::npos)
            events.push_back(std::atoi(pair.second.c_str() + at + 10));
    }
}

std::string LoginTest::logText() const {
    return kivotest::readFile(sandbox.path("Log/KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log"));
}

void LoginTest::writeAccounts(const QString& last, const std::vector<Row>& rows) const {
    // Written record by record, duplicates and file order as given.
    std::string bytes = accountfile::EncodeHeader(last);
    for (const Row& row : rows) {
        AccountRecord record = accountfile::EmptyRecord();
        accountfile::SetFieldText(record.name, row.name);
        accountfile::SetFieldText(record.password, row.password);
        record.remember = row.remember ? 1 : 0;
        record.day = row.day;
        // Scrambling comes last, because SetFieldText writes the plain text that it works on.
        accountfile::ScrambleField(record.name);
        accountfile::ScrambleField(record.password);
        bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    kivotest::writeFile(accountFile(), bytes);
}

accountfile::Contents LoginTest::readAccounts() const {
    accountfile::Contents contents;
    EXPECT_TRUE(accountfile::Read(accountFile(), contents));
    return contents;
}

}  // namespace logintest
