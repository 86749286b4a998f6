#pragma once
// An image button given its four state pixmaps together; disabled it fades
// to 40 % opacity. No screen uses it.
#include "statepixmapbutton.h"

class PushButtonEx : public StatePixmapButton {
    Q_OBJECT
public:
    explicit PushButtonEx(QWidget* parent = nullptr);

    void setPixmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QPixmap& disabled);

public slots:
    void setEnabled(bool enabled);
    void setDisabled(bool disabled);
};
