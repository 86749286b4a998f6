/*
 * Turns one event of a game into an ordered list of steps for its page, without touching the page
 * or the game itself. DecideGameEvent() builds a Plan over the facts, and Plan picks a branch by
 * event type, then by result code, game status and game id, appending to one list as it goes. Most
 * failures and plain results end in finalStep(), which adds the message box and the redraw. Two
 * text helpers serve the download branch: one reads the attempt and marker out of a failure text,
 * the other words the full-disk notice.
 */
#include "gameevents.h"

#include <QString>

#include "libcommon/gamedefs.h"
#include "services/httphelper.h"
#include "services/utils.h"

namespace {

// Downloads report every failed pass; the game goes on with the next one on
// its own and says when it has given the download up ("[n]download given
// up,..."): the page stays silent before that one.
constexpr char kGivenUpMarker = 'd';
// Unpack failures in a row after which the page stops downloading again.
constexpr int kInstallRetryLimit = 2;

// Lives for a single decision: it keeps only a reference to the facts, so these must outlive it.
// The facts are a snapshot and do not change while steps are added; a step such as SetStatus has
// no effect on the tests made later in the same decision.
class Plan {
public:
    explicit Plan(const GameEventFacts& facts) : f(facts) {}

    std::vector<GameAction> decide() {
        switch (f.type) {
        case EVENT_TYPE_RUN_BUTTON_CLICKED:
            add(GameStep::EmitGameExit);
            // Clears the mark that updateResult() sets before its RunGame, so the flags are back
            // at 0 and 1 once a run has reported its result.
            add(GameStep::SetUpdateChecked, 0);
            add(GameStep::SetNoAutoRun, 1);
            finalStep();
            break;
        case EVENT_TYPE_SET_PATH_BUTTON_CLICKED:
            // A failed folder choice goes straight to finalStep(), past the retry and marker rules
            // that downloadFailure() applies to a failed download.
            if (f.code == KIVO_ERROR_OK)
                installComplete();
            else
                finalStep();
            break;
        case EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED:
            if (f.code == KIVO_ERROR_OK)
                installComplete();
            else
                downloadFailure();
            break;
        case EVENT_TYPE_STATUS_INITIALIZE: statusCheck(); break;
        case EVENT_TYPE_CONFIG_DOWNLOAD_FAILED: analytics(ePointGameDownloadErr, f.info); break;
        case EVENT_TYPE_DOWNLOAD_FINISHED: analytics(ePointGameDownloadEnd); break;
        case EVENT_TYPE_UNZIP_START: analytics(ePointGameInstallStart); break;
        case EVENT_TYPE_UNZIP_FINISHED:
            add(GameStep::SetDownloading, 0);
            add(GameStep::HideInstalling);
            analytics(ePointGameInstallEnd);
            break;
        case EVENT_TYPE_UPDATE_BUTTON_CLICKED: updateResult(); break;
        case EVENT_TYPE_GAME_STARTED: analytics(ePointRunGameEnd); break;
        case kUpdateProblem:
            add(GameStep::RestartLobby);
            finalStep();
            break;
        default: finalStep(); break;
        }
        // A member is not moved by a plain return, hence the explicit move. It empties the list,
        // so decide() gives its result only once per Plan.
        return std::move(out);
    }

private:
    // Sent by no game of this lobby; the page still knows what to do.
    static constexpr int kUpdateProblem = 14;

    // An event of another game the page listens to (the alternative
    // client's page hears the main game): its page tells the player, and
    // no download of this page's game starts for it.
    bool ownEvent() const { return f.eventGameId == 0 || f.eventGameId == f.pageGameId; }
    // For another game's event just the box is dropped; the steps around it still go into the
    // list.
    void box(GameStep step, std::string text = {}) {
        if (ownEvent())
            add(step, 0, std::move(text));
    }
    void startDownload() {
        if (ownEvent())
            add(GameStep::StartDownload);
    }

    // What value means depends on the step: a flag, a status, an analytics event or a GameControl
    // cast to int. Steps are appended in call order, and callers rely on that order.
    void add(GameStep step, int value = 0, std::string text = {}, std::string tag = {}) {
        out.push_back(GameAction{step, value, std::move(text), std::move(tag)});
    }
    void log(std::string text, std::string tag = {}) { add(GameStep::Log, 0, std::move(text), std::move(tag)); }
    void analytics(DataUpEvent event, std::string info = {}) { add(GameStep::Analytics, event, std::move(info)); }
    void hide(GameControl c) { add(GameStep::Hide, static_cast<int>(c)); }
    void show(GameControl c) { add(GameStep::Show, static_cast<int>(c)); }

