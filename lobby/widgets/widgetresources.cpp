/*
 * Registers the embedded widget images once, however many callers or threads ask.
 */
#include "widgetresources.h"

#include <QtGlobal>

#include <mutex>

static void registerWidgetResources() { Q_INIT_RESOURCE(widgets); }

void initWidgetResources() {
    static std::once_flag once;
    std::call_once(once, registerWidgetResources);
}
