#include "messagepushwidget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "services/global.h"
#include "libcommon/inifile.h"
#include "libcommon/pathutil.h"
#include "widgets/titlebarex.h"
#include "services/utils.h"

namespace {
const wchar_t kSection[] = L"NewsPush";
const wchar_t kKey[] = L"LastPush";
}  // namespace

MessagePushWidget::MessagePushWidget(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("MessagePushWidget"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    titleWidget = new TitleBarEx(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    titleWidget->setMinimumHeight(38);
    outer->addWidget(titleWidget);
    bodyWidget = new QWidget(this);
    bodyWidget->setObjectName(QStringLiteral("bodyWidget"));
    bodyWidget->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(bodyWidget, 1);
    auto* body = new QVBoxLayout(bodyWidget);
    body->setObjectName(QStringLiteral("verticalLayout_3"));
    body->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(bodyWidget);
    frame->setObjectName(QStringLiteral("frame"));
    body->addWidget(frame);
    auto* row = new QHBoxLayout(frame);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setContentsMargins(1, 0, 1, 1);
    WebBrowser = new WebPageView(frame);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    row->addWidget(WebBrowser);

    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(482, 644);
    WebBrowser->setFixedSize(480, 604);

    setWindowTitle(QStringLiteral("今日推荐"));
    titleWidget->setTitle(QStringLiteral("今日推荐"), 9);
    // The title bar's close button closes the window.
    if (auto* close = titleWidget->findChild<QPushButton*>(QStringLiteral("btnTitleExit")))
        connect(close, &QPushButton::clicked, this, &QWidget::close);

    m_strDbPath = QString::fromStdWString(GameDatabasePath());

    WebBrowser->SetFocusState(true);
    connect(this, &MessagePushWidget::sigWebRefresh, WebBrowser, &WebPageView::slot_Refresh);
    connect(WebBrowser, &WebPageView::loadingFinishSignal, this, &MessagePushWidget::slot_LoadFinish);
    connect(CGlobal::instance(), &CGlobal::sigKivoClick, this, &MessagePushWidget::slotKivoClick);

    // The local page until the day's page comes; the window stays hidden.
    WebBrowser->SetFocusState(true);
    WebBrowser->LoadUrl(QUrl::fromLocalFile(QString::fromStdWString(GetSpecialPath(0)) +
                                            QStringLiteral("html/web_ad_push/index.html")));
}

void MessagePushWidget::Load(const QString& address) {
    WebBrowser->SetFocusState(true);
    WebBrowser->LoadUrl(QUrl(address, QUrl::TolerantMode));
}

void MessagePushWidget::navigate(QString address) { Load(address); }

void MessagePushWidget::CheckDailyPush() { CheckDailyPush(QDate::currentDate()); }

namespace {
std::wstring DayText(const QDate& day) { return day.toString(QStringLiteral("yyyy-MM-dd")).toStdWString(); }
}  // namespace

bool MessagePushWidget::IsPushDue(const QDate& today) {
    return CIniFile(GameDatabasePath()).ReadString(kSection, kKey) != DayText(today);
}

void MessagePushWidget::CheckDailyPush(const QDate& today) {
    const std::wstring day = DayText(today);
    const CIniFile database(m_strDbPath.toStdWString());
    if (database.ReadString(kSection, kKey) == day)
        return;
    m_bPushPending = true;
    Load(QString::fromStdWString(CGlobal::instance()->m_settings.m_webUrl.NewAdPush));
    // Written as the load starts: a page that fails still counts for today.
    database.WriteString(kSection, kKey, day);
}

void MessagePushWidget::slot_LoadFinish() {
    if (!m_bPushPending)
        return;
    show();
    CUtils::BringWindowToFront(this);
}

void MessagePushWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    emit sigWebRefresh();
}

void MessagePushWidget::slotKivoClick(QString, QString) { close(); }

void MessagePushWidget::on_btnExit_clicked() { close(); }

void MessagePushWidget::mousePressEvent(QMouseEvent* e) { m_drag.press(this, e); }

void MessagePushWidget::mouseMoveEvent(QMouseEvent* e) { m_drag.move(this, e); }

void MessagePushWidget::mouseReleaseEvent(QMouseEvent* e) { m_drag.release(e); }

// The view reports none of these; the slots stay for callers that name them.
void MessagePushWidget::on_WebBrowser_TitleChange(QString) {}
void MessagePushWidget::on_WebBrowser_ProgressChange(int, int) {}
void MessagePushWidget::on_WebBrowser_CommandStateChange(int, bool) {}
void MessagePushWidget::on_WebBrowser_BeforeNavigate() {}
void MessagePushWidget::on_WebBrowser_NavigateComplete(QString) {}