    void installComplete() {
        log("安装完成");
        add(GameStep::TakeInstallPath);
        add(GameStep::ResetInstallFailures);
        // An installed but outdated game goes on to its update with no Refresh here. Setting
        // NoAutoRun first makes the finished update end in a redraw instead of starting the game.
        if (f.status == STATUS_VERSION_NEED_UPDATE) {
            log("STATUS_VERSION_NEED_UPDATE");
            add(GameStep::KillLauncher);
            add(GameStep::SetNoAutoRun, 1);
            add(GameStep::StartUpdate);
            return;
        }
        log("update else.");
        if (f.pageGameId == GAME_ID_MAIN_U3D) {
            add(GameStep::CheckInstalled);
            add(GameStep::SetStatus, STATUS_VERSION_BE_LATEST);
        }
        add(GameStep::UpdateServerControl);
        finalStep();
    }

    void downloadFailure() {
        add(GameStep::SetDownloading, 0);
        if (f.code == KIVO_ERROR_FOLDER_REFUSED) {
            // The folder is not the player's own: the info says which and why.
            add(GameStep::HideInstalling);
            box(GameStep::NoticeBox, f.info);
            add(GameStep::Refresh);
            return;
        }
        if (f.code == KIVO_ERROR_DISK_FULL) {
            // The game has given the download up: no attempt can help
            // until there is room.
            add(GameStep::HideInstalling);
            box(GameStep::NoticeBox, DiskFullText(f.info));
            add(GameStep::Refresh);
            return;
        }
        if (f.code == KIVO_ERROR_DOWNLOAD_FAILED) {
            const DownloadFailure failure = ParseDownloadFailure(f.info);
            // Both 't' and the given-up marker release the pause button, while 'U' presses it. Any
            // marker but the given-up one then ends the decision with no box, no analytics and no
            // redraw.
            if (failure.marker == 't' || failure.marker == kGivenUpMarker)
                add(GameStep::PauseButton, 0);
            else if (failure.marker == 'U')
                add(GameStep::PauseButton, 1);
            if (failure.marker != kGivenUpMarker)
                return;
            analytics(ePointGameDownloadErr, f.info);
            add(GameStep::HideInstalling);
            finalStep();
            return;
        }
        if (f.code == KIVO_ERROR_UNZIP_FAILED) {
            add(GameStep::CountInstallFailure);
            analytics(ePointGameInstallErr, f.info);
            // The count in the facts was taken before the CountInstallFailure step above, so this
            // failure is added by hand. With 0 earlier failures 1 < 2 downloads again; with 1
            // earlier, 2 < 2 is false and finalStep() shows the error.
            if (f.installFailures + 1 < kInstallRetryLimit) {
                startDownload();
                return;
            }
        }
        finalStep();
    }

    void statusCheck() {
        log("EVENT_TYPE_STATUS_INITIALIZE");
        switch (f.status) {
        case STATUS_NO_INSTALL:
            log("STATUS_NO_INSTALL");
            if (f.pageGameId == GAME_ID_MAIN)
                add(GameStep::StartDownload);
            else if (f.pageGameId == GAME_ID_MAIN_U3D)
                hide(GameControl::Download);
            return;
        case STATUS_VERSION_NEED_UPDATE:
            log("STATUS_VERSION_NEED_UPDATE");
            if (f.pageGameId == GAME_ID_MAIN) {
                hide(GameControl::Run);
                hide(GameControl::Download);
                show(GameControl::Update);
                add(GameStep::TakeInstallPath, 0, {}, "当前游戏安装路径：");
                add(GameStep::KillLauncher);
                log("旧版Launcher", "当前游戏需要更新：");
                add(GameStep::SetNoAutoRun, 1);
                add(GameStep::StartUpdate);
            } else if (f.pageGameId == GAME_ID_MAIN_U3D) {
                hide(GameControl::Run);
                hide(GameControl::Download);
                hide(GameControl::ServerSetting);
                hide(GameControl::Update);
            }
            return;
        case STATUS_VERSION_BE_LATEST:
        case STATUS_HAVE_INSTALLED:
            log("STATUS_HAVE_INSTALLED|STATUS_VERSION_BE_LATEST");
            add(GameStep::UpdateServerControl);
            add(GameStep::TakeInstallPath);
            finalStep();
            return;
        default: finalStep(); return;
        }
    }

