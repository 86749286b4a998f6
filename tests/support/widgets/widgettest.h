#pragma once
// Shared ground of the widget tests: one application object per process,
// a sandbox as working directory (the kit loads its skin images from "ui"
// below it), and mouse and key helpers that say exactly which buttons are
// held.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <vector>

#include "sandbox.h"

namespace widgettest {

// The process's application object, created on first use.
QApplication* app();

class WidgetTest : public kivotest::SandboxTest {
protected:
    // Before any widget member of a fixture is built.
    WidgetTest() { app(); }
    // Makes the staged skin folder of the program folder visible as "ui".
    void useRuntimeUi();
};

// Sends a mouse event to w: local position, global position, the button
// that changed and the buttons held afterwards.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& local, const QPoint& global, Qt::MouseButton button,
               Qt::MouseButtons buttons);

// Sends Enter or Leave to w.
void sendHover(QWidget* w, QEvent::Type type);

// Runs dialog.exec() while action runs from its event loop; a dialog that
// the action does not end is ended with kStuck.
constexpr int kStuck = 4711;
int execWith(QDialog& dialog, const std::function<void()>& action);

// Confirms every message box of the lobby as soon as it is the active
// modal window, and keeps its text.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    std::vector<QString> texts;

private:
    QTimer m_poll;
};

// Presses and releases key on the focused widget (else on w).
void clickKey(QWidget* w, int key);

}  // namespace widgettest
