#pragma once
// Shared ground of the web view tests: the widget tests' application and
// input helpers, the engine library in the test's own program folder, and a
// local server for the pages. The engine is loaded once per process with
// the program folder of the first view: every case runs as its own process.
#include <QSignalSpy>

#include <string>

#include "httpfixture.h"
#include "widgettest.h"

namespace webtest {

// Long enough for the engine's first start (stretched on a loaded machine, as every wait).
constexpr int kWaitMs = 20000;

class WebTest : public widgettest::WidgetTest {
protected:
    // Puts the built engine into the program folder, as the lobby has it.
    void useEngine();
    // Makes the program folder one without the engine.
    void withoutEngine();
    // Serves html at path and answers its address.
    std::string page(const std::string& path, const std::string& html);

    kivotest::ScriptedHttpServer server;
};

// True once spy has at least count signals, waiting for them.
bool waitForCount(QSignalSpy& spy, int count, int ms = kWaitMs);

// The player clicks the page of a view (its widget) at a point.
void clickPage(QWidget* view, QPoint at = QPoint(100, 100));

}  // namespace webtest
