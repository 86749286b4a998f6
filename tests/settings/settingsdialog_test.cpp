// The settings dialog and its two pages, against real settings files: what
// the pages show, what confirm writes, what cancel leaves alone, and the
// folders they refuse.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "settings/basicsettingsview.h"
#include "settings/gamesettingsview.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "libcommon/pathutil.h"
#include "settings/settingsdialog.h"
#include "settings/settingsscreens.h"
#include "settingstest.h"
#include "libcommon/shellutil.h"

using namespace settingstest;
using widgettest::execWith;
using widgettest::kStuck;

namespace {

// The helpers find widgets by object name and use the result straight away, so a name passed in
// must belong to a child of the requested type. Tests call writeUserSettings before they touch the
// store or build a dialog, because the file has to be in place when the settings are first read.
class SettingsDialogTest : public SettingsTest {
protected:
    // Settings as a user left them: MiniToTray off, games and packages in
    // folders of the sandbox.
    void writeUserSettings(const std::string& general = "MiniToTray=0\r\nMiniAfterGameRun=1\r\n") {
        std::filesystem::create_directories(sandbox.path("games"));
        std::filesystem::create_directories(sandbox.path("packages"));
        // The general text is pasted unchanged under [General], so its lines must bring their own
        // line ends, and Skin=blue then lands in the same section. Passing a text replaces the
        // default one entirely: with "RunOnStartup=1\r\n" the file has neither MiniToTray nor
        // MiniAfterGameRun.
        kivotest::writeFile(settingsFile(), "[General]\r\n" + general +
                                                "Skin=blue\r\n[GameSetting]\r\nInstallPath=" + sandbox.path("games") +
                                                "\r\nSavePath=" + sandbox.path("packages") + "\r\n");
    }

