// The install-folder prompt: what "设置" stores and announces, what the
// close button and a cancelled picker leave alone, dragging, and the entry
// the game pages call.
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <sys/stat.h>

#include <filesystem>

#include "settings/installpathsettingdlg.h"
#include "oslayer/text.h"
#include "settings/settingsscreens.h"
#include "settingstest.h"

using namespace settingstest;
using widgettest::execWith;
using widgettest::sendMouse;

namespace {

class InstallPathTest : public SettingsTest {
protected:
    // The folder is really created, as the prompt inspects a chosen folder before it accepts it.
    // The stored path is set to a different known value, so that a kept setting can be told from
    // an overwritten one.
    InstallPathTest() {
        std::filesystem::create_directories(sandbox.path("chosen"));
        chosen = QString::fromStdString(sandbox.path("chosen"));
        store().m_game.InstallPath = L"/srv/games";
    }

    static void click(QWidget& dialog, const char* name) { child<QPushButton>(&dialog, name)->click(); }
    static QString shown(QWidget& dialog) { return child<QLineEdit>(&dialog, "edtPath")->text(); }

    QString chosen;
};

TEST_F(InstallPathTest, StartWithAChosenFolderStoresItInMemoryAndAnnouncesIt) {
    // Stands in for the folder picker and hands out its answers in order, one for each time it is
    // opened.
    PickerScript picker({chosen});
    const std::string before = snapshot(settingsFile());
    InstallPathSettingDlg prompt(nullptr);
    // Connected before the prompt runs, otherwise the signal would be missed.
    QSignalSpy changed(&prompt, &InstallPathSettingDlg::sigPathChanged);
    QString edit;
    const int result = execWith(prompt, [&] {
        click(prompt, "btnDir");
        // Read between the two clicks, so it shows what the picker put into the field before
        // anything is confirmed.
        edit = shown(prompt);
        click(prompt, "btnStart");
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(edit, chosen);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store().m_game.InstallPath, chosen.toStdWString());
    EXPECT_EQ(prompt.chosenPath(), chosen);
    // Confirming must leave the file byte for byte as it was.
    EXPECT_EQ(snapshot(settingsFile()), before);  // written with the store's next save
    ASSERT_EQ(PickerScript::calls().size(), 1u);
    EXPECT_EQ(PickerScript::calls()[0].caption, "Select Directory");
}

// Start without a folder (never chosen, or emptied by a cancelled second
// picker) keeps the setting, yet still announces once and closes.
struct NoFolderCase {
    const char* name;
    // A function and not a finished list, because the folder's path is known only once the fixture
    // has made its sandbox, long after the table is built.
    std::vector<QString> (*answers)(const QString& chosen);
    int dirClicks;
};
void PrintTo(const NoFolderCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from a test class, so just the parameter interface is added;
// TestWithParam would bring in a second test base.
class InstallPathNoFolder : public InstallPathTest, public ::testing::WithParamInterface<NoFolderCase> {};

TEST_P(InstallPathNoFolder, StartKeepsTheSettingButStillAnnounces) {
    PickerScript picker(GetParam().answers(chosen));
    InstallPathSettingDlg prompt(nullptr);
    QSignalSpy changed(&prompt, &InstallPathSettingDlg::sigPathChanged);
    // Starts with a text that can't be the result, so the empty value checked below was really
    // read from the field.
    QString edit = "unset";
    const int result = execWith(prompt, [&] {
        for (int i = 0; i < GetParam().dirClicks; ++i)
            click(prompt, "btnDir");
        edit = shown(prompt);
        click(prompt, "btnStart");
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(edit, QString());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store().m_game.InstallPath, L"/srv/games");
    // In the second row the first picker gave a folder and the second an empty answer. The empty
    // answer replaces the folder instead of leaving it chosen.
    EXPECT_EQ(prompt.chosenPath(), QString());
}

// The row names become part of the test names, so they may hold only letters, digits and
// underscores. The number of clicks must match the number of answers: none in the first row, two
// in the second.
INSTANTIATE_TEST_SUITE_P(Ways, InstallPathNoFolder,
                         ::testing::Values(NoFolderCase{"NeverChosen",
                                                        [](const QString&) { return std::vector<QString>{}; }, 0},
                                           NoFolderCase{"ChosenThenCancelled",
                                                        [](const QString& c) {
                                                            return std::vector<QString>{c, QString()};
                                                        },
                                                        2}),
                         [](const ::testing::TestParamInfo<NoFolderCase>& row) { return std::string(row.param.name); });

// A folder every user may write into without the sticky bit: another user
// could move the game's folder away and put one of his own in its place.
// It is refused by its name and not chosen.
TEST_F(InstallPathTest, AFolderOthersCanWriteIsRefusedByItsName) {
    const std::string open = sandbox.path("open");
    // The mode of a new folder is narrowed by the umask, so it is set explicitly afterwards.
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0777);
    PickerScript picker({QString::fromStdString(open)});
    // Must exist before the picker is used: it answers the warning box, which would otherwise
    // block the test, and keeps its text.
    BoxAnswerer boxes;
    InstallPathSettingDlg prompt(nullptr);
    QString edit = "unset";
    const int result = execWith(prompt, [&] {
        click(prompt, "btnDir");
        edit = shown(prompt);
        click(prompt, "btnStart");
    });
    // The refusal leaves the prompt open, and confirming without a folder then closes it as in the
    // tests above.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(edit, QString());
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Only the beginning is compared, so the advice after the first sentence can change freely.
    EXPECT_TRUE(boxes.texts[0].startsWith(QString::fromStdString("其他用户可以修改文件夹“" + open + "”。")))
        << boxes.texts[0].toStdString();
    EXPECT_EQ(store().m_game.InstallPath, L"/srv/games");
}

TEST_F(InstallPathTest, TitleCloseEndsWithoutTheSignalOrAChange) {
    PickerScript picker({chosen});
    InstallPathSettingDlg prompt(nullptr);
    QSignalSpy changed(&prompt, &InstallPathSettingDlg::sigPathChanged);
    const int result = execWith(prompt, [&] {
        // A folder has been chosen by the time the prompt is closed, which shows that the choice
        // takes effect with the start button and not with the picker.
        click(prompt, "btnDir");
        click(prompt, "btnTitleExit");
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(store().m_game.InstallPath, L"/srv/games");
}

TEST_F(InstallPathTest, FolderFieldIsReadOnlyAndTakesAHint) {
    InstallPathSettingDlg prompt(nullptr);
    auto* edit = child<QLineEdit>(&prompt, "edtPath");
    // The path can't be typed, so it has to come from the picker and pass its check.
    EXPECT_TRUE(edit->isReadOnly());
    prompt.setPlaceholderText("请选择");
    EXPECT_EQ(edit->placeholderText(), "请选择");
    // There is no system title bar to drag or close the prompt by, hence its own button and the
    // dragging tested below.
    EXPECT_TRUE(prompt.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(InstallPathTest, OnlyALeftButtonDragMovesThePrompt) {
    InstallPathSettingDlg prompt(nullptr);
    prompt.move(100, 100);
    prompt.show();
    const QPoint start = prompt.pos();
    const QPoint inside(20, 50);
    // Taken once, before any movement, so that both drags begin at the same point of the screen.
    const QPoint global = prompt.mapToGlobal(inside);

    sendMouse(&prompt, QEvent::MouseButtonPress, inside, global, Qt::RightButton, Qt::RightButton);
    // A move event names no button of its own; the held one is in the last argument. That is where
    // the prompt can see which button is dragging.
    sendMouse(&prompt, QEvent::MouseMove, inside + QPoint(30, 20), global + QPoint(30, 20), Qt::NoButton,
              Qt::RightButton);
    sendMouse(&prompt, QEvent::MouseButtonRelease, inside, global + QPoint(30, 20), Qt::RightButton, Qt::NoButton);
    // Also a condition for the second half: the prompt has to be back at its start for the same
    // coordinates to fit.
    EXPECT_EQ(prompt.pos(), start);

    sendMouse(&prompt, QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&prompt, QEvent::MouseMove, inside + QPoint(30, 20), global + QPoint(30, 20), Qt::NoButton,
              Qt::LeftButton);
    sendMouse(&prompt, QEvent::MouseButtonRelease, inside, global + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    // The prompt moves by exactly the pointer's way, 30 to the right and 20 down, wherever inside
    // it was grabbed.
    EXPECT_EQ(prompt.pos(), start + QPoint(30, 20));
}

// The entry the game pages call: the confirmed folder, else empty.
void actOnPrompt(const std::function<void(InstallPathSettingDlg&)>& act) {
    // Call this before AskInstallPath, which blocks: the timer fires in the prompt's event loop.
    // The action is captured by value because it runs after this function has returned.
    QTimer::singleShot(0, [act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* prompt = qobject_cast<InstallPathSettingDlg*>(w); prompt && prompt->isVisible())
                act(*prompt);
        }
    });
}

TEST_F(InstallPathTest, AskInstallPathGivesTheConfirmedFolderOrNothing) {
    // Two answers for the first two rounds; the third never opens the picker.
    PickerScript picker({chosen, chosen});
    actOnPrompt([](InstallPathSettingDlg& p) {
        click(p, "btnDir");
        click(p, "btnStart");
    });
    EXPECT_EQ(AskInstallPath(nullptr), chosen);

    // The first round has stored the chosen folder, so the setting is put back. Otherwise the
    // check after the second round couldn't tell a kept setting from a changed one.
    store().m_game.InstallPath = L"/srv/games";
    actOnPrompt([](InstallPathSettingDlg& p) {
        click(p, "btnDir");
        click(p, "btnTitleExit");
    });
    EXPECT_EQ(AskInstallPath(nullptr), QString());
    EXPECT_EQ(store().m_game.InstallPath, L"/srv/games");

    // The prompt ends as accepted here, but with no folder chosen the answer is empty, the same as
    // after closing it.
    actOnPrompt([](InstallPathSettingDlg& p) { click(p, "btnStart"); });
    EXPECT_EQ(AskInstallPath(nullptr), QString());
}

}  // namespace
