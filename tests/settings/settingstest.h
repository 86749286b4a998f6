#pragma once
// What the settings-screen tests share: a sandbox with its own program
// folder, settings files written before the settings store first reads
// them, readers of the INI values the screens save, a stand-in for the
// folder picker.
#include <QString>

#include <string>
#include <vector>

#include "services/global.h"
#include "widgettest.h"

namespace settingstest {

using widgettest::BoxAnswerer;

// A named child of a widget.
template <typename T>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// Stands in for the system's folder picker while it lives: answers with
// the queued folders in turn (an empty text is a cancel) and records the
// caption and start folder it was asked with.
class PickerScript {
public:
    explicit PickerScript(std::vector<QString> answers);
    ~PickerScript();

    struct Call {
        QString caption;
        QString start;
    };
    static std::vector<Call>& calls();

private:
    static QString pick(QWidget* parent, const QString& caption, const QString& start);
    static std::vector<QString>& answers();
};

class SettingsTest : public widgettest::WidgetTest {
protected:
    // The program folder, the staged skin images as "ui" and the shared
    // data folder "Kivo.net".
    SettingsTest();

    static CSettings& store() { return CGlobal::instance()->m_settings; }

    // "settings.cfg" in the program folder and "KivoAssist.cfg" of the
    // shared data folder.
    std::string settingsFile() const { return programDir + "settings.cfg"; }
    std::string assistFile() const;
    // A value of an INI file as the lobby reads it; "<absent>" when the
    // file or key is missing.
    static std::string iniValue(const std::string& file, const wchar_t* section, const wchar_t* key);
    // The whole file, or "<absent>".
    static std::string snapshot(const std::string& file);

    std::string programDir;
};

}  // namespace settingstest
