/*
 * Hands caught end signals to the owner's function from the event loop, and stays idle when they
 * cannot be caught.
 */
#include "oslayer/qt/endsignalnotifier.h"

#include <QSocketNotifier>

#include "oslayer/endsignals.h"

namespace kos {

EndSignalNotifier::EndSignalNotifier(std::function<void(int signal)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    if (!catchEndSignals())
        return;
    m_notifier = new QSocketNotifier(endSignalDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // One activation may stand for several signals, so they are taken until zero.
        while (const int signal = takeEndSignal())
            if (m_onSignal)
                m_onSignal(signal);
    });
}

EndSignalNotifier::~EndSignalNotifier() = default;

}  // namespace kos
