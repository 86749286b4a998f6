// A race of the kind the thread-sanitizer run is for, planted: a worker
// thread goes on writing its progress field while it tells a screen object
// of its progress through a queued signal, and the screen's slot (on the
// GUI thread) reads the field, with no lock between the two.
// scripts/test-tsan runs it before the suite, under the suite's options and
// suppressions, and fails unless TSan reports this race with both of its
// sides. Built in ThreadSanitizer trees only.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

class PlantedWorker : public QObject {
    Q_OBJECT
public:
    int m_progress = 0;  // written by the worker, read by the screen: the planted race
    std::atomic<bool> m_done{false};

    void run() {
        for (int step = 1; step <= 200; ++step) {
            m_progress = step;
            emit sigProgress();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_done = true;
    }

signals:
    void sigProgress();
};

class PlantedScreen : public QObject {
    Q_OBJECT
public:
    explicit PlantedScreen(const PlantedWorker& worker) : m_worker(worker) {}
    int m_shown = 0;

public slots:
    void on_slot_Progress() { m_shown = m_worker.m_progress; }

private:
    const PlantedWorker& m_worker;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PlantedWorker worker;
    PlantedScreen screen(worker);
    QObject::connect(&worker, &PlantedWorker::sigProgress, &screen, &PlantedScreen::on_slot_Progress,
                     Qt::QueuedConnection);
    std::thread thread([&] { worker.run(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (worker.m_done)
            QCoreApplication::quit();
    });
    poll.start(10);
    const int code = app.exec();
    thread.join();
    return code;
}

#include "plantedrace.moc"
