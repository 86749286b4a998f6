#pragma once
// An image button whose four states come from one image (side by side or
// stacked), reporting clicks with its id. No screen uses it.
#include "statepixmapbutton.h"

class PixmapButton : public StatePixmapButton {
    Q_OBJECT
public:
    PixmapButton(QWidget* parent, int id);

    // An image of four equal states, or with states == 1 one image for all.
    bool setImage(const QString& path, int states = 4, Qt::Orientation layout = Qt::Horizontal);
    int id() const { return m_id; }

signals:
    void clicked(int id);

private:
    int m_id;
};
