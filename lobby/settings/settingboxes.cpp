#include "settingboxes.h"

#include <QCheckBox>
#include <QString>
#include <QVariant>

#include <string>

#include "services/settings.h"

namespace settingboxes {

namespace {

// Calls use(box, key) for every box of form that names a key.
template <typename Use>
void forEachBound(QWidget* form, Use&& use) {
    for (QCheckBox* box : form->findChildren<QCheckBox*>()) {
        const QString key = box->property(kKeyProperty).toString();
        if (!key.isEmpty())
            use(box, key.toStdWString());
    }
}

}  // namespace

void Load(QWidget* form, const CSettings& settings) {
    forEachBound(form, [&](QCheckBox* box, const std::wstring& key) {
        if (const bool* flag = settings.Flag(key))
            box->setChecked(*flag);
    });
}

void Apply(QWidget* form, CSettings& settings) {
    forEachBound(form, [&](QCheckBox* box, const std::wstring& key) {
        if (bool* flag = settings.Flag(key))
            *flag = box->isChecked();
    });
}

}  // namespace settingboxes
