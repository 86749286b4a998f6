#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cmath>

#include "global.h"
#include "libcommon/pathutil.h"
#include "oslayer/files.h"
#include "oslayer/instancelock.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "utils.h"

double g_Scale = 1.0;
double g_WorkAreaWidth = 0;
double g_WorkAreaHeight = 0;
double& g_scaleFactor = g_Scale;
double& g_workAreaWidth = g_WorkAreaWidth;
double& g_workAreaHeight = g_WorkAreaHeight;

const uint32_t g_ActiveInstanceMsg = kos::registerWindowMessage(L"Kivo.net.active.instance");

namespace {

constexpr double kDesignWidth = 1344;
constexpr double kDesignHeight = 756;
constexpr int64_t kSingleInstanceWaitMs = 10;

kos::InstanceLock& instanceLock() {
    static kos::InstanceLock g_Sem;
    return g_Sem;
}

}  // namespace

// ---- what a cut-off run left

QString AccountFilePath() {
    return QDir::cleanPath(QString::fromStdWString(GetSpecialPath(0)) + QStringLiteral("/Account.db"));
}

namespace {

// A folder and the folders in it.
void addWithSubfolders(std::vector<std::string>& folders, const std::string& folder) {
    folders.push_back(folder);
    std::vector<kos::DirEntry> entries;
    if (kos::listDirectory(folder, entries))
        for (const kos::DirEntry& e : entries)
            if (e.isDir)
                folders.push_back(folder + "/" + e.name);
}

}  // namespace

int TidyFilesAtStart() {
    const std::string program = kos::programDir();
    const std::string data = kos::wideToUtf8(GetSpecialPath(12)) + "/Kivo.net";
    std::vector<std::string> written = {program, program + "Config", data};
    addWithSubfolders(written, program + "cache");
    const int removed = kos::tidyFilesAtStart(written, {AccountFilePath().toStdString()});
    // What an older lobby made under a umask that let others write.
    std::vector<std::string> ours = written;
    ours.push_back(program + "Log");
    ours.push_back(program + "Dump");
    addWithSubfolders(ours, program + "Download");
    kos::narrowOwnModes(ours);
    return removed;
}

// ---- display scale

DisplayScale ComputeDisplayScale(double workWidth, double workHeight, double ratio) {
    DisplayScale out;
    const double rounded = std::round(ratio);
    out.scale = rounded;
    out.workAreaWidth = workWidth * ratio;
    out.workAreaHeight = workHeight * ratio;
    if (rounded > 1.0) {
        double qw = std::floor(out.workAreaWidth / kDesignWidth);
        double qh = std::floor(out.workAreaHeight / kDesignHeight);
        if (qw == 0)
            qw = rounded;
        if (qh == 0)
            qh = rounded;
        out.scale = std::min(qh, qw);
        out.setsQtScaleFactor = true;
        out.qtScaleFactor = QString::number(out.scale / rounded, 'g', 6);
    }
    // A ratio below one half would make the scale 0; the interface never
    // shrinks below its design size.
    if (out.scale < 1.0)
        out.scale = 1.0;
    return out;
}

void ApplyDisplayScale(const DisplayScale& scale) {
    g_Scale = scale.scale;
    g_WorkAreaWidth = scale.workAreaWidth;
    g_WorkAreaHeight = scale.workAreaHeight;
    if (scale.setsQtScaleFactor)
        qputenv("QT_SCALE_FACTOR", scale.qtScaleFactor.toUtf8());
}

// ---- one instance

bool CheckSingleInstance() {
    if (instanceLock().acquire(kSingleInstanceName, kSingleInstanceWaitMs) != kos::LockResult::Acquired) {
        kos::WindowRef running = kos::findWindow(L"", kSingleInstanceName);
        if (running) {
            kos::BusMessage activate;
            activate.message = kActivateInstanceMessage;
            kos::postMessage(running, activate);
            return false;
        }
    }
    CGlobal::Log(L"g_Sem.Lock(10).");
    return true;
}

void ReleaseSingleInstance() { instanceLock().release(); }

bool HoldsSingleInstance() { return instanceLock().held(); }

namespace {
std::function<void()>& busLeaver() {
    static std::function<void()> leave;
    return leave;
}
}  // namespace

void SetBusLeaver(std::function<void()> leave) { busLeaver() = std::move(leave); }

void LeaveForNextLobby() {
    ReleaseSingleInstance();
    if (busLeaver())
        busLeaver()();
}

// ---- start options

bool CheckArgv(const QStringList& args) {
    for (const char* option : {"--start-by-launcher", "--switch-user", "--shell-execute"}) {
        if (args.contains(QLatin1String(option), Qt::CaseInsensitive)) {
            CGlobal::Log(L"[CheckArgv]return true");
            return true;
        }
    }
    CUtils::StartLauncherCheckUpdate();
    CGlobal::Log(L"[CheckArgv]return false");
    return false;
}

bool FindDiririValue(int argc, char** argv, std::string& value) {
    bool found = false;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) != "--diriri")
            continue;
        found = true;
        value = i + 1 < argc ? std::string(argv[i + 1]) : std::string();
    }
    return found;
}

// ---- skin

QString SkinStyleSheetPath(const std::wstring& skin) {
    if (skin == L"blue")
        return QStringLiteral("ui/blue.qss");
    if (skin == L"gray")
        return QStringLiteral("ui/gray.qss");
    return QStringLiteral("ui/classic.qss");
}

void loadSkin() { ApplyStyleSheetFile(SkinStyleSheetPath(CGlobal::instance()->m_settings.m_general.Skin)); }

void ApplyStyleSheetFile(const QString& path) {
    QFile file(path);
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    qApp->setStyleSheet(text);
}
