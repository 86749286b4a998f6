// Setup download of a game: the passes over the package locations and the
// library transfer of each through the download manager.
//
// The package, and the client file list that names it, are fetched over
// verified https only: what is unpacked and run never comes over a channel
// anyone on the line can change. Each location the catalogue sets is asked
// in kTransfersPerLocation passes; a location left empty is skipped. Every
// transfer goes through the download library, which keeps what it fetched
// in the package's part and resumes it in the next pass (or the next start).
// A failed pass starts the next one; the last one's failure gives the
// download up with one event that says so. The downloading flag stays set
// for the whole download and is cleared when it is given up, when unpacking
// starts, or by a pause; a pass that finds it cleared ends quietly.

#include <algorithm>
#include <vector>

#include "applog.h"
#include "downloadmanager.h"
#include "gamedownload.h"
#include "gameinstaller.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameobject.h"
#include "oslayer/curlpolicy.h"
#include "oslayer/files.h"
#include "oslayer/format.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "setupdownload.h"
#include "textutil.h"
#include "urlcache.h"
#include "webfetch/webfetch.h"

namespace {

// The package locations in the order the passes take them: the catalogue's
// rows of that kind (gameentry.h). The passes, and the whole addresses tried
// when the library cannot take a transfer, follow from this one list.
constexpr auto kPackageLocations = CatalogueMembers<CatalogueKind::Package>();
constexpr int kLocations = static_cast<int>(kPackageLocations.size());
// Passes per location: the second resumes what the first one fetched.
constexpr int kTransfersPerLocation = 2;
constexpr int kPasses = kLocations * kTransfersPerLocation;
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

// The scheme a location is written with ("http" from "http://host/"), empty
// when it has none.
std::wstring SchemeOf(const std::wstring& location) {
    const size_t end = location.find(L"://");
    if (end == std::wstring::npos || end == 0)
        return {};
    for (size_t i = 0; i < end; ++i) {
        const wchar_t c = location[i];
        const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        if (!letter && (i == 0 || !((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.')))
            return {};
    }
    std::wstring scheme = location.substr(0, end);
    for (wchar_t& c : scheme)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return scheme;
}

// The https address of a location. The catalogue writes a location without
// a scheme and the pass puts "https://" in front; one written with http://
// or https:// is asked over https all the same. Empty when the location is
// empty, of another scheme, or names no host.
std::wstring SecureBase(const std::wstring& location) {
    const std::wstring scheme = SchemeOf(location);
    std::wstring base;
    if (scheme.empty())
        base = L"https://" + location;
    else if (scheme == L"https" || scheme == L"http")
        base = L"https://" + location.substr(scheme.size() + 3);
    if (location.empty() || base.empty() || kos::urlKindOf(kos::wideToUtf8(base)) != kos::UrlKind::Http)
        return {};
    return base;
}

}  // namespace

CGameDownload::CGameDownload(CGameCore& core, const GameCatalogue& catalogue, IGameHandler& handler,
                             CGameInstaller& installer)
    : m_core(core), m_catalogue(catalogue), m_handler(handler), m_installer(installer), m_lock(core.lock) {}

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
    LogLocations();
    downloadAttempt = NextPass(-1);
    if (m_core.StartWorker(*this, &CGameDownload::DownloadSetupThread))
        return true;
    End(run);
    return false;
}

std::wstring CGameDownload::PassBase(int pass) const {
    return pass >= 0 && pass < kPasses
               ? SecureBase((m_catalogue.*kPackageLocations[pass / kTransfersPerLocation]).get())
               : std::wstring();
}

int CGameDownload::NextPass(int pass) const {
    int next = std::max(pass + 1, 0);
    while (next < kPasses && PassBase(next).empty())
        ++next;
    return next;
}

void CGameDownload::LogLocations() const {
    const std::wstring name = m_catalogue.Name.get();
    KIVO_LOGEX(L"%s: the setup package is fetched over verified https only; no pass falls back to plain http.", name);
    for (int i = 0; i < kLocations; ++i) {
        const std::wstring location = (m_catalogue.*kPackageLocations[i]).get();
        const std::wstring scheme = SchemeOf(location);
        if (location.empty())
            continue;
        if (SecureBase(location).empty())
            KIVO_LOGEX(L"%s: package location %d (%s) is no https address and is skipped.", name, i + 1, location);
        else if (!scheme.empty())
            KIVO_LOGEX(L"%s: package location %d is written with %s://; it is asked over https.", name, i + 1, scheme);
    }
}

void CGameDownload::DownloadSetupThread() {
    // A pass of a run that was called off meanwhile ends.
    const Run run = CurrentRun();
    const int pass = downloadAttempt.load();
    const std::wstring name = m_catalogue.Name.get();
    const std::wstring base = PassBase(pass);
    if (base.empty()) {
        KIVO_LOGEX(L"%s: the catalogue names no https location of the setup package.", name);
        GiveUp(run, KIVO_ERROR_SETUP_URL_EMPTY);
        return;
    }
    // The pause lets the pass that failed before this one be filed away; a
    // first pass has nothing before it to wait for.
    if ((pass != NextPass(-1) && !m_core.SleepUnlessStopped(kPassPauseMs)) || !Wanted(run))
        return;

    std::string url = FetchClientFileEntry(base, m_catalogue.SetupIndex.get(), run.get());
    if (!Wanted(run))
        return;
    if (url.empty())
        url = kos::wideToUtf8(base + m_catalogue.GameFileName.get());

    // Where the library takes no transfer, the other locations serve as
    // whole package addresses.
    std::vector<std::string> others;
    for (int i = 0; i < kLocations; ++i) {
        const std::wstring other = PassBase(i * kTransfersPerLocation);
        if (i != pass / kTransfersPerLocation && !other.empty())
            others.push_back(kos::wideToUtf8(other));
    }
    const int starts = 1 + static_cast<int>(others.size());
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
            // What lies in a folder that another user made, or may write
            // into, could be anyone's package: such a folder is refused.
            const kos::FolderCheck own = kos::makeOwnFolder(kos::nativePath(folder));
            if (!own.ok()) {
                KIVO_LOGEX(L"%s: the download folder is not the player's own (%s); the download stops.", name,
                           own.folder);
                GiveUp(run, KIVO_ERROR_FOLDER_REFUSED, FolderRefusalText(own));
                return;
            }
            const std::wstring package = ToForwardSlashes(folder + fileName);
            m_installer.SetPackagePath(package);
            const std::string packagePath = kos::wideToUtf8(package);

            // The library and the fallback put only finished files under
            // the package's name, so one of the player's own found there is
            // whole, whatever its size: an install cut off earlier unpacks
            // it again. One that proves broken is deleted by the unpack, and
            // the next attempt downloads it afresh.
            if (kos::isOwnFile(packagePath)) {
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
        if (start == starts) {
            GiveUp(run, KIVO_ERROR_DOWNLOAD_FAILED);
            return;
        }
        url = others[start - 1];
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
    // The library tells the cause above the code's low byte.
    const int code = errorCode & 0xFF;
    const int cause = static_cast<int>(static_cast<unsigned>(errorCode) >> 8);
    const std::wstring name = m_catalogue.Name.get();
    KIVO_LOGEX(L"%s: pass %d of the setup package failed: %s. Url:%s", name, pass + 1, DownloadFailureText(code, cause),
               url);
    const std::string passText =
        eventText("[%d]times download error,Url:%s,Err:%s", pass + 1, url, DownloadErrorText(code));
    // The library keeps what it fetched; the next pass, or the next start,
    // resumes it. A disk that has run full fails every pass alike.
    if (code == WEBFETCH_ERROR_NO_SPACE || !Wanted(run)) {
        m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_DOWNLOAD_FAILED, passText);
        return !Wanted(run) || GiveUpForSpace(run, localPath);
    }
    const int next = NextPass(pass);
    if (next >= kPasses) {
        // The download's one announcement that it has ended without the package.
        downloadAttempt = kPasses;
        KIVO_LOGEX(L"%s: every pass of the setup package failed; the download is given up.", name);
        GiveUp(run, KIVO_ERROR_DOWNLOAD_FAILED,
               eventText("[%d]download given up,Url:%s,Err:%s", pass + 1, url, DownloadErrorText(code)));
        return true;
    }
    m_core.DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_DOWNLOAD_FAILED, passText);
    downloadAttempt = next;
    if (m_core.StartWorker(*this, &CGameDownload::DownloadSetupThread))
        return true;
    End(run);
    return false;
}

std::wstring CGameDownload::PackageFolder(const std::wstring& downloadFolder, int gameId) {
    // The settings keep the folder with a separator at its end.
    return RemoveTrailingSeparator(downloadFolder) + L"\\" + IntToWString(gameId) + L"\\";
}

uint64_t CGameDownload::KeptPartBytes(const std::wstring& downloadFolder, int gameId) {
    if (downloadFolder.empty())
        return 0;
    std::string folder = kos::nativePath(PackageFolder(downloadFolder, gameId));
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    std::vector<kos::DirEntry> entries;
    if (!kos::listDirectory(folder, entries))
        return 0;
    static constexpr std::string_view kPart = ".part";
    uint64_t kept = 0;
    for (const kos::DirEntry& e : entries) {
        const bool part = e.name.size() > kPart.size() &&
                          e.name.compare(e.name.size() - kPart.size(), kPart.size(), kPart.data(), kPart.size()) == 0;
        if (part && !e.isDir && !e.isLink && kos::isOwnFile(folder + e.name))
            kept += e.size;
    }
    return kept;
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
