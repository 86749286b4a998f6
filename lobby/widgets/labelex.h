#pragma once
// A label that cuts its text with an ellipsis to fit its width and then
// shows the whole text as tool tip.
#include <QLabel>

class LabelEx : public QLabel {
    Q_OBJECT
public:
    LabelEx(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    explicit LabelEx(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

    // The shown text follows at the next paint.
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    // Fits the shown text and tool tip to the current width without painting.
    void elideText();
    // Sets the text and caps the label's width at the text's width.
    void setFullTextMaxWidth(const QString& text);
    // Sets the text and makes the label at least the smaller of the text's
    // width and width wide.
    void setFullTextMinWidth(const QString& text, int width);

    // Longest tool tip shown.
    static constexpr int kMaxToolTipChars = 1024;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_fullText;
};
