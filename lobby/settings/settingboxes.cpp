/*
 * Finds a form's check boxes by their key property and copies flags between them and the settings.
 */
#include "settingboxes.h"

#include <QCheckBox>
#include <QString>

#include "services/settings.h"
#include "widgets/boundwidgets.h"

namespace settingboxes {

void Load(QWidget* form, const CSettings& settings) {
    boundwidgets::ForEach<QCheckBox>(form, kKeyProperty, [&](QCheckBox* box, const QString& key) {
        // A key the settings do not know gives null; that box keeps its state, and Apply likewise
        // stores nothing for it.
        if (const bool* flag = settings.Flag(key.toStdWString()))
            box->setChecked(*flag);
    });
}

void Apply(QWidget* form, CSettings& settings) {
    boundwidgets::ForEach<QCheckBox>(form, kKeyProperty, [&](QCheckBox* box, const QString& key) {
        if (bool* flag = settings.Flag(key.toStdWString()))
            *flag = box->isChecked();
    });
}

}  // namespace settingboxes
