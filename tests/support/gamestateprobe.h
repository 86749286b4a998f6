/*
 * Hands out references to fields of a game's download, installer, runner and updater. Each
 * accessor asks the game for the collaborator and returns the field itself, not a copy, so a write
 * through it changes that game at once and runs none of the collaborator's own operations. A
 * reference is good only while the collaborator it points into lives.
 */
#pragma once
// The state a game's collaborators keep to themselves, for the tests that
// arrange it or check how a game's copy carries it. Production code reaches
// it only through the collaborators' operations; this is the one door they
// leave the tests.
#include <atomic>

#include "libcommon/gameobject.h"

struct GameStateProbe {
    // ---- the download
    static std::atomic<int>& downloadAttempt(CGameObject& g) { return g.Download().downloadAttempt; }
    static GameText& downloadFolder(CGameObject& g) { return g.Download().downloadFolder; }

    // ---- the installer
    static GameText& installPath(CGameObject& g) { return g.Installer().installPath; }
    static GameText& packagePath(CGameObject& g) { return g.Installer().packagePath; }
    // A field apart from the download's own downloadFolder: setting one through the probe leaves
    // the other as it was.
    static GameText& savedDownloadFolder(CGameObject& g) { return g.Installer().savedDownloadFolder; }

    // ---- the runner
    static GameText& runToken(CGameObject& g) { return g.Runner().runToken; }
    static GameText& runServerIndex(CGameObject& g) { return g.Runner().runServerIndex; }
    static GameText& runServerGuid(CGameObject& g) { return g.Runner().runServerGuid; }
    static GameText& runLoginMode(CGameObject& g) { return g.Runner().runLoginMode; }
    static GameText& runTemplate(CGameObject& g) { return g.Runner().runTemplate; }
    // Chosen when the game is const, so that a test can read the template of such a game but not
    // change it.
    static const GameText& runTemplate(const CGameObject& g) { return g.Runner().runTemplate; }
    static GameText& runPort(CGameObject& g) { return g.Runner().runPort; }
    static GameText& runNetbar(CGameObject& g) { return g.Runner().runNetbar; }

    // ---- the updater
    static GameTextA& updateBaseUrl(CGameObject& g) { return g.Updater().updateBaseUrl; }
    static GameTextA& updateBaseUrlSecure(CGameObject& g) { return g.Updater().updateBaseUrlSecure; }
    static GameTextA& versionFileUrl(CGameObject& g) { return g.Updater().versionFileUrl; }
    static GameTextA& versionFileUrlSecure(CGameObject& g) { return g.Updater().versionFileUrlSecure; }
    // The return type has to name the field's declared type, or the reference does not bind; a
    // field that changes type takes its accessor along.
    static GameTextA& localClientVersion(CGameObject& g) { return g.Updater().localClientVersion; }
    static GameTextA& serverClientVersion(CGameObject& g) { return g.Updater().serverClientVersion; }
    // Atomics come back by reference because they cannot be copied; loads and stores through it
    // stay atomic.
    static std::atomic<bool>& serverListDownloaded(CGameObject& g) { return g.Updater().serverListDownloaded; }
    static GameText& serverListPath(CGameObject& g) { return g.Updater().serverListPath; }
    static GameText& launcherWindowClass(CGameObject& g) { return g.Updater().launcherWindowClass; }
    static GameText& launcherWindowTitle(CGameObject& g) { return g.Updater().launcherWindowTitle; }
    static std::atomic<bool>& isOldLauncher(CGameObject& g) { return g.Updater().isOldLauncher; }
    static std::atomic<WindowHandle>& launcherWindow(CGameObject& g) { return g.Updater().launcherWindow; }
};
