#pragma once
// A line edit that keeps its placeholder away while it has the focus, so
// nothing grey shows while the user types.
#include <QLineEdit>

class QPushButton;

class LineEditEx : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEditEx(QWidget* parent = nullptr);

    void setPlaceholder(const QString& text);
    QString placeholder() const { return m_placeholder; }
    // The drop-down arrow at the right end; hidden, for a future account list.
    QPushButton* dropButton() const { return m_dropButton; }

signals:
    void ShowDroplist();

public slots:
    void on_btnDroplist_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QPushButton* m_dropButton;
    QString m_placeholder;
};
