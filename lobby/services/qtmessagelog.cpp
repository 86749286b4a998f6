#include "qtmessagelog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <string>

#include "libcommon/applog.h"

namespace {

// A message's kind, as the log counts the lines of outside origin: its
// type and category, and for the default category its first word (a fixed
// prefix of the line's writer; cut short, so that a text from outside
// makes no new kinds beyond a few characters).
constexpr int kKindWordChars = 24;

const char* TypeName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "Debug";
    case QtInfoMsg: return "Info";
    case QtWarningMsg: return "Warning";
    case QtCriticalMsg: return "Critical";
    case QtFatalMsg: return "Fatal";
    }
    return "Message";
}

void ToAppLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const char* category = context.category ? context.category : "default";
    const QString prefix = QStringLiteral("[Qt") + QLatin1String(TypeName(type)) + QLatin1Char(']');
    QString kind = prefix + QLatin1String(category);
    if (std::strcmp(category, "default") == 0)
        kind += QLatin1Char(' ') + text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).left(kKindWordChars);
    // What a message carries may come from outside (a reply, a page): its
    // lines are limited as every such line is.
    CAppLog::Instance().WriteOutsideLine(kind.toStdWString(),
                                         prefix.toStdWString() + applog::Cut(text.toStdWString(), applog::kMaxText));
    if (type == QtFatalMsg) {
        const QByteArray bytes = text.toLocal8Bit();
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    }
}

}  // namespace

void RouteQtMessagesToLog() { qInstallMessageHandler(&ToAppLog); }
