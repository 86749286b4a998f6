// Unpacking and installation of a game's setup package.
//
// 7-Zip unpacks into a folder beside the destination and the files move
// into place only when it succeeded: after a CRC error it leaves corrupt
// files behind. A broken package is deleted so that the next attempt
// downloads it afresh; a package that failed for another reason (a full
// disk, a folder that cannot be written) is kept, as it may be many
// gigabytes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "applog.h"
#include "gameinstaller.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameobject.h"
#include "oslayer/files.h"
#include "oslayer/job.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "textutil.h"

namespace {

// The progress while unpacking: the install folder's size against a fixed
// total (not the package's size).
constexpr uint64_t kUnpackProgressTotal = 2391916197ull;
constexpr int64_t kProgressPeriodMs = 200;
// The version check after an install: at most 601 pauses of 200 ms.
constexpr int kVersionWaits = 601;
constexpr int64_t kVersionWaitMs = 200;
constexpr size_t kErrorTextMax = 259;

std::wstring SevenZipProgram() { return RemoveTrailingSeparator(GetSpecialPath(0)) + L"\\7z\\7z.exe"; }

// Event texts are UTF-8, like every text inside the lobby.
std::string CutError(std::string text) { return CutUtf8(std::move(text), kErrorTextMax); }

// "[1]7z failed,GetLastErr=2 7zPath:..." for a program that did not start.
std::string StartErrorText(const char* step, int error, const std::wstring& program) {
    return CutError(step + std::string("7z failed,GetLastErr=") + std::to_string(error) +
                    " 7zPath:" + kos::wideToUtf8(program));
}

bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           kos::equalsNoCase(std::wstring_view(text).substr(text.size() - end.size()), end);
}

// Packages are zip or 7z archives, whatever the case of their extension.
bool IsArchiveName(const std::wstring& path) { return EndsWithNoCase(path, L".zip") || EndsWithNoCase(path, L".7z"); }

std::string Native(const std::wstring& path) { return kos::nativePath(path); }

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Where an unpack into destination is staged: a hidden folder beside the
// destination's real location, so that the files later move by renaming.
// Empty when the destination has no parent.
std::string StagingFolderFor(const std::string& destination) {
    std::string real = WithoutTrailingSlashes(kos::absolutePath(destination));
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(real, ec);
    if (!ec)
        real = resolved.string();
    size_t slash = real.rfind('/');
    if (slash == std::string::npos || slash + 1 >= real.size())
        return std::string();
    return real.substr(0, slash + 1) + "." + real.substr(slash + 1) + ".unpacking";
}

// One entry of the staging folder into place. What stands at the target is
// replaced whole (a link as a link, never followed), except a folder, which
// is merged into.
bool MoveEntry(const std::string& from, const std::string& to, bool isFolder);

bool MergeInto(const std::string& from, const std::string& to) {
    std::vector<kos::DirEntry> entries;
    if (!kos::listDirectory(from, entries))
        return false;
    bool ok = true;
    for (const kos::DirEntry& e : entries)
        ok = MoveEntry(from + "/" + e.name, to + "/" + e.name, e.isDir) && ok;
    return ok;
}

bool MoveEntry(const std::string& from, const std::string& to, bool isFolder) {
    if (kos::isDirectory(to)) {
        if (isFolder)
            return MergeInto(from, to);
        KIVO_LOGEX(L"[UnZipFileBy7z]A folder stands where the package has a file: %s", to);
        return false;
    }
    if (kos::pathExists(to) && isFolder && !kos::removeFile(to))
        return false;
    if (kos::renamePath(from, to)) {
        kos::seams::killPoint("unpack:renamed");
        return true;
    }
    // Another file system under the destination: copy instead.
    if (isFolder)
        return kos::makeDirectory(to) && MergeInto(from, to);
    if (kos::pathExists(to) && !kos::isRegularFile(to) && !kos::removeFile(to))
        return false;
    if (kos::pathExists(to) && kos::writeTargetOf(to) != kos::nativePath(to) && !kos::removeFile(to))
        return false;  // a link to a file: replaced, not written through
    return kos::copyFile(from, to);
}

