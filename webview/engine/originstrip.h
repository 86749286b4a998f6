#pragma once
// The line above a page that names its site where the page is not one of
// the host's: its origin, one line high; where it does not fit, its host is
// cut at its start, so that the scheme, the end of the host (which names
// the site) and the port always show.
#include <QLabel>

namespace kivoweb {

class OriginStrip : public QLabel {
    Q_OBJECT
public:
    explicit OriginStrip(QWidget* parent);

    // Shows origin; an empty one hides the strip.
    void setOrigin(const QString& origin);
    QString origin() const { return m_origin; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text as much of the origin as the width holds.
    void fit();

    QString m_origin;
};

}  // namespace kivoweb
