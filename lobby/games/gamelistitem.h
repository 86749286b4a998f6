#pragma once
// The entry of one game in the library page's game list: icon, name, a
// "hot" or "new" mark, a thin progress bar and a context menu that opens the
// game's folder.
#include <QWidget>

#include "ui_gamelistitem.h"

class CMenuEx;
class IGameHandler;
class QLabel;

class GameListItem : public QWidget {
    Q_OBJECT
public:
    explicit GameListItem(QWidget* parent = nullptr);
    ~GameListItem() override;

    // Binds the entry to its game; a null game changes nothing.
    void InitItem(IGameHandler* game);
    // Full opacity when selected, faded otherwise.
    void setSelected(bool selected);
    // Asks whether to uninstall the game; on Confirm emits sigUninstall.
    void ConfirmUninstall();

    int gameId() const { return m_nGameId; }
    bool isRunning() const { return m_bRunning; }
    CMenuEx* menu() const { return m_pMenu; }
    QLabel* mark() const { return m_pIconMark; }
    const Ui_GameListItem& form() const { return ui; }

signals:
    void sigUninstall(int gameId);

public slots:
    void on_progress_setValue(int value);
    void on_progress_hide();
    void on_menuItem_clicked();
    void on_slot_game_startup(int gameId);
    void on_slot_game_exit(int gameId);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    // What a menu action with that "id" does: 1 the forum, 2 the game's
    // folder, 3 the uninstall question.
    void RunMenuAction(int id);

    Ui_GameListItem ui;
    CMenuEx* m_pMenu = nullptr;
    QLabel* m_pIconMark = nullptr;
    int m_nGameId = -1;
    bool m_bRunning = false;
    IGameHandler* m_pGame = nullptr;
};
