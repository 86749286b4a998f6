#pragma once
// Widgets of a form bound to a value by its key's name: a widget whose
// property (set in the form, stdset="0") names a key shows, or sets, the
// value of that key. The settings' check boxes (settings/settingboxes.h)
// and the game pages' catalogue labels (games/cataloguelabels.h) are bound
// so; a widget without the property is the form's own.
#include <QString>
#include <QVariant>
#include <QWidget>

namespace boundwidgets {

// Calls use(widget, key) for every Widget of form (its children at any
// depth) whose property names a key.
template <typename Widget, typename Use>
void ForEach(QWidget* form, const char* property, Use&& use) {
    for (Widget* widget : form->findChildren<Widget*>()) {
        const QString key = widget->property(property).toString();
        if (!key.isEmpty())
            use(widget, key);
    }
}

}  // namespace boundwidgets
