/*
 * Helpers that keep no state between calls: they raise, start and end programs, word sizes, times
 * and error codes, make digests and random codes, and read or write a few files. Screens hand in
 * Qt or wide strings and the kos layer takes UTF-8, so texts are converted on the way. Failures
 * come back as false, -1 or an empty text. Both ways of starting a program end in startTwoWays,
 * and MakeMachineGuid builds on Md5Hex and GetTimeStamp.
 */
#include "utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QWidget>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>

#include "global.h"
#include "libcommon/inifile.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/sysinfo.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "libcommon/pathutil.h"
#include "libcommon/textutil.h"
#include "libcommon/procutil.h"
#include "protocol/relaydefs.h"

namespace {

constexpr wchar_t kLauncherName[] = L"Kivo.net Launcher.exe";
constexpr char kCheckUpdate[] = "--check-update";

std::string utf8(const std::wstring& text) { return kos::wideToUtf8(text); }

// "X.exe" also exists as our own program "X".
bool programExists(const QString& path) {
    if (QFile::exists(path))
        return true;
    // Cuts the four characters of ".exe" and looks again. Only the answer changes: the caller's
    // path keeps its ending even when just the shorter name exists.
    return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) && QFile::exists(path.left(path.size() - 4));
}

// Started hidden in the folder given; when that fails, through the shell
// (shown, in the caller's folder).
bool startTwoWays(const std::string& program, const std::string& workDir, const std::string& commandLine) {
    kos::SpawnResult r = kos::spawn(program, commandLine, workDir, kos::ShowWindow::Hidden);
    if (r.ok()) {
        r.process.release();
        return true;
    }
    // The working folder is left empty here, so a program that relies on workDir for relative
    // paths gets it only from the first attempt.
    kos::SpawnResult s = kos::shellExecute(program, commandLine, {}, kos::ShowWindow::Normal);
    if (s.ok()) {
        s.process.release();
        return true;
    }
    return false;
}

// Callers mark their texts with QT_TRANSLATE_NOOP so that lupdate finds them.
QString translated(const char* text) { return QCoreApplication::translate("Common", text); }

}  // namespace

// ---- windows and processes

bool CUtils::BringWindowToFront(QWidget* window) {
    // Restores, shows and raises one of the lobby's own windows; true means that this was asked
    // for, not that the window manager gave it the focus.
    if (!window)
        return false;
    // Only the minimized flag is cleared, so a window that was maximized before comes back
    // maximized.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
    // winId() is an X11 window id only on the xcb platform, so the direct request must not be made
    // on another one.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        kos::activateX11Window(static_cast<uint64_t>(window->winId()));
    return true;
}

// For a window known only by reference, possibly another program's. The reference is tested before
// its pid is used, and activation goes by process, not by that particular window.
bool CUtils::BringWindowToFront(const kos::WindowRef& window) {
    return window && kos::activateWindowOfProcess(window.pid);
}

// Ends just the first process found under the name; others of the same name keep running. False
// covers a null name, no match and a failed kill alike.
bool CUtils::KillProcessByName(const wchar_t* exeName) {
    if (!exeName)
        return false;
    std::vector<int> pids = kos::findProcessesByName(utf8(exeName));
    return !pids.empty() && kos::killProcess(pids.front());
}

// pid may be null when only the presence matters, and it is written only on success, so the
// caller's value survives a false.
bool CUtils::FindProcessByName(const char* exeName, int* pid) {
    if (!exeName)
        return false;
    std::vector<int> pids = kos::findProcessesByName(exeName);
    if (pids.empty())
        return false;
    if (pid)
        *pid = pids.front();
    return true;
}

// On POSIX a pid of zero or below can stand for a group of processes, so such values never get as
// far as the kill.
bool CUtils::KillProcess(int pid) { return pid > 0 && kos::killProcess(pid); }

