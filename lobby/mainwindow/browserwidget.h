#pragma once
// A web page shown by the separate helper browser program: the widget keeps
// the helper running (CWebHelperThread), embeds the helper's top-level
// window into itself and passes navigation and actions to it as window
// messages. No screen of the lobby creates one.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "oslayer/winbus.h"

class CWebHelperThread;
class QTimer;
class Ui_BrowserWidget;

class BrowserWidget : public QWidget {
    Q_OBJECT
public:
    // Messages of the helper's window.
    static constexpr uint32_t kMsgEmbedded = 12024;   // posted once embedded
    static constexpr uint64_t kCodeNavigate = 12026;  // WM_COPYDATA record
    static constexpr int kNavigateRecordSize = 524;
    static constexpr int kMaxUrlUnits = 259;
    // Looking for the helper's window: tries and the pause between them;
    // then, while the thread keeps a helper running, a look at the slower
    // pace.
    static constexpr int kFindTries = 11;
    static constexpr int kFindPauseMs = 200;
    static constexpr int kSlowFindPauseMs = 1000;

    explicit BrowserWidget(QWidget* parent = nullptr);
    ~BrowserWidget() override;

    // The navigate record of a URL; false (nothing made) when the URL does
    // not fit its 259 UTF-16 units.
    static bool MakeNavigateRecord(const QString& url, std::string& record);

    CWebHelperThread* helperThread() const { return m_pHelperThread; }
    // The helper's desktop window held inside the container; 0 when none.
    uint64_t helperWindow() const { return m_helperWindow; }
    QWidget* container() const { return m_pContainer; }
    // A look for the helper's window is under way.
    bool findingHelper() const;

public slots:
    // Looks for the helper's window (about 2 s, then on while a helper is
    // kept running) and embeds it.
    void on_slot_webview_init();
    // The helper ended abnormally: lets go of its window and embeds the next.
    void on_slot_cef_app_abent();
    // Navigates the helper.
    void on_slot_cef_url_change(QString url);
    // Sends the helper a message without parameters.
    void on_slot_web_action(int action);

protected:
    // Keeps the held window the container's size, and gives it the
    // keyboard when the container takes it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One look; true when the window was found (and embedded).
    bool TryEmbed();
    void ReleaseHelperWindow();

    std::unique_ptr<Ui_BrowserWidget> ui;
    QWidget* m_pContainer = nullptr;
    uint64_t m_helperWindow = 0;
    CWebHelperThread* m_pHelperThread = nullptr;
    kos::WindowRef m_helper;  // the embedded helper's window on the bus
    QTimer* m_findTimer = nullptr;
    int m_findTriesLeft = 0;
};
