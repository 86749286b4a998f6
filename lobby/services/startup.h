#pragma once
// The program entry's rules and the process-wide values it sets before the
// main window exists: what a cut-off run left put right, one instance at a
// time, one of the three start options, the display scale, the skin, and
// the crash filter with what follows a crash.
#include <QString>
#include <QStringList>

class QObject;
class QWidget;

#include <cstdint>
#include <functional>
#include <string>

#include "skins.h"

// ---- what a cut-off run left

// The saved accounts: "Account.db" in the program folder.
QString AccountFilePath();
// First thing at start-up, before anything reads the lobby's files: the
// temporary files that whole-file writes cut off by a kill left in the
// program folder, its "Config" folder, its "cache" folder and the folders
// in that, and the common data folder's "Kivo.net" go (some hold the saved
// accounts), and "Account.db" is made its owner's alone again. Those
// folders, "Log", "Dump", "Download" and the folders in that, and the
// user's files in them, lose group's and others' write, which an older
// lobby under a umask of 000 gave them. Returns how many temporary files
// went.
int TidyFilesAtStart();

// ---- folders the lobby writes

// The first folder the lobby must write and cannot (the program folder,
// then the data folder's "Kivo.net"), without a trailing '/'; empty when it
// can write them all (root can).
std::string UnwritableLobbyFolder();
// What the player is told of it: the folder, that it must be the player's
// own, and what to do.
QString UnwritableFolderText(const std::string& folder);

// ---- display scale (set by main, read by the main window and the login
// dialog to size themselves)

extern double g_Scale;          // whole-number interface scale, 1 or more
extern double g_WorkAreaWidth;  // the desktop's work area, device pixels
extern double g_WorkAreaHeight;
// The same values under the names the screens use.
extern double& g_scaleFactor;
extern double& g_workAreaWidth;
extern double& g_workAreaHeight;

struct DisplayScale {
    double scale = 1.0;
    double workAreaWidth = 0;
    double workAreaHeight = 0;
    // Set only when the desktop is scaled (a rounded ratio above 1).
    bool setsQtScaleFactor = false;
    QString qtScaleFactor;
};

// The scale rule: work area (logical pixels) times the ratio of physical to
// logical width; above a rounded ratio of 1 the scale is the smaller whole
// quotient of the work area by the design size 1344 x 756 (0 counts as the
// rounded ratio), and Qt's own factor is that scale over the rounded ratio.
DisplayScale ComputeDisplayScale(double workWidth, double workHeight, double ratio);
// Stores the globals and, when the rule says so, QT_SCALE_FACTOR.
void ApplyDisplayScale(const DisplayScale& scale);
// The rule for the X11 display, before the application object exists (Qt
// reads QT_SCALE_FACTOR when it starts): the ratio is the one Qt will give
// the screen, its font resolution (the resource Xft.dpi, else the screen's
// own) over 96 rounded to a whole number, times a QT_SCALE_FACTOR already
// set; the work area is the window manager's. Where the rule applies its
// QT_SCALE_FACTOR replaces the one set. Without a display: scale 1,
// nothing for Qt.
DisplayScale DisplayScaleBeforeApplication();

// ---- one instance

// The single-instance lock's name, the main window's title, and the message
// that asks a running lobby to come forward.
constexpr const wchar_t kSingleInstanceName[] = L"KivoNetPlatform";
constexpr uint32_t kActivateInstanceMessage = 9038;
// RegisterWindowMessage("Kivo.net.active.instance"): handled like 9038.
extern const uint32_t g_ActiveInstanceMsg;

// Tries the lock for 10 ms. When another lobby holds it and its main window
// exists, posts 9038 to that window and answers false; otherwise true (also
// without the lock: a lobby still in its login step has no window).
bool CheckSingleInstance();
// Releases the lock, if held; the next lobby may start.
void ReleaseSingleInstance();
bool HoldsSingleInstance();
// Another lobby holds the lock or has its window on the bus (the lock is
// taken for a moment and given back when free).
bool AnotherLobbyRuns();
// The main window says here how it leaves the window bus.
void SetBusLeaver(std::function<void()> leave);
// Before this lobby starts the next one (user switch, restart): releases the
// lock and leaves the bus, so that the new lobby neither waits for us nor
// activates us and ends.
void LeaveForNextLobby();

// ---- start options

// The first of "--start-by-launcher", "--switch-user" and "--shell-execute"
// among the arguments, compared without regard to case, in that spelling;
// empty when none is there.
std::string FindStartOption(const QStringList& args);
// True when the arguments hold a start option (FindStartOption). Otherwise
// the platform launcher is started with "--check-update" and the answer is
// false.
bool CheckArgv(const QStringList& args);

// The value of the last "--diriri" (the argument after it, bytes unchanged;
// empty when it is the last argument), or nothing when absent.
bool FindDiririValue(int argc, char** argv, std::string& value);

// ---- start-up steps

// Where the start-up's steps are told as each ends (the start-up benchmark's
// test build sets one); by default nowhere.
using StartupStepRecorder = void (*)(const char* step);
void SetStartupStepRecorder(StartupStepRecorder recorder);
// Tells the recorder, if any, that the named step has ended.
void MarkStartupStep(const char* step);

// ---- what waits for the first window

// The lobby's start leaves what no window needs before it is shown (the
// relay, the browser engine's views, the game service's status checks)
// until the first window the player sees (the login dialog, or the main
// window) has been drawn. From HoldUntilFirstWindow on, such jobs wait in
// the order given; once released they run one per turn of the event loop,
// in that order, each only while its context lives. Otherwise (after the
// start, and in tests) a job runs at once, or after those still waiting.
// All of it on the GUI thread.
void HoldUntilFirstWindow();
void RunAfterFirstWindow(QObject* context, std::function<void()> job);
// Releases the waiting jobs once window has been drawn for the first time
// (at the latest a second later); at the next turn of the event loop when
// window is null (no window is shown yet). Harmless once released.
void ReleaseAfterFirstPaint(QWidget* window);
// Runs job at the turn of the event loop after window is first drawn.
void RunAfterFirstPaint(QWidget* window, std::function<void()> job);
// True while jobs wait for the first window or have not all run yet.
bool FirstWindowJobsPending();

// ---- skin

// The file of the skin named skin (skins.h); anything unknown is the
// classic skin.
QString SkinStyleSheetPath(const std::wstring& skin);
// The style sheet of a skin's file: its lines other than its values, then
// the shared rules (skin.qss beside it) with its values in place; the
// file's text alone when it gives no values or the rules cannot be read;
// empty when the file cannot be read.
QString SkinStyleSheet(const QString& path);
// Applies the skin chosen by [General] Skin, relative to the working folder.
void loadSkin();
// SkinStyleSheet(path) as the application's style sheet.
void ApplyStyleSheetFile(const QString& path);