// The answer tells whether the program was found running, not whether it could be ended: a failed
// kill is only logged and still gives true. With logAbsent false, an absent program leaves no log
// line.
bool CUtils::EndLeftProgram(const std::wstring& program, const std::vector<std::wstring>& folders, const wchar_t* label,
                            bool logAbsent) {
    const ProgramEnd end = EndProgramIn(program, folders);
    if (end == ProgramEnd::NotRunning) {
        if (logAbsent)
            CGlobal::Log(L"竞台退出，%s进程不存在.", label);
        return false;
    }
    CGlobal::Log(L"竞台退出，%s进程存在.", label);
    CGlobal::Log(L"Kill %s进程%s.", label, end == ProgramEnd::Ended ? L"成功" : L"失败");
    return true;
}

// Looks in the current folder first and then in its parent, so the result depends on the working
// folder, not on where the lobby's program lies. False without any start when neither holds the
// launcher.
bool CUtils::StartLauncherCheckUpdate() {
    const QString cwd = QDir::currentPath();
    const QString name = QString::fromWCharArray(kLauncherName);
    QString launcher = QDir::cleanPath(cwd + QLatin1Char('/') + name);
    if (!programExists(launcher)) {
        launcher = QDir::cleanPath(cwd + QLatin1String("/../") + name);
        if (!programExists(launcher))
            return false;
    }
    // The option is spelled out here a second time; a change to kCheckUpdate must be repeated or
    // the log will show the wrong command line.
    qDebug().noquote() << "Run process=" + launcher + " ,cmd line=\"--check-update\"";
    const std::wstring path = launcher.toStdWString();
    // The launcher runs in its own folder, which is the parent when it was found there.
    return startTwoWays(utf8(path), utf8(GetFileDir(path)), kCheckUpdate);
}

bool CUtils::RunProcess(std::wstring application, std::wstring workingFolder, std::wstring commandLine) {
    return startTwoWays(utf8(application), utf8(workingFolder), utf8(commandLine));
}

// ---- texts

QString CUtils::FormatSize(quint64 bytes) {
    // The unit changes at 1000 but the division is by 1024, so the figure can start just below
    // one: 999 gives "999.00bytes", 1000 gives "0.98KB" and 1536 gives "1.50KB".
    constexpr double kStep = 1.0 / 1024;
    double value = static_cast<double>(bytes);
    if (bytes < 1000ULL)
        return QString::asprintf("%.2fbytes", value);
    if (bytes < 1000ULL * 1024)
        return QString::asprintf("%.2fKB", value * kStep);
    if (bytes < 1000ULL * 1024 * 1024)
        return QString::asprintf("%.2fMB", value * kStep * kStep);
    return QString::asprintf("%.2fGB", value * kStep * kStep * kStep);
}

// Parts that are zero are left out: 3661 gives one hour, one minute and one second, 3600 gives the
// hour alone, and 0 gives an empty text. Hours are the largest unit, so 90000 gives 25 hours.
QString CUtils::FormatRemainTime(quint64 seconds) {
    QString text;
    if (seconds >= 3600) {
        text += QString::number(seconds / 3600) + QStringLiteral("小时");
        seconds %= 3600;
    }
    if (seconds >= 60) {
        text += QString::number(seconds / 60) + QStringLiteral("分钟");
        seconds %= 60;
    }
    if (seconds != 0)
        text += QString::number(seconds) + QStringLiteral("秒");
    return text;
}

QString CUtils::GetTimeStamp() { return QString::number(QDateTime::currentSecsSinceEpoch()); }