    // Replaces the whole text of the field, as if the user had typed it, without going through the
    // folder picker.
    static void setField(SettingsDialog& dialog, const char* name, const QString& text) {
        child<QTextEdit>(&dialog, name)->setPlainText(text);
    }
    static QString field(SettingsDialog& dialog, const char* name) {
        return child<QTextEdit>(&dialog, name)->toPlainText();
    }
    // Looks for a QAbstractButton so that radio buttons and push buttons can both be pressed. The
    // click is handled before this returns, so its effect can be checked on the next line.
    static void click(SettingsDialog& dialog, const char* name) { child<QAbstractButton>(&dialog, name)->click(); }
};

TEST_F(SettingsDialogTest, OpensOnTheBasicPageWithoutApply) {
    writeUserSettings();
    SettingsDialog dialog(nullptr);
    dialog.show();
    auto* list = child<QListWidget>(&dialog, "AListWidget");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Basic Settings");
    EXPECT_EQ(list->item(1)->text(), "Game Settings");
    EXPECT_EQ(list->currentRow(), 0);
    auto* stack = child<QStackedWidget>(&dialog, "stackedWidget");
    EXPECT_EQ(stack->currentWidget(), dialog.basicPage());
    // isVisible is false for widgets of a window that was not shown, so the check on btnApply
    // means something only after show(). The visible btnConfirm proves that the dialog really is
    // on screen.
    EXPECT_FALSE(child<QPushButton>(&dialog, "btnApply")->isVisible());
    EXPECT_TRUE(child<QPushButton>(&dialog, "btnConfirm")->isVisible());

    // Changing the row in code stands for a click on the entry; the stack has to follow the list
    // without further help.
    list->setCurrentRow(1);
    EXPECT_EQ(stack->currentWidget(), dialog.gamePage());
}

TEST_F(SettingsDialogTest, VersionLabelFollowsTheUpdateConfiguration) {
    {
        // Without an update configuration the label holds just its prefix. The number is looked up
        // while a dialog is being built, which is why a second dialog is made once the file exists
        // and neither has to be shown.
        SettingsDialog dialog(nullptr);
        EXPECT_EQ(child<QLabel>(&dialog, "lbVersion")->text(), "Version:");
    }
    std::filesystem::create_directories(programDir + "Config");
    kivotest::writeFile(programDir + "Config/UpdateCfg.xml",
                        "<?xml version=\"1.0\"?><Update><ClientVersion>3.2.1.7</ClientVersion></Update>");
    SettingsDialog dialog(nullptr);
    EXPECT_EQ(child<QLabel>(&dialog, "lbVersion")->text(), "Version:3.2.1.7");
}

TEST_F(SettingsDialogTest, PagesShowTheStoredSettingsAndHideTheStartupOptions) {
    // Both flags are off here: MiniToTray=0 has to select the exit button, and MiniAfterGameRun=0
    // the one that keeps the window open.
    writeUserSettings("MiniToTray=0\r\nMiniAfterGameRun=0\r\n");
    SettingsDialog dialog(nullptr);
    dialog.show();
    EXPECT_TRUE(child<QRadioButton>(&dialog, "radioBtnExit")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(&dialog, "radioBtnMiniToTray")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(&dialog, "radioBtnHoldOnUI")->isChecked());
    EXPECT_EQ(field(dialog, "textEditInstallPath"), QString::fromStdString(sandbox.path("games")));
    EXPECT_EQ(field(dialog, "textEditDownloadPath"), QString::fromStdString(sandbox.path("packages")));
    // isHidden tells whether the widget itself was hidden. A negative isVisible would prove less,
    // since it also holds for a widget that merely sits on the page behind the current one.
    for (const char* hidden : {"checkBoxRunOnStartup", "checkBoxAutoLogin", "checkBoxEmbedBrowser", "label",
                               "checkBoxAutoDelete", "checkBox_6", "label_13"})
        EXPECT_TRUE(child<QWidget>(&dialog, hidden)->isHidden()) << hidden;
}

TEST_F(SettingsDialogTest, ConfirmWritesThePagesIntoSettingsCfgAndAnnouncesTheInstallFolder) {
    writeUserSettings();
    // Of the two new folders just the install folder is created; other/packages does not exist yet
    // and has to be accepted all the same.
    std::filesystem::create_directories(sandbox.path("other/games"));
    // The spy counts signals from the moment it is built, so it has to exist before the dialog can
    // confirm.
    QSignalSpy announced(CGlobal::instance(), &CGlobal::sigChangeInstallPath);
    SettingsDialog dialog(nullptr);
    // The steps run while the dialog is open, and the return value is the dialog's result code.
    // Both radio clicks reverse what the file held: MiniToTray goes from 0 to 1 and
    // MiniAfterGameRun from 1 to 0, so neither later check can pass on the old value.
    const int result = execWith(dialog, [&] {
        click(dialog, "radioBtnMiniToTray");
        click(dialog, "radioBtnHoldOnUI");
        setField(dialog, "textEditInstallPath", QString::fromStdString(sandbox.path("other/games")));
        setField(dialog, "textEditDownloadPath", QString::fromStdString(sandbox.path("other/packages")));
        click(dialog, "btnConfirm");
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"MiniToTray"), "1");
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"MiniAfterGameRun"), "0");
    EXPECT_EQ(iniValue(settingsFile(), L"GameSetting", L"InstallPath"), sandbox.path("other/games"));
    EXPECT_EQ(iniValue(settingsFile(), L"GameSetting", L"SavePath"), sandbox.path("other/packages"));
    EXPECT_EQ(announced.count(), 1);
    // The store in memory has to agree with the file, because the rest of the program reads its
    // settings from there.
    EXPECT_TRUE(store().m_general.MiniToTray);
    EXPECT_EQ(store().m_game.InstallPath, kos::utf8ToWide(sandbox.path("other/games")));
}

TEST_F(SettingsDialogTest, ConfirmWithoutChangesStillSavesAndAnnouncesOnce) {
    writeUserSettings();
    QSignalSpy announced(CGlobal::instance(), &CGlobal::sigChangeInstallPath);
    // The dialog lives inside the lambda and is gone before the file is read, so the checks see
    // what remains after it has closed.
    EXPECT_TRUE([&] {
        SettingsDialog dialog(nullptr);
        return execWith(dialog, [&] { click(dialog, "btnConfirm"); }) == QDialog::Accepted;
    }());
    // The signal is sent on confirm even though the install folder is the same as before;
    // receivers cannot take it as proof of a change.
    EXPECT_EQ(announced.count(), 1);
    // Every saved key is now in the file, not only the ones the user had.
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"MiniToTray"), "0");
    // writeUserSettings stores no EmbedBrowser, so the "1" comes from the settings' own default.
    // Skin is not edited in this dialog either, yet the user's "blue" has to survive the save.
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"EmbedBrowser"), "1");
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"Skin"), "blue");
    EXPECT_EQ(iniValue(settingsFile(), L"GameSetting", L"InstallPath"), sandbox.path("games"));
    // Confirming also saves the assistant's settings, which live in a separate file in the shared
    // data folder.
    EXPECT_EQ(iniValue(assistFile(), L"AssistSetting", L"YGTime"), "1");
}

