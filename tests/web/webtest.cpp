#include "webtest.h"
#include "waituntil.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

namespace webtest {
namespace {

// The engine shares its graphics contexts with the application's; the
// attribute must be set before the application object exists.
const bool kShareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

}  // namespace

void WebTest::useEngine() {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
    const std::string prog = sandbox.useProgramDir();
    std::filesystem::create_symlink(std::string(dist) + "/libkivoweb.so", prog + "libkivoweb.so");
}

void WebTest::withoutEngine() { sandbox.useProgramDir(); }

std::string WebTest::page(const std::string& path, const std::string& html) {
    kivotest::HttpFile file;
    file.block = html;
    file.contentType = "text/html; charset=utf-8";
    server.put(path, file);
    return server.url(path);
}

bool waitForCount(QSignalSpy& spy, int count, int ms) {
    return kivotest::waitUntil([&] { return spy.count() >= count; }, ms);
}

void clickPage(QWidget* view, QPoint at) {
    // The engine takes the mouse in the innermost widget it shows.
    QWidget* input = view;
    for (QWidget* child : view->findChildren<QWidget*>())
        if (child->isVisible())
            input = child;
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, at);
}

}  // namespace webtest
