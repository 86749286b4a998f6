// The engine's entry point: views over Qt WebEngine.
#include <QApplication>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include "oslayer/sysinfo.h"
#include "webview.h"

namespace kivoweb {
namespace {

class Engine : public IWebEngine {
public:
    int apiVersion() const override { return kApiVersion; }

    IWebView* createView(QWidget* parent) override {
        if (!parent || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return nullptr;
        watchDownloads();
        return new WebView(parent);
    }

private:
    // Nothing is saved: the view whose page asked is told the address.
    void watchDownloads() {
        if (m_watching)
            return;
        m_watching = true;
        QObject::connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadItem* item) {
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

    bool m_watching = false;
};

// The engine's sandbox refuses to start for root (as on build machines);
// it is switched off there unless the environment already says.
void prepareEnvironment() {
    if (kos::isRoot() && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

}  // namespace
}  // namespace kivoweb

extern "C" __attribute__((visibility("default"))) kivoweb::IWebEngine* KivoWebEngine(int apiVersion) {
    if (apiVersion != kivoweb::kApiVersion)
        return nullptr;
    static kivoweb::Engine engine;
    kivoweb::prepareEnvironment();
    return &engine;
}
