/*
 * Shows one saved account's name beside a delete icon and turns clicks into signals carrying the
 * row's id and name. The row removes nothing itself; acting on a signal is left to its receiver.
 */
#include "accountlistitem.h"

#include "ui_accountlistitem.h"

#include <QPixmap>

#include <mutex>

// Q_INIT_RESOURCE cannot be used inside a namespace, so keep this at global scope.
static void registerLoginResources() { Q_INIT_RESOURCE(login); }

AccountListItem::AccountListItem(QWidget* parent) : QWidget(parent), ui(new Ui::AccountListItem) {
    // The resources of a static library need registering before first use.
    static std::once_flag once;
    std::call_once(once, registerLoginResources);
    ui->setupUi(this);
    const QPixmap icon(QStringLiteral(":/LoginDialog/Login/btn_delete.png"));
    ui->btnDelete->setIcon(icon);
    ui->btnDelete->setIconSize(icon.size());
}

AccountListItem::~AccountListItem() { delete ui; }

void AccountListItem::setText(const QString& text) { ui->labelText->setText(text); }

QString AccountListItem::text() const { return ui->labelText->text(); }

void AccountListItem::on_btnDelete_clicked() { emit itemDelete(m_id, this, ui->labelText->text()); }

// Any mouse button chooses the row.
void AccountListItem::mousePressEvent(QMouseEvent*) { emit choosen(m_id, ui->labelText->text()); }
