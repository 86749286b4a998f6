#pragma once
// Qt's message log (qDebug, qInfo, qWarning, qCritical, and Qt's own
// messages) goes into the application log and nowhere else: nothing of it
// reaches standard output or standard error, except a fatal message, which
// standard error also gets before the process ends.

// Installs the one handler for the whole process. Called once at start-up,
// after the working folder is the program folder (where the log is).
void RouteQtMessagesToLog();
