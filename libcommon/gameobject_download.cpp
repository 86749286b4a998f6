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

CGameDownload::CGameDownload(CGameObject& game) : downloadFolder{game.lock}, m_game(game) {}

CGameDownload::CGameDownload(CGameObject& game, const CGameDownload& other)
    : downloadAttempt{other.downloadAttempt.load()}, downloadFolder{game.lock}, m_game(game) {}

bool CGameDownload::Wanted(int run, const kos::Event& cancel) const {
    return !cancel.isSet() && !m_game.stopRequested && m_game.isDownloading && m_run == run;
}

void CGameDownload::GiveUp(int code, std::string info) {
    m_game.isDownloading = false;
    m_game.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, code, std::move(info));
}

bool CGameDownload::GiveUpForSpace(const std::string& localPath) {
    std::string folder = kos::parentOf(kos::nativePath(localPath));
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string size = std::to_string(m_packageSize.load());
    KIVO_LOGEX(L"%s: no space in %s for the setup package (%s bytes); the download stops.", m_game.Name.get(), folder,
               size);
    GiveUp(KIVO_ERROR_DISK_FULL, size + " " + folder);
    return true;
}

bool CGameDownload::StartUnpack() {
    if (m_game.StartWorker(m_game.Installer(), &CGameInstaller::UnZipFileThread))
        return true;
    m_game.isDownloading = false;  // nothing runs for it any more
    return false;
}

bool CGameDownload::Start(std::wstring installPathArg, std::wstring downloadFolderArg) {
    m_game.Installer().installPath.set(std::move(installPathArg));
    downloadFolder.set(std::move(downloadFolderArg));
    {
        // The waits of an older run end; this run gets an event of its own.
        std::lock_guard<RankedMutex> hold(m_game.lock);
        m_cancel->set();
        m_cancel = std::make_shared<kos::Event>();
        if (m_game.stopRequested)
            m_cancel->set();
    }
    ++m_run;
    m_packageSize = 0;
    m_game.isDownloading = true;
    downloadAttempt = 0;
    if (m_game.StartWorker(*this, &CGameDownload::DownloadSetupThread))
        return true;
    m_game.isDownloading = false;
    return false;
}

void CGameDownload::DownloadSetupThread() {
    // A pass of a download that was paused, or started anew, meanwhile ends.
    const std::shared_ptr<const kos::Event> cancel = CancelEvent();
    const int run = m_run;
    // The pause lets the pass that failed before this one be filed away; a
    // first pass has nothing before it to wait for.
    const int pass = std::min(std::max(downloadAttempt.load(), 0), kPasses - 1);
    if ((pass > 0 && !m_game.SleepUnlessStopped(kPassPauseMs)) || !Wanted(run, *cancel))
        return;

    // The base address by pass: https, then http, of each location.
    const GameText* const locations[] = {&m_game.SetupFileUrl, &m_game.SetupFileUrl2, &m_game.SetupFileUrl3};
    const std::wstring base = (pass % 2 == 0 ? L"https://" : L"http://") + locations[pass / 2]->get();

    std::string url = FetchClientFileEntry(base, m_game.SetupIndex.get(), cancel.get());
    if (!Wanted(run, *cancel))
        return;
    if (url.empty())
        url = kos::wideToUtf8(base + m_game.GameFileName.get());
    if (url.empty()) {
        GiveUp(KIVO_ERROR_SETUP_URL_EMPTY);
        return;
    }

    const std::wstring name = m_game.Name.get();
    for (int start = 1;; ++start) {
        if (m_game.stopRequested)
            return;
        TrimSpaces(url);
        KIVO_LOGEX(L"%s: The url of setup package is%s", name, url);

        const std::wstring folderText = downloadFolder.get();
        const std::wstring fileName = GetFileName(Utf8ToWString(url));
        // Without a download folder the package would land at the root.
        if (!folderText.empty() && usableFileName(fileName)) {
            const std::wstring folder = PackageFolder(folderText, m_game.ID);
            CreateDirectories(folder);
            const std::wstring package = ToForwardSlashes(folder + fileName);
            m_game.Installer().packagePath.set(package);
            const std::string packagePath = kos::wideToUtf8(package);

            // The library and the fallback put only finished files under
            // the package's name, so one found there is whole, whatever its
            // size: an install cut off earlier unpacks it again. One that
            // proves broken is deleted by the unpack, and the next attempt
            // downloads it afresh.
            if (kos::isRegularFile(packagePath)) {
                KIVO_LOGEX(L"[DownloadSetupThread]%s is Exist.", packagePath);
                StartUnpack();
                return;
            }
            // 1: started, or this path is already being downloaded; the rest
            // of the pass happens in the manager's callbacks.
            if (CDownloadManager::Instance().StartDownload(m_game.ID, &m_game, url.c_str(), packagePath.c_str()) == 1)
                return;
        }
        if (start == kStartsPerPass) {
            GiveUp(KIVO_ERROR_DOWNLOAD_FAILED);
            return;
        }
        // The other locations serve as whole package addresses here.
        url = kos::wideToUtf8(locations[start]->get());
    }
}

