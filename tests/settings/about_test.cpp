// The about box: the client version of the update configuration, the
// hidden folder line, the title.
#include <QCoreApplication>
#include <QLabel>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/aboutdialog.h"
#include "settings/settingsdialog.h"
#include "settingstest.h"

using namespace settingstest;

namespace {

using AboutTest = SettingsTest;

TEST_F(AboutTest, ShowsTheClientVersionAlone) {
    // The file has to be in place before the dialog is built, because the text is checked without
    // showing the dialog or reloading anything.
    std::filesystem::create_directories(programDir + "Config");
    kivotest::writeFile(programDir + "Config/UpdateCfg.xml",
                        "<?xml version=\"1.0\"?><Update><Other>1</Other><ClientVersion>2.0.5.11</ClientVersion>"
                        "<ClientVersion>9.9</ClientVersion></Update>");
    AboutDialog dialog(nullptr);
    // The first ClientVersion counts; the second, 9.9, must not show.
    EXPECT_EQ(child<QLabel>(&dialog, "lbVerison")->text(), "2.0.5.11");
}

TEST_F(AboutTest, WithoutTheUpdateConfigurationTheVersionLineIsEmpty) {
    AboutDialog dialog(nullptr);
    // A missing file gives an empty line, with no placeholder and no error text.
    EXPECT_EQ(child<QLabel>(&dialog, "lbVerison")->text(), QString());
}

TEST_F(AboutTest, FolderLineStaysHiddenAndTheTitleReadsAbout) {
    AboutDialog dialog(nullptr);
    // Needed for the checks below: children of a window that isn't shown report themselves as
    // invisible anyway, so they would pass without proving anything.
    dialog.show();
    auto* path = child<QLabel>(&dialog, "lbPath");
    // The hidden line is still filled in.
    EXPECT_EQ(path->text(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(path->isVisible());
    EXPECT_FALSE(child<QLabel>(&dialog, "label")->isVisible());
    EXPECT_EQ(child<QLabel>(&dialog, "lbTitle")->text(), "About");
    EXPECT_EQ(child<QLabel>(&dialog, "lbAboutIcon")->size(), QSize(111, 57));
    // With this set, QLabel opens a clicked link itself and emits no linkActivated.
    EXPECT_TRUE(child<QLabel>(&dialog, "label_3")->openExternalLinks());
}

TEST_F(AboutTest, HomePageLinkComesFromTheSettingsAndIsEscaped) {
    // Set before the dialog is built, as the link text is made from it. The address contains the
    // characters that matter in HTML.
    store().m_webUrl.OfficialSite = L"https://example.test/?a=1&b=<x>";
    AboutDialog dialog(nullptr);
    const QString text = child<QLabel>(&dialog, "label_3")->text();
    // In the markup & becomes &amp; and <x> becomes &lt;x&gt;. Unescaped, the address could end up
    // as a tag inside the label.
    EXPECT_TRUE(text.contains("href=\"https://example.test/?a=1&amp;b=&lt;x&gt;\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("<x>"));
}

}  // namespace

namespace {

// The program folder the build stages carries the build's version, and the
// about box and the settings dialog show it.
TEST_F(AboutTest, StagedProgramFolderShowsTheBuildsVersion) {
    std::filesystem::create_directories(programDir + "Config");
    std::filesystem::copy_file(std::string(std::getenv("KIVO_DIST_DIR")) + "/Config/UpdateCfg.xml",
                               programDir + "Config/UpdateCfg.xml");
    AboutDialog about(nullptr);
    // KIVO_VERSION_TEXT is fixed at compile time, while the dialog reads the staged file, so the
    // two must come from the same build.
    EXPECT_EQ(child<QLabel>(&about, "lbVerison")->text(), QString::fromUtf8(KIVO_VERSION_TEXT));
    SettingsDialog settings(nullptr);
    // The adjacent literals are joined by the compiler, so KIVO_VERSION_TEXT has to remain a
    // string literal.
    EXPECT_EQ(child<QLabel>(&settings, "lbVersion")->text(), QString::fromUtf8("Version:" KIVO_VERSION_TEXT));
}

}  // namespace
