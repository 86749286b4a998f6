/*
 * Keeps the whole text in m_fullText and treats the label's own text as a view of it, recomputed
 * after each paint. A text set with plain setText() is therefore replaced at the next paint.
 */
#include "labelex.h"

#include <QFontMetrics>

LabelEx::LabelEx(const QString& text, QWidget* parent, Qt::WindowFlags f) : QLabel(text, parent, f), m_fullText(text) {
    setMinimumWidth(0);
    // Plain text keeps the measured characters the same as the drawn ones; markup could be cut
    // inside a tag.
    setTextFormat(Qt::PlainText);
}

LabelEx::LabelEx(QWidget* parent, Qt::WindowFlags f) : QLabel(parent, f) {
    setMinimumWidth(0);
    setTextFormat(Qt::PlainText);
}

void LabelEx::setFullText(const QString& text) {
    m_fullText = text;
    update();
}

void LabelEx::elideText() {
    const QFontMetrics fm(font());
    if (fm.horizontalAdvance(m_fullText) <= width()) {
        setText(m_fullText);
        setToolTip(QString());
        return;
    }
    const QString shown = fm.elidedText(m_fullText, Qt::ElideRight, width());
    setText(shown);
    setToolTip(shown == m_fullText ? QString() : m_fullText.left(kMaxToolTipChars));
}

void LabelEx::setFullTextMaxWidth(const QString& text) {
    m_fullText = text;
    // Measured once with the current font; a later font change doesn't move the cap.
    setMaximumWidth(QFontMetrics(font()).horizontalAdvance(text));
    update();
}

void LabelEx::setFullTextMinWidth(const QString& text, int width) {
    m_fullText = text;
    // With width 100, a 150 px text gives a minimum of 100 and a 60 px text gives 60.
    setMinimumWidth(qMin(QFontMetrics(font()).horizontalAdvance(text), width));
    update();
}

void LabelEx::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    // setText only schedules a repaint when the text really changes, so
    // this settles after one more paint.
    elideText();
}
