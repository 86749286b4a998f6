// The SDK's six exports. They run on the host's thread, which waits while
// a login or pay dialog is up (ui/guithread.h: on the GUI thread itself, in
// an event loop of its own). In a host with Qt of its own, the windows and
// what they need live in the SDK's windows process (windowsprocess.h),
// which answers the calls. Once the process's exit has begun, each answers
// at once with its failure value and touches nothing else (sdkthreads.h).
#include "portalkit.h"

#include <string>

#include "antiaddict.h"
#include "apiservice.h"
#include "cookies.h"
#include "debuglog.h"
#include "devicefacts.h"
#include "oslayer/format.h"
#include "oslayer/text.h"
#include "sdkthreads.h"
#include "session.h"
#include "statreport.h"
#include "uihooks.h"
#include "windowsprocess.h"

using namespace portalkit;

namespace {

std::wstring hostText(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

PayRecord hostRecord(const PayInfo* info) {
    PayRecord record;
    if (info) {
        record.goodsName = hostText(info->goodsName);
        record.money = info->money;
        record.server = hostText(info->server);
        record.mark = hostText(info->mark);
    }
    return record;
}

void refuseGame(const std::string& ansiText) {
    uiHooks().dialog(DialogRequest::message(0, kos::ansiToWide(ansiText), L"提示"));
    HWndProcessManager::Instance().ExitGame();
}

void reportLogin(LoginCallback callback, const std::string& data) {
    if (callback)
        callback(data.c_str());
}

}  // namespace

extern "C" {

int InitWqmSDK(const char* gameId) {
    if (sdkEnded())
        return 0;
    watchSdkEnd();
    if (uiHooks().hostHasQt()) {
        bool served = false;
        int started = 0;
        const std::string id = gameId ? gameId : "";
        uiHooks().awaitAway([&] {
            served = windowsprocess::start();
            if (served)
                started = windowsprocess::kInit(id);
        });
        if (served)
            return started;
    }
    debugLog(std::string("Version: sdk_") + kSdkVersion);
    debugLog("防沉迷弹窗全局置顶");
    LoginCookie::ProtectFiles();
    SetBrowserEmulation(GetIEMajorVersion() * 1000);
    Session::Instance().update([&](SessionValues& v) {
        v.uid.clear();
        v.username.clear();
        v.type = -2;
        v.cert = 0;
        v.gameId = gameId ? gameId : "";
        v.statisticsType = 0;
    });
    StatReport::Init();
    const int started = ApiService::Init(Session::Instance().get().gameId);
    // Only a started SDK shows windows.
    if (started == 1)
        uiHooks().prepareWindows();
    return started;
}

int DoQmLogin(LoginCallback callback) {
    if (sdkEnded()) {
        reportLogin(callback, "");
        return 0;
    }
    watchSdkEnd();
    if (windowsprocess::serving()) {
        std::string data;
        uiHooks().awaitAway([&] { data = windowsprocess::kLogin(callback != nullptr); });
        reportLogin(callback, data);
        return 0;
    }
    SetBrowserEmulation(GetIEMajorVersion() * 1000);
    if (Session::Instance().get().loginUrl.empty()) {
        reportLogin(callback, "");
        return 0;
    }
    GameStatusAnswer status;
    // A request that failed is no refusal: nobody logs in this time, as
    // when the machine is offline.
    if (!ApiService::GameOnlineStatus(status)) {
        debugLog("DoQmLogin: 游戏状态请求失败, 不是拒绝, 登录回调空数据");
        uiHooks().dialog(DialogRequest::message(0, L"网络异常, 请检查网络", L"提示"));
        reportLogin(callback, "");
        return 0;
    }
    if (status.code != 10000) {
        refuseGame(status.msg);
        return 0;
    }
    if (status.status != 1 && status.status != 2) {
        refuseGame(status.popContent);
        return 0;
    }
    const std::string data = uiHooks().dialog(DialogRequest::login(GetMasterProcessHWnd(), callback != nullptr)).text;
    // Taken on the caller's thread: the requests it sends hold up no window.
    if (callback && !data.empty()) {
        debugLog(ansiForLog(data));
        UserManager::ParseLoginData(data);
    }
    reportLogin(callback, data);
    return 0;
}

int DoQmLogout(void) {
    if (sdkEnded())
        return 0;
    watchSdkEnd();
    if (windowsprocess::serving()) {
        int result = 0;
        uiHooks().awaitAway([&] { result = windowsprocess::kLogout(); });
        return result;
    }
    ExpirePortalLoginCookies();
    return 0;
}

void DoQmPay(const PayInfo* info, PayCallback callback) {
    auto report = [&](int code) {
        if (callback)
            callback(code);
    };
    if (sdkEnded()) {
        report(PORTALKIT_PAY_NO_SESSION);
        return;
    }
    watchSdkEnd();
    if (windowsprocess::serving()) {
        const PayRecord record = hostRecord(info);
        int code = PORTALKIT_PAY_FAILED;
        uiHooks().awaitAway([&] { code = windowsprocess::kPay(record); });
        report(code);
        return;
    }
    const SessionValues session = Session::Instance().get();
    if (session.payUnionId.empty()) {
        report(PORTALKIT_PAY_NO_SESSION);
        return;
    }
    // No order without a player: the order service would take it for nobody.
    if (session.uid.empty()) {
        debugLog("DoQmPay: nobody has logged in, no order");
        report(PORTALKIT_PAY_NO_SESSION);
        return;
    }
    // The host's record is copied before anything runs a message loop.
    PayRecord record = hostRecord(info);
    OrderAnswer order;
    ApiService::OrderPre(record, order);
    switch (order.code) {
    case 10000: {
        std::wstring orderId = kos::ansiToWide(order.orderId);
        if (orderId.size() > 99)
            orderId.resize(99);
        record.mark = orderId;
        report(uiHooks().dialog(DialogRequest::pay(GetMasterProcessHWnd(), record)).code);
        return;
    }
    case 10001: report(PORTALKIT_PAY_NO_SESSION); return;
    case 10010:
        uiHooks().dialog(DialogRequest::message(
            0, L"联调状态:  充值成功!\n恭喜您与服务端联调成功,可联系相关人员为您开通《正式模式》",
            L"----测试模式-----"));
        report(PORTALKIT_PAY_TEST_OK);
        return;
    case 10011:
    case 10012:
    case 10013:
        uiHooks().dialog(DialogRequest::message(
            0,
            kos::formatPrintf(L"联调状态: 充值失败! \n\n具体原因如下: \n\n错误码:%d  \n详细信息: %ls", order.code,
                              kos::ansiToWide(order.msg)),
            L"----测试模式-----"));
        report(PORTALKIT_PAY_FAILED);
        return;
    default: report(PORTALKIT_PAY_OTHER); return;
    }
}

const char* GetQmVersion(void) { return kSdkVersion; }

void SetGameProcessId(uint32_t processId) {
    if (sdkEnded())
        return;
    debugLog("Set Game ProcessId=" + std::to_string(processId));
    HWndProcessManager::Instance().SetGameProcessId(processId);
    if (windowsprocess::serving())
        windowsprocess::kGameProcessId(processId);
}

}  // extern "C"
