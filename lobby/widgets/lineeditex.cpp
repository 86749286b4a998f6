#include "lineeditex.h"

#include "widgetresources.h"

#include <QPushButton>

LineEditEx::LineEditEx(QWidget* parent) : QLineEdit(parent), m_dropButton(new QPushButton(this)) {
    initWidgetResources();
    m_dropButton->setFlat(true);
    // Hidden as it is, it must never take the focus or become a dialog's
    // default button (Enter would then press nothing).
    m_dropButton->setFocusPolicy(Qt::NoFocus);
    m_dropButton->setAutoDefault(false);
    m_dropButton->setStyleSheet(QStringLiteral("QPushButton{border-image:url(:/LoginDialog/Login/arrowDown.png);} "));
    m_dropButton->installEventFilter(this);
    connect(m_dropButton, &QPushButton::clicked, this, &LineEditEx::on_btnDroplist_clicked);
    m_dropButton->hide();
}

void LineEditEx::setPlaceholder(const QString& text) {
    m_placeholder = text;
    setPlaceholderText(text);
}

void LineEditEx::on_btnDroplist_clicked() {}

bool LineEditEx::eventFilter(QObject* watched, QEvent* event) { return QLineEdit::eventFilter(watched, event); }

void LineEditEx::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    if (text().isEmpty())
        setPlaceholderText(QString());
}

void LineEditEx::focusOutEvent(QFocusEvent* e) {
    // Always put the placeholder back: text typed while focused and cleared
    // later (a failed login empties the password) must not leave the edit
    // without its hint.
    setPlaceholderText(m_placeholder);
    QLineEdit::focusOutEvent(e);
}

void LineEditEx::resizeEvent(QResizeEvent* e) {
    QLineEdit::resizeEvent(e);
    m_dropButton->setGeometry(width() - 20, 1, 19, height() - 2);
}
