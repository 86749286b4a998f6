/*
 * Edits the package and install folders, with the free space of each disk following the text as it
 * changes. Settings fill the fields on construction, and the store's values change again only
 * through ApplyToSettings, apart from empty ones that get their defaults while loading. Save does
 * not validate, so CheckPaths has to succeed first. Paths are read from the fields through
 * FieldPath, and backslashes become slashes only for the checks and the disk query, not in the
 * stored text.
 */
#include "gamesettingsview.h"

#include "ui_gamesettingsview.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPalette>
#include <QTextEdit>

#include <cmath>

#include "widgets/custommessagebox.h"
#include "directorypicker.h"
#include "services/global.h"
#include "services/utils.h"

namespace {

// The settings store's own defaults of [GameSetting] (its rows').
GameSetting DefaultGameSetting() { return GameSetting(); }

// The path as the file system sees it: '\' is a separator here too.
QString NativeForm(const QString& path) { return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')); }

// Tests form only: "\opt\games" is tested as "/opt/games" and passes even if it does not exist
// yet, while "games" fails as relative and an existing file fails as no folder.
bool IsUsableFolder(const QString& path) {
    if (path.isEmpty())
        return true;
    const QString native = NativeForm(path);
    if (!QDir::isAbsolutePath(native))
        return false;
    const QFileInfo info(native);
    return !info.exists() || info.isDir();
}

void SetLabelColour(QLabel* label, Qt::GlobalColor colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

GameSettingsView::GameSettingsView(QWidget* parent) : QWidget(parent), ui(new Ui::GameSettingsView) {
    ui->setupUi(this);
    ui->label_13->hide();
    ui->checkBox_6->hide();
    ui->checkBoxAutoDelete->hide();
    // One-line fields: Tab leaves them, and the text sits inside the frame.
    for (QTextEdit* field : {ui->textEditDownloadPath, ui->textEditInstallPath}) {
        field->setTabChangesFocus(true);
        field->document()->setDocumentMargin(2);
    }
    // Runs on every change, so half-typed paths reach UpdateFreeSpace too; it must cope with them
    // quietly.
    connect(ui->textEditDownloadPath, &QTextEdit::textChanged, this,
            [this] { UpdateFreeSpace(ui->lbSaveDiskFreeSize, FieldPath(ui->textEditDownloadPath)); });
    connect(ui->textEditInstallPath, &QTextEdit::textChanged, this,
            [this] { UpdateFreeSpace(ui->lbInstallDiskFreeSize, FieldPath(ui->textEditInstallPath)); });
    GameSettingsView::LoadSettings();
}

GameSettingsView::~GameSettingsView() { delete ui; }

void GameSettingsView::LoadSettings() {
    // A reference, not a copy: defaults filled in below land in the shared store's memory, though
    // nothing is written to disk until a save.
    GameSetting& game = CGlobal::instance()->m_settings.m_game;
    if (game.SavePath.empty() || game.InstallPath.empty()) {
        const GameSetting defaults = DefaultGameSetting();
        if (game.SavePath.empty())
            game.SavePath = defaults.SavePath;
        if (game.InstallPath.empty())
            game.InstallPath = defaults.InstallPath;
    }
    ui->textEditDownloadPath->setPlainText(QDir::cleanPath(QString::fromStdWString(game.SavePath)));
    UpdateFreeSpace(ui->lbSaveDiskFreeSize, FieldPath(ui->textEditDownloadPath));
    ui->textEditInstallPath->setPlainText(QDir::cleanPath(QString::fromStdWString(game.InstallPath)));
    UpdateFreeSpace(ui->lbInstallDiskFreeSize, FieldPath(ui->textEditInstallPath));
    // The box is hidden and starts cleared whatever is stored; ApplyToSettings does not read it
    // back.
    ui->checkBoxAutoDelete->setChecked(false);
}

void GameSettingsView::ApplyToSettings() {
    GameSetting& game = CGlobal::instance()->m_settings.m_game;
    const QString savePath = FieldPath(ui->textEditDownloadPath);
    const QString installPath = FieldPath(ui->textEditInstallPath);
    // An empty folder would put packages and games at the top of the file
    // system; an emptied field means "back to the default" instead.
    const GameSetting defaults = DefaultGameSetting();
    game.SavePath = savePath.isEmpty() ? defaults.SavePath : savePath.toStdWString();
    game.InstallPath = installPath.isEmpty() ? defaults.InstallPath : installPath.toStdWString();
}

void GameSettingsView::Save() {
    // The order matters: memory first, then the file, then the signal, so a directly connected
    // receiver already finds the new folder. The signal is sent even when the folder did not
    // change.
    ApplyToSettings();
    CGlobal::instance()->m_settings.Save();
    emit CGlobal::instance()->sigChangeInstallPath();
}

// Two passes: both fields must have a usable form before either is checked for who can change the
// folder. The first wrong field ends the check, so the user sees one message at a time.
bool GameSettingsView::CheckPaths() {
    for (QTextEdit* field : {ui->textEditDownloadPath, ui->textEditInstallPath}) {
        const QString path = FieldPath(field);
        if (IsUsableFolder(path))
            continue;
        CustomMessageBox box(window(), QApplication::tr("Hint"),
                             QApplication::tr("\"%1\" is not a folder that can be used. Please give its full path "
                                              "or choose it with the Browse button.")
                                 .arg(path),
                             CustomMessageBox::ConfirmOnly);
        box.exec();
        field->setFocus();
        return false;
    }
    // AcceptGameFolder shows its own message, so only the focus is left to set here.
    for (QTextEdit* field : {ui->textEditDownloadPath, ui->textEditInstallPath}) {
        if (AcceptGameFolder(window(), NativeForm(FieldPath(field))))
            continue;
        field->setFocus();
        return false;
    }
    return true;
}

QString GameSettingsView::ChooseDirectory(QWidget* parent, const QString& current) {
    // cleanPath would turn nothing into a useful start, so an empty setting falls back to the
    // working folder.
    const QString start = current.isEmpty() ? QDir::currentPath() : QDir::cleanPath(current);
    return PickDirectory(parent, QApplication::tr("Select Directory"), start);
}

void GameSettingsView::UpdateFreeSpace(QLabel* label, const QString& path) {
    if (!label)
        return;
    const QString native = NativeForm(path);
    // A relative path takes the same -1 as a failed query, so it is not measured against the
    // working folder. A full disk is 0, not negative, and shows as "0.00 GB".
    const qint64 freeBytes = QDir::isAbsolutePath(native) ? CUtils::GetDiskFreeSpace(native) : -1;
    if (freeBytes < 0) {
        SetLabelColour(label, Qt::red);
        label->clear();
        return;
    }
    SetLabelColour(label, Qt::blue);
    // Multiplying by 2^-30 converts bytes to units of 1024^3: 1610612736 bytes become 1.5, shown
    // as "1.50 GB".
    const float gigabytes = static_cast<float>(freeBytes) * std::ldexp(1.0f, -30);
    label->setText(QStringLiteral("%1 GB").arg(static_cast<double>(gigabytes), 0, 'f', 2));
}

// The field is a multi-line editor, so a pasted path may hold line breaks. They are removed rather
// than replaced by blanks: "/opt/" and "games" on two lines give "/opt/games". Blanks inside the
// path stay.
QString GameSettingsView::FieldPath(const QTextEdit* field) {
    QString text = field->toPlainText();
    text.replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QString());
    return text.trimmed();
}

void GameSettingsView::on_btnSetDownloadPath_clicked() {
    BrowseInto(ui->textEditDownloadPath, ui->lbSaveDiskFreeSize, CGlobal::instance()->m_settings.m_game.SavePath);
}

void GameSettingsView::on_btnSetInstallPath_clicked() {
    BrowseInto(ui->textEditInstallPath, ui->lbInstallDiskFreeSize, CGlobal::instance()->m_settings.m_game.InstallPath);
}

void GameSettingsView::BrowseInto(QTextEdit* field, QLabel* freeSpace, const std::wstring& current) {
    // The picker starts at the stored folder; the setting itself changes
    // only on Save.
    const QString folder = ChooseDirectory(this, QString::fromStdWString(current));
    // A cancelled picker leaves the field as it was, including text typed but not saved.
    if (folder.isEmpty())
        return;
    field->setPlainText(folder);
    UpdateFreeSpace(freeSpace, folder);
}
