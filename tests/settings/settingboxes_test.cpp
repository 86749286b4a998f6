// Check boxes bound to a setting by its key: the screens' boxes each name a
// flag of the settings store, and a box that names one in its form is shown
// and set without code of its own.
#include <QCheckBox>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "settings/assistdialog.h"
#include "settings/basicsettingsview.h"
#include "settings/gamesettingsview.h"
#include "settings/settingboxes.h"
#include "settingstest.h"

using namespace settingstest;

namespace {

using SettingBoxesTest = SettingsTest;

// The keys the bound boxes of a form name, by box.
std::map<std::string, std::string> boundKeys(QWidget* form) {
    std::map<std::string, std::string> keys;
    // findChildren also looks below the direct children, so boxes inside group boxes and pages are
    // found.
    for (QCheckBox* box : form->findChildren<QCheckBox*>()) {
        const QString key = box->property(settingboxes::kKeyProperty).toString();
        // A box without the property gives an invalid QVariant, which reads as an empty text, and
        // is skipped.
        if (!key.isEmpty())
            keys[box->objectName().toStdString()] = key.toStdString();
    }
    return keys;
}

TEST_F(SettingBoxesTest, EveryBoundBoxOfTheScreensNamesAFlag) {
    BasicSettingsView basic(nullptr);
    GameSettingsView game(nullptr);
    auto assist = std::make_unique<AssistDialog>(nullptr);
    const std::map<std::string, std::string> basicKeys = {{"checkBoxRunOnStartup", "RunOnStartup"},
                                                          {"checkBoxAutoLogin", "AutoLogin"},
                                                          {"checkBoxEmbedBrowser", "EmbedBrowser"}};
    const std::map<std::string, std::string> assistKeys = {
        {"chkMonsterTime", "YGTime"}, {"chkCrystalTime", "SJTime"}, {"chkViewTime", "SYTime"},
        {"chkHonorShot", "ScrShot"},  {"chkOneLevel", "LevTip"},    {"chkFinalSkillTime", "DZTime"}};
    // The whole map is compared, so a newly bound box fails the test until it is added to the
    // expected list.
    EXPECT_EQ(boundKeys(&basic), basicKeys);
    EXPECT_EQ(boundKeys(&game), (std::map<std::string, std::string>{})) << "its boxes are its own";
    EXPECT_EQ(boundKeys(assist.get()), assistKeys);
    // The game page is left out because it has no bound boxes. A null flag would mean that a form
    // names a key the store doesn't know, for instance through a typing error.
    for (QWidget* form : {static_cast<QWidget*>(&basic), static_cast<QWidget*>(assist.get())})
        for (const auto& [box, key] : boundKeys(form))
            EXPECT_NE(store().Flag(QString::fromStdString(key).toStdWString()), nullptr) << box << " names " << key;
}

// A new setting's box: named in its form, nothing else.
TEST_F(SettingBoxesTest, ABoxThatNamesAKeyIsShownAndSetByIt) {
    QWidget form;
    auto* bound = new QCheckBox(&form);
    bound->setProperty(settingboxes::kKeyProperty, QStringLiteral("SavePsw"));
    // Sits one level deeper than the other boxes, so Load and Apply have to search the whole form
    // and not just its direct children.
    auto* nested = new QCheckBox(new QWidget(&form));
    nested->setProperty(settingboxes::kKeyProperty, QStringLiteral("LevTip"));
    auto* own = new QCheckBox(&form);
    auto* unknown = new QCheckBox(&form);
    unknown->setProperty(settingboxes::kKeyProperty, QStringLiteral("NoSuchKey"));
    // A new check box is unchecked. These two are checked first, so that a Load that wrongly
    // cleared them would be noticed.
    own->setChecked(true);
    unknown->setChecked(true);

    CSettings& settings = store();
    // The two flags get opposite values, so setting all boxes alike can't pass.
    settings.m_general.SavePsw = false;
    settings.m_assist.LevTip = true;
    settingboxes::Load(&form, settings);
    EXPECT_FALSE(bound->isChecked());
    EXPECT_TRUE(nested->isChecked());
    EXPECT_TRUE(own->isChecked()) << "a box without a key is left alone";
    EXPECT_TRUE(unknown->isChecked()) << "a key that names no flag is left alone";

    // A copy, taken before Apply, to show that neighbouring flags of the same group don't change.
    const GeneralSetting generalBefore = settings.m_general;
    bound->setChecked(true);
    nested->setChecked(false);
    own->setChecked(false);
    // Apply also meets the unknown key and has to pass over it, as Load did.
    unknown->setChecked(false);
    settingboxes::Apply(&form, settings);
    // Both bound flags are now the reverse of what Load showed, so the values must come from the
    // boxes.
    EXPECT_TRUE(settings.m_general.SavePsw);
    EXPECT_FALSE(settings.m_assist.LevTip);
    EXPECT_EQ(settings.m_general.AutoLogin, generalBefore.AutoLogin);
    EXPECT_EQ(settings.m_general.MiniToTray, generalBefore.MiniToTray);
    // Apply changes memory only; Save writes the key.
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"SavePsw"), "<absent>");
    // Save is what brings the key into the file, where a true flag is written as 1.
    settings.Save();
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"SavePsw"), "1");
}

}  // namespace
