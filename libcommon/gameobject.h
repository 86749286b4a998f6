#pragma once
// One catalogued game: IGameHandler, the screens' one way to a game;
// CGameObject, the game itself: its state as its collaborators see it
// (gamecore.h: id, status, busy flags, lock, listeners, workers), its
// catalogue entry and installation (gameentry.h), and the collaborators
// that do its work (download, install, run, version check and update), each
// owning the state of its work and seeing no more of the game than those
// parts.
//
// Work on a game runs on worker threads of the game (one per request), which
// report through the listeners: progress as two counts, outcomes as events
// (type, code, narrow info text; values in gamedefs.h).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gamecore.h"
#include "gamedefs.h"
#include "gamedownload.h"
#include "gameentry.h"
#include "gameinstaller.h"
#include "gamerunner.h"
#include "gameupdater.h"
#include "gamevalue.h"

struct ServerItem;  // one server of a game's server list

// The screens' view of a game, in its fixed slot order. Operations marked
// "thread" start a worker and return only whether it started; the outcome
// arrives later as one event. Getters return copies.
class IGameHandler {
public:
    virtual void AddListener(IGameListener* listener) = 0;     // 0
    virtual void RemoveListener(IGameListener* listener) = 0;  // 1
    virtual bool HasVersionInfo() const = 0;                   // 2
    virtual bool IsInitFinished() const = 0;                   // 3
    virtual bool IsUpdating() const = 0;                       // 4
    virtual bool IsDownloading() const = 0;                    // 5
    virtual bool IsInstalling() const = 0;                     // 6
    virtual bool IsUninstalling() const = 0;                   // 7
    virtual bool IsOldLauncher() const = 0;                    // 8
    // 9, thread: template, login mode, local port, login text, server
    // index, server GUID, net-bar source.
    virtual bool RunGame(std::wstring commandTemplate, std::wstring loginMode, std::wstring port, std::wstring token,
                         std::wstring serverIndex, std::wstring serverGuid, std::wstring netbar) = 0;
    virtual bool StartUpdate() = 0;                                                         // 10, thread
    virtual bool Uninstall() = 0;                                                           // 11, thread
    virtual bool SetGamePath(std::wstring folder) = 0;                                      // 12, thread
    virtual bool StartDownload(std::wstring installPath, std::wstring downloadFolder) = 0;  // 13, thread
    // 14: end of one transfer of the download library.
    virtual bool DownloadFinished(std::string localPath, bool success, int errorCode, std::string url) = 0;
    virtual bool Pause() = 0;                             // 15, thread
    virtual bool Resume() = 0;                            // 16, thread
    virtual bool Stop() = 0;                              // 17, thread: the same as Pause
    virtual int GetGameId() const = 0;                    // 18
    virtual std::wstring GetName() const = 0;             // 19
    virtual std::wstring GetLauncherExeName() const = 0;  // 20
    virtual std::wstring GetInstallDir() const = 0;       // 21
    virtual std::wstring GetLocalVersion() const = 0;     // 22
    virtual std::wstring GetServerVersion() const = 0;    // 23
    virtual int GetStatus() const = 0;                    // 24
    virtual void SetClientMode(int mode) = 0;             // 25: 0 classic, 1 alternative client
    virtual void SetLauncherGameExe() = 0;                // 26
    virtual bool CheckInstalled() = 0;                    // 27
    virtual std::wstring GetMainWebUrl() const = 0;       // 28
    virtual void SetMainWebUrl(std::wstring url) = 0;     // 29
    virtual std::wstring GetGameForumUrl() const = 0;     // 30
    virtual std::wstring GetInstallRoot() const = 0;      // 31
    virtual void SetStatus(int status) = 0;               // 32
    // 33: fills the list (and, for the main game, the list's digest).
    virtual void GetServerList(std::vector<ServerItem>& servers, std::string& md5) = 0;
    virtual std::wstring GetLastLoginServer() = 0;       // 34
    virtual int GetServerIndex() = 0;                    // 35
    virtual bool IsSupportServerSelect() const = 0;      // 36
    virtual void SetSupportServerSelect(bool on) = 0;    // 37
    virtual bool IsMd5Same(const std::string& md5) = 0;  // 38
    virtual bool IsNeedMarkNew() const = 0;              // 39
    virtual bool IsNeedMarkHot() const = 0;              // 40
    // 41: progress fan-out. A tagged report passes only while the game is
    // downloading; an untagged one always does. No allocation, no logging.
    virtual void NotifyProgress(std::string_view tag, uint64_t done, uint64_t total) = 0;
    virtual void SetSpareFlag(bool on) = 0;                     // 42
    virtual void SetInstallPath(const std::wstring& path) = 0;  // 43
    virtual std::wstring GetSetupIndex() const = 0;             // 44

protected:
    ~IGameHandler() = default;  // callers never free a game
};

class CGameObject : public IGameHandler, public CGameCore, public GameCatalogue, public GameInstall {
public:
    // A game with the defaults of a new catalogue entry (id -1).
    CGameObject();
    // The copy that enters the game map: catalogue fields, id, status,
    // versions, version-file URLs, found paths, flags, paths and run values
    // (the template excepted) come along; everything else starts afresh.
    CGameObject(const CGameObject& other);
    CGameObject& operator=(const CGameObject&) = delete;

    // Asks the workers to stop, stops the game's library download, forgets
    // the listeners without calling them, and waits for the workers.
    virtual ~CGameObject();  // 45
    // Stores the window and starts the status-check thread.
    virtual bool StartCheckStatus(WindowHandle window);  // 46

