// The engine's entry point: views over Qt WebEngine.
#include <QApplication>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include <map>

#include "cookiejar.h"
#include "webview.h"

namespace kivoweb {
namespace {

class Engine final : public IWebEngine {
public:
    int apiVersion() const override { return kApiVersion; }

    IWebView* createView(QWidget* parent) override {
        if (!parent || !hasApplication())
            return nullptr;
        watchDownloads(QWebEngineProfile::defaultProfile());
        return new WebView(parent);
    }

    ICookieJar* cookieJar(const QString& name) override {
        if (!hasApplication())
            return nullptr;
        CookieJar*& jar = m_jars[name];
        if (!jar) {
            jar = new CookieJar(nullptr);  // kept, as its profile, to the end
            watchDownloads(jar->profile());
        }
        return jar;
    }

private:
    static bool hasApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

    // Nothing is saved: the view whose page asked is told the address.
    void watchDownloads(QWebEngineProfile* profile) {
        if (!m_watched.emplace(profile, true).second)
            return;
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, [](QWebEngineDownloadItem* item) {
            const QString url = item->url().toString();
            item->cancel();
            auto* page = qobject_cast<Page*>(item->page());
            if (!page || !page->owner)
                return;
            WebView::Dispatch dispatch(page->owner);
            if (page->owner && page->owner->events())
                page->owner->events()->downloadRequested(url);
        });
    }

    std::map<QWebEngineProfile*, bool> m_watched;
    std::map<QString, CookieJar*> m_jars;
};

// The engine's sandbox is on unless the engine's own variable turns it off
// (it cannot start for root: the tests and the sample run set the variable
// there); a run without it says so.
void noteSandbox() {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qWarning("kivoweb: the browser engine runs without its sandbox (QTWEBENGINE_DISABLE_SANDBOX)");
}

}  // namespace
}  // namespace kivoweb

extern "C" __attribute__((visibility("default"))) kivoweb::IWebEngine* KivoWebEngine(int apiVersion) {
    if (apiVersion != kivoweb::kApiVersion)
        return nullptr;
    static kivoweb::Engine engine;
    kivoweb::noteSandbox();
    return &engine;
}
