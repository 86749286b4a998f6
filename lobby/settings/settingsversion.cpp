/*
 * GetAppVersion() is used only when CUtils returns an empty text.
 */
#include "settingsversion.h"

#include "libcommon.h"
#include "utils.h"

QString DisplayedClientVersion() {
    const QString client = CUtils::GetClientVersion();
    return client.isEmpty() ? QString::fromWCharArray(GetAppVersion()) : client;
}
