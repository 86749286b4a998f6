#pragma once
// The application log: one daily text file, "Log/KivoNet-Y-M-D.log" below
// the working directory (date without zero padding, fixed when the log is
// created), UTF-8 with LF line ends. Every line is "[YYYY-MM-DD hh:mm:ss]"
// followed directly by the text, which begins with the writer's prefix.
//
// The printf-style writers are type-safe (kos::formatPrintf): "%s" takes
// wide and narrow strings alike, "%d" any integer, and a text that came from
// outside is never read as a format unless the caller passes it as one.
//
// Lines that someone outside the lobby can cause at will (what a game or
// another local program sends, what a web service answers) go through
// WriteOutsideLine: they are limited in number, so that no one can fill the
// disk through the log. The lobby's own lines are never left out.
//
// Other users may read the log: in every line the values of secret fields
// (tokens, codes, password digests: kos::maskSecretFields) keep only their
// first few characters. A secret written on its own is masked by its
// writer (kos::maskSecret).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "oslayer/files.h"
#include "oslayer/format.h"
#include "oslayer/thread.h"

class CAppLog {
public:
    // The one log, created and opened by the first call; closed at exit.
    static CAppLog& Instance();

    // Creates the "Log" folder and opens the file for appending; writes an
    // empty line, 38 hyphens and "Open the log file". A file that cannot be
    // opened leaves the log closed for the life of the process.
    void Open();
    // Writes the text as one time-stamped line and flushes it. Lines of
    // different threads and processes never interleave.
    void WriteLine(const std::wstring& text);
    // A line that outside input caused, of a kind (the writer's format, or
    // another text of its own that names the line). Of each kind the first
    // kOutsideLinesPerInterval in an interval of kOutsideIntervalMs are
    // written and the rest counted; the count comes out as one line with
    // the next line of the kind after the interval, or at the close. Once
    // the file has reached kMaxDayBytes, lines of outside origin are left
    // out, and one line says so.
    void WriteOutsideLine(std::wstring_view kind, const std::wstring& text);
    // Writes what was left out since the last count, "Close the log file"
    // and 38 hyphens, then closes the file. Later lines are dropped.
    void Close();

    static constexpr unsigned kOutsideLinesPerInterval = 10;
    static constexpr int64_t kOutsideIntervalMs = 60 * 1000;  // scaled under test
    static constexpr int64_t kMaxDayBytes = 16 << 20;

    bool IsOpen();

    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

private:
    CAppLog() = default;
    // Closes the file and opens the one of the current working folder.
    void Reopen();

    // Lines of one kind of outside origin in the current interval.
    struct OutsideKind {
        uint64_t since = 0;    // the interval's start (tick count)
        unsigned written = 0;  // lines written in it
        unsigned leftOut = 0;  // lines left out in it
    };
    // The time-stamped line, while m_lock is held.
    void AppendLine(const std::string& utf8);
    // The line that counts what was left out of a kind, while m_lock is held.
    void AppendLeftOut(const std::wstring& kind, OutsideKind& state);

    std::mutex m_lock;  // guards every member below
    kos::AppendFile m_file;
    std::string m_path;
    bool m_opened = false;  // Open has run, successfully or not
    std::map<std::wstring, OutsideKind, std::less<>> m_outside;
    bool m_full = false;  // the file has reached kMaxDayBytes
};

// The local time as the log writes it: "2024-05-03 09:07:31".
std::wstring LogTimeText();
// Today's date as the file name holds it: "2024-5-3".
std::wstring LogDateText();

// prefix + text, e.g. WriteLog(L"[MAIN]", L"start").
void WriteLog(const std::wstring& prefix, const std::wstring& text);
void WriteLog(const wchar_t* prefix, const wchar_t* text);

namespace applog {
// Formatted texts are cut to this many characters, or before a number the
// cut would split (the masks know only whole ones).
constexpr size_t kMaxText = 999;
constexpr size_t kMaxThreadText = 1023;
std::wstring Cut(std::wstring text, size_t max);
}  // namespace applog

// The formatted text, as it stands.
template <typename... Args>
void WriteLogFormat(std::wstring_view format, const Args&... args) {
    CAppLog::Instance().WriteLine(applog::Cut(kos::formatPrintf(format, args...), applog::kMaxText));
}

// "[App]" + the text cut to applog::kMaxText: the lobby's own lines, which
// its application state (CGlobal::Log) and the layers below it write.
void WriteAppLine(std::wstring text);
template <typename... Args>
void WriteAppLog(std::wstring_view format, const Args&... args) {
    WriteAppLine(kos::formatPrintf(format, args...));
}

// "[libCommon]" + the formatted text.
template <typename... Args>
void WriteLibLog(std::wstring_view format, const Args&... args) {
    CAppLog::Instance().WriteLine(L"[libCommon]" + applog::Cut(kos::formatPrintf(format, args...), applog::kMaxText));
}

// "[tid:" + the calling thread's id + "]:" + the formatted text. The source
// file, function and line are taken (so call sites can name them) but not
// written.
template <typename File, typename Function, typename... Args>
void WriteLogEx(const File&, const Function&, int, std::wstring_view format, const Args&... args) {
    std::wstring text = L"[tid:" + std::to_wstring(kos::currentThreadId()) + L"]:" +
                        applog::Cut(kos::formatPrintf(format, args...), applog::kMaxText);
    CAppLog::Instance().WriteLine(applog::Cut(std::move(text), applog::kMaxThreadText));
}

// WriteLogEx with the call site filled in: KIVO_LOGEX(L"[%s]Run", gameId).
#define KIVO_LOGEX(...) WriteLogEx(__FILE__, __func__, __LINE__, __VA_ARGS__)

// The call-site names the writers' callers use; WriteLogEx ignores them.
#ifndef __FILEW__
#define __FILEW__ __FILE__
#endif
#ifndef __FUNCTIONW__
#define __FUNCTIONW__ __func__
#endif
