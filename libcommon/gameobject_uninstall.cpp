// Uninstallation of a game and the installed server list's digest.
//
// The install root is deleted only when the game's files were found there
// before the uninstall began, and never when it is a link, a file-system
// root, the home folder, the program folder or one of their parents: the
// root is only the last folder the detection looked at.
#include <optional>
#include <string>

#include "applog.h"
#include "gameinstaller.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameobject.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "procutil.h"
#include "serverlist.h"

namespace {

constexpr int kStatusWaits = 601;
constexpr int64_t kStatusWaitMs = 200;

std::wstring Unquoted(std::wstring path) {
    size_t first = path.find_first_not_of(L'"');
    if (first == std::wstring::npos)
        return std::wstring();
    size_t last = path.find_last_not_of(L'"');
    return path.substr(first, last - first + 1);
}

bool ProcessRuns(const std::wstring& exeName) { return IsProgramRunning(GetFileName(exeName)); }

bool FileThere(const std::string& path) { return kos::isRegularFile(kos::resolveCase(path)); }

// The root may go only when it is a real folder (not a link), outside the
// folders that must never be deleted, and holds the game's client (and its
// launcher, when the game has one).
bool RootHoldsGame(const std::wstring& root, const std::wstring& client, const std::wstring& launcher) {
    std::string folder = kos::nativePath(root);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty() || client.empty() || !kos::isDirectory(folder) || kos::isProtectedFolder(folder))
        return false;
    if (!FileThere(folder + "/" + kos::nativePath(client)))
        return false;
    return launcher.empty() || FileThere(folder + "/" + kos::nativePath(launcher));
}

}  // namespace

bool CGameObject::Uninstall() { return StartWorker(m_installer, &CGameInstaller::UninstallGameThread); }

void CGameInstaller::UninstallGameThread() {
    auto finish = [this](int code) { m_core.DispatchEvent(EVENT_TYPE_UNINSTALL_BUTTON_CLICKED, code, std::string()); };
    if (m_core.isUninstalling.exchange(true))
        return finish(KIVO_ERROR_UNINSTALLING);
    auto release = [this](int code, const std::string& info = std::string()) {
        m_core.isUninstalling = false;
        m_core.DispatchEvent(EVENT_TYPE_UNINSTALL_BUTTON_CLICKED, code, info);
    };
    if (ProcessRuns(m_catalogue.ClientExeName.get()))
        return release(KIVO_ERROR_CLIENT_RUNNING);
    if (ProcessRuns(m_catalogue.LauncherExeName.get()))
        return release(KIVO_ERROR_LAUNCHER_RUNNING);

    const std::wstring root = m_install.installRoot.get();
    const bool mayDelete = RootHoldsGame(root, m_catalogue.ClientExeName.get(), m_catalogue.LauncherExeName.get());
    // Removes what is left and forgets the game's place.
    auto forget = [this, &root, mayDelete] {
        if (mayDelete)
            DeleteDirectory(root);
        else
            KIVO_LOGEX(L"[%d][UninstallGameThread]The game's files are not in %s; nothing deleted.", m_core.ID, root);
        m_install.installRoot.set(std::wstring());
        m_core.WriteGamePath(std::wstring());
        m_core.UpdateStatus();
    };

    std::wstring uninstaller = m_install.uninstallerPath.get();
    KIVO_LOGEX(L"%s: run the uninstall program(%s)！", m_catalogue.Name.get(), uninstaller);
    uninstaller = Unquoted(uninstaller);
    if (uninstaller.empty()) {
        if (!mayDelete) {
            KIVO_LOGEX(L"[%d][UninstallGameThread]Nothing to uninstall in %s.", m_core.ID, root);
            return release(KIVO_ERROR_UNINSTALLER_NOT_FOUND);
        }
        forget();
        return release(KIVO_ERROR_OK);
    }
    // A full path only: a bare name would be looked for along PATH. Our
    // programs carry no ".exe", so "X.exe" may be found as "X".
    const std::string named = kos::nativePath(uninstaller);
    const std::string program = named.find('/') == std::string::npos ? std::string() : kos::resolveProgram(named);
    if (program.empty())
        return release(KIVO_ERROR_UNINSTALLER_NOT_FOUND);
    const std::string refusal = GameProgramRefusal(kos::utf8ToWide(program));
    if (!refusal.empty())
        return release(KIVO_ERROR_FOLDER_REFUSED, refusal);

    int code = KIVO_ERROR_OK;
    kos::SpawnResult start = kos::spawn(program, " /silent", {}, kos::ShowWindow::Hidden);
    if (!start.ok()) {
        KIVO_LOGEX(L"[%d][UninstallGameThread]The uninstaller did not start: %d", m_core.ID, start.error);
        code = KIVO_ERROR_RUN_UNINSTALLER_FAILED;
    } else {
        if (!start.process.waitUnless(&m_core.StopEvent())) {
            // Shutting down: the uninstaller goes on alone; nothing is
            // deleted behind its back and no event follows.
            start.process.release();
            m_core.isUninstalling = false;
            return;
        }
        std::optional<int> exit = start.process.exitCode();
        if (!exit || *exit != 0) {
            KIVO_LOGEX(L"[%d][UninstallGameThread]The uninstaller ended with %d.", m_core.ID, exit.value_or(-1));
            code = KIVO_ERROR_UNINSTALL_FAILED;
        }
        forget();
    }

    m_core.isUninstalling = false;
    if (m_core.isInitFinished)
        return finish(code);
    for (int i = 0; i < kStatusWaits; ++i) {
        if (!m_core.SleepUnlessStopped(kStatusWaitMs))
            return;
        if (m_catalogue.SupportServerSelect && m_core.versionObtained) {
            if (ProcessRuns(m_catalogue.LauncherExeName.get())) {
                KIVO_LOGEX(L"[%d][UninstallGameThread]Waiting for launcher quit...", m_core.ID);
            } else {
                KIVO_LOGEX(L"[%d][UninstallGameThread]Launcher has been quit.", m_core.ID);
                m_core.isInitFinished = true;
                m_core.hasVersionInfo = true;
                return finish(code);
            }
        }
        if (m_core.isInitFinished)
            return finish(code);
    }
    finish(KIVO_ERROR_UNINSTALL_FAILED);
}

bool CGameObject::IsMd5Same(const std::string& md5) {
    if (m_updater.DownloadedServerList(nullptr))
        return true;  // the list in the program's cache is the one in use
    std::wstring path = installRoot.get() + L"//" + ServerList.get();
    if (CVekHero::GetMD5(path) == md5) {
        KIVO_LOGEX(L"MD5 is same.");
        return true;
    }
    KIVO_LOGEX(L"MD5 is not same, need reload serverlist.");
    return false;
}
