/*
 * Scripts the folder picker and prepares the folders and file readers the settings tests rely on.
 * The picker hook is a plain function, so the queued answers and recorded calls sit in statics
 * shared between PickerScript objects, and just one should live at a time. Building one resets
 * both lists and installs the hook; destroying it removes the hook again.
 */
#include "settingstest.h"

#include <filesystem>

#include "settings/directorypicker.h"
#include "oslayer/ini.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"

namespace settingstest {

PickerScript::PickerScript(std::vector<QString> queued) {
    answers() = std::move(queued);
    calls().clear();
    SetDirectoryPicker(&PickerScript::pick);
}

PickerScript::~PickerScript() { SetDirectoryPicker(nullptr); }

std::vector<PickerScript::Call>& PickerScript::calls() {
    static std::vector<Call> s_calls;
    return s_calls;
}

std::vector<QString>& PickerScript::answers() {
    static std::vector<QString> s_answers;
    return s_answers;
}

QString PickerScript::pick(QWidget*, const QString& caption, const QString& start) {
    // Recorded before the queue is looked at, so a cancelled call is counted too.
    calls().push_back({caption, start});
    if (answers().empty())
        return QString();
    QString answer = answers().front();
    answers().erase(answers().begin());
    return answer;
}

SettingsTest::SettingsTest() {
    programDir = sandbox.useProgramDir();
    useRuntimeUi();
    std::filesystem::create_directories(kos::specialFolder(kos::SpecialFolder::CommonAppData) + "/Kivo.net");
}

std::string SettingsTest::assistFile() const { return kos::nativePath(kos::wideToUtf8(store().AssistFile())); }

std::string SettingsTest::iniValue(const std::string& file, const wchar_t* section, const wchar_t* key) {
    // The fallback keeps a missing key apart from one stored empty.
    const std::wstring value = kos::iniGetString(file, section, key, L"<absent>", 260);
    return kos::wideToUtf8(value);
}

std::string SettingsTest::snapshot(const std::string& file) {
    if (!std::filesystem::exists(file))
        return "<absent>";
    return kivotest::readFile(file);
}

}  // namespace settingstest
