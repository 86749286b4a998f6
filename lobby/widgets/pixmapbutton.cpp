/*
 * Cuts one image into the four state pixmaps of the base class and reports each click with the
 * button's id.
 */
#include "pixmapbutton.h"

PixmapButton::PixmapButton(QWidget* parent, int id) : StatePixmapButton(parent), m_id(id) {
    connect(this, &QAbstractButton::clicked, this, [this] { emit clicked(m_id); });
}

bool PixmapButton::setImage(const QString& path, int states, Qt::Orientation layout) {
    const QPixmap image(path);
    if (image.isNull() || (states != 1 && states != 4))
        return false;
    if (states == 1) {
        setStatePixmaps(image, image, image, image);
        return true;
    }
    const bool across = layout == Qt::Horizontal;
    // The division drops a remainder: an image 203 wide gives four parts of 50, and its last 3
    // columns go unused.
    const int w = across ? image.width() / 4 : image.width();
    const int h = across ? image.height() : image.height() / 4;
    QPixmap parts[4];
    for (int i = 0; i < 4; ++i)
        parts[i] = image.copy(across ? i * w : 0, across ? 0 : i * h, w, h);
    setStatePixmaps(parts[0], parts[1], parts[2], parts[3]);
    return true;
}
