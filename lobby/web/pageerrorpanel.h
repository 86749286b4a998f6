#pragma once
// The lobby's own page in place of one that could not be loaded: why, in a
// word, and a button that tries again. A web view lays it over its page.
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class PageErrorPanel : public QWidget {
    Q_OBJECT
public:
    explicit PageErrorPanel(QWidget* parent = nullptr);

    // reason: as the browser engine tells a failed load (webview/kivoweb.h).
    void SetReason(const QString& reason);
    QString Word() const;

signals:
    void retryClicked();

private:
    QLabel* m_word = nullptr;
    QPushButton* m_retry = nullptr;
};

// What the player reads for a failed load's reason: "无法连接到服务器",
// "连接超时", "证书不受信任", or "网页加载失败" for anything else.
QString PageErrorWord(const QString& reason);
// A load the host stopped or replaced: no error to show.
bool IsAbortedLoad(const QString& reason);
