#pragma once
// Serves the window bus of a Qt thread from its event loop: the windows that
// thread creates receive their messages on it, as a native-event handler
// would. Create one per thread that owns bus windows, on that thread.
#include <QObject>

class QSocketNotifier;

namespace kos {

class BusNotifier : public QObject {
public:
    explicit BusNotifier(QObject* parent = nullptr);
    ~BusNotifier() override;

private:
    QSocketNotifier* m_notifier;
};

}  // namespace kos