// The staged files into the destination, which is made when missing. A
// destination that another user made meanwhile gets nothing.
bool MoveIntoPlace(const std::string& staging, const std::string& destination) {
    if (!kos::pathExists(destination)) {
        kos::makeDirectories(kos::parentOf(destination));
        if (kos::renamePath(staging, destination)) {
            kos::seams::killPoint("unpack:renamed");
            return true;
        }
    }
    if (!kos::makeOwnFolder(destination).ok())
        return false;
    return MergeInto(staging, destination);
}

struct ProgramRun {
    bool started = false;
    int startError = 0;
    bool stopped = false;  // the game was asked to stop; the program was ended
    std::optional<int> exitCode;
};

// Waits for a started program, ending it when the game is asked to stop, so
// that shutting down never waits for a long unpack.
void WaitForProgram(const CGameCore& game, kos::Process& process, ProgramRun& run) {
    if (!process.waitUnless(&game.StopEvent())) {
        process.kill();
        process.wait();
        run.stopped = true;
        return;
    }
    run.exitCode = process.exitCode();
}

// 7-Zip with the parameter text, "-y" always and its input closed, so that
// it never waits for an answer. It runs in a kill-on-close job: it ends
// with the lobby, also when the lobby is killed, and never writes on into
// an install that nothing watches any more.
ProgramRun RunSevenZip(const CGameCore& game, const std::wstring& parameters) {
    ProgramRun run;
    kos::Job job = kos::Job::create();
    kos::SpawnResult start =
        job.spawnWithoutInput(Native(SevenZipProgram()), kos::wideToUtf8(parameters), {}, kos::ShowWindow::Hidden);
    run.started = start.ok();
    run.startError = start.error;
    if (run.started)
        WaitForProgram(game, start.process, run);
    return run;
}

}  // namespace

CGameInstaller::CGameInstaller(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install)
    : m_core(core), m_catalogue(catalogue), m_install(install), m_lock(core.lock) {}

// ---- the install road

void CGameInstaller::UnZipFileThread() {
    KIVO_LOGEX(L"[UnZipFileThread]Start UnZip File.");
    if (m_core.isInstalling.exchange(true))
        return;  // another unpack of this game runs
    m_core.isDownloading = false;

    const std::wstring package = packagePath.get();
    const std::wstring destination = installPath.get();
    // The game's files are run later: they go only where no other user can
    // change them, put something beside them or has made the folder first.
    const std::string nativeDestination = WithoutTrailingSlashes(Native(destination));
    for (const std::string& folder : {nativeDestination, StagingFolderFor(nativeDestination)}) {
        const kos::FolderCheck own = folder.empty() ? kos::FolderCheck{} : kos::checkOwnFolder(folder);
        if (!own.ok()) {
            KIVO_LOGEX(L"[UnZipFileThread]The folder is not the player's own: %s", own.folder);
            m_core.isInstalling = false;
            m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_FOLDER_REFUSED, FolderRefusalText(own));
            return;
        }
    }
    m_core.DispatchEvent(EVENT_TYPE_UNZIP_START, KIVO_ERROR_OK, std::string());

    std::string errorText;
    int code = StartUnZip(package, destination, errorText);
    bool brokenPackage = code == KIVO_ERROR_UNZIP_FAILED && IsBrokenPackage(package);
    m_core.isInstalling = false;
    if (code != KIVO_ERROR_OK) {
        if (brokenPackage) {
            // It would fail the same way for ever: the next attempt downloads it afresh.
            bool removed = kos::removeFile(Native(NormalizePath(package)));
            KIVO_LOGEX(L"[UnZipFileThread]The package is broken; %s: %s", removed ? L"deleted" : L"not deleted",
                       package);
        }
        m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, code, errorText);
        KIVO_LOGEX(L"[UnZipFileThread]KIVO_ERROR_OK != nErrorCode");
        return;
    }

    // The package goes only once the install is recorded: cut off before,
    // the next start finds it whole and unpacks it again.
    kos::seams::killPoint("install:moved");
    m_core.WriteGamePath(destination);
    kos::seams::killPoint("install:recorded");
    if (kos::removeFile(Native(NormalizePath(package))))
        KIVO_LOGEX(L"[UnZipFileThread]delete zip file success.");
    else
        KIVO_LOGEX(L"[UnZipFileThread]delete zip file failed.");
    kos::seams::killPoint("install:package-deleted");
    m_core.DispatchEvent(EVENT_TYPE_UNZIP_FINISHED, KIVO_ERROR_OK, std::string());

    m_core.UpdateStatus();
    FinishInstall(L"UnZipFileThread");
}

