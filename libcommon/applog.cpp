/*
 * Keeps one process-wide log file and turns texts into time-stamped lines in it. WriteLog and
 * WriteAppLine add a prefix or a length cut and end in WriteLine, while lines caused from outside
 * take WriteOutsideLine, which limits them per kind and by file size. Both mask secret fields and
 * convert to UTF-8 first, then take m_lock and pass the bytes to AppendLine, which drops them when
 * the file is closed. The first call of Instance opens the file and registers its closing at exit.
 */
#include "applog.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "oslayer/clock.h"
#include "oslayer/logmask.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"

namespace {

const char kHyphens[] = "--------------------------------------";  // 38
// sizeof counts the terminating zero too, so 38 hyphens give 39.
static_assert(sizeof(kHyphens) == 39, "the separator line is 38 hyphens");

std::string timeStamp() {
    kos::LocalTime t = kos::localTimeNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string dateText() {
    kos::LocalTime t = kos::localTimeNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%d-%d", t.year, t.month, t.day);
    return buf;
}

std::string lineBytes(const std::string& utf8Text) { return "[" + timeStamp() + "]" + utf8Text + "\n"; }

void closeAtExit() { CAppLog::Instance().Close(); }

}  // namespace

CAppLog& CAppLog::Instance() {
    // Never destroyed: writers that run during exit, after the close, find a
    // closed log rather than a destroyed one.
    static CAppLog* log = [] {
        auto* created = new CAppLog;
        created->Open();
        std::atexit(closeAtExit);
        // A test case gets the log of its own working folder.
        kos::seams::onNextTestCase([created] { created->Reopen(); });
        return created;
    }();
    return *log;
}

void CAppLog::Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_opened)
        return;
    // Set before the attempt, so a failed open is not tried again; only Reopen clears it.
    m_opened = true;
    std::string path = kos::nativePath("Log\\KivoNet-" + dateText() + ".log");
    kos::makeDirectories(kos::parentOf(path));
    if (!m_file.open(path))
        return;
    // Its size is looked at later, whatever the working folder is then.
    std::error_code error;
    m_path = std::filesystem::absolute(path, error).string();
    // One write, so that a second lobby appending at the same moment cannot
    // split the opening.
    m_file.append("\n" + std::string(kHyphens) + "\n" + lineBytes("Open the log file"));
}

// The lock is released before Open takes it again, since one thread cannot lock a std::mutex
// twice. Counts of left-out lines still pending are dropped, not written.
void CAppLog::Reopen() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_file.close();
        m_opened = false;
        m_outside.clear();
        m_full = false;
    }
    Open();
}

void CAppLog::AppendLine(const std::string& utf8) {
    if (m_file.isOpen())
        m_file.append(lineBytes(utf8));
}

void CAppLog::WriteLine(const std::wstring& text) {
    std::string utf8 = kos::wideToUtf8(kos::maskSecretFields(text));
    std::lock_guard<std::mutex> lock(m_lock);
    AppendLine(utf8);
}

// The count returns to zero even when m_full keeps its line from being written.
void CAppLog::AppendLeftOut(const std::wstring& kind, OutsideKind& state) {
    if (state.leftOut > 0 && !m_full)
        AppendLine("[Log]" + std::to_string(state.leftOut) + " more lines like \"" + kos::wideToUtf8(kind) +
                   "\" were left out.");
    state.leftOut = 0;
}

void CAppLog::WriteOutsideLine(std::wstring_view kind, const std::wstring& text) {
    std::string utf8 = kos::wideToUtf8(kos::maskSecretFields(text));
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_file.isOpen() || m_full)
        return;
    const uint64_t now = kos::tickCount();
    auto found = m_outside.find(kind);
    if (found == m_outside.end())
        found = m_outside.emplace(std::wstring(kind), OutsideKind{now, 0, 0}).first;
    OutsideKind& state = found->second;
    // An interval begins with a line of the kind, not on a fixed beat. Of 14 lines within one, 10
    // are written and leftOut reaches 4; the next line after it first reports those 4, then counts
    // as the first of the new ten.
    if (now - state.since >= static_cast<uint64_t>(kos::scaled(kOutsideIntervalMs).count())) {
        AppendLeftOut(found->first, state);
        state.since = now;
        state.written = 0;
    }
    if (state.written >= kOutsideLinesPerInterval) {
        ++state.leftOut;
        return;
    }
    // Other instances of the lobby write into the same file: its size is
    // looked at, not counted.
    if (kos::fileSize(m_path) >= kMaxDayBytes) {
        AppendLine("[Log]The log of the day has reached its size limit: lines caused by outside input are left out.");
        m_full = true;
        return;
    }
    ++state.written;
    AppendLine(utf8);
}

void CAppLog::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_file.isOpen())
        return;
    // Must come before the close, since AppendLine writes nothing to a closed file.
    for (auto& [kind, state] : m_outside)
        AppendLeftOut(kind, state);
    m_file.append(lineBytes("Close the log file") + kHyphens + "\n");
    m_file.close();
}

bool CAppLog::IsOpen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file.isOpen();
}

std::wstring LogTimeText() { return kos::utf8ToWide(timeStamp()); }

std::wstring LogDateText() { return kos::utf8ToWide(dateText()); }

void WriteLog(const std::wstring& prefix, const std::wstring& text) { CAppLog::Instance().WriteLine(prefix + text); }

void WriteLog(const wchar_t* prefix, const wchar_t* text) {
    // Null becomes empty text, as a std::wstring must not be built from a null pointer. The
    // explicit strings select the other overload.
    WriteLog(std::wstring(prefix ? prefix : L""), std::wstring(text ? text : L""));
}

// The cut comes before the prefix, so the line's text can reach 999 + 5 = 1004 characters.
void WriteAppLine(std::wstring text) { WriteLog(L"[App]", applog::Cut(std::move(text), applog::kMaxText)); }

namespace applog {

std::wstring Cut(std::wstring text, size_t max) {
    text.resize(kos::logCutPoint(text, max));
    return text;
}

}  // namespace applog
