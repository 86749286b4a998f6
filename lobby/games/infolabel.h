#pragma once
// The game page's line about its operation (downloading, waiting for the
// network, paused): it keeps its place in the control strip whatever it
// says, so that the pause button beside it never moves under the pointer.
// A text longer than the place loses its middle to an ellipsis (what it is
// about and how it stands, at its ends, stay), and the whole text is its
// tool tip. text() is the whole text.
#include <QLabel>

class InfoLabel : public QLabel {
    Q_OBJECT
public:
    explicit InfoLabel(QWidget* parent = nullptr);

    // The width comes from the strip's layout, never from the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as it shows: whole, or cut in the middle to the width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;
};
