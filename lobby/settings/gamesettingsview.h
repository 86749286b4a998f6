#pragma once
// The game page of the settings dialog: the folder that keeps setup
// packages and the folder games are installed into, each with the free
// space of its disk; hidden options (automatic package deletion, resuming
// downloads at start-up).
#include <QString>
#include <QWidget>

#include <string>

class QLabel;
class QTextEdit;

namespace Ui {
class GameSettingsView;
}

class GameSettingsView : public QWidget {
    Q_OBJECT
public:
    // Builds the page and loads its controls.
    explicit GameSettingsView(QWidget* parent = nullptr);
    ~GameSettingsView() override;

    // Both folders into their fields; an empty setting first takes its
    // default (in the settings store's memory too).
    virtual void LoadSettings();
    // Both fields into the settings store's memory; an emptied field gives
    // the default folder.
    virtual void ApplyToSettings();
    // ApplyToSettings, save the store, announce the install folder.
    virtual void Save();

    // Both fields name usable folders: empty (the default), or a full path
    // that is not a file. Otherwise the user is told which one is wrong,
    // the field gets the focus and the answer is false.
    bool CheckPaths();

    // Asks for a folder, starting at current (or the working folder when
    // it is empty); empty when the user cancelled.
    static QString ChooseDirectory(QWidget* parent, const QString& current);
    // "50.00 GB" in blue for the disk holding path; an empty red text when
    // the free space cannot be read or the path is not a full path.
    void UpdateFreeSpace(QLabel* label, const QString& path);

    // A field's folder: its plain text on one line, without surrounding
    // blanks.
    static QString FieldPath(const QTextEdit* field);

private slots:
    void on_btnSetDownloadPath_clicked();
    void on_btnSetInstallPath_clicked();

private:
    // A folder from the picker into field, with its free space.
    void BrowseInto(QTextEdit* field, QLabel* freeSpace, const std::wstring& current);

    Ui::GameSettingsView* ui;
};
