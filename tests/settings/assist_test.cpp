// The assist dialog: its switches load from the settings, and however it
// closes they are saved to "KivoAssist.cfg" and sent to the game's assist
// window as WM_COPYDATA 10029, one byte per switch.
#include <QCheckBox>

#include <memory>

#include "settings/assistdialog.h"
#include "busfixtures.h"
#include "settings/settingsscreens.h"
#include "settingstest.h"

using namespace settingstest;
using widgettest::execWith;

namespace {

constexpr uint32_t kWmCopyData = kos::kMsgCopyData;
// Runs parallel to kKeys: the box at an index shows the switch stored under the key at the same
// index. Reorder both or neither.
const char* const kBoxes[] = {"chkMonsterTime", "chkCrystalTime", "chkViewTime",
                              "chkHonorShot",   "chkOneLevel",    "chkFinalSkillTime"};
// The order also decides how storedSwitches is read: the first digit is YGTime, the last DZTime.
const wchar_t* const kKeys[] = {L"YGTime", L"SJTime", L"SYTime", L"ScrShot", L"LevTip", L"DZTime"};

class AssistTest : public SettingsTest {
protected:
    // Runs the dialog, clicking the named boxes, and lets it close through
    // its title bar; the dialog is destroyed before this returns.
    void runAndClose(const std::vector<const char*>& toggle = {}) {
        // Starts from what the store holds; boxes that aren't named in toggle keep their state.
        auto dialog = std::make_unique<AssistDialog>(nullptr);
        // The clicks run while the dialog is executing. The title bar's button ends it as
        // Rejected, and the tests below show that the switches are saved all the same.
        EXPECT_EQ(execWith(*dialog,
                           [&] {
                               for (const char* name : toggle)
                                   child<QCheckBox>(dialog.get(), name)->click();
                               child<QAbstractButton>(dialog.get(), "btnTitleExit")->click();
                           }),
                  QDialog::Rejected);
    }
    // Joins the values found in the file, not those in memory, into one text. With the third and
    // fifth switch off it reads "110101".
    std::string storedSwitches() const {
        std::string values;
        for (const wchar_t* key : kKeys)
            values += iniValue(assistFile(), L"AssistSetting", key);
        return values;
    }
};

TEST_F(AssistTest, RecordHasOneBytePerSwitchInTableOrder) {
    struct Case {
        AssistSetting assist;
        std::string bytes;
    };
    // Needed as a case of its own because a default-made AssistSetting has all six switches on, as
    // the first case below shows.
    AssistSetting allOff{false, false, false, false, false, false};
    AssistSetting mixed{true, false, false, true, false, true};
    // The length 6 is given for the mixed record because its literal contains zero bytes; without
    // it the string would end after the first byte.
    for (const Case& c : {Case{AssistSetting{}, std::string(6, '\1')}, Case{allOff, std::string(6, '\0')},
                          Case{mixed, std::string("\1\0\0\1\0\1", 6)}}) {
        const AssistDialog::AssistRecord record = AssistDialog::MakeAssistRecord(c.assist);
        // Built with the record's own size, so zero bytes and a wrong length are compared too.
        EXPECT_EQ(std::string(record.data(), record.size()), c.bytes);
    }
}

TEST_F(AssistTest, BoxesShowTheStoredSwitchesAndShutdownIsLeftAlone) {
    kivotest::writeFile(assistFile(),
                        "[AssistSetting]\r\nYGTime=1\r\nSJTime=0\r\nSYTime=1\r\nScrShot=0\r\nLevTip=0\r\n"
                        "DZTime=1\r\n");
    // The dialog takes its switches from the store in memory, so the file has to be loaded before
    // the dialog is built.
    store().Load();
    AssistDialog dialog(nullptr);
    const bool expected[] = {true, false, true, false, false, true};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(child<QCheckBox>(&dialog, kBoxes[i])->isChecked(), expected[i]) << kBoxes[i];
    EXPECT_FALSE(child<QCheckBox>(&dialog, "chkFuncShutdown")->isChecked());
    child<QCheckBox>(&dialog, "chkFuncShutdown")->click();  // no behaviour behind it
    // The same values again: the click must not have reached one of the six switches.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(child<QCheckBox>(&dialog, kBoxes[i])->isChecked(), expected[i]) << kBoxes[i];
}

TEST_F(AssistTest, ClosingUnchangedSavesAndSendsTheUnchangedRecord) {
    // The window has to exist before the dialog closes, since the record is sent at that moment.
    kivotest::ServedWindow assistWindow(L"WWW_KIVOW_COM", L"assist");
    ASSERT_TRUE(assistWindow.ref());
    runAndClose();
    EXPECT_EQ(storedSwitches(), "111111");
    // Exactly one message, although closing passes through both the button and the end of the
    // dialog.
    ASSERT_EQ(assistWindow.received().size(), 1u);
    const kos::BusMessage got = assistWindow.received()[0];
    EXPECT_EQ(got.message, kWmCopyData);
    EXPECT_EQ(got.dwData, 10029u);
    EXPECT_EQ(got.data, std::string(6, '\1'));
    EXPECT_NE(got.wParam, 0u);  // the dialog's own window
}

TEST_F(AssistTest, AllSwitchesOffSendsSixZeroBytes) {
    // The title differs from the one in the test before and the record still arrives, so the
    // window is found by its class and not by its title.
    kivotest::ServedWindow assistWindow(L"WWW_KIVOW_COM", L"");
    ASSERT_TRUE(assistWindow.ref());
    runAndClose(
        {"chkMonsterTime", "chkCrystalTime", "chkViewTime", "chkHonorShot", "chkOneLevel", "chkFinalSkillTime"});
    EXPECT_EQ(storedSwitches(), "000000");
    ASSERT_EQ(assistWindow.received().size(), 1u);
    // The comparison includes the length: six zero bytes are a full record, not an empty one.
    EXPECT_EQ(assistWindow.received()[0].data, std::string(6, '\0'));
    // The store in memory follows as well, not just the file.
    EXPECT_FALSE(store().m_assist.YGTime);
}

TEST_F(AssistTest, WithoutAnAssistWindowTheSwitchesAreSavedAndNothingIsSent) {
    kivotest::ServedWindow other(L"SOME_OTHER_CLASS", L"");
    runAndClose({"chkViewTime", "chkOneLevel"});
    // All switches start on; the third and the fifth were clicked off.
    EXPECT_EQ(storedSwitches(), "110101");
    EXPECT_TRUE(other.received().empty());
}

TEST_F(AssistTest, RunAssistDialogSavesOnEveryWayOut) {
    // Queued before the call below, which blocks until the dialog closes. The timer fires inside
    // the dialog's own event loop and has to search the top-level windows, since RunAssistDialog
    // creates the dialog itself.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<AssistDialog*>(w); dialog && dialog->isVisible()) {
                child<QCheckBox>(dialog, "chkHonorShot")->click();
                // Closes the window directly and not through the title button, so the saving can't
                // depend on that button.
                dialog->close();
            }
    });
    RunAssistDialog(nullptr);
    // Just the fourth switch, ScrShot, was clicked off.
    EXPECT_EQ(storedSwitches(), "111011");
}

}  // namespace