    // ---- IGameHandler
    void AddListener(IGameListener* listener) override { CGameCore::AddListener(listener); }
    void RemoveListener(IGameListener* listener) override { CGameCore::RemoveListener(listener); }
    bool HasVersionInfo() const override { return hasVersionInfo; }
    bool IsInitFinished() const override { return isInitFinished; }
    bool IsUpdating() const override { return isUpdating; }
    bool IsDownloading() const override { return isDownloading; }
    bool IsInstalling() const override { return isInstalling; }
    bool IsUninstalling() const override { return isUninstalling; }
    bool IsOldLauncher() const override { return m_updater.IsOldLauncher(); }
    bool RunGame(std::wstring commandTemplate, std::wstring loginMode, std::wstring port, std::wstring token,
                 std::wstring serverIndex, std::wstring serverGuid, std::wstring netbar) override {
        return m_runner.Run(std::move(commandTemplate), std::move(loginMode), std::move(port), std::move(token),
                            std::move(serverIndex), std::move(serverGuid), std::move(netbar));
    }
    bool StartUpdate() override { return m_updater.Start(); }
    bool Uninstall() override;
    bool SetGamePath(std::wstring folder) override;
    bool StartDownload(std::wstring installPath, std::wstring downloadFolder) override {
        return m_download.Start(std::move(installPath), std::move(downloadFolder));
    }
    bool DownloadFinished(std::string localPath, bool success, int errorCode, std::string url) override {
        return m_download.Finished(std::move(localPath), success, errorCode, std::move(url));
    }
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    int GetGameId() const override { return ID; }
    std::wstring GetName() const override { return Name.get(); }
    std::wstring GetLauncherExeName() const override { return LauncherExeName.get(); }
    std::wstring GetInstallDir() const override { return InstallDir.get(); }
    std::wstring GetLocalVersion() const override { return localVersion.get(); }
    std::wstring GetServerVersion() const override { return serverVersion.get(); }
    int GetStatus() const override { return status; }
    void SetClientMode(int mode) override { m_runner.SetClientMode(mode); }
    void SetLauncherGameExe() override { m_runner.SetLauncherGameExe(); }
    bool CheckInstalled() override;
    std::wstring GetMainWebUrl() const override { return MainWebUrl.get(); }
    void SetMainWebUrl(std::wstring url) override { MainWebUrl.set(std::move(url)); }
    std::wstring GetGameForumUrl() const override { return GameForumUrl.get(); }
    std::wstring GetInstallRoot() const override { return installRoot.get(); }
    void SetStatus(int value) override { status = value; }
    void GetServerList(std::vector<ServerItem>& servers, std::string& md5) override;
    std::wstring GetLastLoginServer() override;
    int GetServerIndex() override;
    bool IsSupportServerSelect() const override { return SupportServerSelect; }
    void SetSupportServerSelect(bool on) override { SupportServerSelect = on; }
    bool IsMd5Same(const std::string& md5) override;
    bool IsNeedMarkNew() const override { return NeedMarkNew; }
    bool IsNeedMarkHot() const override { return NeedMarkHot; }
    void NotifyProgress(std::string_view tag, uint64_t done, uint64_t total) override;
    void SetSpareFlag(bool on) override { spareFlag = on; }
    void SetInstallPath(const std::wstring& path) override { m_installer.SetInstallPath(path); }
    std::wstring GetSetupIndex() const override { return SetupIndex.get(); }

    // ---- the game's own operations

    std::wstring GetRegularExpression() const { return RegularExpression.get(); }
    // The package URL from the catalogue or its download page (the download's).
    std::string GetSetupDownloadUrl() { return m_download.GetSetupDownloadUrl(); }

    // The collaborators that do the game's work, each owning the state only
    // its work uses; the game keeps its catalogue entry, status, versions,
    // found paths and busy flags, which the screens read.
    CGameDownload& Download() { return m_download; }
    CGameInstaller& Installer() { return m_installer; }
    CGameRunner& Runner() { return m_runner; }
    const CGameRunner& Runner() const { return m_runner; }
    CGameUpdater& Updater() { return m_updater; }

    // The status check, on a worker (gameobject_status.cpp).
    void CheckStatusThread();

    // ---- status check and install detection (gameobject_status.cpp)

    bool UpdateStatus() override;
    // Looks for the game beside the lobby ("<InstallDir>", then the main
    // game's folder) and at its saved install path.
    bool IsInstalled();
    // Whether the client (and the launcher, when the game has one) exist in
    // the folder; sets installRoot, the status and the found paths.
    bool CheckGameFiles(const std::wstring& folder);
    // The saved install path of "Vavovuz.od" with "\" appended; false (out
    // untouched) when none is saved.
    bool ReadGamePathFromCfgFile(std::wstring& out);
    bool WriteGamePath(std::wstring path) override;
    bool ReadLastCall() override;
    void WriteLastCall() override;
    // Whether the settings name an install path other than the default.
    bool HasCustomInstallPath();

    void ResetVersionInfo() override;

    // ---- pause, resume and the manual game path (gameobject_pause.cpp)
    void ManualSetGamePathThread();
    void PauseThread();
    void ResumeThread();

protected:
    void OnStopRequested() override;

public:
    // ---- the game's own fields
    GameText chosenPath{lock};           // folder chosen for a manual game path
    std::atomic<bool> spareFlag{false};  // nothing reads it
    std::atomic<WindowHandle> notifyWindow{0};

private:
    // Built last, each with the parts of the game it sees.
    CGameInstaller m_installer;
    CGameDownload m_download;
    CGameRunner m_runner;
    CGameUpdater m_updater;
};
