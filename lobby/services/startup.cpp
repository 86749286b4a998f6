/*
 * Carries the lobby from the start of the process to its first drawn window, and hands over to the
 * next lobby. The display scale is computed from X11 facts and put into globals and Qt's
 * environment, which has to happen before the QApplication exists. One process-wide lock, together
 * with a window search, decides whether this process goes on or wakes the running lobby. Jobs
 * given while the first window is awaited go into a queue shared on the GUI thread; the first
 * paint or a time limit releases it, and it then drains one job per event loop turn. The skin's
 * style sheet is put together from two files and set on the application.
 */
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include "global.h"
#include "libcommon/pathutil.h"
#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/instancelock.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "oslayer/sysinfo.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "utils.h"

double g_Scale = 1.0;
double g_WorkAreaWidth = 0;
double g_WorkAreaHeight = 0;
// A second name for the same variable, as are the two below; a write through either name shows in
// both.
double& g_scaleFactor = g_Scale;
double& g_workAreaWidth = g_WorkAreaWidth;
double& g_workAreaHeight = g_WorkAreaHeight;

const uint32_t g_ActiveInstanceMsg = kos::registerWindowMessage(L"Kivo.net.active.instance");

namespace {

constexpr double kDesignWidth = 1344;
constexpr double kDesignHeight = 756;
constexpr int64_t kSingleInstanceWaitMs = 10;

// The one lock that taking, releasing and asking all share; it has to outlive the call that
// acquires it, hence the static.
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
    // The folder goes in even when it cannot be listed, and only its direct subfolders follow,
    // none deeper.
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
    // The names are joined without a separator, so this relies on the program folder's path ending
    // in '/'.
    std::vector<std::string> written = {program, program + "Config", data};
    addWithSubfolders(written, program + "cache");
    const int removed = kos::tidyFilesAtStart(written, {AccountFilePath().toStdString()});
    // What an older lobby made under a umask that let others write.
    std::vector<std::string> ours = written;
    ours.push_back(program + "Log");
    ours.push_back(program + "Dump");
    addWithSubfolders(ours, kos::wideToUtf8(RemoveTrailingSeparator(DefaultDownloadFolder())));
    kos::narrowOwnModes(ours);
    return removed;
}

// ---- folders the lobby writes

std::string UnwritableLobbyFolder() {
    if (kos::isRoot())
        return {};
    for (std::string folder :
         {kos::programDir(), kos::specialFolder(kos::SpecialFolder::CommonAppData) + "/Kivo.net"}) {
        // The size test keeps the root folder "/" from being stripped to an empty path.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!kos::canWriteFolder(folder))
            return folder;
    }
    return {};
}

// Both values go in through one arg call: chained calls would also replace a "%2" that stands in
// the folder's own name.
QString UnwritableFolderText(const std::string& folder) {
    return QStringLiteral(
               "大厅无法写入文件夹：\n%1\n\n"
               "大厅的文件夹必须属于运行大厅的用户（当前用户：%2）。\n"
               "请把大厅复制到您自己的文件夹（例如主目录下）后再运行，\n"
               "或请管理员把该文件夹的所有者改为您。")
        .arg(QString::fromStdString(folder), QString::fromStdString(kos::userName()));
}

// ---- display scale

