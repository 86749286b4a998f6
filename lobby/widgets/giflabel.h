#pragma once
// A label (the login dialog's animated picture) that reports a press of any
// mouse button as a click, without waiting for the release.
#include <QLabel>

class GIFLabel : public QLabel {
    Q_OBJECT
public:
    explicit GIFLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};
