#pragma once
// The modal dialog in which the player picks a game's server: the servers
// as tiles in three areas by their network (telecom, netcom, a third one
// named after a game mode), a dot on each tile coloured by its latency, the
// player's role name on the tile of a server where the account has one.
// Clicking a tile chooses it and closes the dialog.
//
// The game page makes one dialog and fills it once per server list; while
// it is filled, further lists are ignored until the page says its list has
// changed (ResetServerFlag).
#include <QButtonGroup>
#include <QString>

#include <vector>

#include "widgets/cdialogex.h"
#include "libcommon/serverlist.h"
#include "ui_serverselectiondlg.h"

class ServerButton;

class ServerSelectionDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit ServerSelectionDlg(QWidget* parent = nullptr);
    ~ServerSelectionDlg() override;

    // Makes one tile per server unless the tiles are made already. The
    // tile whose name is lastServer (ignoring case) is checked, and its
    // area shown. currentServer is not used. An empty list leaves no tile
    // and no tab, and the dialog says that there is no server to pick.
    void InitServerList(const std::vector<ServerItem>& servers, const QString& currentServer,
                        const QString& lastServer);
    // The page's list has changed: the next InitServerList makes the tiles
    // again.
    void ResetServerFlag() { m_bListInited = false; }
    bool IsListInited() const { return m_bListInited; }
    // A latency measured after the tiles were made, for the server at that
    // position of the list they were made from.
    void UpdateServerPing(size_t position, int latency);

    // The tiles in list order, and the grid of each area (0 telecom,
    // 1 netcom, 2 the third).
    const std::vector<ServerButton*>& tiles() const { return m_tiles; }
    QGridLayout* areaGrid(int area) const;
    const Ui_ServerSelectionDlg& form() const { return ui; }

    // The choice, valid after the dialog was accepted.
    QString m_strServerName;
    QString m_strServerGuid;
    int m_nServerIndex = -1;
    int m_nServerPing = 0;

public slots:
    void on_btnTelecomArea_clicked();
    void on_btnNetcomArea_clicked();
    void on_btnOtherArea_clicked();
    void on_btnConfirm_clicked();
    void on_btnCancel_clicked();
    void slot_server_select(int id);

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Makes the tile of one server in its area; true when it is the last
    // server's.
    bool CreateServerButtons(const ServerItem& server, const QString& lastServer);
    void ClearServerButtons();
    void ShowArea(int area);
    // Takes the checked tile as the choice and accepts; rejects without one.
    void Choose();

    Ui_ServerSelectionDlg ui;
    QButtonGroup m_btnGroup;
    bool m_bListInited = false;
    std::vector<ServerButton*> m_tiles;
};