// detail goes straight before the text, without a space, for codes 5, 12, 13, 21, 22 and 23, and
// is ignored for the others. A code not listed gives an empty text, which a caller must be ready
// for.
QString CUtils::GameErrorText(int code, QString detail) {
    switch (code) {
    // The context given to the marker must stay "Common", the one translated() looks in; a text
    // marked under another would show untranslated.
    case 2: return translated(QT_TRANSLATE_NOOP("Common", "Init failed"));
    case 3: return translated(QT_TRANSLATE_NOOP("Common", "Game not matched"));
    case 5: return detail + translated(QT_TRANSLATE_NOOP("Common", "Download failed"));
    case 6: return translated(QT_TRANSLATE_NOOP("Common", "Invalid parameter"));
    case 7: return translated(QT_TRANSLATE_NOOP("Common", "Invalid zip file"));
    case 8: return translated(QT_TRANSLATE_NOOP("Common", "Unzip file failed"));
    case 9: return translated(QT_TRANSLATE_NOOP("Common", "Run setup file failed"));
    case 10: return translated(QT_TRANSLATE_NOOP("Common", "Invalid setup file"));
    case 11: return translated(QT_TRANSLATE_NOOP("Common", "Installation is canceled"));
    case 12:
    case 13: return detail + translated(QT_TRANSLATE_NOOP("Common", "Install failed"));
    case 21: return detail + translated(QT_TRANSLATE_NOOP("Common", "Update failed"));
    case 22: return detail + translated(QT_TRANSLATE_NOOP("Common", "Launcher is running"));
    case 23: return detail + translated(QT_TRANSLATE_NOOP("Common", "Client is running"));
    case 24: return translated(QT_TRANSLATE_NOOP("Common", "download version file error"));
    case 25: return translated(QT_TRANSLATE_NOOP("Common", "download list file error"));
    case 26: return translated(QT_TRANSLATE_NOOP("Common", "parse list file error"));
    case 27: return translated(QT_TRANSLATE_NOOP("Common", "install file error"));
    case 33: return translated(QT_TRANSLATE_NOOP("Common", "Run uninstall program failed"));
    case 34: return translated(QT_TRANSLATE_NOOP("Common", "Uninstall failed"));
    case 35: return translated(QT_TRANSLATE_NOOP("Common", "Uninstall program not found"));
    case 36: return translated(QT_TRANSLATE_NOOP("Common", "Already in uninstalling"));
    case 44: return translated(QT_TRANSLATE_NOOP("Common", "Set game path failed"));
    case 45: return translated(QT_TRANSLATE_NOOP("Common", "Invalid path"));
    case 46: return translated(QT_TRANSLATE_NOOP("Common", "Game not found"));
    case 47: return translated(QT_TRANSLATE_NOOP("Common", "Save config failed"));
    case 50: return translated(QT_TRANSLATE_NOOP("Common", "Run failed"));
    case 51: return translated(QT_TRANSLATE_NOOP("Common", "Client not found"));
    default: return QString();
    }
}

// Unlike GameErrorText, an unknown code still gets a general failure text; only 0 gives an empty
// one.
QString CUtils::LoginErrorText(int code, QString detail) {
    switch (code) {
    case 0: return QString();
    case 2: return translated(QT_TRANSLATE_NOOP("Common", "The format of data upload is wrong."));
    case 6: return translated(QT_TRANSLATE_NOOP("Common", "The account doesn't exist."));
    case 7:
    case 403004:
        // These codes cover both a missing account and a wrong password. Only this exact detail,
        // case included, selects the first; an empty or different detail is told as a wrong
        // password.
        return detail == QLatin1String("eResultAccountNotExists")
                   ? translated(QT_TRANSLATE_NOOP("Common", "The account doesn't exist."))
                   : translated(QT_TRANSLATE_NOOP("Common", "Password is wrong, please re-check."));
    case 11: return translated(QT_TRANSLATE_NOOP("Common", "The game id is forbidden."));
    case 802: return translated(QT_TRANSLATE_NOOP("Common", "Request frequently, please wait a moment."));
    case 806: return translated(QT_TRANSLATE_NOOP("Common", "Failed to set server cache."));
    default: return translated(QT_TRANSLATE_NOOP("Common", "Login failed."));
    }
}

// ---- identity, digests and codes

bool CUtils::IsValidIdCard(std::wstring number) {
    // One weight for each of the first 17 digits. The weighted sum modulo 11 is the index into
    // kCheck, whose order therefore must not change.
    static const int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const wchar_t kCheck[11] = {L'1', L'0', L'X', L'9', L'8', L'7', L'6', L'5', L'4', L'3', L'2'};
    if (number.size() != 18)
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        wchar_t c = number[i];
        if (c < L'0' || c > L'9')
            return false;
        sum += (c - L'0') * kWeights[i];
    }
    // Seventeen ones add up to 100, and 100 % 11 is 1, so the last character must be '0'. A
    // remainder of 2 needs a capital 'X'; a small one fails. Only the checksum is tested, not the
    // region or birth date within the number.
    return number[17] == kCheck[sum % 11];
}

