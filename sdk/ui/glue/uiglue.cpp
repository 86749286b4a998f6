// Binds the SDK's windows to the rest of the SDK: the window table that the
// exports and the anti-addiction engine open them through, and the services
// the windows ask for. Built into the shared library only.
#include <QApplication>
#include <QNetworkInterface>
#include <QWidget>

#include <cerrno>

#include "sdk/antiaddict.h"
#include "sdk/apiservice.h"
#include "sdk/cookies.h"
#include "sdk/debuglog.h"
#include "sdk/devicefacts.h"
#include "sdk/endpoints.h"
#include "sdk/envconfig.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "sdk/ui/guithread.h"
#include "sdk/ui/pageengine.h"
#include "sdk/ui/sdkui.h"
#include "sdk/session.h"
#include "sdk/statreport.h"
#include "sdk/uihooks.h"
#include "sdk/ui/uiservices.h"

namespace portalkit {
namespace {

// Decodes in two steps: QString::fromStdString would read the bytes as UTF-8, so text in another
// encoding is widened first and only then handed to Qt.
QString ansiText(const std::string& ansi) { return QString::fromStdWString(kos::ansiToWide(ansi)); }

QString wideText(const std::wstring& wide) { return QString::fromStdWString(wide); }

// Set by the window table's endCurrentUiThread while a certification's
// follow-up runs on this thread.
thread_local bool t_endRequested = false;

// Holds no data of its own; the overrides pass each call on to the SDK's singletons and free
// functions and convert between std and Qt types on the way. One instance therefore serves all
// windows.
class SdkServices : public ui::UiServices {
public:
    void debugLog(const QString& text) override { portalkit::debugLog(text.toStdString()); }

    ui::SessionFacts session() override {
        // One copy is taken and all fields are filled from it, so the facts describe a single
        // state of the session even if it changes meanwhile.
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

    // Tells only that some interface other than the loopback is up and running. A cable to a
    // network without internet access still gives true; a machine with nothing but its loopback
    // gives false.
    bool online() override {
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            const auto flags = i.flags();
            if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
                !(flags & QNetworkInterface::IsLoopBack))
                return true;
        }
        return false;
    }

    void keepLoginCookie() override { LoginCookie::Persist(LoginCookie::GetPauth()); }
    void expireLoginCookies() override { ExpirePortalLoginCookies(); }

    std::vector<ui::PageCookie> storedCookies() override {
        std::vector<ui::PageCookie> out;
        for (const CookieRecord& c : CookieStore::All())
            out.push_back(pageCookie(c));
        return out;
    }
    // The way from a page to the store; watchStore carries changes the other way. Removal passes
    // the whole converted record too, not just the name.
    void pageCookieChanged(const ui::PageCookie& cookie, bool removed) override {
        if (removed)
            CookieStore::Remove(storeCookie(cookie));
        else
            CookieStore::Put(storeCookie(cookie));
    }

    QString serviceUrl() override { return QString::fromStdString(EnvConfig::ServiceUrl()); }
    QString realNamePageAddress() override { return wideText(RealNamePageAddress()); }
    // An address of a page or of the service opens in the browser when it is
    // an http or https one; nothing else is opened, no program started.
    void openExternal(const QString& url) override {
        // The error code tells an address that was refused (EINVAL) from a browser that could not
        // be started, so that the log names the right cause.
        int error = 0;
        if (kos::openUrl(url.toStdString(), &error))
            return;
        if (error == EINVAL)
            portalkit::debugLog("不是 http/https 地址, 不打开: " + url.toStdString());
        else
            portalkit::debugLog("无法启动 xdg-open (错误 " + std::to_string(error) + "): " + url.toStdString());
    }

    // The uid comes from the UserManager's record, not from the Session values that session()
    // hands out.
    int realNameStatus() override { return ApiService::RealNameStatus(UserManager::Instance().record().uid); }

    bool realNameFollowUp() override {
        // Cleared first, or a request left by an earlier call on this thread would be returned as
        // this one's answer. The event below may call the endCurrentUiThread hook before it
        // returns; the flag is thread_local, so only a call made on this same thread counts.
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

    ui::WindowId masterWindow(bool quiet) override { return GetMasterProcessHWnd(quiet); }

    // On false the caller's area is left as it was. It walks the application's widgets, which Qt
    // allows on the GUI thread only.
    bool windowArea(ui::WindowId window, QRect& area) override {
        if (!window)
            return false;
        // One of the host's own windows, else a foreign one (the game's):
        // the display says where it stands.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // internalWinId only reads the id, where winId would create a native window for a
            // widget that has none yet. Such a widget reports 0, which cannot match because a zero
            // window was turned away above.
            if (w->internalWinId() == window) {
                // Both the mapped origin and size() leave out the window frame, so the area is the
                // widget's own surface, in global coordinates.
                area = QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
                return true;
            }
        }
        int x = 0, y = 0, width = 0, height = 0;
        if (!gameWindows().area(window, x, y, width, height))
            return false;
        area = QRect(x, y, width, height);
        return true;
    }