void CGameInstaller::RemoveLeftoverPackages() {
    const std::wstring downloadFolder = savedDownloadFolder.get();
    if (downloadFolder.empty() || m_core.isDownloading || m_core.isInstalling)
        return;  // nowhere to look, or a package in use
    const std::string folder = Native(CGameDownload::PackageFolder(downloadFolder, m_core.ID));
    std::vector<kos::DirEntry> entries;
    if (!kos::listDirectory(folder, entries))
        return;
    for (const kos::DirEntry& e : entries) {
        const std::string path = folder + "/" + e.name;
        if (e.isDir || e.isLink || !IsArchiveName(kos::utf8ToWide(e.name)) || !kos::isRegularFile(path))
            continue;
        const bool removed = kos::removeFile(path);
        KIVO_LOGEX(L"[%d]The game is installed; its package %s: %s", m_core.ID, removed ? L"deleted" : L"not deleted",
                   path);
    }
}

void CGameInstaller::FinishInstall(const wchar_t* threadName) {
    if (m_core.stopRequested) {
        m_core.isInstalling = false;
        return;
    }
    auto finish = [this](int code) {
        m_core.isInstalling = false;
        m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, code, std::string());
    };
    if (m_core.isInitFinished)
        return finish(KIVO_ERROR_OK);
    for (int i = 0; i < kVersionWaits; ++i) {
        if (!m_core.SleepUnlessStopped(kVersionWaitMs)) {
            m_core.isInstalling = false;
            return;  // shutting down: no final event
        }
        if (m_catalogue.SupportServerSelect && m_core.versionObtained) {
            KIVO_LOGEX(L"[%d][%s]Waiting for version back...", m_core.ID, threadName);
            m_core.isInitFinished = true;
            m_core.hasVersionInfo = true;
            return finish(KIVO_ERROR_OK);
        }
        if (m_core.isInitFinished)
            return finish(KIVO_ERROR_OK);
    }
    m_core.ResetVersionInfo();
    m_core.isInitFinished = true;
    m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_VERSION_TIMEOUT, std::string());
}

int CGameInstaller::StartUnZip(std::wstring packageFile, std::wstring destination, std::string& errorText) {
    const std::wstring package = NormalizePath(packageFile);
    if (!IsArchiveName(package)) {
        // Counting it as installed would leave a game that is not there.
        errorText = CutError("not an archive:" + kos::wideToUtf8(GetFileName(package)));
        KIVO_LOGEX(L"[StartUnZip]Not a zip or 7z package: %s", package);
        return m_core.stopRequested ? KIVO_ERROR_UNZIP_CANCELLED : KIVO_ERROR_UNZIP_FAILED;
    }
    StartUnZipProgress();
    bool unpacked = UnZipFileBy7z(package, destination, errorText);
    if (m_core.stopRequested)
        return KIVO_ERROR_UNZIP_CANCELLED;
    return unpacked ? KIVO_ERROR_OK : KIVO_ERROR_UNZIP_FAILED;
}

