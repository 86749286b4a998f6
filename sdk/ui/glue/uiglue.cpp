// Binds the SDK's windows to the rest of the SDK: the window table that the
// exports and the anti-addiction engine open them through, and the services
// the windows ask for. Built into the shared library only.
#include <QApplication>
#include <QNetworkInterface>
#include <QWidget>
#include <QWindow>

#include <map>
#include <mutex>

#include "antiaddict.h"
#include "apiservice.h"
#include "cookies.h"
#include "debuglog.h"
#include "devicefacts.h"
#include "endpoints.h"
#include "envconfig.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "sdkui.h"
#include "session.h"
#include "statreport.h"
#include "uihooks.h"
#include "uiservices.h"

namespace portalkit {
namespace {

QString ansiText(const std::string& ansi) { return QString::fromStdWString(kos::ansiToWide(ansi)); }

QString wideText(const std::wstring& wide) { return QString::fromStdWString(wide); }

// Set by the window table's endCurrentUiThread while a certification's
// follow-up runs on this thread.
thread_local bool t_endRequested = false;

class SdkServices : public ui::UiServices {
public:
    void debugLog(const QString& text) override { portalkit::debugLog(text.toStdString()); }

    ui::SessionFacts session() override {
        const SessionValues v = Session::Instance().get();
        ui::SessionFacts f;
        f.loginUrl = ansiText(v.loginUrl);
        f.payUrl = ansiText(v.payUrl);
        f.payUnionId = ansiText(v.payUnionId);
        f.uid = ansiText(v.uid);
        f.username = ansiText(v.username);
        f.gameId = ansiText(v.gameId);
        f.cert = v.cert;
        f.type = v.type;
        return f;
    }

    bool online() override {
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            const auto flags = i.flags();
            if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
                !(flags & QNetworkInterface::IsLoopBack))
                return true;
        }
        return false;
    }

    void keepLoginCookie(const QString& pageCookies) override {
        // The page's cookie jar is the browser engine's: the SDK's own
        // store learns the login cookie from what the page sees.
        for (const QString& part : pageCookies.split(QLatin1Char(';'))) {
            const QString cookie = part.trimmed();
            if (cookie.startsWith(QLatin1String("Pauth=")))
                CookieStore::SetCookie(EnvConfig::CookieRoot(), cookie.toStdString());
        }
        LoginCookie::Persist(LoginCookie::GetPauth());
    }
    void expireLoginCookies() override { ExpirePortalLoginCookies(); }
    void takeLoginData(const std::string& ansi) override { UserManager::ParseLoginData(ansi); }

    QString serviceUrl() override { return QString::fromStdString(EnvConfig::ServiceUrl()); }
    QString realNamePageAddress() override { return wideText(RealNamePageAddress()); }
    bool oldOs() override { return DeviceManager::Instance().IsOldOs(); }
    void openExternal(const QString& url) override { kos::shellExecute(url.toStdString(), ""); }

    int realNameStatus() override { return ApiService::RealNameStatus(UserManager::Instance().record().uid); }

    bool realNameFollowUp() override {
        t_endRequested = false;
        AntiAddictManager::Instance().OnRealNameResultEvent(0);
        return t_endRequested;
    }

    void restartEngine() override { AntiAddictManager::Instance().Restart(); }
    void resetAndHeartbeat() override {
        AntiAddictManager::Instance().Reset();
        AntiAddictManager::Instance().StartHeartBeatThread();
    }
    void setPopupShown(bool shown) override { AntiAddictManager::Instance().SetPopupShown(shown); }
    void hideGameWindow(bool hide) override { portalkit::hideGameWindow(hide); }
    void exitGame() override { HWndProcessManager::Instance().ExitGame(); }

    bool masterWindowOrigin(QPoint& origin) override {
        const WindowRef ref = GetMasterProcessHWnd();
        if (!ref)
            return false;
        // One of the host's own windows, else a foreign one (the game's).
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->internalWinId() == ref) {
                origin = w->mapToGlobal(QPoint(0, 0));
                return true;
            }
        }
        std::lock_guard<std::mutex> hold(m_lock);
        QWindow*& foreign = m_foreign[ref];
        if (!foreign)
            foreign = QWindow::fromWinId(static_cast<WId>(ref));
        if (!foreign)
            return false;
        origin = foreign->mapToGlobal(QPoint(0, 0));
        return true;
    }

    void payStart() override { StatReport::PayStart(); }
    void payEnd(int code) override { StatReport::PayEnd(code); }

private:
    std::mutex m_lock;
    std::map<WindowRef, QWindow*> m_foreign;
};

ui::PopupContent popupContent(const PopupConfig& c) {
    ui::PopupContent p;
    p.typeName = ansiText(c.type);
    p.title = ansiText(c.title);
    p.content = ansiText(c.content);
    p.linkUrl = ansiText(c.linkUrl);
    p.linkName = ansiText(c.linkName);
    p.tips = ansiText(c.tips);
    for (const PopupButton& b : c.buttons)
        p.buttons.push_back({ansiText(b.name), ansiText(b.func)});
    p.beforeStart = c.beforeStart;
    p.beforeStartText = ansiText(c.beforeStartText);
    p.beforeStartFormat = ansiText(c.beforeStartFormat);
    p.popCode = c.popCode;
    p.validating = ansiText(c.validating);
    return p;
}

ui::BubbleContent bubbleContent(const BubbleConfig& c) {
    ui::BubbleContent b;
    b.typeName = ansiText(c.type);
    b.title = ansiText(c.title);
    b.content = ansiText(c.content);
    b.moment = c.moment;
    b.linkUrl = ansiText(c.linkUrl);
    b.linkName = ansiText(c.linkName);
    b.buttonName = ansiText(c.buttonName);
    b.buttonFunc = ansiText(c.buttonFunc);
    return b;
}

void installWindows() {
    static SdkServices s_services;
    ui::setServices(&s_services);

    UiHooks hooks;
    hooks.messageBox = [](WindowRef, const std::wstring& text, const std::wstring& caption) {
        ui::runMessageBox(wideText(text), wideText(caption));
    };
    hooks.loginDialog = [](WindowRef, LoginCallback callback) {
        const std::string data = ui::runLoginDialog(callback != nullptr);
        if (callback)
            callback(data.c_str());
    };
    hooks.payDialog = [](WindowRef, const PayRecord& record, PayCallback callback) {
        ui::PayOrder order;
        order.goodsName = wideText(record.goodsName);
        order.money = record.money;
        order.server = wideText(record.server);
        order.mark = wideText(record.mark);
        const int code = ui::runPayDialog(order);
        if (callback)
            callback(code);
    };
    hooks.showPopup = [](const PopupConfig& config, PopupMode mode, int32_t hideMain) {
        ui::showAntiAddictionPopup(popupContent(config),
                                   mode == PopupMode::CertificationFirst ? ui::PopupMode::CertificationFirst
                                                                         : ui::PopupMode::PopupFirst,
                                   hideMain);
    };
    hooks.showBubble = [](const BubbleConfig& bubble) { ui::showMessageBubble(bubbleContent(bubble)); };
    hooks.endCurrentUiThread = [] { t_endRequested = true; };
    setUiHooks(std::move(hooks));
}

// The table is filled when the library is loaded.
const bool s_installed = (installWindows(), true);

}  // namespace
}  // namespace portalkit
