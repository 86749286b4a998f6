#pragma once
// Check boxes bound to a setting by its key (widgets/boundwidgets.h), as
// the settings' rows name it (services/settings.h): a check box of a form
// whose property "settingKey" names a flag of the settings store shows that
// flag and sets it. A form binds a new setting with that property alone; a
// box without it is the form's own.
class CSettings;
class QWidget;

namespace settingboxes {

// The property that names a box's key.
inline constexpr char kKeyProperty[] = "settingKey";

// Every bound box of form (its children at any depth) from settings.
void Load(QWidget* form, const CSettings& settings);
// Every bound box of form into settings' memory; Save writes them.
void Apply(QWidget* form, CSettings& settings);

}  // namespace settingboxes
