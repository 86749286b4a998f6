#pragma once
// Common ground of the image buttons: one pixmap per state (normal, hover,
// pressed, disabled), switched as the mouse comes, presses and goes, drawn
// centred on a transparent background with the button's text over it.
#include <QColor>
#include <QPixmap>
#include <QPushButton>

class StatePixmapButton : public QPushButton {
    Q_OBJECT
public:
    enum State { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

    explicit StatePixmapButton(QWidget* parent = nullptr);

    // The four state pixmaps; the icon and the fixed size come from Normal.
    void setStatePixmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QPixmap& disabled);
    State state() const;
    QPixmap statePixmap(State s) const { return m_pixmaps[s]; }

    void setTextOffset(int left) {
        m_textOffset = left;
        update();
    }
    void setTextAlignment(Qt::Alignment a) {
        m_textAlignment = a;
        update();
    }
    void setTextColor(const QColor& c) {
        m_textColor = c;
        update();
    }
    void setDisabledTextColor(const QColor& c) {
        m_disabledTextColor = c;
        update();
    }

protected:
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void showState(State s);

    QPixmap m_pixmaps[4];
    State m_mouseState = Normal;
    int m_textOffset = 0;
    Qt::Alignment m_textAlignment = Qt::AlignCenter;
    QColor m_textColor = Qt::blue;
    QColor m_disabledTextColor = Qt::gray;
};
