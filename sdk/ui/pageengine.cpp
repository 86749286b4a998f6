#include "pageengine.h"

namespace portalkit::ui {

// Until the engine library offers its interface, there is no engine.
bool pageEngineLoaded() { return false; }

std::unique_ptr<EnginePage> createEnginePage(QWidget*) { return nullptr; }

}  // namespace portalkit::ui
