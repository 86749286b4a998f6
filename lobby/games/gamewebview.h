#pragma once
// The web area of a game page as it stands without a browser engine: an
// empty widget that offers the browser view's calls and does nothing with
// them (no page loads, no signal is sent, it cannot go back). The game page
// talks to its web area only through these calls, so the browser view takes
// its place without a change to the page.
#include <QUrl>
#include <QWidget>

class GameWebView : public QWidget {
    Q_OBJECT
public:
    explicit GameWebView(QWidget* parent = nullptr);

    void LoadUrl(const QUrl& url) { (void)url; }
    void SetFocusState(const bool& focus) { (void)focus; }
    bool CanGoBack() { return false; }
    bool GoBack() { return false; }
    void Reload() {}

signals:
    void loadStartedSignal();
    void urlChangedSignal(QString url);
    void titleChangedSignal(QString title);
    void loadingFinishSignal(const bool& ok, const QString& reason);

public slots:
    void slot_GoBack() { GoBack(); }
    void slot_Refresh() { Reload(); }
};
