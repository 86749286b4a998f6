// The second yardstick of the lobby's start-up benchmark: the least a
// program whose main window holds a web page can cost. A Qt WebEngine view
// of the lobby's size shows one local page; the monotonic clock at the
// first turn of the event loop after the window was shown is recorded as
// the lobby's test hook records it, and so are its steps before that.
//
//   bench_webwindow PAGE.html
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include "oslayer/clock.h"
#include "oslayer/process.h"
#include "oslayer/thread.h"

namespace {

void Record(const QString& line) {
    QFile file(QString::fromLocal8Bit(qgetenv("KIVO_TEST_EVENTS")));
    if (file.open(QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

void Step(const char* name) {
    Record(QStringLiteral("Step %1 %2/%3 %4 %5 %6")
               .arg(kos::tickCount())
               .arg(kos::currentProcessId())
               .arg(kos::currentThreadId())
               .arg(kos::threadCpuMs(), 0, 'f', 1)
               .arg(kos::processCpuMs(), 0, 'f', 1)
               .arg(QLatin1String(name)));
}

}  // namespace

int main(int argc, char* argv[]) {
    Step("entry");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QApplication app(argc, argv);
    Step("application");
    QWebEngineView view;
    view.resize(1200, 690);
    Step("web view built");
    if (argc > 1)
        view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    Step("page asked for");
    view.show();
    QTimer::singleShot(0, [] { Record(QStringLiteral("Shown %1").arg(kos::tickCount())); });
    return app.exec();
}