    void updateResult() {
        if (f.code != KIVO_ERROR_OK) {
            add(GameStep::HideInstalling);
            add(GameStep::SetUpdating, 0);
            analytics(ePointGameUpdateErr, f.info);
            add(GameStep::KillLauncher);
            finalStep();
            return;
        }
        add(GameStep::UpdateServerControl);
        add(GameStep::SetUpdating, 0);
        add(GameStep::HideInstalling);
        if (f.pageGameId == GAME_ID_MAIN_U3D)
            add(GameStep::SetStatus, STATUS_VERSION_BE_LATEST);
        analytics(ePointGameUpdateEnd);
        // With the flag set the update was not asked for by a run, so redrawing the page is
        // enough.
        if (f.noAutoRun) {
            add(GameStep::Refresh);
            return;
        }
        // The run button asked for this update: the game starts now.
        add(GameStep::SetUpdateChecked, 1);
        add(GameStep::RunGame);
        hide(GameControl::DownloadInfo);
        hide(GameControl::ProgressBar);
        hide(GameControl::Stop);
        add(GameStep::HideInstalling);
        show(GameControl::Run);
        show(GameControl::ServerSetting);
    }

    void finalStep() {
        if (f.code == KIVO_ERROR_FOLDER_REFUSED)
            box(GameStep::NoticeBox, f.info);  // which folder or program, and why
        else if (f.code != KIVO_ERROR_OK)
            box(GameStep::ErrorBox);
        const bool afterRunOrUpdate =
            f.type == EVENT_TYPE_RUN_BUTTON_CLICKED || f.type == EVENT_TYPE_UPDATE_BUTTON_CLICKED;
        // Limited to run and update results: a download that ends with this code gets the box and
        // Refresh, and does not start itself again. The error box is already in the list, so it
        // comes before the new download.
        if (afterRunOrUpdate && f.code == KIVO_ERROR_CLIENT_NOT_FOUND) {
            // The client is gone: the game is treated as not installed.
            add(GameStep::SetStatus, STATUS_NO_INSTALL);
            startDownload();
            hide(GameControl::Run);
            hide(GameControl::ServerSetting);
            return;
        }
        add(GameStep::Refresh);
    }

    const GameEventFacts& f;
    std::vector<GameAction> out;
};

}  // namespace

std::vector<GameAction> DecideGameEvent(const GameEventFacts& facts) { return Plan(facts).decide(); }

// Marker and attempt are read independently, so a text may yield one without the other.
// "[3]download given up" gives attempt 3 and marker 'd'; "[x]U" gives attempt 0 and marker 'U'.
// With nothing after the first ']' the marker keeps its default.
DownloadFailure ParseDownloadFailure(const std::string& info) {
    DownloadFailure failure;
    const size_t close = info.find(']');
    if (close != std::string::npos && close + 1 < info.size())
        failure.marker = info[close + 1];
    const size_t open = info.find('[');
    if (open == std::string::npos)
        return failure;
    const size_t end = info.find(']', open + 1);
    if (end == std::string::npos)
        return failure;
    bool ok = false;
    const int attempt = QString::fromStdString(info.substr(open + 1, end - open - 1)).toInt(&ok, 10);
    failure.attempt = ok ? attempt : 0;
    return failure;
}

std::string DiskFullText(const std::string& info) {
    // "<bytes> <folder>"; a text of another form is all folder.
    const size_t space = info.find(' ');
    bool sized = false;
    const qulonglong bytes =
        space == std::string::npos ? 0 : QString::fromStdString(info.substr(0, space)).toULongLong(&sized, 10);
    // Cutting at the first space keeps folders with spaces whole: "1048576 D:\My Games" gives the
    // size and "D:\My Games". A bare "D:\My Games" has no number before its space, so all of it is
    // the folder.
    const QString folder = QString::fromStdString(sized ? info.substr(space + 1) : info);
    QString text = QStringLiteral("磁盘空间不足，游戏安装包无法下载。\n下载目录：%1\n").arg(folder);
    // A size of 0 is parsed off the folder but not shown; the general advice is used instead.
    if (sized && bytes > 0)
        text +=
            QStringLiteral("安装包需要 %1 可用空间，请清理磁盘或更换下载目录后重试。").arg(CUtils::FormatSize(bytes));
    else
        text += QStringLiteral("请清理磁盘或更换下载目录后重试。");
    return text.toStdString();
}
