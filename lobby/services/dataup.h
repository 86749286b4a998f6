#pragma once
// The lobby's analytics events (DataUp): their numbers, the table of what
// each event sends, and the one-call report with its log line. The events
// are built and queued by CHttpHelper::DataUp and CHttpHelper::PostReport
// (httphelper.h), defined with the table in dataup.cpp.
#include <QString>

#include "global.h"

// Analytics events (DataUp). 16, 24 and 101 have rows but no sender.
enum DataUpEvent {
    ePointPlfmStart = 4,
    ePointLogin = 5,
    ePointLogout = 6,
    ePointGameDownloadStart = 7,
    ePointGameDownloadEnd = 8,
    ePointGameInstallStart = 9,
    ePointGameInstallEnd = 10,
    ePointGameUpdateStart = 11,
    ePointGameUpdateEnd = 12,
    ePointGameSelectSever = 13,
    ePointRunGameStart = 14,
    ePointRunGameEnd = 15,
    ePointDiskFull = 17,
    ePointMainWindowShow = 18,
    ePointCrash = 20,
    ePointGameDownloadErr = 21,
    ePointGameInstallErr = 22,
    ePointGameUpdateErr = 23,
    ePointAPIErr = 31,
    ePointLoginShow = 32,
    ePointChangeUser = 33,
    ePointTest44 = 44,
    ePointTest45 = 45,
};

// The enumerator's name that log lines print ("ePointLogin"); empty for a
// number without one.
const char* DataUpEventName(int event);

// DataUp, then "<name> Dataup success." or "<name> Dataup failed." in the
// log; true when the event was queued.
bool ReportEvent(DataUpEvent event, const QString& info = QString(), int id = kPlatformGameId);
// Only the log line, for a caller that sends the event its own way.
bool LogDataUpResult(DataUpEvent event, bool sent);
