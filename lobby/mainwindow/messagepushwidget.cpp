/*
 * Runs the daily push in two stages tied together by m_bPushPending. CheckDailyPush() compares the
 * stored day with the given one, sets the flag, starts the load and records the day.
 * slot_LoadFinish() then places the window over its owner and brings it to the front, provided the
 * flag is set. Showing the window in turn asks the view for a refresh.
 */
#include "messagepushwidget.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>

#include "services/global.h"
#include "libcommon/inifile.h"
#include "libcommon/pathutil.h"
#include "widgets/screenfit.h"
#include "widgets/titlebarex.h"
#include "widgets/translucency.h"
#include "services/utils.h"
#include "ui_messagepushwidget.h"

namespace {
const wchar_t kSection[] = L"NewsPush";
const wchar_t kKey[] = L"LastPush";
}  // namespace

MessagePushWidget::MessagePushWidget(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), ui(std::make_unique<Ui_MessagePushWidget>()) {
    translucency::SetBackground(this);
    ui->setupUi(this);
    ui->bodyWidget->setAttribute(Qt::WA_StyledBackground);
    ui->titleWidget->setTitle(QStringLiteral("今日推荐"), 9);
    // The title bar's close button closes the window.
    if (auto* close = ui->titleWidget->findChild<QPushButton*>(QStringLiteral("btnTitleExit")))
        connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Esc closes it wherever in the window the keyboard is, the page too.
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);

    // The static IsPushDue() opens the same database path, so both checks read one record.
    m_strDbPath = QString::fromStdWString(GameDatabasePath());

    ui->WebBrowser->SetFocusState(true);
    connect(this, &MessagePushWidget::sigWebRefresh, ui->WebBrowser, &WebPageView::slot_Refresh);
    connect(ui->WebBrowser, &WebPageView::loadingFinishSignal, this, &MessagePushWidget::slot_LoadFinish);
    connect(CGlobal::instance(), &CGlobal::sigKivoClick, this, &MessagePushWidget::slotKivoClick);

    // The local page until the day's page comes; the window stays hidden.
    ui->WebBrowser->SetFocusState(true);
    // Folder and relative path are joined without a separator, so GetSpecialPath(0) has to end in
    // one.
    ui->WebBrowser->LoadUrl(QUrl::fromLocalFile(QString::fromStdWString(GetSpecialPath(0)) +
                                                QStringLiteral("html/web_ad_push/index.html")));
}

MessagePushWidget::~MessagePushWidget() = default;

WebPageView* MessagePushWidget::view() const { return ui->WebBrowser; }

TitleBarEx* MessagePushWidget::titleBar() const { return ui->titleWidget; }

void MessagePushWidget::Load(const QString& address) { ui->WebBrowser->LoadWebPage(address, L"MessagePushWidget"); }

void MessagePushWidget::navigate(QString address) { Load(address); }

void MessagePushWidget::CheckDailyPush() { CheckDailyPush(QDate::currentDate()); }

namespace {
// The pattern is fixed and zero-padded (month 3 is written 03), so equal texts mean equal days.
std::wstring DayText(const QDate& day) { return day.toString(QStringLiteral("yyyy-MM-dd")).toStdWString(); }
}  // namespace

// Static, so it can be asked before a window exists. It tests for a difference and not for order:
// a stored day later than today also counts as due.
bool MessagePushWidget::IsPushDue(const QDate& today) {
    return CIniFile(GameDatabasePath()).ReadString(kSection, kKey) != DayText(today);
}

void MessagePushWidget::CheckDailyPush(const QDate& today) {
    const std::wstring day = DayText(today);
    const CIniFile database(m_strDbPath.toStdWString());
    if (database.ReadString(kSection, kKey) == day)
        return;
    // Set before Load(), so that a load finishing at once is already recognised as the push.
    m_bPushPending = true;
    Load(SettingText(WebUrls().NewAdPush));
    // Written as the load starts: a page that fails still counts for today.
    database.WriteString(kSection, kKey, day);
}

// Runs for each load the view reports as finished. Until the first push the flag is false, which
// keeps the constructor's local page from showing the window. Placing must come before show(),
// because PlaceOverOwner() leaves a visible window alone.
void MessagePushWidget::slot_LoadFinish() {
    if (!m_bPushPending)
        return;
    PlaceOverOwner();
    show();
    CUtils::BringWindowToFront(this);
}

void MessagePushWidget::PlaceOverOwner() {
    // m_owner turns null by itself when the owner is destroyed. A visible window stays where the
    // user dragged it when a later load finishes.
    if (!m_owner || isVisible())
        return;
    const QRect over = m_owner->frameGeometry();
    // Turns the owner's centre into this window's top-left corner: centre (960, 540) and a size of
    // 400 x 300 give (760, 390).
    screenfit::MoveInside(this, over.center() - QPoint(width() / 2, height() / 2));
}

void MessagePushWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    emit sigWebRefresh();
}

void MessagePushWidget::slotKivoClick(QString, QString) { close(); }

void MessagePushWidget::on_btnExit_clicked() { close(); }

// Press, move and release feed the same m_drag, since a frameless window has no system title bar
// to be dragged by.
void MessagePushWidget::mousePressEvent(QMouseEvent* e) { m_drag.press(this, e); }

void MessagePushWidget::mouseMoveEvent(QMouseEvent* e) { m_drag.move(this, e); }

void MessagePushWidget::mouseReleaseEvent(QMouseEvent* e) { m_drag.release(e); }

// The view reports none of these; the slots stay for callers that name them.
void MessagePushWidget::on_WebBrowser_TitleChange(QString) {}
void MessagePushWidget::on_WebBrowser_ProgressChange(int, int) {}
void MessagePushWidget::on_WebBrowser_CommandStateChange(int, bool) {}
void MessagePushWidget::on_WebBrowser_BeforeNavigate() {}
void MessagePushWidget::on_WebBrowser_NavigateComplete(QString) {}
