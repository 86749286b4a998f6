#include "serverbutton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kDotSize = 12;
constexpr int kDotGap = 2;  // between the dot and the name, and around the latency
const char kUnreachableText[] = "超时";

}  // namespace

ServerButton::ServerButton(QWidget* parent, int layout)
    : QPushButton(parent),
      m_pNameLabel(new QLabel(this)),
      m_pStatusLabel(new QLabel(this)),
      m_pRoleLabel(new QLabel(this)),
      m_nLayout(layout) {
    // The labels only show; clicks belong to the button.
    for (QLabel* label : {m_pNameLabel, m_pStatusLabel, m_pRoleLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    if (m_nLayout == TwoRows) {
        // At least the tile's usual width for a name, and never less than
        // the name needs in the font at hand.
        m_pNameLabel->setMinimumWidth(58);
        m_pNameLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        m_pRoleLabel->setFixedWidth(100);
        auto* top = new QHBoxLayout();
        m_pTopRow = top;
        top->setContentsMargins(0, 0, 0, 0);
        top->setSpacing(0);
        top->addStretch(5);
        top->addWidget(m_pNameLabel);
        top->addStretch(4);
        top->addWidget(m_pStatusLabel);
        top->addStretch(4);
        auto* bottom = new QHBoxLayout();
        bottom->setContentsMargins(0, 0, 0, 0);
        bottom->setSpacing(0);
        bottom->addStretch(4);
        bottom->addWidget(m_pRoleLabel);
        bottom->addStretch(2);
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(2, rows->contentsMargins().top(), 2, rows->contentsMargins().bottom());
        rows->addLayout(top);
        rows->addLayout(bottom);
    } else {
        auto* row = new QHBoxLayout(this);
        m_oneRow = row;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addStretch(8);
        row->addWidget(m_pNameLabel);
        row->addStretch(4);
        row->addWidget(m_pStatusLabel);
        row->addStretch(4);
        // One row has no room for a role.
        m_pRoleLabel->hide();
        // Never lower than the dot with a pixel above and below it.
        setMinimumHeight(kDotSize + 2);
    }
}

void ServerButton::setServerName(const QString& name) {
    m_strName = name;
    m_pNameLabel->setObjectName(QStringLiteral("NameLabel"));
    ShowName();
}

void ServerButton::setNameStyle(const QString& colour, const QString& size) {
    m_pNameLabel->setStyleSheet(QStringLiteral("#NameLabel{color:%1; font:%2 \"Microsoft yahei\";}").arg(colour, size));
    ShowName();
}

void ServerButton::ShowName() {
    if (!m_oneRow) {
        m_pNameLabel->setText(m_strName);
        return;
    }
    // One row: the name between the dot and the latency, cut with an
    // ellipsis where it is longer (the whole name is the tool tip).
    // Measured in the fonts the style sheets give the labels.
    m_pNameLabel->ensurePolished();
    m_pStatusLabel->ensurePolished();
    const int left = DotPosition(size(), m_nLayout).x() + kDotSize + kDotGap;
    const QString latencyText = m_pStatusLabel->text();
    const int latency =
        latencyText.isEmpty() ? 0 : m_pStatusLabel->fontMetrics().horizontalAdvance(latencyText) + 2 * kDotGap;
    const int room = std::max(0, width() - left - latency - kDotGap);
    const QString shown = m_pNameLabel->fontMetrics().elidedText(m_strName, Qt::ElideRight, room);
    m_pNameLabel->setText(shown);
    m_pNameLabel->setToolTip(shown == m_strName ? QString() : m_strName);
}

void ServerButton::setStatus(int latency) {
    if (latency == 0) {
        m_pStatusLabel->clear();
        ShowName();
        return;
    }
    m_nPing = latency;
    if (latency < 0) {
        m_pStatusLabel->setText(QString::fromUtf8(kUnreachableText));
        m_pStatusLabel->setStyleSheet(QStringLiteral("QLabel{color:#8a8f99}QLabel{font-size:12px}"));
    } else {
        m_pStatusLabel->setText(QStringLiteral("%1ms").arg(latency));
        const char* colour = latency < 100 ? "green" : latency < 300 ? "#DB8C53" : "red";
        m_pStatusLabel->setStyleSheet(
            QStringLiteral("QLabel{color:%1}QLabel{font-size:12px}").arg(QLatin1String(colour)));
    }
    ShowName();
    update();
}

void ServerButton::setRoleInfo(const QString& roleName) {
    m_pRoleLabel->setObjectName(QStringLiteral("RoleLabel"));
    m_pRoleLabel->setText(roleName);
    m_pRoleLabel->setStyleSheet(
        QStringLiteral("#RoleLabel{color:#999999;font-size:14px;}#RoleLabel:hover{color:#fe8535;}"));
}

void ServerButton::resizeEvent(QResizeEvent* e) {
    // The name starts right of the dot, so a long name runs to the right
    // edge (two rows) or ends in an ellipsis (one row) instead of under
    // the dot.
    QHBoxLayout* nameRow = m_pTopRow ? m_pTopRow : m_oneRow;
    nameRow->setContentsMargins(DotPosition(e->size(), m_nLayout).x() + kDotSize + kDotGap, 0, 0, 0);
    QPushButton::resizeEvent(e);
    ShowName();
}

QColor ServerButton::DotColour(int latency) {
    if (latency < 0 || latency == kMaintenance)
        return QColor(QStringLiteral("#5b5b65"));
    if (latency < 50)
        return QColor(QStringLiteral("#00c500"));
    if (latency < 200)
        return QColor(QStringLiteral("#ffab2e"));
    return QColor(QStringLiteral("#ff0000"));
}

QPoint ServerButton::DotPosition(const QSize& size, int layout) {
    // One row: the dot in the middle of the row, as the name is.
    return QPoint(size.width() / 8,
                  layout == TwoRows ? size.height() / 4 : std::max(0, (size.height() - kDotSize) / 2));
}

void ServerButton::paintEvent(QPaintEvent* e) {
    QPushButton::paintEvent(e);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DotColour(m_nPing));
    painter.drawEllipse(QRect(DotPosition(size(), m_nLayout), QSize(kDotSize, kDotSize)));
}
