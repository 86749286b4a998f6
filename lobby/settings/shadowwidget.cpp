/*
 * Wraps the generated form and passes its button's click on to the parent.
 */
#include "shadowwidget.h"

#include "ui_shadowwidget.h"

ShadowWidget::ShadowWidget(QWidget* parent) : QWidget(parent), ui(new Ui::ShadowWidget) {
    ui->setupUi(this);
    // Without a parent the button stays unconnected.
    if (parent)
        connect(ui->btnUse, SIGNAL(clicked()), parent, SLOT(useSkin()));
}

ShadowWidget::~ShadowWidget() { delete ui; }

void ShadowWidget::setInnerSize(int width, int height) { ui->swidget->setFixedSize(width, height); }
