#include <QQuickWindow>

namespace kivotest {

// Declared in guiapp.h.
void composeWithoutGl() { QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software); }

}  // namespace kivotest
