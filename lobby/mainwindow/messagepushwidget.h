#pragma once
// "今日推荐" (today's pick): a frameless top-level window that shows the
// pushed web page at most once per calendar day. The day of the last push
// is kept as [NewsPush] LastPush ("yyyy-MM-dd") in the shared database
// "Vavovuz.od"; the window shows once the day's page has loaded, and any
// page's "KivoClick" closes it, as does Esc. It opens centred over the
// window it is pushed for (the main window), as the lobby's dialogs do.
#include <QDate>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "widgets/cdialogex.h"
#include "webpageview.h"

class TitleBarEx;
class Ui_MessagePushWidget;

class MessagePushWidget : public QWidget {
    Q_OBJECT
public:
    explicit MessagePushWidget(QWidget* parent = nullptr);
    ~MessagePushWidget() override;

    // Pushes today's page unless it was pushed today already.
    void CheckDailyPush();
    // The same for a given day.
    void CheckDailyPush(const QDate& today);
    // Whether the day's page is still to come: the database has not
    // recorded today.
    static bool IsPushDue(const QDate& today);
    // The window it opens over; the window stays a top-level of its own.
    void SetOwnerWindow(QWidget* owner) { m_owner = owner; }

    bool pushPending() const { return m_bPushPending; }
    const QString& databasePath() const { return m_strDbPath; }
    WebPageView* view() const;
    TitleBarEx* titleBar() const;

signals:
    void sigWebRefresh();

public slots:
    void navigate(QString address);
    void on_WebBrowser_TitleChange(QString title);
    void on_WebBrowser_ProgressChange(int a, int b);
    void on_WebBrowser_CommandStateChange(int cmd, bool on);
    void on_WebBrowser_BeforeNavigate();
    void on_WebBrowser_NavigateComplete(QString address);
    void slot_LoadFinish();
    void on_btnExit_clicked();
    void slotKivoClick(QString type, QString value);

protected:
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Load(const QString& address);
    void PlaceOverOwner();

    std::unique_ptr<Ui_MessagePushWidget> ui;

    QString m_strDbPath;
    FramelessDrag m_drag;
    QPointer<QWidget> m_owner;
    bool m_bPushPending = false;
};
