#pragma once
// Brings the end signals (oslayer/endsignals.h) to a Qt event loop: each
// one caught is handed to the owner's function from the event loop of the
// thread that made the notifier, never from the signal's handler.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kos {

class EndSignalNotifier : public QObject {
public:
    // Catches the end signals (catchEndSignals) unless that was done.
    explicit EndSignalNotifier(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~EndSignalNotifier() override;

private:
    std::function<void(int signal)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;  // none when the signals could not be caught
};

}  // namespace kos
