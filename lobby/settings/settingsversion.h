#pragma once
// The version the settings area shows: the client version of the update
// configuration, or the program's own version where that file gives none.
#include <QString>

QString DisplayedClientVersion();
