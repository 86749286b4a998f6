// Setup download of a game: the passes over the package locations, the
// library transfer through the download manager, and the fallback transfer
// when the library fails.
//
// A download runs in up to six passes (https, then http, of each of the
// three package locations); a pass that fails in the library and in the
// fallback starts the next one. The downloading flag stays set for the whole
// download and is cleared when it is given up, when unpacking starts, or by
// a pause; a pass or fallback that finds it cleared ends quietly.

#include "applog.h"
#include "downloadmanager.h"
#include "gamedownload.h"
#include "gameinstaller.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameobject.h"
#include "oslayer/files.h"
#include "oslayer/format.h"
#include "oslayer/http.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "setupdownload.h"
#include "textutil.h"
#include "urlcache.h"

namespace {

constexpr int kPasses = 6;
constexpr int kStartsPerPass = 3;
constexpr int64_t kPassPauseMs = 1000;
// Longest info text of a download event.
constexpr size_t kMaxEventText = 259;

template <typename... Args>
std::string eventText(std::string_view format, const Args&... args) {
    std::string text;
    kos::formatStrict(text, format, args...);
    return CutUtf8(std::move(text), kMaxEventText);
}

// A file name taken from a URL may name a package, never a folder.
bool usableFileName(const std::wstring& name) { return !name.empty() && name != L"." && name != L".."; }

}  // namespace

CGameDownload::CGameDownload(CGameCore& core, const GameCatalogue& catalogue, IGameHandler& handler,
                             CGameInstaller& installer)
    : m_core(core), m_catalogue(catalogue), m_handler(handler), m_installer(installer), downloadFolder{core.lock} {}

CGameDownload::CGameDownload(CGameCore& core, const GameCatalogue& catalogue, IGameHandler& handler,
                             CGameInstaller& installer, const CGameDownload& other)
    : m_core(core),
      m_catalogue(catalogue),
      m_handler(handler),
      m_installer(installer),
      downloadAttempt{other.downloadAttempt.load()},
      downloadFolder{core.lock} {}

CGameDownload::Run CGameDownload::CurrentRun() const {
    std::lock_guard<RankedMutex> hold(m_core.lock);
    return m_run;
}

void CGameDownload::End(const Run& run) {
    run->set();
    m_core.isDownloading = false;
}

void CGameDownload::GiveUp(const Run& run, int code, std::string info) {
    End(run);
    m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, code, std::move(info));
}

bool CGameDownload::GiveUpForSpace(const Run& run, const std::string& localPath) {
    std::string folder = kos::parentOf(kos::nativePath(localPath));
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string size = std::to_string(m_packageSize.load());
    KIVO_LOGEX(L"%s: no space in %s for the setup package (%s bytes); the download stops.", m_catalogue.Name.get(),
               folder, size);
    GiveUp(run, KIVO_ERROR_DISK_FULL, size + " " + folder);
    return true;
}

bool CGameDownload::StartUnpack(const Run& run) {
    // The package is here: the unpack takes over (and clears the flag).
    run->set();
    if (m_core.StartWorker(m_installer, &CGameInstaller::UnZipFileThread))
        return true;
    End(run);  // nothing runs for it any more
    return false;
}

bool CGameDownload::Start(std::wstring installPathArg, std::wstring downloadFolderArg) {
    m_installer.SetInstallPath(std::move(installPathArg));
    downloadFolder.set(std::move(downloadFolderArg));
    Run run = std::make_shared<kos::Event>();
    {
        // An older run is called off: its passes end and its waits with them.
        std::lock_guard<RankedMutex> hold(m_core.lock);
        m_run->set();
        m_run = run;
        if (m_core.stopRequested)
            run->set();
    }
    m_packageSize = 0;
    m_core.isDownloading = true;
    downloadAttempt = 0;
    if (m_core.StartWorker(*this, &CGameDownload::DownloadSetupThread))
        return true;
    End(run);
    return false;
}

void CGameDownload::DownloadSetupThread() {
    // A pass of a run that was called off meanwhile ends.
    const Run run = CurrentRun();
    // The pause lets the pass that failed before this one be filed away; a
    // first pass has nothing before it to wait for.
    const int pass = std::min(std::max(downloadAttempt.load(), 0), kPasses - 1);
    if ((pass > 0 && !m_core.SleepUnlessStopped(kPassPauseMs)) || !Wanted(run))
        return;

    // The base address by pass: https, then http, of each location.
    const GameText* const locations[] = {&m_catalogue.SetupFileUrl, &m_catalogue.SetupFileUrl2,
                                         &m_catalogue.SetupFileUrl3};
    const std::wstring base = (pass % 2 == 0 ? L"https://" : L"http://") + locations[pass / 2]->get();

    std::string url = FetchClientFileEntry(base, m_catalogue.SetupIndex.get(), run.get());
    if (!Wanted(run))
        return;
    if (url.empty())
        url = kos::wideToUtf8(base + m_catalogue.GameFileName.get());
    if (url.empty()) {
        GiveUp(run, KIVO_ERROR_SETUP_URL_EMPTY);
        return;
    }

    const std::wstring name = m_catalogue.Name.get();
    for (int start = 1;; ++start) {
        if (!Wanted(run))
            return;
        TrimSpaces(url);
        KIVO_LOGEX(L"%s: The url of setup package is%s", name, url);

        const std::wstring folderText = downloadFolder.get();
        const std::wstring fileName = GetFileName(Utf8ToWString(url));
        // Without a download folder the package would land at the root.
        if (!folderText.empty() && usableFileName(fileName)) {
            const std::wstring folder = PackageFolder(folderText, m_core.ID);
            CreateDirectories(folder);
            const std::wstring package = ToForwardSlashes(folder + fileName);
            m_installer.SetPackagePath(package);
            const std::string packagePath = kos::wideToUtf8(package);

            // The library and the fallback put only finished files under
            // the package's name, so one found there is whole, whatever its
            // size: an install cut off earlier unpacks it again. One that
            // proves broken is deleted by the unpack, and the next attempt
            // downloads it afresh.
            if (kos::isRegularFile(packagePath)) {
                KIVO_LOGEX(L"[DownloadSetupThread]%s is Exist.", packagePath);
                StartUnpack(run);
                return;
            }
            // 1: started, or this path is already being downloaded; the rest
            // of the pass happens in the manager's callbacks.
            if (CDownloadManager::Instance().StartDownload(m_core.ID, &m_handler, url.c_str(), packagePath.c_str()) ==
                1)
                return;
        }
        if (start == kStartsPerPass) {
            GiveUp(run, KIVO_ERROR_DOWNLOAD_FAILED);
            return;
        }
        // The other locations serve as whole package addresses here.
        url = kos::wideToUtf8(locations[start]->get());
    }
}

