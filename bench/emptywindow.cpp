// The yardstick of the lobby's start-up benchmark: a minimal Qt Widgets
// program that shows an empty window and records, as the lobby's test
// hook does, the monotonic clock at the first turn of the event loop after
// the window was shown.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "oslayer/clock.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1200, 690);
    window.show();
    QTimer::singleShot(0, [] {
        QFile file(QString::fromLocal8Bit(qgetenv("KIVO_TEST_EVENTS")));
        if (file.open(QIODevice::Append))
            file.write(QStringLiteral("Shown %1\n").arg(kos::tickCount()).toUtf8());
    });
    return app.exec();
}