// Hashes the UTF-8 bytes and gives 32 lowercase hex digits; another encoding would change the
// digest of any text beyond ASCII.
QString CUtils::Md5Hex(QString text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The time in seconds is part of the hashed text, so a later call gives another value. A caller
// that needs a lasting id has to keep the first one.
QString CUtils::MakeMachineGuid() {
    std::vector<uint8_t> mac = kos::macAddress();
    // Guarantees six bytes for the loop below: a missing or short address is filled up with zeros,
    // a longer one is cut.
    mac.resize(6, 0);
    QString address;
    for (int i = 0; i < 6; ++i)
        address += QString::asprintf("%02X", static_cast<unsigned>(mac[i]));
    return Md5Hex(address + GetTimeStamp());
}

// The upper bound is exclusive, so the codes run from 1000 to 9999 and have four digits.
int CUtils::RandomCode4() { return QRandomGenerator::global()->bounded(1000, 10000); }

QString CUtils::RandomPadded() { return QStringLiteral("%1").arg(RandomCode4(), 4, 10, QLatin1Char('0')); }

QString CUtils::RandomString12() { return QString::fromStdString(RandomText(12)); }

// ---- files, disk and settings

QString CUtils::GetClientVersion() {
    // The path is joined without a separator, so programDir() has to end in '/'.
    QFile file(QString::fromStdString(kos::programDir()) + QStringLiteral("Config/UpdateCfg.xml"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        // The first ClientVersion element at any depth wins and reading stops there. A file
        // without one, or one that is malformed before it, gives an empty text like a missing
        // file.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("ClientVersion"))
            return xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    return QString();
}

qint64 CUtils::GetDiskFreeSpace(QString path) {
    // Cleared so that the number logged below cannot be left from an earlier call.
    errno = 0;
    int64_t free = kos::freeDiskSpace(kos::nativePath(path.toStdString()));
    if (free < 0) {
        qDebug() << "ERROR:Call to GetDiskFreeSpaceEx() failed:" << errno;
        return -1;
    }
    return free;
}

void CUtils::MakeClassNameCfgFile() {
    const std::wstring folder = GetSpecialPath(12) + L"\\Kivo.net\\";
    // The folder comes first because the settings file is written inside it.
    CreateDirectories(folder);
    CIniFile database(folder + L"Vavovuz.od");
    database.WriteString(L"KivoNet", L"WndClassName", RELAY_WINDOW_CLASS);
    database.WriteString(L"KivoNet", L"WindowName", RELAY_WINDOW_TITLE);
}

// ---- web and waiting

QString CUtils::CompleteUrl(QString address) {
    const QString lower = address.toLower();
    if (!lower.isEmpty() && !lower.startsWith(QLatin1String("http")))
        address.prepend(lower.startsWith(QLatin1String("www.")) ? QStringLiteral("http://")
                                                                : QStringLiteral("http://www."));
    return address;
}

// A failure is only logged, so callers cannot tell whether a browser opened.
void CUtils::OpenUrl(QString address) {
    const std::string completed = CompleteUrl(address).toStdString();
    int error = 0;
    if (!kos::openUrl(completed, &error))
        WriteLogFormat(L"[OpenUrl]Not opened (error %d): %s", error, kos::utf8ToWide(completed));
}

void CUtils::OpenOfficialSite() { OpenUrl(SettingText(WebUrls().OfficialSite)); }

void CUtils::SleepWithEvents(int ms) {
    QElapsedTimer timer;
    timer.start();
    // Events are handled at least once, even for a wait of 0. Handlers run inside this call, so
    // the caller may be entered again before it returns.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        // Keeps the loop from using a full processor core when no events come; the wait can
        // overrun ms by about this pause.
        kos::sleepMs(10);
    } while (timer.elapsed() < ms);
}
