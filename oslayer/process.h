#pragma once
// Processes: starting programs with one command-line text, waiting for them,
// reading their exit codes, and finding and ending processes by name.
//
// The system hands every program it starts one command-line text, as Windows
// does. It is split into arguments by the Windows rules (splitCommandLine),
// and the raw text also travels in the child's environment as KIVO_CMDLINE,
// so that our own programs can read it back whole (rawCommandLine).
//
// Exit codes are the 8-bit exit status; a process ended by a signal reports
// 128 + the signal number.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kos {

class Event;  // oslayer/event.h

// ---- Command lines ----------------------------------------------------------

// Splits a command line by the Windows rules: blanks (space, tab) separate
// arguments; double quotes group; 2n backslashes before a quote give n
// backslashes and the quote toggles quoting; 2n+1 give n backslashes and a
// literal quote; other backslashes are literal; "" inside quotes is a literal
// quote. With withProgram, the first word is a program name: it ends at the
// first blank, or, when it starts with a quote, at the next quote, and
// backslashes in it are literal.
std::vector<std::string> splitCommandLine(std::string_view line, bool withProgram = false);

// Quotes one argument so that splitCommandLine gives it back unchanged.
std::string quoteArgument(std::string_view arg);
// Joins arguments into one command line (each quoted as needed).
std::string joinCommandLine(const std::vector<std::string>& args);

// The command-line text this program was started with: the KIVO_CMDLINE text
// when it still splits into argv[1..] (so a stale value inherited from a
// parent is not taken), else argv[1..] joined.
std::string rawCommandLine(int argc, char** argv);

// ---- Processes --------------------------------------------------------------

// A started or opened process. Waiting goes through a pidfd, so the number
// can never name another process later. Move-only; one object may be waited
// on by one thread while another thread kills it.
class Process {
public:
    Process();
    ~Process();
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Opens a running process (any that this user may watch). Its exit code
    // is only known when it is our own child.
    static Process open(int pid);
    // Opens a running process only to wait for its end: an own child is
    // left for its owner to reap, so its exit code stays unknown here.
    static Process watch(int pid);

    bool valid() const;
    int pid() const;

    // Waits until the process has ended, at most ms (through the time seam;
    // negative waits without limit). True when it has ended.
    bool wait(int64_t ms = -1);
    // The same, but false as soon as stop is set (stop may be null).
    bool waitUnless(const Event* stop, int64_t ms = -1);
    // True while it runs.
    bool running();
    // Exit code of an ended child: its exit status, or 128 + signal number.
    // Empty while it runs, or when it is not our child.
    std::optional<int> exitCode();
    // Ends it at once (SIGKILL). False when it has ended already or may not
    // be signalled.
    bool kill();
    // Lets go of the process without waiting; an own child is reaped in the
    // background when it ends (as closing a process handle on Windows).
    void release();

    struct State;

private:
    explicit Process(std::unique_ptr<State> s);
    std::unique_ptr<State> m_state;
    friend struct ProcessAccess;
};

enum class ShowWindow { Hidden, Normal };

struct SpawnResult {
    Process process;
    int error = 0;  // errno-style code when the start failed (2 = no such file)
    bool ok() const { return error == 0 && process.valid(); }
};

// Starts a program, as CreateProcess does with an application name and a
// command line: the command line is split into the arguments that follow
// the program (argv[0] is the program's path). When program is empty, the
// command line's first word names it (withProgram splitting).
//
// - '\' in the program and folder become '/'; a name that does not exist
//   with its case falls back to a case-insensitive match; "X.exe" that does
//   not exist runs as "X" when that exists.
// - A bare program name (no '/') is looked up in the program folder, then
//   in PATH's folders that are absolute paths; never in the working folder
//   (a game started from a folder others can write would run what they
//   put there).
// - workDir empty: the caller's working folder.
// - The child gets the caller's environment, plus KIVO_CMDLINE (the raw
//   command line) and KIVO_SHOW ("hidden" or "normal"), no other open file
//   descriptor than 0, 1 and 2, and default signal handling.
// Returns once the program has been executed (or failed to be).
SpawnResult spawn(std::string_view program, std::string_view commandLine, std::string_view workDir = {},
                  ShowWindow show = ShowWindow::Normal);

// spawn, with the program's standard input at its end from the start
// (/dev/null), for programs that must never wait for an answer there.
SpawnResult spawnWithoutInput(std::string_view program, std::string_view commandLine, std::string_view workDir = {},
                              ShowWindow show = ShowWindow::Normal);

// The shell's start of a program: exactly as spawn (so a program that
// failed to start fails again here). Nothing goes to an opener: an address
// opens through openUrl, and a name shaped like one ("x://...") is a
// program's name like any other.
SpawnResult shellExecute(std::string_view file, std::string_view parameters, std::string_view workDir = {},
                         ShowWindow show = ShowWindow::Normal);

// Opens an address in the desktop's browser, and nothing else: the text
// (blanks around it aside) must parse as an http or https address with a
// host; libcurl's writing of it goes, as the one argument, to xdg-open
// found in PATH's absolute folders (never the program's or the working
// folder), which is let go at once. Whatever a page, the SDK or a server
// asks to open comes here: no text of theirs starts a program. False when
// the text is no such address (error EINVAL) or xdg-open did not start
// (its errno-style code; ENOENT when PATH has none).
bool openUrl(std::string_view url, int* error = nullptr);

// Resolves the program spawn would run; empty when there is none. error
// receives ENOENT when nothing exists under the name.
std::string resolveProgram(std::string_view program, int* error = nullptr);

// ---- Finding and ending processes --------------------------------------------

struct ProcessInfo {
    int pid = 0;
    int parentPid = 0;
    int uid = -1;
    std::string name;       // base name of /proc/PID/exe, else of argv[0]
    std::string argv0Name;  // base name of argv[0] (may differ: links, scripts)
    std::string exePath;    // empty when it cannot be read (another user's)
    uint64_t startTicks = 0;
};

// Every live process (zombies and kernel threads left out), oldest first.
std::vector<ProcessInfo> listProcesses();

// Whether a process named `name` answers to the wanted name: equal without
// regard to A-Z case, and a wanted "X.exe" also matches "X".
bool processNameMatches(std::string_view name, std::string_view wanted);
// The process answers by its executable's name or its argv[0] name.
bool processMatches(const ProcessInfo& p, std::string_view wanted);

// Pids of the live processes answering to the name, oldest first.
std::vector<int> findProcessesByName(std::string_view wanted);

// SIGKILL; false when the process does not exist or belongs to another user.
bool killProcess(int pid);
// A live process (a zombie counts as ended).
bool processExists(int pid);
// The program file a process runs (as /proc/PID/exe names it, without the
// mark of a file deleted since); empty when it cannot be read.
std::string exePathOf(int pid);
// Whether we may signal it (our own user, or we are root).
bool canSignalProcess(int pid);

// Paths of the files a process has mapped (its program first, then its
// libraries), each once. Empty when its memory map cannot be read.
std::vector<std::string> processModules(int pid);

int currentProcessId();

// ---- Inside the layer ----------------------------------------------------------

namespace detail {
struct LaunchOptions {
    bool ownProcessGroup = false;  // the child leads a new process group
    bool dieWithParent = false;    // SIGKILL when the forking thread ends
    bool noInput = false;          // standard input reads /dev/null
    int passFd = -1;               // given to the child as its descriptor 3
};
SpawnResult launch(std::string_view program, std::string_view commandLine, std::string_view workDir, ShowWindow show,
                   const LaunchOptions& options);
}  // namespace detail

}  // namespace kos
