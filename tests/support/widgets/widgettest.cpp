/*
 * Drives widgets from a test, either by giving them events directly or by timers that act while a
 * modal loop runs. Mouse and hover events are handled by the widget before the helper returns,
 * since sendEvent does not queue. A modal dialog blocks its caller, so execWith and BoxAnswerer
 * put their work on timers that the dialog's own event loop serves; a BoxAnswerer must therefore
 * exist before the box opens.
 */
#include "widgettest.h"

#include "widgets/custommessagebox.h"
#include "guiapp.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace widgettest {

QApplication* app() {
    // Lives to the end of the process, like the lobby's own application.
    return kivotest::guiApplication();
}

void WidgetTest::useRuntimeUi() {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
    std::filesystem::create_directory_symlink(std::string(dist) + "/ui", sandbox.path("ui"));
}

void sendMouse(QWidget* w, QEvent::Type type, const QPoint& local, const QPoint& global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void sendHover(QWidget* w, QEvent::Type type) {
    if (type == QEvent::Enter) {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(type);
        QApplication::sendEvent(w, &e);
    }
}

int execWith(QDialog& dialog, const std::function<void()>& action) {
    // The zero timer fires only once exec() serves events, so the action finds the dialog running.
    // A dialog still visible after the action gets 5000 ms more, then done(kStuck).
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        action();
        if (dialog.isVisible())
            QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(kStuck); });
    });
    return dialog.exec();
}

BoxAnswerer::BoxAnswerer() {
    QObject::connect(&m_poll, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<CustomMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool())
            return;
        // Marked before the click, so a later 20 ms tick that finds the same box neither clicks
        // nor records it again.
        box->setProperty("answered", true);
        auto* text = box->findChild<QLabel*>(QStringLiteral("lbMessage"));
        texts.push_back(text ? text->text() : QString());
        box->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    m_poll.start(20);
}

void clickKey(QWidget* w, int key) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w;
    QTest::keyClick(target, Qt::Key(key));
}

}  // namespace widgettest