    void payStart() override { StatReport::PayStart(); }
    void payEnd(int code) override { StatReport::PayEnd(code); }

private:
    // Name and value stay raw bytes, while domain and path become text read as UTF-8. storeCookie
    // is the inverse: a field added to one must be added to the other, or it is lost when a cookie
    // passes through a page and back.
    static ui::PageCookie pageCookie(const CookieRecord& c) {
        ui::PageCookie p;
        p.name = QByteArray::fromStdString(c.name);
        p.value = QByteArray::fromStdString(c.value);
        p.domain = QString::fromStdString(c.domain);
        p.subdomains = c.subdomains;
        p.path = QString::fromStdString(c.path);
        p.secure = c.secure;
        p.httpOnly = c.httpOnly;
        p.expires = c.expires;
        return p;
    }
    static CookieRecord storeCookie(const ui::PageCookie& p) {
        CookieRecord c;
        c.name = p.name.toStdString();
        c.value = p.value.toStdString();
        c.domain = p.domain.toStdString();
        c.subdomains = p.subdomains;
        c.path = p.path.toStdString();
        c.secure = p.secure;
        c.httpOnly = p.httpOnly;
        c.expires = p.expires;
        return c;
    }

public:
    // Every change of the store reaches the pages' jar.
    static void watchStore() {
        // The listener captures nothing, so it does not depend on an SdkServices instance.
        CookieStore::SetListener(
            [](const CookieRecord& c, bool removed) { ui::storeCookieChanged(pageCookie(c), removed); });
    }
};

ui::PopupContent popupContent(const PopupConfig& c) {
    ui::PopupContent p;
    p.typeName = ansiText(c.type);
    p.title = ansiText(c.title);
    p.content = ansiText(c.content);
    p.linkUrl = ansiText(c.linkUrl);
    p.linkName = ansiText(c.linkName);
    p.tips = ansiText(c.tips);
    // Filled by position, name before func. Both are strings, so a swap would still compile and
    // put the action on the button's face.
    for (const PopupButton& b : c.buttons)
        p.buttons.push_back({ansiText(b.name), ansiText(b.func)});
    p.beforeStart = c.beforeStart;
    p.beforeStartText = ansiText(c.beforeStartText);
    p.beforeStartFormat = ansiText(c.beforeStartFormat);
    p.popCode = c.popCode;
    p.validating = ansiText(c.validating);
    return p;
}

// Unlike a pop-up with its list of buttons, a bubble has a single name and action.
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

// Runs while the library is being loaded, possibly before any QApplication exists, so it may only
// store pointers and functions and must not make a widget. The services are set before the hooks
// are handed over, so a window opened through a hook finds them.
void installWindows() {
    static SdkServices s_services;
    ui::setServices(&s_services);
    SdkServices::watchStore();

    UiHooks hooks;
    hooks.dialog = [](const DialogRequest& request) {
        // Starts as the answer for a closed window of this kind. A message box returns it
        // unchanged; login replaces only the text and pay only the code.
        DialogAnswer answer = dialogRow(request.kind).closed;
        // Copied out because the [=] lambdas below would otherwise copy the whole request to reach
        // it.
        const WindowRef owner = request.owner;
        switch (request.kind) {
        case DialogKind::Message: ui::runMessageBox(owner, wideText(request.text), wideText(request.caption)); break;
        case DialogKind::Login: {
            const bool forCallback = request.forCallback;
            // Takes a function that makes the dialog, not a finished dialog, since the caller may
            // be on another thread and widgets must be made on the GUI thread. The empty string is
            // the result when no window can be shown.
            answer.text = ui::awaitDialog<ui::LoginDialog, std::string>(
                "", [=] { return new ui::LoginDialog(forCallback, nullptr, owner); },
                [](ui::LoginDialog* dialog) { return dialog->loginData(); });
            break;
        }
        case DialogKind::Pay: {
            ui::PayOrder order;
            order.goodsName = wideText(request.record.goodsName);
            order.money = request.record.money;
            order.server = wideText(request.record.server);
            order.mark = wideText(request.record.mark);
            answer.code = ui::awaitDialog<ui::PayDialog, int>(
                ui::PayDialog::kCancelled, [=] { return new ui::PayDialog(order, nullptr, owner); },
                [](ui::PayDialog* dialog) { return dialog->resultCode(); });
            break;
        }
        }
        return answer;
    };
    // The content is converted before the call, so the window side keeps no reference to the
    // engine's config. Any mode other than CertificationFirst becomes PopupFirst.
    hooks.showPopup = [](const PopupConfig& config, PopupMode mode, int32_t hideMain) {
        ui::showAntiAddictionPopup(
            popupContent(config),
            mode == PopupMode::CertificationFirst ? ui::PopupMode::CertificationFirst : ui::PopupMode::PopupFirst,
            hideMain);
    };
    hooks.showBubble = [](const BubbleConfig& bubble) { ui::showMessageBubble(bubbleContent(bubble)); };
    hooks.closeAntiAddiction = [] { ui::closeAntiAddictionWindows(); };
    hooks.prepareWindows = [] { ui::prepareWindows(); };
    // Ends nothing by itself: it leaves a mark that realNameFollowUp returns to its caller. A mark
    // set outside a follow-up is wiped when the next one starts on that thread.
    hooks.endCurrentUiThread = [] { t_endRequested = true; };
    hooks.hostHasQt = [] { return ui::hostHasQt(); };
    // Called on the GUI thread, this runs the work on another thread, so an endCurrentUiThread
    // made inside the work marks that thread and not the waiting one.
    hooks.awaitAway = [](std::function<void()> work) { ui::awaitOffGui(std::move(work)); };
    // Handed over last, when every hook above has been filled in.
    setUiHooks(std::move(hooks));
}

// The table is filled when the library is loaded.
const bool s_installed = (installWindows(), true);

}  // namespace
}  // namespace portalkit