bool CGameInstaller::UnZipFileBy7z(std::wstring zipPath, std::wstring destinationFolder, std::string& errorText) {
    const std::wstring program = SevenZipProgram();
    const std::string destination = WithoutTrailingSlashes(Native(destinationFolder));
    const std::string staging = StagingFolderFor(destination);
    if (destination.empty() || staging.empty()) {
        errorText = CutError("no folder to unpack into:" + kos::wideToUtf8(destinationFolder));
        KIVO_LOGEX(L"[UnZipFileBy7z]No folder to unpack into: %s", destinationFolder);
        return false;
    }
    kos::removeDirectoryTree(staging);  // left by an unpack that was cut off
    if (!kos::makeOwnFolder(staging).ok()) {
        errorText = CutError("cannot make the folder:" + staging);
        KIVO_LOGEX(L"[UnZipFileBy7z]Cannot make the folder %s", staging);
        return false;
    }

    const std::wstring parameters = L" -y -o\"" + kos::utf8ToWide(staging) + L"\" x \"" + zipPath + L"\"";
    KIVO_LOGEX(L"7z program run param:%s", program + parameters);
    ProgramRun run = RunSevenZip(m_core, parameters);
    if (!run.started) {
        errorText = StartErrorText("[1]", run.startError, program);
        KIVO_LOGEX(L"[1]7z program run failed GetLastErr=%d", run.startError);
        kos::SpawnResult shell = kos::shellExecute(Native(program), kos::wideToUtf8(parameters));
        if (shell.ok()) {
            // Counted only once it has finished, like the first start.
            run.started = true;
            WaitForProgram(m_core, shell.process, run);
        } else {
            errorText += StartErrorText(" [2]", shell.error, program);
        }
    }

    bool ok = false;
    if (run.started && !run.stopped) {
        int code = run.exitCode.value_or(-1);
        if (code == 0) {
            KIVO_LOGEX(L"7z extracting archive successfully");
            kos::seams::killPoint("unpack:extracted");
            // 7-Zip gives what it makes the archive's modes less the umask:
            // nothing the game runs from may be writable by others.
            kos::narrowOwnModes({staging}, true);
            ok = MoveIntoPlace(staging, destination);
            if (!ok) {
                errorText = CutError("cannot move the files into:" + destination);
                KIVO_LOGEX(L"[UnZipFileBy7z]Cannot move the unpacked files into %s", destination);
            }
        } else {
            KIVO_LOGEX(L"7z extracting archive failed,exit code:%d", code);
            errorText = "exitcode=" + std::to_string(code);
        }
    }
    kos::removeDirectoryTree(staging);
    return ok;
}

std::string GameProgramRefusal(const std::wstring& program) {
    if (program.empty())
        return std::string();
    const kos::FolderCheck own = kos::checkOwnProgram(Native(NormalizePath(program)));
    if (own.ok())
        return std::string();
    KIVO_LOGEX(
        L"[GameProgramRefusal]Not started: %s %s (%s)", own.file ? L"the program" : L"the folder",
        own.fault == kos::FolderFault::OthersCanWrite ? L"may be changed by other users" : L"is not the player's own",
        own.folder);
    return FolderRefusalText(own);
}

std::string FolderRefusalText(const kos::FolderCheck& check) {
    const std::string folder = (check.file ? "文件“" : "文件夹“") + check.folder + "”";
    const std::string chooseAnother = "请在设置中另选一个文件夹后重试。";
    const std::string why = "\n游戏只下载和安装到只有您能修改的文件夹中，以免他人替换游戏文件。" + chooseAnother;
    switch (check.fault) {
    case kos::FolderFault::None: return std::string();
    case kos::FolderFault::NotAFolder: return "“" + check.folder + "”不是可用的文件夹。\n" + chooseAnother;
    case kos::FolderFault::CannotMake: return "无法创建文件夹“" + check.folder + "”。\n" + chooseAnother;
    case kos::FolderFault::NotOwn: return folder + "不属于当前用户。" + why;
    case kos::FolderFault::OthersCanWrite: return "其他用户可以修改" + folder + "。" + why;
    }
    return std::string();
}

bool CGameInstaller::IsBrokenPackage(const std::wstring& packageFile) {
    const std::wstring package = NormalizePath(packageFile);
    if (!kos::isRegularFile(Native(package)))
        return false;
    if (!IsArchiveName(package))
        return true;
    // 7-Zip's test reads the whole archive and writes nothing, so it tells
    // a broken archive from a full disk or a folder that cannot be written.
    ProgramRun test = RunSevenZip(m_core, L" -y t \"" + package + L"\"");
    return test.started && !test.stopped && test.exitCode.value_or(0) != 0;
}

