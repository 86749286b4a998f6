#pragma once
// The game page's download bar, drawn from skin images: the background over
// the whole bar and the chunk image over the done part. No text.
#include <QImage>
#include <QProgressBar>

class CProgressBar : public QProgressBar {
    Q_OBJECT
public:
    // Loads the skin's images; the bar takes the background image's size.
    explicit CProgressBar(QWidget* parent = nullptr);
    // Only the two given images, no fixed size.
    CProgressBar(const QString& backgroundImage, const QString& chunkImage, QWidget* parent = nullptr);

    // Width of the done part for the current value and width.
    int fillWidth() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_chunkImage;
    QImage m_frontImage;
    QImage m_backgroundImage;
};
