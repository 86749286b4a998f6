#pragma once
// Page 0 of the main window in its first form: the catalogued games in
// the order of "Config/Sequence.txt" (a fixed order without it), and, for
// the selected game, its status, versions and folder as the game service
// reports them, with the launcher's update progress that reaches the main
// window. It listens to every listed game, so that the games' events are
// delivered at once and the page follows them. It offers the calls the main
// window makes on its library page; the game pages with their operations
// replace it.
#include <QMap>
#include <QString>
#include <QWidget>

#include "libcommon.h"

class QLabel;
class QListWidget;
class QTimer;

class GameLibraryPreview : public QWidget, public IGameListener {
    Q_OBJECT
public:
    explicit GameLibraryPreview(QWidget* parent = nullptr);
    ~GameLibraryPreview() override;

    // From the games' threads: only queued to the page.
    void OnProgress(uint64_t done, uint64_t total) override;
    void OnEvent(int type, int code, std::string info) override;

    // Lists the games of the order that the game service knows.
    void InitViews(QWidget* mainWindow);
    // After the login step: nothing depends on the account here.
    void FindDetailWidget() {}
    int listWidth() const;
    int gameCount() const;

    // The launcher's update progress for a game (message 9027).
    void EmitUpdateProgress(int gameId, QString text, qulonglong done, qulonglong total);
    // The relay ended abnormally.
    void EmitCoreAbend() { emit sigCoreAbend(); }

    // Order list: "position,id" lines, or the default order when the file
    // does not exist. Ids in ascending position.
    static QList<int> LoadSequence(const QString& path);

signals:
    void updateProgress(int gameId, QString text, qulonglong done, qulonglong total);
    void sigCoreAbend();

private slots:
    void refresh();

private:
    int selectedGame() const;

    QListWidget* m_list;
    QLabel* m_lbName;
    QLabel* m_lbStatus;
    QLabel* m_lbVersion;
    QLabel* m_lbFolder;
    QLabel* m_lbProgress;
    QTimer* m_refresh;
    QMap<int, QString> m_progress;  // game id -> last progress line
    QList<IGameHandler*> m_listening;
};
