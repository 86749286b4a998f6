#include "browserwidget.h"

#include <QEvent>
#include <QGridLayout>
#include <QTimer>
#include <QUrl>

#include <cstring>

#include "libcommon/applog.h"
#include "services/global.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/text.h"
#include "ui_browserwidget.h"
#include "web/platformpages.h"
#include "webhelperthread.h"

namespace {

constexpr int kCloseTries = 10;
constexpr int kClosePauseMs = 100;

void WriteBrowserLog(const std::wstring& text) { WriteLog(L"[BrowserWidget]", text); }

kos::WindowRef FindHelperWindow() { return kos::findWindow(L"", CWebHelperThread::kHelperTitle); }

// The helper's desktop window: the one of its process with the helper's
// title, else its first.
uint64_t DesktopWindowOf(const kos::WindowRef& helper) {
    const std::vector<uint64_t> windows = kos::x11TopLevelWindowsOfProcess(helper.pid);
    const std::string title = kos::wideToUtf8(CWebHelperThread::kHelperTitle);
    for (uint64_t w : windows)
        if (kos::x11WindowTitle(w) == title)
            return w;
    return windows.empty() ? 0 : windows.front();
}

}  // namespace

BrowserWidget::BrowserWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui_BrowserWidget>()) {
    ui->setupUi(this);

    m_findTimer = new QTimer(this);
    connect(m_findTimer, &QTimer::timeout, this, [this] {
        if (TryEmbed()) {
            m_findTimer->stop();
        } else if (--m_findTriesLeft <= 0) {
            // A helper (or its window) slower to come up than the quick
            // tries, as on a loaded machine, is looked for on while the
            // thread keeps a helper running.
            if (m_pHelperThread->isRunning())
                m_findTimer->setInterval(kos::scaledMs(kSlowFindPauseMs));
            else
                m_findTimer->stop();
        }
    });

    m_pHelperThread = new CWebHelperThread(this);
    connect(m_pHelperThread, &CWebHelperThread::sigCefInitFinish, this, &BrowserWidget::on_slot_webview_init);
    connect(m_pHelperThread, &CWebHelperThread::sigCefAppAbend, this, &BrowserWidget::on_slot_cef_app_abent);
    if (AppSettings().m_general.EmbedBrowser && !m_pHelperThread->isRunning())
        m_pHelperThread->StartHelper();
}

BrowserWidget::~BrowserWidget() {
    m_findTimer->stop();
    m_pHelperThread->m_bStop = true;
    m_pHelperThread->WaitStop(ULONG_MAX);
    for (int i = 0; i < kCloseTries; ++i) {
        kos::WindowRef helper = FindHelperWindow();
        if (!helper)
            break;
        kos::postMessage(helper, kos::BusMessage{kos::kMsgClose, 0, 0, 0, {}});
        kos::sleepMs(kClosePauseMs);
    }
    ReleaseHelperWindow();
    // The thread, a child, ends the helper's job as it goes.
}

bool BrowserWidget::findingHelper() const { return m_findTimer->isActive(); }

void BrowserWidget::on_slot_webview_init() {
    m_findTriesLeft = kFindTries - 1;
    m_findTimer->setInterval(kos::scaledMs(kFindPauseMs));
    if (TryEmbed())
        m_findTimer->stop();
    else
        m_findTimer->start();
}

bool BrowserWidget::TryEmbed() {
    const kos::WindowRef helper = FindHelperWindow();
    if (!helper)
        return false;
    if (m_helperWindow && helper.id == m_helper.id)
        return true;
    // Without a desktop window there is nothing to show yet.
    const uint64_t desktop = DesktopWindowOf(helper);
    if (desktop == 0)
        return false;
    ReleaseHelperWindow();
    // The window is held through the OS layer, never as a window of Qt's:
    // once the helper has gone, the X server may give its window's id to
    // another program, and Qt would go on acting on that id (hiding it as
    // the container goes).
    auto* container = new QWidget(this);
    container->setAttribute(Qt::WA_NativeWindow);
    ui->gridLayout->addWidget(container, 0, 0);
    const QSize size = container->size() * container->devicePixelRatioF();
    if (!kos::embedX11Window(desktop, helper.pid, container->winId(), size.width(), size.height())) {
        delete container;
        return false;
    }
    // The keyboard goes on to the helper's window whenever the container
    // takes it (a click, Tab).
    container->setFocusPolicy(Qt::StrongFocus);
    container->installEventFilter(this);
    m_pContainer = container;
    m_helperWindow = desktop;
    m_helper = helper;
    kos::postMessage(helper, kos::BusMessage{kMsgEmbedded, 0, 0, 0, {}});
    return true;
}

bool BrowserWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pContainer && event->type() == QEvent::Resize && m_helperWindow) {
        const QSize size = m_pContainer->size() * m_pContainer->devicePixelRatioF();
        kos::resizeX11Window(m_helperWindow, m_helper.pid, size.width(), size.height());
    }
    if (watched == m_pContainer && event->type() == QEvent::FocusIn && m_helperWindow)
        kos::focusX11Window(m_helperWindow, m_helper.pid);
    return QWidget::eventFilter(watched, event);
}

void BrowserWidget::ReleaseHelperWindow() {
    // A helper still alive gets its window back on the desktop, or it would
    // go down with our container; the window of one that has gone is left
    // alone, its id perhaps another program's now.
    if (m_helperWindow)
        kos::releaseX11Window(m_helperWindow, m_helper.pid);
    delete m_pContainer;
    m_pContainer = nullptr;
    m_helperWindow = 0;
    m_helper = kos::WindowRef();
}

void BrowserWidget::on_slot_cef_app_abent() {
    ReleaseHelperWindow();
    on_slot_webview_init();
}

bool BrowserWidget::MakeNavigateRecord(const QString& url, std::string& record) {
    if (url.size() > kMaxUrlUnits)
        return false;
    record.assign(kNavigateRecordSize, '\0');
    const int32_t units = url.size();
    std::memcpy(record.data(), &units, sizeof units);
    std::memcpy(record.data() + 4, url.utf16(), static_cast<size_t>(units) * 2);
    return true;
}

void BrowserWidget::on_slot_cef_url_change(QString url) {
    if (!IsWebAddress(QUrl(url, QUrl::TolerantMode))) {
        WriteBrowserLog(L"An address that is no web page is not passed to the helper.");
        return;
    }
    std::string record;
    if (!MakeNavigateRecord(url, record)) {
        // A cut address would open some other page.
        WriteBrowserLog(L"An address longer than 259 characters is not passed to the helper.");
        return;
    }
    if (!m_helperWindow)
        return;
    kos::sendMessage(m_helper, kos::copyDataMessage(kCodeNavigate, record));
}

void BrowserWidget::on_slot_web_action(int action) {
    if (m_helperWindow)
        kos::sendMessage(m_helper, kos::BusMessage{static_cast<uint32_t>(action), 0, 0, 0, {}});
}
