#include "oslayer/qt/busnotifier.h"

#include <QSocketNotifier>

#include "oslayer/winbus.h"

namespace kos {

BusNotifier::BusNotifier(QObject* parent)
    : QObject(parent), m_notifier(new QSocketNotifier(BusLoop::current().fd(), QSocketNotifier::Read, this)) {
    // The loop's descriptor is level-triggered: it stays readable until
    // everything waiting has been served.
    connect(m_notifier, &QSocketNotifier::activated, this, [] { BusLoop::current().dispatchPending(); });
}

BusNotifier::~BusNotifier() = default;

}  // namespace kos