void CGameInstaller::UnZipProgressThread() {
    while (m_core.isInstalling) {
        const std::string destination = WithoutTrailingSlashes(Native(installPath.get()));
        uint64_t done = ListFilesRecursive(kos::utf8ToWide(destination));
        const std::string staging = StagingFolderFor(destination);
        if (!staging.empty())
            done += ListFilesRecursive(kos::utf8ToWide(staging));
        m_core.FanOutProgress(std::string_view(), done, kUnpackProgressTotal);
        if (!m_core.SleepUnlessStopped(kProgressPeriodMs))
            return;
    }
}

bool CGameInstaller::StartUnZipProgress() { return m_core.StartWorker(*this, &CGameInstaller::UnZipProgressThread); }

void CGameInstaller::NotifyProgressAll(std::string_view, uint64_t done, uint64_t total) {
    m_core.FanOutProgress(std::string_view(), done, total);
}

void CGameObject::ResetVersionInfo() {
    m_download.CallOff();  // no longer downloading: a download under way is not wanted
    localVersion.set(std::wstring());
    serverVersion.set(std::wstring());
    status = STATUS_NO_INSTALL;
    isUpdating = false;
    isInstalling = false;
    isDownloading = false;
    hasVersionInfo = false;
}

// ---- the setup-program road (nothing starts it)

void CGameInstaller::RunSetupFileThread() {
    if (m_core.isInstalling.exchange(true))
        return;
    m_core.isDownloading = false;
    std::wstring errorText;
    const std::wstring destination = installPath.get();
    int code = RunSetupFile(packagePath.get(), destination, errorText);
    if (code != KIVO_ERROR_OK) {
        m_core.isInstalling = false;
        m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, code, std::string());
        KIVO_LOGEX(L"[RunSetupFileThread]KIVO_ERROR_OK != nErrorCode");
        return;
    }
    if (!m_catalogue.NeedCheckUpdate)
        m_core.WriteGamePath(destination);
    m_core.UpdateStatus();
    FinishInstall(L"RunSetupFileThread");
}

int CGameInstaller::RunSetupFile(std::wstring packageFile, std::wstring destination, std::wstring& errorText) {
    const std::wstring package = NormalizePath(packageFile);
    std::wstring folder = GetFileDir(package);
    if (IsArchiveName(package)) {
        folder = package.substr(0, package.rfind(L'.'));
        std::string sevenZipError;
        if (!UnZipFile(package, folder) && !UnZipFileBy7z(package, folder, sevenZipError)) {
            errorText = L"解压失败，安装包可能损坏，请重新下载。";
            return KIVO_ERROR_UNZIP_FAILED;
        }
        if (m_core.stopRequested)
            return KIVO_ERROR_UNZIP_CANCELLED;
    }
    KIVO_LOGEX(L"Run the setup file(%s)", package);
    const std::wstring setup = FindFileInDirectory(folder, L".exe");
    std::wstring commandLine = L" /silent";
    if (!destination.empty())
        commandLine += L" /DIR=expand:\"" + destination + L"\"";
    kos::SpawnResult start = setup.empty()
                                 ? kos::SpawnResult{}
                                 : kos::spawn(Native(setup), kos::wideToUtf8(commandLine), {}, kos::ShowWindow::Hidden);
    if (!start.ok()) {
        errorText = L"运行安装包失败，请重新下载安装包。";
        return KIVO_ERROR_RUN_SETUP_FAILED;
    }
    ProgramRun run;
    run.started = true;
    WaitForProgram(m_core, start.process, run);
    if (run.stopped) {
        errorText = L"安装被取消，请重新尝试进行安装！";
        return KIVO_ERROR_UNZIP_CANCELLED;
    }
    if (run.exitCode.value_or(-1) != 0) {
        errorText = L"安装被取消，请重新尝试进行安装！";
        return KIVO_ERROR_VERSION_TIMEOUT;
    }
    return KIVO_ERROR_OK;
}
