/*
 * Emits clicked() on the press and swallows the release, bypassing QLabel's handlers.
 */
#include "giflabel.h"

GIFLabel::GIFLabel(QWidget* parent) : QLabel(parent, Qt::WindowFlags()) {}

void GIFLabel::mousePressEvent(QMouseEvent*) { emit clicked(); }

void GIFLabel::mouseReleaseEvent(QMouseEvent*) {}
