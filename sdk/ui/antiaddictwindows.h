#pragma once
// The anti-addiction pop-up: an HTML page (a resource of the library) in a
// topmost dialog standing on a full-screen, nearly invisible backdrop that
// catches every click and keeps the system key combinations away while it
// is up. The page's buttons call onButtonClick; their actions close the
// pop-up, open the real-name certification, open a link, restart the
// heartbeat when a countdown ends, or end the game and the host.
//
// Each request is one AntiAddictUIWorker on the GUI thread (guithread.h):
// its backdrop, pop-up and the pages opened from them are its windows, and
// "ending the worker" closes them all.
#include <QBasicTimer>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "htmldialog.h"
#include "uitypes.h"

namespace portalkit::ui {

class TransBkDialog;
class AntiAddictionDialog;

// The page's texts for one pop-up, as the dialog fills them in.
struct PopupHtml {
    QString title;    // inner HTML of dlg_title
    QString content;  // inner HTML of dlg_content
    QString tips;     // inner HTML of dlg_tips
    QString buttons;  // inner HTML of dlg_buttons
    // countdown(beforeStart) runs once the page is complete.
    bool countdown = false;
};
PopupHtml buildPopupHtml(const PopupContent& config);

class AntiAddictUIWorker : public QObject {
    Q_OBJECT
public:
    // Starts a pop-up request; any thread. The GUI-thread object that runs
    // it is made when the request reaches the GUI thread.
    static void Start(const PopupContent& config, PopupMode mode, int hideMain);
    // The most recent worker while it runs (GUI thread).
    static AntiAddictUIWorker* mostRecent();
    // Ends every worker with its windows (GUI thread).
    static void quitAll();

    // Shows the backdrop with the pop-up.
    void ShowPopupDialog();
    // Ends the worker with its windows (the quit message of its thread).
    void quit();
    // A certifying pop-up's request (201, validating "1") has no window on
    // screen any more, however its window went: the engine may show the
    // next one. Once per request.
    void releasePopupFlag(const QString& log);

    const PopupContent& config() const { return m_config; }
    TransBkDialog* backdrop() const { return m_backdrop; }
    AntiAddictionDialog* popup() const;

signals:
    void finished();

private:
    AntiAddictUIWorker(const PopupContent& config, PopupMode mode, int hideMain);
    ~AntiAddictUIWorker() override;
    void run();

    PopupContent m_config;
    PopupMode m_mode;
    int m_hideMain;
    QPointer<TransBkDialog> m_backdrop;
    QPointer<QDialog> m_certification;
    bool m_quitting = false;
    bool m_flagReleased = false;
};

// The full-screen backdrop.
class TransBkDialog : public QWidget {
    Q_OBJECT
public:
    TransBkDialog(const PopupContent& config, AntiAddictUIWorker* worker);
    ~TransBkDialog() override;

    AntiAddictionDialog* popup() const { return m_popup; }
    // Ends the backdrop (its pop-up with it); result as the dialog's.
    void end(int result);
    int result() const { return m_result; }

    // True while some backdrop is up (the key filter is installed).
    static bool keyFilterActive();

signals:
    void ended(int result);

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PopupContent m_config;
    QPointer<AntiAddictUIWorker> m_worker;
    // The screen before the backdrop came up, shown in its place where the
    // desktop draws no window see-through; null where one does.
    QPixmap m_beneath;
    QPointer<AntiAddictionDialog> m_popup;
    QBasicTimer m_timer;
    int m_result = 0;
    bool m_ending = false;
};

class AntiAddictionDialog : public HtmlPageDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 608;
    static constexpr int kHeight = 330;

    AntiAddictionDialog(const PopupContent& config, TransBkDialog* backdrop, AntiAddictUIWorker* worker);
    ~AntiAddictionDialog() override;

    const PopupContent& config() const { return m_config; }

    // The page's button action, as the page calls it.
    void onButtonClick(const QString& action);

    void done(int result) override;

signals:
    // The page was filled in (tests).
    void pageFilled();

protected:
    void onExternalCall(const QString& method, const QString& argument) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fillPage(bool ok);
    void endBackdrop();
    void quitWorker();

    PopupContent m_config;
    QPointer<TransBkDialog> m_backdrop;
    QPointer<AntiAddictUIWorker> m_worker;
    bool m_closing = false;
};

}  // namespace portalkit::ui