DisplayScale ComputeDisplayScale(double workWidth, double workHeight, double ratio) {
    // With 1920 x 1040 at ratio 2 the work area is 3840 x 2080 pixels; the design fits 2 times
    // each way, so the scale is 2 and Qt's factor "1". With 1280 x 680 it fits once, which gives
    // scale 1 and factor "0.5".
    DisplayScale out;
    const double rounded = std::round(ratio);
    out.scale = rounded;
    out.workAreaWidth = workWidth * ratio;
    out.workAreaHeight = workHeight * ratio;
    if (rounded > 1.0) {
        double qw = std::floor(out.workAreaWidth / kDesignWidth);
        double qh = std::floor(out.workAreaHeight / kDesignHeight);
        // A work area smaller than the design in one direction would give 0 here; the rounded
        // ratio takes its place, so that the other direction can decide the minimum.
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

// Qt reads QT_SCALE_FACTOR while the application object is made, so a later call would change only
// the globals. When the rule does not apply, a factor already in the environment stays.
void ApplyDisplayScale(const DisplayScale& scale) {
    g_Scale = scale.scale;
    g_WorkAreaWidth = scale.workAreaWidth;
    g_WorkAreaHeight = scale.workAreaHeight;
    if (scale.setsQtScaleFactor)
        qputenv("QT_SCALE_FACTOR", scale.qtScaleFactor.toUtf8());
}

DisplayScale DisplayScaleBeforeApplication() {
    kos::X11ScreenFacts facts;
    if (!kos::x11ScreenFacts(facts) || facts.workArea.width <= 0 || facts.workArea.height <= 0)
        return DisplayScale();
    // Qt's screen factor: the logical resolution (QT_FONT_DPI, else Xft.dpi,
    // else the screen's physical one) over 96, rounded, at least 1.
    double dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    if (dpi <= 0)
        dpi = facts.xftDpi;
    // 25.4 mm make an inch: 1920 pixels over 508 mm are 96 dpi.
    if (dpi <= 0 && facts.widthMm > 0)
        dpi = facts.width * 25.4 / facts.widthMm;
    // 144 dpi gives 1.5 and so 2; 120 dpi gives 1.25 and so 1.
    const double screenFactor = std::max(1.0, std::round(dpi > 0 ? dpi / 96.0 : 1.0));
    // A factor of the user's (or of the lobby that started this one)
    // multiplies it; the rule replaces it where the rule applies.
    const double asked = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    const double ratio = asked > 0 ? screenFactor * asked : screenFactor;
    // The division undoes the multiplication by ratio in ComputeDisplayScale, which thus works on
    // the real pixels.
    DisplayScale out = ComputeDisplayScale(facts.workArea.width / ratio, facts.workArea.height / ratio, ratio);
    // Qt multiplies the variable by its own screen factor, so only that is divided out, not the
    // user's part. With screen factor 2, an asked 1.5 and 3840 x 2160 pixels the scale is 2 and
    // the variable becomes "1", where dividing by the ratio 3 gave "0.666667".
    if (out.setsQtScaleFactor)
        out.qtScaleFactor = QString::number(out.scale / screenFactor, 'g', 6);
    return out;
}

// ---- one instance

bool CheckSingleInstance() {
    // False comes back only when the lock is not acquired and a running window is found to
    // activate. With no such window the start goes on without the lock, which HoldsSingleInstance
    // tells.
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

bool AnotherLobbyRuns() {
    if (kos::findWindow(L"", kSingleInstanceName))
        return true;
    kos::InstanceLock probe;
    // Zero wait, so the question does not block; a result other than Busy counts as no other
    // lobby.
    return probe.acquire(kSingleInstanceName, 0) == kos::LockResult::Busy;
}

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
    // The lock is already free at this point; without a leaver set, releasing it is all that
    // happens.
    if (busLeaver())
        busLeaver()();
}

// ---- start options

std::string FindStartOption(const QStringList& args) {
    // The order of this list decides, not that of the arguments, and the result has the spelling
    // given here: "--Switch-User" returns "--switch-user".
    for (const char* option : {"--start-by-launcher", "--switch-user", "--shell-execute"})
        if (args.contains(QLatin1String(option), Qt::CaseInsensitive))
            return option;
    return {};
}

bool CheckArgv(const QStringList& args) {
    if (!FindStartOption(args).empty()) {
        CGlobal::Log(L"[CheckArgv]return true");
        return true;
    }
    // Without a start option the launcher is started instead, and false tells the caller so.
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
        // The last occurrence wins, and one with nothing after it gives an empty value. When the
        // option is absent, value is left untouched.
        value = i + 1 < argc ? std::string(argv[i + 1]) : std::string();
    }
    return found;
}

// ---- start-up steps

namespace {
std::atomic<StartupStepRecorder> g_stepRecorder{nullptr};
}  // namespace

void SetStartupStepRecorder(StartupStepRecorder recorder) { g_stepRecorder.store(recorder); }

void MarkStartupStep(const char* step) {
    // Loaded once, so that the pointer tested is the one called even if another thread changes the
    // recorder in between.
    if (StartupStepRecorder record = g_stepRecorder.load())
        record(step);
}

// ---- what waits for the first window

namespace {

constexpr int kFirstPaintLimitMs = 1000;

// GUI thread only.
struct FirstWindowJobs {
    // While set, new jobs are queued instead of run.
    bool held = false;
    bool running = false;  // a job of the queue is under way
    // A context that is destroyed turns null here, and its job is then dropped.
    std::deque<std::pair<QPointer<QObject>, std::function<void()>>> queue;
};

FirstWindowJobs& firstWindowJobs() {
    // Never deleted, so the queue stays usable while other static objects are destroyed at exit.
    static FirstWindowJobs* jobs = [] {
        auto* created = new FirstWindowJobs;
        kos::seams::onNextTestCase([created] { *created = FirstWindowJobs(); });
        return created;
    }();
    return *jobs;
}

// One job per turn of the event loop: what the window shows stays drawn and
// answers input between them.
void RunNextFirstWindowJob() {
    FirstWindowJobs& jobs = firstWindowJobs();
    while (!jobs.queue.empty() && !jobs.queue.front().first)
        jobs.queue.pop_front();
    if (jobs.queue.empty()) {
        jobs.running = false;
        return;
    }
    // Set from the scheduling on, not just during the job, so that jobs arriving meanwhile queue
    // behind it.
    jobs.running = true;
    auto next = std::move(jobs.queue.front());
    jobs.queue.pop_front();
    QTimer::singleShot(0, qApp, [context = next.first, job = std::move(next.second)] {
        // The context may have died between the scheduling and this turn; the chain goes on either
        // way.
        if (context)
            job();
        RunNextFirstWindowJob();
    });
}

void ReleaseFirstWindowJobs() {
    FirstWindowJobs& jobs = firstWindowJobs();
    jobs.held = false;
    // A chain under way takes up the queue by itself; a second one would break the rule of one job
    // per turn.
    if (!jobs.running)
        RunNextFirstWindowJob();
}

// Watches a window for its first paint.
class FirstPaintWatch : public QObject {
public:
    // The window owns the watch, so a window destroyed unpainted takes the job with it.
    FirstPaintWatch(QWidget* window, std::function<void()> job) : QObject(window), m_job(std::move(job)) {
        window->installEventFilter(this);
    }

    void fire() {
        if (!m_job)
            return;
        // After the paint has ended and reached the screen.
        QTimer::singleShot(0, parent(), std::move(m_job));
        // A moved-from function has no certain state; emptying it makes further paints before the
        // deletion do nothing.
        m_job = nullptr;
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Paint)
            fire();
        // False lets the paint go on to the window.
        return false;
    }

private:
    std::function<void()> m_job;
};

}  // namespace

