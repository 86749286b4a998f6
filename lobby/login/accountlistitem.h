#pragma once
// One row of the saved-account list: the account's name and a delete
// button. A press on the row chooses the account.
#include <QWidget>

namespace Ui {
class AccountListItem;
}

class AccountListItem : public QWidget {
    Q_OBJECT
public:
    explicit AccountListItem(QWidget* parent = nullptr);
    ~AccountListItem() override;

    void setText(const QString& text);
    QString text() const;
    void setId(qlonglong id) { m_id = id; }
    qlonglong id() const { return m_id; }

signals:
    void choosen(qlonglong id, QString text);
    void itemDelete(qlonglong id, QWidget* widget, QString text);

private slots:
    void on_btnDelete_clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    Ui::AccountListItem* ui;
    qlonglong m_id = 0;
};
