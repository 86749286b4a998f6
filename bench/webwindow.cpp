// The second yardstick of the lobby's start-up benchmark: the least a
// program whose main window holds a web page can cost. A Qt WebEngine view
// of the lobby's size shows one local page; the monotonic clock at the
// first turn of the event loop after the window was shown is recorded as
// the lobby's test hook records it.
//
//   bench_webwindow PAGE.html
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include "oslayer/clock.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1200, 690);
    if (argc > 1)
        view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    view.show();
    QTimer::singleShot(0, [] {
        QFile file(QString::fromLocal8Bit(qgetenv("KIVO_TEST_EVENTS")));
        if (file.open(QIODevice::Append))
            file.write(QStringLiteral("Shown %1\n").arg(kos::tickCount()).toUtf8());
    });
    return app.exec();
}
