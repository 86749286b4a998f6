#pragma once
// The SDK's windows under test: the one application object (with the
// browser engine's GL sharing), a recorder in place of the rest of the SDK,
// and helpers to find windows and wait for the page's calls.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "guiapp.h"
#include "oslayer/clock.h"
#include "sdk/ui/pageview.h"
#include "sandbox.h"
#include "sdk/ui/uiservices.h"
#include "waituntil.h"

namespace sdkuitest {

using kivotest::waitUntil;

// Records what the windows ask of the SDK and answers as scripted.
class RecordingServices : public portalkit::ui::UiServices {
public:
    // Scripted answers.
    portalkit::ui::SessionFacts facts;
    bool isOnline = true;
    int status = 1;  // real-name status
    bool followUpStands = true;
    QString service;
    QString realNamePage = QStringLiteral("http://127.0.0.1:1/v2/service/heartbeat/realname");
    QPointer<QWidget> master;  // the game window; none: no bubble

    void debugLog(const QString& text) override { note(QStringLiteral("log:") + text); }
    portalkit::ui::SessionFacts session() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return facts;
    }
    bool online() override { return isOnline; }
    void keepLoginCookie() override { note(QStringLiteral("keepLoginCookie")); }
    void expireLoginCookies() override { note(QStringLiteral("expireLoginCookies")); }
    QString serviceUrl() override { return service; }
    QString realNamePageAddress() override { return realNamePage; }
    void openExternal(const QString& url) override { note(QStringLiteral("openExternal:") + url); }
    int realNameStatus() override {
        note(QStringLiteral("realNameStatus"));
        return status;
    }
    bool realNameFollowUp() override {
        note(QStringLiteral("realNameFollowUp"));
        return followUpStands;
    }
    void restartEngine() override { note(QStringLiteral("restartEngine")); }
    void resetAndHeartbeat() override { note(QStringLiteral("resetAndHeartbeat")); }
    void setPopupShown(bool shown) override { note(QStringLiteral("setPopupShown:%1").arg(shown)); }
    void hideGameWindow(bool hide) override { note(QStringLiteral("hideGameWindow:%1").arg(hide)); }
    void exitGame() override { note(QStringLiteral("exitGame")); }
    portalkit::ui::WindowId masterWindow(bool quiet) override {
        note(quiet ? QStringLiteral("masterWindow:quiet") : QStringLiteral("masterWindow"));
        return master ? static_cast<portalkit::ui::WindowId>(master->winId()) : 0;
    }
    // Where other clients' windows stand.
    std::map<portalkit::ui::WindowId, QRect> windowAreas;
    bool windowArea(portalkit::ui::WindowId window, QRect& area) override {
        auto known = windowAreas.find(window);
        if (known != windowAreas.end()) {
            area = known->second;
            return true;
        }
        if (!master || window != static_cast<portalkit::ui::WindowId>(master->winId()))
            return false;
        area = QRect(master->mapToGlobal(QPoint(0, 0)), master->size());
        return true;
    }
    // The SDK's cookie store, as the pages share it.
    std::vector<portalkit::ui::PageCookie> stored;
    std::vector<portalkit::ui::PageCookie> storedCookies() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return stored;
    }
    void pageCookieChanged(const portalkit::ui::PageCookie& cookie, bool removed) override {
        note(QStringLiteral("pageCookie:%1%2=%3")
                 .arg(removed ? QStringLiteral("-") : QStringLiteral("+"), QString::fromLatin1(cookie.name),
                      QString::fromLatin1(cookie.value)));
    }
    void payStart() override { note(QStringLiteral("payStart")); }
    void payEnd(int code) override { note(QStringLiteral("payEnd:%1").arg(code)); }

    std::vector<QString> calls() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    bool called(const QString& call) const {
        for (const QString& c : calls())
            if (c == call)
                return true;
        return false;
    }
    // Every call so far, one a line, for a failure's message.
    std::string callsText() const {
        std::string text;
        for (const QString& c : calls())
            text += c.toStdString() + "\n";
        return text;
    }
    bool loggedContaining(const QString& part) const {
        for (const QString& c : calls())
            if (c.startsWith(QLatin1String("log:")) && c.contains(part))
                return true;
        return false;
    }

private:
    void note(const QString& call) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
    }
    mutable std::mutex m_lock;
    std::vector<QString> m_calls;
};

inline QApplication* app() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return kivotest::guiApplication();
}

// The first visible top-level widget of type T.
template <typename T>
T* findWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

template <typename T>
int countWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            ++n;
    }
    return n;
}

// Runs a script in a page and waits for its value.
inline QVariant evaluate(portalkit::ui::PageView* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    waitUntil([&] { return done; });
    return result;
}

// Waits until the page holds an element with this id (its page has loaded).
inline bool pageHas(portalkit::ui::PageView* page, const QString& id) {
    return waitUntil(
        [&] { return evaluate(page, QStringLiteral("document.getElementById('%1') !== null").arg(id)).toBool(); });
}

// Waits until the window watches the page's element clicks (it starts once
// the page has loaded).
inline bool watchingClicks(portalkit::ui::PageView* page) {
    return waitUntil([&] { return evaluate(page, QStringLiteral("window.__kivoClickWatch === true")).toBool(); });
}

class SdkUiTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        // The browser engine comes from the staged program folder.
        if (const char* dist = std::getenv("KIVO_DIST_DIR"))
            sandbox.setEnv("KIVO_PROGRAM_DIR", std::string(dist) + "/");
        app();
        portalkit::ui::setServices(&services);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->deleteLater();
        kivotest::serveEventsFor(0);
        portalkit::ui::setServices(nullptr);
        kos::setTimeScale(1.0);
    }

    RecordingServices services;
};

}  // namespace sdkuitest