void HoldUntilFirstWindow() { firstWindowJobs().held = true; }

void RunAfterFirstWindow(QObject* context, std::function<void()> job) {
    FirstWindowJobs& jobs = firstWindowJobs();
    // Jobs still draining also make a new one wait, which keeps the order of the calls. A job run
    // at once ignores its context, while a queued one needs a live context.
    if (!jobs.held && !jobs.running) {
        job();
        return;
    }
    jobs.queue.emplace_back(context, std::move(job));
}

void ReleaseAfterFirstPaint(QWidget* window) {
    if (!firstWindowJobs().held)
        return;
    if (!window) {
        QTimer::singleShot(0, qApp, &ReleaseFirstWindowJobs);
        return;
    }
    RunAfterFirstPaint(window, &ReleaseFirstWindowJobs);
    // A window that is never drawn (kept off the screen) holds nothing up
    // for long.
    QTimer::singleShot(kos::scaledMs(kFirstPaintLimitMs), qApp, [] {
        // If the paint came first, the jobs are already released.
        if (firstWindowJobs().held)
            ReleaseFirstWindowJobs();
    });
}

void RunAfterFirstPaint(QWidget* window, std::function<void()> job) { new FirstPaintWatch(window, std::move(job)); }

bool FirstWindowJobsPending() {
    const FirstWindowJobs& jobs = firstWindowJobs();
    return jobs.held || jobs.running || !jobs.queue.empty();
}

// ---- skin

QString SkinStyleSheetPath(const std::wstring& skin) { return QString::fromUtf8(SkinNamed(skin).file); }

// A skin line "@main: #fff;" turns "color: @main;" in the shared rules into "color: #fff;". A skin
// file that cannot be read gives an empty sheet.
QString SkinStyleSheet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The skin's values come out; its other lines stay, ahead of the rules.
    static const QRegularExpression value(QStringLiteral("^\\s*@([A-Za-z0-9-]+)\\s*:\\s*(.*);\\s*$"));
    std::map<QString, QString> values;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = value.match(line);
        if (m.hasMatch())
            values[m.captured(1)] = m.captured(2).trimmed();
        else
            lines << line;
    }
    QString text = lines.join(QLatin1Char('\n'));
    QFile rules(QFileInfo(path).dir().filePath(QStringLiteral("skin.qss")));
    if (values.empty() || !rules.open(QIODevice::ReadOnly))
        return text;
    // Each @name the skin gives is its value; a name it lacks stays.
    static const QRegularExpression name(QStringLiteral("@([A-Za-z0-9-]+)"));
    const QString shared = QString::fromUtf8(rules.readAll());
    int from = 0;
    for (auto it = name.globalMatch(shared); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto found = values.find(m.captured(1));
        // from stays where it is, so the unknown name is copied along with the text around it.
        if (found == values.end())
            continue;
        text += shared.mid(from, m.capturedStart() - from) + found->second;
        from = m.capturedEnd();
    }
    return text + shared.mid(from);
}

void loadSkin() { ApplyStyleSheetFile(SkinStyleSheetPath(AppSettings().m_general.Skin)); }

// An empty sheet, as from an unreadable file, clears the application's earlier style.
void ApplyStyleSheetFile(const QString& path) { qApp->setStyleSheet(SkinStyleSheet(path)); }
