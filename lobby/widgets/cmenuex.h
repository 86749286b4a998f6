#pragma once
// The lobby's pop-up menu: frameless, translucent, 12 px text and no drop
// shadow. Owners add their actions and style sheets.
#include <QMenu>

class CMenuEx : public QMenu {
    Q_OBJECT
public:
    explicit CMenuEx(QWidget* parent = nullptr);

    // True once the first menu window of the process has been set up
    // without a shadow.
    static bool shadowRemoved();

protected:
    bool event(QEvent* e) override;
};
