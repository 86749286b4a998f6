// The avatar chooser from the main window: a picture chosen in it becomes
// the stored avatar number.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

#include "services/global.h"
#include "guiapp.h"
#include "widgets/headbutton.h"
#include "login/headerdlg.h"
#include "mainwindow/mainwindow.h"
#include "oslayer/ini.h"
#include "oslayer/text.h"
#include "sandbox.h"

namespace {

// The fixture prepares a sandboxed program folder and the shared settings, then the test opens the
// modal chooser from a main window and picks a picture. The result is checked twice, in the
// settings object in memory and in the file on disk.
class AvatarTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        kivotest::guiApplication();
        const std::string prog = sandbox.useProgramDir();
        const char* dist = std::getenv("KIVO_DIST_DIR");
        // A fatal failure here ends SetUp before the null pointer reaches std::string below, and
        // gtest then skips the test body.
        ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
        std::filesystem::copy_file(std::string(dist) + "/KivoNetRender", prog + "KivoNetRender");
        CSettings& settings = CGlobal::instance()->m_settings;
        settings.m_general.NeedLoginOnStartup = false;
        settings.m_source.SourceType.clear();
        std::filesystem::create_directories(
            std::filesystem::path(kos::wideToUtf8(settings.DatabaseFile())).parent_path());
    }
};

TEST_F(AvatarTest, ChosenPictureBecomesTheStoredAvatar) {
    MainWindow w;
    bool shown = false;
    // Queued before the click handler runs, because that call blocks in the dialog's event loop,
    // where this timer fires.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CHeaderDlg*>(QApplication::activeModalWidget());
        // On failure this leaves only the lambda, so shown stays false and the check after the
        // handler fails too.
        ASSERT_TRUE(dialog);
        shown = true;
        EXPECT_EQ(dialog->parentWidget(), &w);
        QTest::mouseClick(dialog->findChild<HeadButton*>("btn06"), Qt::LeftButton);
        dialog->findChild<QPushButton*>("btnTitleExit")->click();
    });
    w.on_btnSetHead_clicked();
    EXPECT_TRUE(shown);
    const CSettings& settings = CGlobal::instance()->m_settings;
    EXPECT_EQ(settings.m_kivoNet.HeaderNo, L"06");
    // The empty default makes a missing key fail the comparison with 06.
    EXPECT_EQ(kos::iniGetString(kos::wideToUtf8(settings.DatabaseFile()), L"82", L"HeaderNo", L""), L"06");
}

}  // namespace
