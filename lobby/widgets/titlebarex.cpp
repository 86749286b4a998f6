/*
 * Fills a title bar 38 pixels high from its form and switches its parts. The constructor sets a
 * default title and shows only the close button; setTitle, setIcon and setButtonType change that
 * later. Title and button type are also kept in members, which the getters return without asking
 * the form.
 */
#include "titlebarex.h"

#include "ui_titlebarex.h"

#include <QEvent>
#include <QPixmap>

TitleBarEx::TitleBarEx(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint), ui(new Ui::TitleBarEx) {
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setButtonType(CloseOnly);
    setFixedHeight(38);
    setTitle(QStringLiteral("Vek英雄"), 9);
}

TitleBarEx::~TitleBarEx() {
    if (m_rollTimer.isActive())
        m_rollTimer.stop();
    delete ui;
}

void TitleBarEx::setTitle(const QString& text, int pointSize) {
    ui->lbTitle->setText(text);
    QFont font = ui->lbTitle->font();
    font.setPointSize(pointSize);
    // A font given by a style sheet takes precedence over this one.
    ui->lbTitle->setFont(font);
    m_title = text;
}

void TitleBarEx::setIcon(const QString& path, QSize size) {
    QPixmap pixmap(path);
    // An image that fails to load stays null, and setting it below clears the icon shown before.
    if (!pixmap.isNull())
        pixmap = pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    ui->lbAppIcon->setPixmap(pixmap);
}

void TitleBarEx::hideLeftSpacer() { ui->lbRe->hide(); }

void TitleBarEx::setButtonType(int type) {
    m_buttonType = type;
    // Hiding all three first lets each case name only what it shows, whatever type was set before.
    // An unknown type is still kept for buttonType().
    ui->btnTitleMini->hide();
    ui->btnTitleMax->hide();
    ui->btnTitleExit->hide();
    switch (type) {
    case AllButtons:
        ui->btnTitleMini->show();
        ui->btnTitleMax->show();
        ui->btnTitleExit->show();
        break;
    case MiniAndClose:
        ui->btnTitleMini->show();
        ui->btnTitleExit->show();
        break;
    case CloseOnly: ui->btnTitleExit->show(); break;
    default: break;
    }
}

void TitleBarEx::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);  // the form has no texts of its own; the title stays
    else
        QWidget::changeEvent(e);
}