// One way to leave the dialog without saving: name becomes the last part of the test's name,
// button is the object name of the widget to press.
struct CloseCase {
    const char* name;
    const char* button;
};
// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be printed as raw bytes, here pointer values that differ between runs.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class SettingsDialogClose : public SettingsDialogTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SettingsDialogClose, WritesNothingAndAnnouncesNothing) {
    writeUserSettings();
    // Both files are read before the dialog is built, so a write during opening would be noticed
    // as well as one on closing. A file that is missing now reads as "<absent>" and has to stay
    // missing.
    const std::string before = snapshot(settingsFile());
    const std::string assistBefore = snapshot(assistFile());
    QSignalSpy announced(CGlobal::instance(), &CGlobal::sigChangeInstallPath);
    SettingsDialog dialog(nullptr);
    const int result = execWith(dialog, [&] {
        click(dialog, "radioBtnMiniToTray");
        setField(dialog, "textEditInstallPath", QString::fromStdString(sandbox.path("elsewhere")));
        click(dialog, GetParam().button);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(snapshot(settingsFile()), before);
    EXPECT_EQ(snapshot(assistFile()), assistBefore);
    EXPECT_EQ(announced.count(), 0);
    // The edits must have stayed in the widgets: the store still holds MiniToTray=0 and the games
    // folder from the file.
    EXPECT_FALSE(store().m_general.MiniToTray);
    EXPECT_EQ(store().m_game.InstallPath, kos::utf8ToWide(sandbox.path("games")));
}

INSTANTIATE_TEST_SUITE_P(Buttons, SettingsDialogClose,
                         ::testing::Values(CloseCase{"Cancel", "btnCancel"}, CloseCase{"TitleClose", "btnTitleExit"}),
                         [](const ::testing::TestParamInfo<CloseCase>& row) { return std::string(row.param.name); });

// A folder the game service could not use is refused with a message naming
// it; the dialog stays open on the game page and nothing is written.
struct BadPathCase {
    const char* name;
    const char* field;
    // A function instead of a finished path, because the parameters are created when the tests are
    // registered, before a fixture has a sandbox. The lambdas in the table capture nothing and so
    // convert to this pointer.
    std::string (*path)(const kivotest::Sandbox&);
};
void PrintTo(const BadPathCase& c, std::ostream* os) { *os << c.name; }

class SettingsDialogBadPath : public SettingsDialogTest, public ::testing::WithParamInterface<BadPathCase> {};

TEST_P(SettingsDialogBadPath, IsRefusedAndNothingIsSaved) {
    writeUserSettings();
    kivotest::writeFile(sandbox.path("afile"), "x");
    const std::string before = snapshot(settingsFile());
    QSignalSpy announced(CGlobal::instance(), &CGlobal::sigChangeInstallPath);
    // Has to be alive before confirm is pressed: the message box blocks the dialog until it is
    // answered, and its text is recorded here for the checks below.
    BoxAnswerer boxes;
    const QString bad = QString::fromStdString(GetParam().path(sandbox));
    SettingsDialog dialog(nullptr);
    bool stayedOpen = false;
    // Starts at -1, which is no row of the list, so the later check for page 1 cannot pass unless
    // the steps really ran.
    int page = -1;
    const int result = execWith(dialog, [&] {
        // A valid change on the basic page goes along with the bad folder. It must not be saved
        // either, which shows that the folders are checked before a setting is stored.
        click(dialog, "radioBtnMiniToTray");
        setField(dialog, GetParam().field, bad);
        click(dialog, "btnConfirm");  // the box is answered from the poll
        stayedOpen = dialog.isVisible();
        page = child<QListWidget>(&dialog, "AListWidget")->currentRow();
        // Confirm was refused, so the dialog is still running; cancelling ends it and yields the
        // Rejected result.
        click(dialog, "btnCancel");
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(page, 1);
    // Stops the test when no box came up, since the next check reads the first text. Exactly one
    // is expected, so a bad folder is reported once.
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The message quotes the folder exactly as typed: for RelativeInstall it begins with "games"
    // in quotation marks, not with a path completed from the working folder.
    EXPECT_EQ(boxes.texts[0], QStringLiteral("\"%1\" is not a folder that can be used. Please give its full path or "
                                             "choose it with the Browse button.")
                                  .arg(bad));
    EXPECT_EQ(snapshot(settingsFile()), before);
    EXPECT_EQ(announced.count(), 0);
    EXPECT_FALSE(store().m_general.MiniToTray);
}

// The cases cover two kinds of bad folder for both fields: paths that do not start at the root,
// and a path that names an existing regular file. "pkg/../x" shortens to "x" and is still
// relative, and D:\Games has no leading slash, so neither counts as a full path.
INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsDialogBadPath,
    ::testing::Values(BadPathCase{"RelativeInstall", "textEditInstallPath",
                                  [](const kivotest::Sandbox&) { return std::string("games"); }},
                      BadPathCase{"DriveLetterInstall", "textEditInstallPath",
                                  [](const kivotest::Sandbox&) { return std::string("D:\\Games"); }},
                      BadPathCase{"FileAsInstall", "textEditInstallPath",
                                  [](const kivotest::Sandbox& s) { return s.path("afile"); }},
                      BadPathCase{"RelativePackages", "textEditDownloadPath",
                                  [](const kivotest::Sandbox&) { return std::string("pkg/../x"); }},
                      BadPathCase{"FileAsPackages", "textEditDownloadPath",
                                  [](const kivotest::Sandbox& s) { return s.path("afile"); }}),
    [](const ::testing::TestParamInfo<BadPathCase>& row) { return std::string(row.param.name); });

// Packages and games go below these folders: one every user may write into
// without the sticky bit lets another move the game's folder away and put
// his own in its place. It is refused by its name and nothing is saved.
TEST_F(SettingsDialogTest, AFolderOthersCanWriteIsRefusedByItsName) {
    writeUserSettings();
    const std::string open = sandbox.path("open");
    // The mode is set in a second step because the umask trims the mode of a newly made folder;
    // with a umask of 022 it would end up as 0755 and not be writable for others. chmod ignores
    // the umask, so 0777 holds, without the sticky bit.
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0777);
    const std::string before = snapshot(settingsFile());
    BoxAnswerer boxes;
    SettingsDialog dialog(nullptr);
    bool stayedOpen = false;
    const int result = execWith(dialog, [&] {
        // The typed folder does not exist. The refusal has to come from its parent, so the check
        // must look at the folders above the one that was entered.
        setField(dialog, "textEditDownloadPath", QString::fromStdString(open + "/packages"));
        click(dialog, "btnConfirm");  // the box is answered from the poll
        stayedOpen = dialog.isVisible();
        click(dialog, "btnCancel");
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The message names the parent that is open to others, not the folder that was typed. Just its
    // beginning is compared, so the advice that follows can be reworded freely.
    EXPECT_TRUE(boxes.texts[0].startsWith(QString::fromStdString("其他用户可以修改文件夹“" + open + "”。")))
        << boxes.texts[0].toStdString();
    EXPECT_EQ(snapshot(settingsFile()), before);
}

TEST_F(SettingsDialogTest, FolderNotYetThereAndBackslashesAreAccepted) {
    writeUserSettings();
    // The literal stands for new\games below the sandbox, and neither part has been created.
    const std::string fresh = sandbox.path("new\\games");
    SettingsDialog dialog(nullptr);
    EXPECT_EQ(execWith(dialog,
                       [&] {
                           setField(dialog, "textEditInstallPath", QString::fromStdString(fresh));
                           click(dialog, "btnConfirm");
                       }),
              QDialog::Accepted);
    // The text is stored as it was typed, backslash included; code that reads the setting has to
    // cope with that form.
    EXPECT_EQ(iniValue(settingsFile(), L"GameSetting", L"InstallPath"), fresh);
}

TEST_F(SettingsDialogTest, EmptiedFoldersFallBackToTheDefaults) {
    writeUserSettings();
    CSettings& settings = store();
    // InitGameSetting overwrites m_game, so the user's folders are set aside, the defaults copied
    // out and the folders put back. Without the last step the dialog would open on the defaults
    // and the test would prove nothing.
    const GameSetting stored = settings.m_game;
    settings.InitGameSetting();
    const GameSetting defaults = settings.m_game;
    settings.m_game = stored;

    {
        SettingsDialog dialog(nullptr);
        EXPECT_EQ(execWith(dialog,
                           [&] {
                               // Blanks alone count as empty, just like the empty text in the
                               // other field.
                               setField(dialog, "textEditInstallPath", "  ");
                               setField(dialog, "textEditDownloadPath", "");
                               click(dialog, "btnConfirm");
                           }),
                  QDialog::Accepted);
    }
    EXPECT_EQ(kos::utf8ToWide(iniValue(settingsFile(), L"GameSetting", L"InstallPath")), defaults.InstallPath);
    EXPECT_EQ(kos::utf8ToWide(iniValue(settingsFile(), L"GameSetting", L"SavePath")), defaults.SavePath);
    SettingsDialog again(nullptr);
    // The file keeps the default as the settings define it, while the field shows it after
    // cleanPath, which drops doubled and trailing slashes. The expected text therefore needs the
    // same treatment.
    EXPECT_EQ(field(again, "textEditInstallPath"), QDir::cleanPath(QString::fromStdWString(defaults.InstallPath)));
}

TEST_F(SettingsDialogTest, OpeningFillsEmptyFoldersWithDefaultsInMemoryOnly) {
    kivotest::writeFile(settingsFile(), "[GameSetting]\r\nInstallPath=\r\nSavePath=\r\n");
    CSettings& settings = store();
    // The folders are emptied in memory too, after the store exists. Whatever loading made of the
    // empty keys, it is then the building of the dialog that has to fill them.
    settings.m_game.InstallPath.clear();
    settings.m_game.SavePath.clear();
    const std::string before = snapshot(settingsFile());
    SettingsDialog dialog(nullptr);
    EXPECT_FALSE(settings.m_game.InstallPath.empty());
    EXPECT_FALSE(settings.m_game.SavePath.empty());
    EXPECT_EQ(field(dialog, "textEditDownloadPath"),
              QDir::cleanPath(QString::fromStdWString(settings.m_game.SavePath)));
    EXPECT_EQ(snapshot(settingsFile()), before);
}

// The hidden start-up box shows the autostart entry, not the stored flag,
// and confirming copies it into RunOnStartup without touching the entry.
struct AutoRunCase {
    const char* name;
    bool entry;
    const char* stored;
};
void PrintTo(const AutoRunCase& c, std::ostream* os) { *os << c.name; }

class SettingsDialogAutoRun : public SettingsDialogTest, public ::testing::WithParamInterface<AutoRunCase> {};

TEST_P(SettingsDialogAutoRun, BoxFollowsTheEntryAndConfirmLeavesTheEntryAlone) {
    writeUserSettings(std::string("RunOnStartup=") + GetParam().stored + "\r\n");
    // An assertion, because the case says nothing if the entry could not be created.
    if (GetParam().entry) {
        ASSERT_TRUE(SetAutoRun(L"KivoNet", L"/opt/kivo/kivolobby", true));
    }
    // The file name has to match the name given to SetAutoRun above. Where no entry was made the
    // snapshot is "<absent>", and confirming must not create one.
    const std::string entryFile = kos::wideToUtf8(GetSpecialPath(11)) + "/KivoNet.desktop";
    const std::string entryBefore = snapshot(entryFile);

    SettingsDialog dialog(nullptr);
    EXPECT_EQ(child<QCheckBox>(&dialog, "checkBoxRunOnStartup")->isChecked(), GetParam().entry);
    EXPECT_EQ(execWith(dialog, [&] { click(dialog, "btnConfirm"); }), QDialog::Accepted);
    // The saved flag follows the entry: EntryButFlagOff goes from 0 to 1, FlagButNoEntry from 1 to
    // 0.
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"RunOnStartup"), GetParam().entry ? "1" : "0");
    EXPECT_EQ(snapshot(entryFile), entryBefore);
}

INSTANTIATE_TEST_SUITE_P(Entries, SettingsDialogAutoRun,
                         ::testing::Values(AutoRunCase{"EntryButFlagOff", true, "0"},
                                           AutoRunCase{"FlagButNoEntry", false, "1"}),
                         [](const ::testing::TestParamInfo<AutoRunCase>& row) { return std::string(row.param.name); });

TEST_F(SettingsDialogTest, BrowseFillsTheFieldAndCancelledBrowseKeepsIt) {
    writeUserSettings();
    std::filesystem::create_directories(sandbox.path("picked"));
    const QString picked = QString::fromStdString(sandbox.path("picked"));
    // Two answers are queued: the first browse picks the folder, the second gets an empty text and
    // so counts as cancelled.
    PickerScript picker({picked, QString()});
    SettingsDialog dialog(nullptr);
    auto* freeSpace = child<QLabel>(&dialog, "lbInstallDiskFreeSize");

    click(dialog, "btnSetInstallPath");
    ASSERT_EQ(PickerScript::calls().size(), 1u);
    EXPECT_EQ(PickerScript::calls()[0].caption, "Select Directory");
    // The picker opens at the folder the field showed, so the user starts from the current choice.
    EXPECT_EQ(PickerScript::calls()[0].start, QString::fromStdString(sandbox.path("games")));
    EXPECT_EQ(field(dialog, "textEditInstallPath"), picked);
    EXPECT_TRUE(freeSpace->text().endsWith(" GB"));
    // The setting changes only on confirm.
    EXPECT_EQ(store().m_game.InstallPath, kos::utf8ToWide(sandbox.path("games")));

    // The cancelled browse has to leave the earlier pick in the field, not return to the stored
    // folder.
    click(dialog, "btnSetInstallPath");
    EXPECT_EQ(field(dialog, "textEditInstallPath"), picked);
    EXPECT_TRUE(freeSpace->text().endsWith(" GB"));
}

TEST_F(SettingsDialogTest, DownloadBrowseStartsInTheWorkingFolderWhenNoFolderIsSet) {
    // Nothing is queued, so both calls below end as cancelled and just their start folders matter.
    PickerScript picker({});
    EXPECT_EQ(GameSettingsView::ChooseDirectory(nullptr, QString()), QString());
    EXPECT_EQ(GameSettingsView::ChooseDirectory(nullptr, "/a//b/../c/"), QString());
    ASSERT_EQ(PickerScript::calls().size(), 2u);
    EXPECT_EQ(PickerScript::calls()[0].start, QDir::currentPath());
    // The start folder is tidied first: in "/a//b/../c/" the double slash shrinks, "b/.." cancels
    // out and the last slash goes, leaving "/a/c". It does not have to exist.
    EXPECT_EQ(PickerScript::calls()[1].start, "/a/c");
}

TEST_F(SettingsDialogTest, FreeSpaceShowsGigabytesInBlueOrNothingInRed) {
    writeUserSettings();
    SettingsDialog dialog(nullptr);
    GameSettingsView* page = dialog.gamePage();
    QLabel label;
    const std::string folder = sandbox.path("games");
    // Other programs write on the same disk meanwhile: what it shows lies
    // between what the disk had free before and after.
    const int64_t before = kos::freeDiskSpace(folder);
    page->UpdateFreeSpace(&label, QString::fromStdString(folder));
    const int64_t after = kos::freeDiskSpace(folder);
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    // Takes the bounds through the steps expected of the label: bytes to float, times 2^-30,
    // rounded to two decimals. 1610612736 bytes become 1.5 and read "1.50".
    auto gigabytes = [](int64_t bytes) {
        return QString::number(static_cast<double>(static_cast<float>(bytes) * std::ldexp(1.0f, -30)), 'f', 2)
            .toDouble();
    };
    ASSERT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]{2} GB$").match(label.text()).hasMatch())
        << label.text().toStdString();
    // The pattern above guarantees the " GB" ending, so cutting three characters leaves the
    // number: "1.50 GB" gives 1.5.
    const double shown = label.text().chopped(3).toDouble();
    // Free space may grow or shrink between the two readings, so min and max put the bounds in
    // order. The 0.001 absorbs floating-point noise and stays well below the label's step of 0.01.
    EXPECT_GE(shown, std::min(gigabytes(before), gigabytes(after)) - 0.001) << label.text().toStdString();
    EXPECT_LE(shown, std::max(gigabytes(before), gigabytes(after)) + 0.001) << label.text().toStdString();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::blue));

    // The same label is used again, so the old text has to be removed and the blue replaced, not
    // merely left unset.
    page->UpdateFreeSpace(&label, "relative/folder");
    EXPECT_EQ(label.text(), QString());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::red));
    page->UpdateFreeSpace(nullptr, "/");  // no label: nothing happens
}

// Presses a button of the settings dialog once it runs modally.
void pressWhenOpen(const char* button) {
    // RunSettingsDialog blocks until its dialog closes, so the press is queued beforehand and
    // fires once the dialog's event loop runs. The dialog is made inside that call, hence the
    // search among the top-level windows. The button name is captured as a pointer and must
    // outlive this function, as a string literal does.
    QTimer::singleShot(0, [button] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SettingsDialog*>(w); dialog && dialog->isVisible())
                child<QPushButton>(dialog, button)->click();
        }
    });
}

TEST_F(SettingsDialogTest, RunSettingsDialogReportsTheOutcome) {
    writeUserSettings();
    pressWhenOpen("btnConfirm");
    EXPECT_TRUE(RunSettingsDialog(nullptr));
    // The timer fires once, so the second run needs a press of its own.
    pressWhenOpen("btnCancel");
    EXPECT_FALSE(RunSettingsDialog(nullptr));
}

}  // namespace