bool CGameDownload::Finished(std::string localPath, bool success, int errorCode, std::string url) {
    const std::shared_ptr<const kos::Event> cancel = CancelEvent();
    const int pass = downloadAttempt;
    const int run = m_run;
    KIVO_LOGEX(L"第[%d]次DownloadFinished，FILENAME：%s , res:%s", pass + 1, localPath, success ? "TRUE" : "FALSE");
    if (success) {
        m_game.DispatchEvent(EVENT_TYPE_DOWNLOAD_FINISHED, KIVO_ERROR_OK, std::string());
        return StartUnpack();
    }
    m_game.DispatchEvent(
        EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_DOWNLOAD_FAILED,
        eventText("[%d]times download error,Url:%s,Err:%s", pass + 1, url, DownloadErrorText(errorCode)));

    // The same address once more, by a plain transfer on this thread. It
    // gives up at once when the download is paused or started anew, or the
    // game shuts down, and is not tried on a disk that has run full.
    if (!Wanted(run, *cancel))
        return true;
    if (errorCode == WEBFETCH_ERROR_NO_SPACE)
        return GiveUpForSpace(localPath);
    CDownloadProgress sink;
    sink.game = &m_game;
    kos::HttpRequest request;
    request.url = url;
    request.cancel = cancel.get();
    request.progress = [&](int64_t done, int64_t total) {
        if (!Wanted(run, *cancel))
            return false;
        sink.OnProgress(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
        return true;
    };
    const kos::HttpResult result = kos::httpFetchToFile(request, localPath);
    if (result.ok) {
        // The library's part of this file is of no further use.
        kos::removeFile(localPath + ".part");
        kos::removeFile(localPath + ".part.state");
        m_game.DispatchEvent(EVENT_TYPE_DOWNLOAD_FINISHED, KIVO_ERROR_OK, std::string());
        return StartUnpack();
    }
    if (!Wanted(run, *cancel))
        return true;
    if (result.noSpace)
        return GiveUpForSpace(localPath);
    m_game.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_DOWNLOAD_FAILED,
                         eventText("[%d]URLDownloadToFile error,Url:%s", pass + 1, url));
    if (++downloadAttempt < kPasses) {
        if (m_game.StartWorker(*this, &CGameDownload::DownloadSetupThread))
            return true;
        m_game.isDownloading = false;
        return false;
    }
    m_game.isDownloading = false;
    return true;
}

std::wstring CGameDownload::PackageFolder(const std::wstring& downloadFolder, int gameId) {
    return downloadFolder + L"\\" + IntToWString(gameId) + L"\\";
}

std::string CGameDownload::GetSetupDownloadUrl() {
    // The name comes from the catalogue: one folder below "Kivo", no more.
    std::wstring folderName = m_game.Name.get();
    for (wchar_t& c : folderName)
        if (c == L'/' || c == L'\\')
            c = L'_';
    if (folderName.empty() || folderName == L"." || folderName == L"..")
        folderName = L"_";
    const std::wstring folder = GetSpecialPath(7) + L"\\Kivo\\" + folderName;
    std::string pagePath = kos::wideToUtf8(folder + L"\\HtmlFile");
    kos::removeFile(pagePath);

    const std::wstring setupUrl = m_game.SetupFileUrl.get();
    if (!setupUrl.empty())
        return WStringToAnsi(setupUrl);

    std::string pageUrl = kos::wideToUtf8(m_game.DownloadWebPage.get());
    while (!pageUrl.empty() && pageUrl.back() == ' ')
        pageUrl.pop_back();
    while (!pagePath.empty() && pagePath.back() == ' ')
        pagePath.pop_back();
    CreateDirectories(folder);
    const std::wstring name = m_game.Name.get();
    if (CDownloadManager::Instance().DownloadHtml(pageUrl.c_str(), pagePath.c_str(), 1) != -1) {
        KIVO_LOGEX(L"%s: succeed to get the url for download setup file", name);
        return ExtractUrlByRegex(pagePath, WStringToAnsi(m_game.RegularExpression.get()));
    }
    KIVO_LOGEX(L"%s: failed to get the url for download setup file", name);
    return {};
}

std::shared_ptr<const kos::Event> CGameDownload::CancelEvent() const {
    std::lock_guard<RankedMutex> hold(m_game.lock);
    return m_cancel;
}

void CGameDownload::CancelWaits() {
    std::lock_guard<RankedMutex> hold(m_game.lock);
    m_cancel->set();
}

void CGameDownload::StopLibraryDownload() {
    CDownloadManager& manager = CDownloadManager::Instance();
    manager.StopDownload(m_game.ID);
    if (!m_game.stopRequested)
        return;  // a pause: the download may start again
    // The game is going away: nothing may reach it from the library later.
    // A pass that was starting a transfer has filed it once it has ended.
    m_game.JoinWorkers();
    manager.StopDownload(m_game.ID);
    manager.ReleaseGame(&m_game);
}
