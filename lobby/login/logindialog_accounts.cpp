// The saved accounts of the login dialog: "Account.db", the fields of the
// last account, and the rows of the account list (which no screen shows).
#include "logindialog.h"

#include "ui_logindialog.h"

#include <QDebug>
#include <QListWidget>

#include "accountlistitem.h"
#include "services/global.h"
#include "services/startup.h"

// Rows are added in file order and the records go into a map keyed by name. If the read fails, the
// fields, map and list stay as they were. Nothing is emptied first, so a second load has to go
// through ReloadAccounts.
void LoginDialog::LoadAccounts() {
    accountfile::Contents contents;
    if (!accountfile::Read(AccountFilePath().toStdString(), contents))
        return;
    m_lastAccount = contents.lastAccount;
    qDebug() << "Last login" << m_lastAccount;
    const QDate today = QDate::currentDate();
    for (AccountRecord record : contents.records) {
        const QString key = accountfile::FieldText(record.name);
        // The first record of a name wins.
        if (!m_accounts.contains(key)) {
            // A password without "remember" is never used: it is not kept.
            if (record.remember == 0)
                accountfile::SetFieldText(record.password, QString());
            // This runs before the insert because the fields are filled from the map's copy
            // further down.
            accountfile::ExpirePassword(record, today, contents.lastWritten);
            m_accounts.insert(key, record);
        }
        auto* row = new AccountListItem;
        row->setText(key);
        // The count is taken before the row's item exists, so ids run 0, 1, 2. They are not
        // renumbered after a deletion, and both slots ignore them.
        row->setId(m_accountList->count());
        connect(row, &AccountListItem::choosen, this, &LoginDialog::on_account_choosen);
        connect(row, &AccountListItem::itemDelete, this, &LoginDialog::on_account_delete);
        // Giving the list as parent appends the item at once; setItemWidget needs an item that is
        // already in the list.
        auto* item = new QListWidgetItem(m_accountList.get());
        item->setSizeHint(row->size());
        m_accountList->setItemWidget(item, row);

        qDebug() << "Compare user Name:" << m_lastAccount << key;
        if (key == m_lastAccount) {
            qDebug() << "Last login user is :" << key;
            // Taken from the map, not from the loop's record: when a name occurs twice, both rows
            // fill in the first record's password.
            const AccountRecord& kept = m_accounts[key];
            FillAccountFields(key, accountfile::FieldText(kept.password), kept.remember != 0, kept.reserved != 0);
        }
    }
}

void LoginDialog::ReloadAccounts() {
    m_accounts.clear();
    // Replacing the list destroys the old one with its rows, so their connections end too.
    m_accountList = std::make_unique<QListWidget>();
    LoadAccounts();
}

void LoginDialog::SaveCurrentAccount() {
    const QString name = ui->lineEditAccount->text();
    const QString password = ui->lineEditPassword->text();
    const bool remember = ui->checkBoxSavePassword->isChecked();
    // Starting from the saved record keeps its day: a password first remembered on 1 February
    // keeps day 32 through later remembered logins, until a login without the tick resets it to 0.
    AccountRecord record = m_accounts.value(name, accountfile::EmptyRecord());
    accountfile::SetFieldText(record.name, name);
    // Without "remember" the password is not written at all.
    accountfile::SetFieldText(record.password, remember ? password : QString());
    record.remember = remember ? 1 : 0;
    record.reserved = 0;
    // The first remembered login starts the password's time.
    if (!remember)
        record.day = 0;
    else if (record.day == 0)
        record.day = uint32_t(QDate::currentDate().dayOfYear());
    m_accounts.insert(name, record);
    // Set before the save, which writes this name into the file.
    m_lastAccount = name;
    SaveAccounts();
}

bool LoginDialog::SaveAccounts() {
    const QString path = AccountFilePath();
    CGlobal::Log(L"Save account data to %s", path);
    // The whole map is written, so names that were repeated in the file shrink to one record each.
    if (!accountfile::Write(path.toStdString(), m_lastAccount, m_accounts)) {
        CGlobal::Log(L"open file failed. %s", path);
        return false;
    }
    return true;
}

void LoginDialog::FillAccountFields(QString name, QString password, bool remember, bool) {
    // Cleared first so that the previous account's password can't remain beside a name that has
    // none remembered.
    ui->lineEditPassword->clear();
    ui->lineEditAccount->setText(name);
    ui->checkBoxSavePassword->setChecked(remember);
    if (ui->checkBoxSavePassword->isChecked())
        ui->lineEditPassword->setText(password);
}

void LoginDialog::on_account_choosen(qlonglong, QString text) {
    const auto found = m_accounts.constFind(text);
    if (found == m_accounts.constEnd())
        return;
    FillAccountFields(text, accountfile::FieldText(found->password), found->remember != 0, found->reserved != 0);
}

void LoginDialog::on_account_delete(qlonglong, QWidget* widget, QString text) {
    const QString current = ui->lineEditAccount->text();
    for (int i = 0; i < m_accountList->count(); ++i) {
        QListWidgetItem* item = m_accountList->item(i);
        // Matched by widget, since two rows can carry the same text.
        if (m_accountList->itemWidget(item) == widget) {
            // takeItem hands over ownership, hence the delete.
            delete m_accountList->takeItem(i);
            break;
        }
    }
    if (text == current)
        FillAccountFields(QString(), QString(), false, false);
    m_accounts.remove(text);
    SaveAccounts();
}
