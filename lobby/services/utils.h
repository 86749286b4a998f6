#pragma once
// The lobby's small static services: window activation, processes by name,
// starting the platform's launcher, texts for the screens, the identity
// number check, digests and random codes for request signing, the device
// identifier, free disk space, the lobby's client version, the relay's
// window names for outside programs, and opening web addresses.
#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

class QWidget;

namespace kos {
struct WindowRef;
}

class CUtils {
public:
    virtual ~CUtils() = default;

    // ---- windows and processes

    // Shows, raises and focuses one of our own windows; on an X11 desktop
    // the window manager is asked as a pager would ask, so that it obeys.
    static bool BringWindowToFront(QWidget* window);
    // The same for a window of another program found on the window bus: its
    // program's desktop window is brought to the front. False when it has
    // none (or there is no desktop).
    static bool BringWindowToFront(const kos::WindowRef& window);

    // Ends the first (oldest) process of that name ("X.exe" also finds "X");
    // false when none runs or it may not be ended.
    static bool KillProcessByName(const wchar_t* exeName);
    // The id of the first process of that name; false when none runs.
    static bool FindProcessByName(const char* exeName, int* pid);
    static bool FindProcessByName(const char* exeName, int& pid) { return FindProcessByName(exeName, &pid); }
    static bool KillProcess(int pid);
    // Ends a program the lobby or a game left, by name, within the folders
    // (EndProgramIn: a namesake elsewhere is not ours), with the exit's log
    // lines: "竞台退出，<label>进程存在." and how the kill went, or, when
    // logAbsent, "竞台退出，<label>进程不存在.". True when it ran.
    static bool EndLeftProgram(const std::wstring& program, const std::vector<std::wstring>& folders,
                               const wchar_t* label, bool logAbsent);

    // Starts the platform's launcher "Kivo.net Launcher.exe" from the
    // working folder, else from its parent, with "--check-update"; false
    // when neither exists or it cannot be started.
    static bool StartLauncherCheckUpdate();
    // Starts application with commandLine in workingFolder, hidden; when
    // that fails, through the shell. False when both fail.
    static bool RunProcess(std::wstring application, std::wstring workingFolder, std::wstring commandLine);

    // ---- texts for the screens

    // "999.00bytes", "0.98KB", "1.00MB", "2.50GB": the unit steps at 1000
    // times a power of 1024.
    static QString FormatSize(quint64 bytes);
    // "1小时1分钟1秒"; parts that are 0 are left out, 0 gives "".
    static QString FormatRemainTime(quint64 seconds);
    // Unix seconds as decimal text.
    static QString GetTimeStamp();
    // Translated text of a game result code ("" for success and unknown
    // codes); some codes put the detail (the game's name) in front.
    static QString GameErrorText(int code, QString detail);
    // Translated text of a login result code.
    static QString LoginErrorText(int code, QString detail);

    // ---- identity, digests and codes

    // A resident identity number: 18 characters, the first 17 ASCII digits,
    // the last the check character of its weighted sum (an upper-case 'X'
    // for 10).
    static bool IsValidIdCard(std::wstring number);
    // 32 lowercase hex digits of the MD5 of the text's UTF-8 bytes.
    static QString Md5Hex(QString text);
    // A new device identifier: Md5Hex of the network adapter's address
    // (12 upper-case hex digits, zeros when there is none) and the time.
    static QString MakeMachineGuid();
    // 1000 to 9999.
    static int RandomCode4();
    // RandomCode4 as four digits.
    static QString RandomPadded();
    // 12 characters of A-Z, a-z, 0-9.
    static QString RandomString12();

    // ---- files, disk and settings

    // The text of the first "ClientVersion" element of the program folder's
    // "Config/UpdateCfg.xml"; "" when there is none.
    static QString GetClientVersion();
    // Bytes free for us on the volume holding path; -1 when it cannot be
    // read (callers must not take that as a full disk).
    static qint64 GetDiskFreeSpace(QString path);
    // Publishes the relay window's class and title as [KivoNet]
    // WndClassName and WindowName in "Vavovuz.od", creating its folder.
    static void MakeClassNameCfgFile();

    // ---- web and waiting

    // Completes an address without a scheme ("www.x" gains "http://", a bare
    // host "http://www.") and opens it in the desktop's browser when it is an
    // http or https address (kos::openUrl); anything else is logged, not
    // opened.
    static void OpenUrl(QString address);
    // The address OpenUrl opens.
    static QString CompleteUrl(QString address);
    // OpenUrl of the maker's web site.
    static void OpenOfficialSite();
    // Handles events for at least ms milliseconds.
    static void SleepWithEvents(int ms);
};