bool CGameDownload::Finished(std::string localPath, bool success, int errorCode, std::string url) {
    const Run run = CurrentRun();
    const int pass = downloadAttempt;
    KIVO_LOGEX(L"第[%d]次DownloadFinished，FILENAME：%s , res:%s", pass + 1, localPath, success ? "TRUE" : "FALSE");
    if (success) {
        m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_FINISHED, KIVO_ERROR_OK, std::string());
        return StartUnpack(run);
    }
    m_core.DispatchEvent(
        EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_DOWNLOAD_FAILED,
        eventText("[%d]times download error,Url:%s,Err:%s", pass + 1, url, DownloadErrorText(errorCode)));

    // The same address once more, by a plain transfer on this thread. It
    // gives up at once when the run is called off, and is not tried on a
    // disk that has run full.
    if (!Wanted(run))
        return true;
    if (errorCode == WEBFETCH_ERROR_NO_SPACE)
        return GiveUpForSpace(run, localPath);
    CDownloadProgress sink;
    sink.game = &m_handler;
    kos::HttpRequest request;
    request.url = url;
    request.cancel = run.get();
    request.progress = [&](int64_t done, int64_t total) {
        if (!Wanted(run))
            return false;
        sink.OnProgress(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
        return true;
    };
    const kos::HttpResult result = kos::httpFetchToFile(request, localPath);
    if (result.ok) {
        // The library's part of this file is of no further use.
        kos::removeFile(localPath + ".part");
        kos::removeFile(localPath + ".part.state");
        m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_FINISHED, KIVO_ERROR_OK, std::string());
        return StartUnpack(run);
    }
    if (!Wanted(run))
        return true;
    if (result.noSpace)
        return GiveUpForSpace(run, localPath);
    m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_DOWNLOAD_FAILED,
                         eventText("[%d]URLDownloadToFile error,Url:%s", pass + 1, url));
    if (++downloadAttempt < kPasses) {
        if (m_core.StartWorker(*this, &CGameDownload::DownloadSetupThread))
            return true;
        End(run);
        return false;
    }
    End(run);
    return true;
}

std::wstring CGameDownload::PackageFolder(const std::wstring& downloadFolder, int gameId) {
    // The settings keep the folder with a separator at its end.
    return RemoveTrailingSeparator(downloadFolder) + L"\\" + IntToWString(gameId) + L"\\";
}

std::string CGameDownload::GetSetupDownloadUrl() {
    // The name comes from the catalogue: one folder below "Kivo", no more.
    std::wstring folderName = m_catalogue.Name.get();
    for (wchar_t& c : folderName)
        if (c == L'/' || c == L'\\')
            c = L'_';
    if (folderName.empty() || folderName == L"." || folderName == L"..")
        folderName = L"_";
    const std::wstring folder = GetSpecialPath(7) + L"\\Kivo\\" + folderName;
    std::string pagePath = kos::wideToUtf8(folder + L"\\HtmlFile");
    kos::removeFile(pagePath);

    const std::wstring setupUrl = m_catalogue.SetupFileUrl.get();
    if (!setupUrl.empty())
        return WStringToAnsi(setupUrl);

    std::string pageUrl = kos::wideToUtf8(m_catalogue.DownloadWebPage.get());
    while (!pageUrl.empty() && pageUrl.back() == ' ')
        pageUrl.pop_back();
    while (!pagePath.empty() && pagePath.back() == ' ')
        pagePath.pop_back();
    CreateDirectories(folder);
    const std::wstring name = m_catalogue.Name.get();
    if (CDownloadManager::Instance().DownloadHtml(pageUrl.c_str(), pagePath.c_str(), 1) != -1) {
        KIVO_LOGEX(L"%s: succeed to get the url for download setup file", name);
        return ExtractUrlByRegex(pagePath, WStringToAnsi(m_catalogue.RegularExpression.get()));
    }
    KIVO_LOGEX(L"%s: failed to get the url for download setup file", name);
    return {};
}

void CGameDownload::CallOff() { CurrentRun()->set(); }

void CGameDownload::StopLibraryDownload() {
    CDownloadManager& manager = CDownloadManager::Instance();
    manager.StopDownload(m_core.ID);
    if (!m_core.stopRequested)
        return;  // a pause: the download may start again
    // The game is going away: nothing may reach it from the library later.
    // A pass that was starting a transfer has filed it once it has ended.
    m_core.JoinWorkers();
    manager.StopDownload(m_core.ID);
    manager.ReleaseGame(&m_handler);
}
