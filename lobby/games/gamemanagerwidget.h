#pragma once
// The game library page of the main window: one game page per game of the
// order list ("Config/Sequence.txt" in the program folder, or a fixed
// order without it), stacked; a narrow left panel with shortcut buttons.
// It is where the launcher's update progress, the relay's abnormal end and
// the web pages' "game" and "web" clicks reach the game pages.
//
// The main window is reached by the names of its signals and slots, so the
// page needs no more of it than a QObject that has them. InitViews connects:
//   main window signals  sigGameU3D(), sigGameVek()          -> this page
//                        sigWebGoback(), sigWebRefresh(),
//                        sigWebHome(), sigReport()            -> every game page
//   game page signals    sigGameStart(int)   -> on_slot_game_startup()
//                        sigGameExit(int)    -> on_slot_game_exit()
//                        sigCanGoBack(bool)  -> on_btnGoback_statusChanged(bool)
//                        sigWebChanged()     -> on_slot_WebChanged()
//   left panel           btnCoins clicked    -> on_slot_webToCoin()
//                        btnCustom clicked   -> on_slot_webToCustomer()
// A name the main window lacks leaves that one connection out (and Qt warns).
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class GameDetailWidget;
class IGameHandler;
class Ui_GameManagerWidget;

class GameManagerWidget : public QWidget {
    Q_OBJECT
public:
    explicit GameManagerWidget(QWidget* parent = nullptr);
    ~GameManagerWidget() override;

    // Builds and wires the game pages at once; once, after the game service
    // has started. mainWindow may be null (no connections to it).
    void InitViews(QWidget* mainWindow);
    // The same in slices, as the lobby starts: the first slice now, then one
    // slice per turn of the event loop, each holding the GUI thread no longer
    // than a page takes beyond kSliceMs; pagesBuilt() once the last page is
    // there. Instead of InitViews, once.
    void StartViews(QWidget* mainWindow);
    // Builds at once the pages still to come up to and including the first
    // (the page the window shows first); the rest keep coming in slices.
    void BuildFirstView();
    bool allViewsBuilt() const { return m_started && m_next == m_pending.size(); }
    // The alternative client's page also listens to the main game.
    void ListenSon();
    // After login: every game page adapts to the account (visitors choose
    // no server).
    void FindDetailWidget();
    // Width of the left panel, for the window mask.
    int listWidth() const;

    // The launcher's update progress of a game (relayed by the main window).
    void EmitUpdateProgress(int gameId, QString text, ulong done, ulong total);
    // The relay process ended abnormally.
    void EmitCoreAbend();

    // The game pages in stack order, and the first page of a game (null
    // when it has none).
    int pageCount() const;
    GameDetailWidget* pageAt(int index) const;
    GameDetailWidget* detailOf(int gameId) const;
    // The order list as it stands: position -> catalogue id.
    const std::map<int, int>& sequence() const { return m_mapSequence; }
    int currentIndex() const;

signals:
    // The last page of StartViews has been built.
    void pagesBuilt();
    void itemSelectionChanged(int gameId, QString name);
    void updateProgress(int gameId, QString text, ulong done, ulong total);
    void sigCoreAbend();

public slots:
    void on_listWidget_currentRowChanged(int currentRow);
    void on_listPanel_statusChange();
    void on_stackedWidget_currentChanged(int index);
    void on_slot_gameu3d();
    void on_slot_gameVek();
    void slot_KivoClick(QString type, QString value);

private:
    // Longest a slice goes on building pages after its first.
    static constexpr int kSliceMs = 20;

    // Adds the order file's entries (or, without the file, the default
    // order) to sequence; positions already there keep their game.
    void LoadSequence(std::map<int, int>& sequence);
    // The order list, the main window's connections and the games to build
    // pages for.
    void PrepareViews(QWidget* mainWindow);
    // Builds and wires the page of the next game; false when none is left.
    bool BuildNextView();
    // One slice of pages; the next slice is asked for while pages are left.
    void BuildSlice();
    // After the last page: the pages' own connections to other games.
    void FinishViews();

    std::unique_ptr<Ui_GameManagerWidget> ui;
    std::map<int, int> m_mapSequence;              // position -> catalogue id
    std::map<int, GameDetailWidget*> m_mapDetail;  // catalogue id -> its first page (owned by the stack)
    QWidget* m_mainWindow = nullptr;               // the pages' connections go to it
    std::vector<IGameHandler*> m_pending;          // the games to build pages for, in order
    size_t m_next = 0;                             // the next of them
    bool m_started = false;
    bool m_accountKnown = false;  // FindDetailWidget has run: later pages adapt too
};
